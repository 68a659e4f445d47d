#include "platform/AnsiCodePage.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "platform/Locale.h"

namespace platform {

namespace {

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle Open(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("No conversion from ") + from + " to " + to);
    }
    return IconvHandle(cd);
}

const char* AnsiName() { return AnsiCodePage() == 932 ? "CP932" : "CP1252"; }

}  // namespace

int AnsiCodePage() { return IsJapaneseUI() ? 932 : 1252; }

QByteArray ToCodePage(const QString& text, const char* codePage) {
    IconvHandle cd = Open(codePage, "UTF-16LE");
    QByteArray out;
    out.reserve(text.size() * 2);
    char buffer[4096];
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(text.utf16()));
    size_t inLeft = static_cast<size_t>(text.size()) * 2;
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<qsizetype>(dst - buffer));
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ: a character the code page lacks, or a lone surrogate; EINVAL: a high
        // surrogate at the very end. Either way one character becomes "?".
        out.append('?');
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                                    (static_cast<unsigned char>(in[1]) << 8));
        size_t skip = 2;
        if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) {
            const char16_t low = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                                       (static_cast<unsigned char>(in[3]) << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) skip = 4;
        }
        in += skip;
        inLeft -= skip;
        iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

QString FromCodePage(const QByteArray& bytes, const char* codePage) {
    IconvHandle cd = Open("UTF-16LE", codePage);
    QString out;
    out.reserve(bytes.size());
    char buffer[8192];
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &dst, &dstLeft);
        out.append(QStringView(reinterpret_cast<const char16_t*>(buffer),
                               static_cast<qsizetype>((dst - buffer) / 2)));
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        out.append(QChar(0xFFFD));
        ++in;
        --inLeft;
        iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

QByteArray ToAnsi(const QString& text) { return ToCodePage(text, AnsiName()); }
QString FromAnsi(const QByteArray& bytes) { return FromCodePage(bytes, AnsiName()); }

}  // namespace platform
