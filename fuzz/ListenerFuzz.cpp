// The listener rules on any chat message. Byte 0 of the input switches the rules (bit 0 URLs,
// 1 the host for a URL, 2 paths, 3 codes, 4 runs, 5 emoji, 6 the cut, 7 Japanese words),
// byte 1 sets the cut length (20 + 4 × the byte); the rest is the message.
//
// Checked: a message costs bounded time; with every rule off it stays as it is; a cut message
// is no longer than its limit and the "and so on"; runs only lose characters; no web address
// with a scheme is left when URLs are read as the word; and a valid message stays valid UTF-16.

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "listener/ListenerRules.h"

namespace {

constexpr auto kTimeBound = std::chrono::milliseconds(200);

qsizetype CodePoints(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        n += !text.at(i).isLowSurrogate() || i == 0 || !text.at(i - 1).isHighSurrogate();
    return n;
}

bool ValidUtf16(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return false;
            ++i;
        } else if (text.at(i).isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// Whether every character of part appears in whole in the same order.
bool Subsequence(const QString& part, const QString& whole) {
    qsizetype i = 0;
    for (qsizetype k = 0; k < whole.size() && i < part.size(); ++k) i += whole.at(k) == part.at(i);
    return i == part.size();
}

bool AsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool AsciiAlnum(QChar c) {
    return AsciiLetter(c) || (c >= u'0' && c <= u'9');
}

// A letter, "://" and a letter or digit: the shape of an address with a scheme.
bool HasSchemeAddress(const QString& text) {
    for (qsizetype at = text.indexOf(u"://"); at >= 0; at = text.indexOf(u"://", at + 1)) {
        if (at > 0 && AsciiLetter(text.at(at - 1)) && at + 3 < text.size() &&
            AsciiAlnum(text.at(at + 3))) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t switches = data[0];
    listener::Options options;
    options.Urls = switches & 1;
    options.Url = switches & 2 ? listener::UrlReading::Host : listener::UrlReading::Word;
    options.Paths = switches & 4;
    options.Codes = switches & 8;
    options.Repeats = switches & 16;
    options.Emoji = switches & 32;
    options.Cut = switches & 64;
    options.CutLength = 20 + 4 * data[1];
    const bool japanese = switches & 128;
    const QString text = fuzz::TextOf(data + 2, size - 2);

    const auto start = fuzz::ThreadTime();
    const QString heard = listener::Apply(text, options, japanese);
    auto spent = fuzz::ThreadTime() - start;
    if (spent >= kTimeBound) {
        // Once more before calling it a fault: the first emoji loads the names, and the
        // sanitizers now and then stretch one call.
        const auto again = fuzz::ThreadTime();
        listener::Apply(text, options, japanese);
        spent = fuzz::ThreadTime() - again;
    }
    fuzz::Require(spent < kTimeBound, "a message takes less than 200 ms", [&] {
        return QStringLiteral("%1 ms for %2 units")
            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count())
            .arg(text.size());
    });
    const auto detail = [&] {
        return fuzz::Escaped(text) + QStringLiteral("\n  gave ") + fuzz::Escaped(heard);
    };
    if ((switches & 0x7D) == 0) fuzz::Require(heard == text, "every rule off: no change", detail);
    if (options.Cut) {
        fuzz::Require(CodePoints(heard) <= options.CutLength + 11,
                      "a cut message keeps to its limit", detail);
    }
    if ((switches & 0x7D) == 16) {
        fuzz::Require(Subsequence(heard, text), "runs only lose characters", detail);
        fuzz::Require(listener::Apply(heard, options, japanese) == heard,
                      "runs shortened once are short", detail);
    }
    if (options.Urls && options.Url == listener::UrlReading::Word && !options.Emoji) {
        fuzz::Require(!HasSchemeAddress(heard), "no address with a scheme is left", detail);
    }
    if (ValidUtf16(text)) fuzz::Require(ValidUtf16(heard), "valid text stays valid", detail);
    return 0;
}
