#pragma once

// The line protocol between the program and its bridge under Wine, shared by both sides (plain
// C++, no Qt, no Windows headers).
//
// One request a line, one answer a line, fields separated by one blank:
//   find <class> <caption>                      -> ok <window>
//   findex <parent> <after> <class> <caption>   -> ok <window>
//   rect <window>                               -> ok <left> <top> <right> <bottom> | ok -
//   post <window> <message> <wParam> <lParam>   -> ok 1 | ok 0
//   addclip <text>                              -> ok 1 | ok 0
//   setclip <text>                              -> ok 1 <sequence> | ok 0
//   restoreclip <sequence> <text>               -> ok 1 | ok 0
//   getclip                                     -> ok <text> | ok - | error busy
// Windows, messages and parameters are decimal numbers (lParam may be negative); window 0 is
// "none". A window is the low 32 bits of its handle (0 to 4294967295), which is all of a window
// handle that Windows keeps: a 64-bit process sees the same handle sign-extended, so a reader
// takes the low 32 bits of any number up to 2^64-1. post refuses (ok 0) what is no window of
// another program: 0, the pseudo handles (HWND_BROADCAST and the like) and stale handles. setclip
// and getclip put a text on the prefix's clipboard and read it; setclip answers with the
// clipboard's sequence number (0 to 4294967295) as it left it (ok 0 too when another copy
// replaced the text as soon as it was there), getclip "ok -" only for a clipboard
// that holds no text, and "error busy" for one it could not read. restoreclip puts its text there
// only while the clipboard's sequence number is still the one given, that is while nobody has
// changed the clipboard since the setclip that answered it; ok 0 when it was changed or could not
// be set. A text longer than a line takes is sent in pieces: each addclip keeps its piece (bytes,
// cut anywhere), and the setclip or restoreclip that follows puts the pieces and its own text on
// the clipboard as one text. A refused request or pieces over kMaxClipboardText bytes in all drop
// what was kept, and the next setclip or restoreclip then answers ok 0 without touching the
// clipboard. A text is "-" when absent (match
// any) or "=" followed by its UTF-8 bytes, with every byte up to the blank, the DEL byte and "%"
// written as "%" and two hex digits: so "=" alone is the empty text, and blanks, tabs and line ends
// never split a field. Anything else is answered with "error <reason>", and the bridge reads on. On
// start the bridge writes one greeting line, kGreeting followed by a blank and its pointer size in
// bits.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winebridge {

inline constexpr std::string_view kGreeting = "koemori-bridge 1";
// A longer line is refused whole: no window class or caption comes near it.
inline constexpr std::size_t kMaxLine = 64 * 1024;
// The longest text, in UTF-8 bytes, that addclip and setclip put on the clipboard together.
inline constexpr std::size_t kMaxClipboardText = 16 * 1024 * 1024;

// The bytes of a text in its encoded form ("=" and the bytes, three for each byte written as
// "%" and two hex digits), without encoding it.
inline std::size_t EncodedSize(unsigned char byte) {
    return byte <= 0x20 || byte == 0x7F || byte == '%' ? 3 : 1;
}

