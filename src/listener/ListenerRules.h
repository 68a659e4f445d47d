#pragma once

#include <QString>

namespace listener {

// How a web address is read.
enum class UrlReading {
    Word,  // "URL" (Japanese: "ユーアールエル")
    Host,  // its host name without "www.", e.g. "example.com"
};

// The rules that keep a listener from hearing what nobody wants read out character by
// character. Each can be switched off; all are on by default.
struct Options {
    bool Urls = true;  // a web address is read as a word or its host name; a bare name stays
    UrlReading Url = UrlReading::Word;
    bool Paths = true;  // a file path is read as "file path"
    bool Codes = true;  // a long hexadecimal or Base64 run is read as "code"
    // A run of four or more of one character is read as two of it, and a run of three but of
    // an ASCII letter ("AAA", "III" are words; "www" is a laugh).
    bool Repeats = true;
    bool Emoji = true;  // emoji are read by their short name, or left out
    bool Cut = true;    // a message longer than CutLength characters is cut
    int CutLength = 200;

    bool operator==(const Options&) const = default;
};

// The cut length's bounds (characters).
inline constexpr int kCutLengthMin = 20;
inline constexpr int kCutLengthMax = 10000;

// Applies the switched-on rules to one chat message, in this order: web addresses, paths and
// codes; runs of one character; emoji; the cut. The words it says are Japanese when japanese
// is set. Linear in the text; lone surrogates and other invalid UTF-16 pass through as they
// are.
QString Apply(const QString& text, const Options& options, bool japanese);

}  // namespace listener
