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

const char* AnsiName() {
    return AnsiCodePage() == 932 ? "CP932" : "CP1252";
}

// Runs iconv over input in small slices. glibc's multi-step conversions rescan their
// whole slice after an invalid character, so slicing keeps text full of characters the code
// page lacks linear instead of quadratic. onInvalid replaces one invalid unit of unitSize bytes
// (or, for an encoder, a whole surrogate pair) and returns how many bytes it skipped.
template <typename Append, typename OnInvalid>
void Convert(iconv_t cd, const char* data, size_t size, Append append, OnInvalid onInvalid) {
    constexpr size_t kSlice = 256;
    char buffer[kSlice * 4];
    auto* in = const_cast<char*>(data);
    size_t remaining = size;
    while (remaining > 0) {
        size_t sliceLeft = remaining < kSlice ? remaining : kSlice;
        const size_t slice = sliceLeft;
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &sliceLeft, &dst, &dstLeft);
        const int error = errno;
        append(buffer, static_cast<size_t>(dst - buffer));
        remaining -= slice - sliceLeft;
        if (rc != static_cast<size_t>(-1)) continue;
        // A sequence cut by the slice's end completes in the next slice.
        if (error == EINVAL && remaining > sliceLeft) continue;
        if (error == E2BIG) continue;
        const size_t skip = onInvalid(in, remaining);
        in += skip;
        remaining -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace

int AnsiCodePage() {
    return IsJapaneseUI() ? 932 : 1252;
}

QByteArray ToCodePage(const QString& text, const char* codePage, bool* lost) {
    if (lost) *lost = false;
    IconvHandle cd = Open(codePage, "UTF-16LE");
    QByteArray out;
    out.reserve(text.size() * 2);
    auto unitAt = [](const char* p) {
        return static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                     (static_cast<unsigned char>(p[1]) << 8));
    };
    Convert(
        static_cast<iconv_t>(cd.get()), reinterpret_cast<const char*>(text.utf16()),
        static_cast<size_t>(text.size()) * 2,
        [&](const char* bytes, size_t n) { out.append(bytes, static_cast<qsizetype>(n)); },
        [&](const char* at, size_t left) -> size_t {
            // A character the code page lacks, or a lone surrogate: one "?" either way.
            out.append('?');
            const char16_t unit = unitAt(at);
            if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
                const char16_t low = unitAt(at + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    if (lost) *lost = true;
                    return 4;
                }
            }
            if (lost && (unit < 0xD800 || unit > 0xDFFF)) *lost = true;
            return left >= 2 ? 2 : left;
        });
    return out;
}

QString FromCodePage(const QByteArray& bytes, const char* codePage) {
    IconvHandle cd = Open("UTF-16LE", codePage);
    QString out;
    out.reserve(bytes.size());
    Convert(
        static_cast<iconv_t>(cd.get()), bytes.constData(), static_cast<size_t>(bytes.size()),
        [&](const char* units, size_t n) {
            out.append(QStringView(reinterpret_cast<const char16_t*>(units),
                                   static_cast<qsizetype>(n / 2)));
        },
        [&](const char*, size_t) -> size_t {
            out.append(QChar(0xFFFD));
            return 1;
        });
    return out;
}

QByteArray ToAnsi(const QString& text, bool* lost) {
    return ToCodePage(text, AnsiName(), lost);
}
QString FromAnsi(const QByteArray& bytes) {
    return FromCodePage(bytes, AnsiName());
}

}  // namespace platform