inline std::string EncodeText(const std::optional<std::string>& utf8) {
    if (!utf8) return "-";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "=";
    for (const char c : *utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (EncodedSize(b) == 3) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// The request lines that put a text on the clipboard: setclip alone when it fits a line, else
// addclip with pieces that do, cut between characters, and setclip with the last piece. None for
// a text over kMaxClipboardText bytes. verb: the request that ends the text, with its fields
// before the text ("restoreclip 7" puts the text back while the sequence number is 7).
inline std::vector<std::string> ClipboardRequests(std::string_view utf8,
                                                  std::string_view verb = "setclip") {
    if (utf8.size() > kMaxClipboardText) return {};
    // Room for the verb, the blank and the "=" of the field.
    const std::size_t kPiece = kMaxLine - std::max<std::size_t>(16, verb.size() + 2);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        std::size_t size = 0;
        std::size_t cut = start;  // the last place between characters that fits
        while (end < utf8.size()) {
            const auto b = static_cast<unsigned char>(utf8[end]);
            if ((b & 0xC0) != 0x80) cut = end;
            if (size + EncodedSize(b) > kPiece) break;
            size += EncodedSize(b);
            ++end;
        }
        if (end == utf8.size()) {
            lines.push_back(std::string(verb) + ' ' + EncodeText(std::string(utf8.substr(start))));
            return lines;
        }
        if (cut == start) cut = end;  // no character boundary: never the case for UTF-8
        lines.push_back("addclip " + EncodeText(std::string(utf8.substr(start, cut - start))));
        start = cut;
    }
}

// The text of a field; false when the field is malformed. *absent tells "-" from a text.
inline bool DecodeText(std::string_view field, std::string* utf8, bool* absent) {
    utf8->clear();
    *absent = false;
    if (field == "-") {
        *absent = true;
        return true;
    }
    if (field.empty() || field.front() != '=') return false;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 1; i < field.size(); ++i) {
        const auto b = static_cast<unsigned char>(field[i]);
        if (b <= 0x20 || b == 0x7F) return false;
        if (b != '%') {
            *utf8 += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return false;
        const int hi = hex(field[i + 1]);
        const int lo = hex(field[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *utf8 += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// A whole unsigned decimal number that fits max; no sign, no blanks, at least one digit.
inline bool ParseUnsigned(std::string_view field, std::uint64_t max, std::uint64_t* value) {
    if (field.empty() || field.size() > 20) return false;
    std::uint64_t v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// The low 32 bits of a window handle, the part that names the window.
inline std::uint32_t HandleBits(std::uint64_t handle) {
    return static_cast<std::uint32_t>(handle);
}

// The handle a Windows process uses for a window's 32 bits: sign-extended, as Windows extends
// them for a 64-bit process (a 32-bit one keeps the bits as they are).
inline std::intptr_t HandleValue(std::uint32_t bits) {
    return static_cast<std::intptr_t>(static_cast<std::int32_t>(bits));
}

// Whether the bits name no window but one of the values that stand for many or for a place in
// the window order: HWND_BROADCAST (0xFFFF), HWND_BOTTOM (1), HWND_TOPMOST (-1),
// HWND_NOTOPMOST (-2), HWND_MESSAGE (-3), and 0. A message posted to HWND_BROADCAST reaches
// every top-level window of the desktop.
inline bool IsPseudoHandle(std::uint32_t bits) {
    return bits <= 1 || bits == 0xFFFFu || bits >= 0xFFFFFFFDu;
}

// A window field: a whole decimal number up to 2^64-1, of which the low 32 bits count.
inline bool ParseWindow(std::string_view field, std::uint32_t* bits) {
    std::uint64_t v = 0;
    if (!ParseUnsigned(field, UINT64_MAX, &v)) return false;
    *bits = HandleBits(v);
    return true;
}

// A whole decimal number with an optional "-" in [min, max].
inline bool ParseSigned(std::string_view field, std::int64_t min, std::int64_t max,
                        std::int64_t* value) {
    const bool negative = !field.empty() && field.front() == '-';
    if (negative) field.remove_prefix(1);
    std::uint64_t magnitude = 0;
    const std::uint64_t limit =
        negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
    if (!ParseUnsigned(field, limit, &magnitude)) return false;
    *value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// The fields of a line split at single blanks; an empty field (two blanks in a row, a blank
// at either end) makes the line malformed and gives no fields.
inline std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = line.find(' ', start);
        const std::string_view field = line.substr(start, blank - start);
        if (field.empty()) return {};
        fields.push_back(field);
        if (blank == std::string_view::npos) return fields;
        start = blank + 1;
    }
}

}  // namespace winebridge
