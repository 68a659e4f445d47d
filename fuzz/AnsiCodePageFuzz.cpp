// Bytes of a chat log read in the ANSI code page, and texts converted into it for
// Bouyomi-chan: both directions for CP932 and CP1252, against a conversion one character at a
// time.

#include <iconv.h>

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/AnsiCodePage.h"
#include "platform/Locale.h"

namespace {

struct CodePage {
    const char* name;
    int maxBytes;  // bytes of the longest character
    iconv_t decoder;
    iconv_t encoder;
};

CodePage Open(const char* name, int maxBytes) {
    return {name, maxBytes, iconv_open("UTF-16LE", name), iconv_open(name, "UTF-16LE")};
}

// Converts exactly `size` bytes; false unless iconv took them all as whole characters.
bool ConvertWhole(iconv_t cd, const char* data, size_t size, QByteArray* out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[64];
    auto* in = const_cast<char*>(data);
    size_t inLeft = size;
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || inLeft != 0) {
        return false;
    }
    *out = QByteArray(buffer, dst - buffer);
    return true;
}

// The shortest run of bytes that decodes to a character wins; a byte that starts none
// decodes to U+FFFD and the next byte starts afresh.
QString DecodeModel(const CodePage& cp, const QByteArray& bytes) {
    QString out;
    qsizetype i = 0;
    while (i < bytes.size()) {
        QByteArray units;
        int taken = 0;
        for (int n = 1; n <= cp.maxBytes && i + n <= bytes.size(); ++n) {
            if (ConvertWhole(cp.decoder, bytes.constData() + i, size_t(n), &units)) {
                taken = n;
                break;
            }
        }
        if (taken == 0) {
            out += QChar(0xFFFD);
            ++i;
            continue;
        }
        out += QStringView(reinterpret_cast<const char16_t*>(units.constData()), units.size() / 2);
        i += taken;
    }
    return out;
}

// Each character (a surrogate pair as one) that the code page holds becomes its bytes; any
// other, a lone surrogate included, becomes one "?".
QByteArray EncodeModel(const CodePage& cp, const QString& text) {
    QByteArray out;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype n = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            n = 2;
        QByteArray bytes;
        const auto* units = reinterpret_cast<const char*>(text.utf16() + i);
        out += ConvertWhole(cp.encoder, units, size_t(n) * 2, &bytes) ? bytes : QByteArray("?");
        i += n;
    }
    return out;
}

qsizetype CodePoints(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++n) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return n;
}

bool ValidUtf16(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return false;
    }
    return true;
}

void Check(const CodePage& cp, const QByteArray& bytes, const QString& text) {
    const QString decoded = platform::FromCodePage(bytes, cp.name);
    fuzz::Require(
        decoded == DecodeModel(cp, bytes), "decoding matches one character at a time", [&] {
            return QString::fromLatin1(cp.name) + u' ' + QString::fromLatin1(bytes.toHex()) +
                   QStringLiteral("\n  gave ") + fuzz::Escaped(decoded);
        });
    fuzz::Require(decoded.size() <= bytes.size(), "decoding gives at most a unit per byte");
    fuzz::Require(ValidUtf16(decoded), "decoded text is valid UTF-16");

    bool lost = true;
    const QByteArray encoded = platform::ToCodePage(text, cp.name, &lost);
    // Lost is said exactly when a character became "?" (0x3F is never part of a two-byte
    // character in either code page); a lone surrogate is "?" in any encoding and does not
    // count. Bouyomi-chan gets a text that lost nothing in the code page, any other as UTF-8.
    qsizetype marks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate() || text.at(i) == u'?')
            ++marks;
    }
    fuzz::Require((encoded.count('?') == marks) == !lost,
                  "lost is said exactly when a character became a question mark", [&] {
                      return QString::fromLatin1(cp.name) + u' ' + fuzz::Escaped(text) +
                             (lost ? QStringLiteral(" lost") : QStringLiteral(" kept"));
                  });
    fuzz::Require(encoded == EncodeModel(cp, text), "encoding matches one character at a time",
                  [&] {
                      return QString::fromLatin1(cp.name) + u' ' + fuzz::Escaped(text) +
                             QStringLiteral("\n  gave ") + QString::fromLatin1(encoded.toHex());
                  });
    fuzz::Require(encoded.size() <= qsizetype(cp.maxBytes) * CodePoints(text),
                  "encoding gives at most the longest character's bytes per character");
    // What the code page gave back, it takes again unchanged: Bouyomi-chan hears the text of
    // a log line exactly as it was read, the replacement character aside.
    QString expected = decoded;
    expected.replace(QChar(0xFFFD), u'?');
    fuzz::Require(
        platform::FromCodePage(platform::ToCodePage(decoded, cp.name), cp.name) == expected,
        "decoded text encodes back to the same characters");
    fuzz::Require(
        platform::ToCodePage(platform::FromCodePage(encoded, cp.name), cp.name) == encoded,
        "encoded bytes decode back to the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CodePage cp932 = Open("CP932", 2);
    static const CodePage cp1252 = Open("CP1252", 1);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = fuzz::TextOf(data, size);
    Check(cp932, bytes, text);
    Check(cp1252, bytes, text);

    // The ANSI code page follows the user's language.
    fuzz::Machine()->Locale = QStringLiteral("ja_JP.UTF-8");
    fuzz::Require(platform::ToAnsi(text) == platform::ToCodePage(text, "CP932") &&
                      platform::FromAnsi(bytes) == platform::FromCodePage(bytes, "CP932"),
                  "a Japanese system converts in CP932");
    fuzz::Machine()->Locale = QStringLiteral("en_US.UTF-8");
    fuzz::Require(platform::ToAnsi(text) == platform::ToCodePage(text, "CP1252") &&
                      platform::FromAnsi(bytes) == platform::FromCodePage(bytes, "CP1252"),
                  "another system converts in CP1252");
    return 0;
}
