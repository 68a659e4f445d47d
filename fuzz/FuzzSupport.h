#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/Environment.h"

namespace fuzz {

// Stops the run when a property fails: libFuzzer reports the abort with the input that caused
// it. what names the property; detail, which is only called when the property fails, returns a
// text printed beside it.
[[noreturn]] void Fail(const char* what, const QString& detail);

inline void Require(bool holds, const char* what) {
    if (!holds) Fail(what, QString());
}

template <typename Detail>
void Require(bool holds, const char* what, Detail detail) {
    if (!holds) Fail(what, detail());
}

// The input as text. Valid UTF-8 decodes as usual; a surrogate encoded on its own (ED A0 80
// .. ED BF BF) gives that lone code unit, so hand-written seeds stay plain text while the
// fuzzer can still reach invalid UTF-16; any other invalid byte gives U+FFFD.
QString TextOf(const uint8_t* data, size_t size);
QString TextOf(const QByteArray& bytes);

// The processor time this thread has used: what an input costs, whatever else the machine runs.
std::chrono::nanoseconds ThreadTime();

// A folder of its own for the run, removed at exit.
const QString& ScratchFolder();

// The machine as the run's inputs see it: one environment in force from the first call to
// the end of the process, which a target changes as it needs.
platform::EnvironmentGuard& Machine();

// The program's folder (Setup.ini, Dictionary.txt, the lists) is the scratch folder from the
// first call on, so that no input writes into a real one.
void UseScratchProgramFolder();

// The models' own trim: code units up to U+0020 off both ends, written apart from the product's.
QString Trim(const QString& text);

// Seed notation: \n, \r and \t stand for those characters, a backslash before anything else
// for that character.
QString Unescaped(const QString& text);

// Shows text with every code unit outside printable ASCII escaped, for failure reports.
QString Escaped(const QString& text, qsizetype max = 200);

}  // namespace fuzz
