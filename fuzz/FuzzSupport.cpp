/*
 * Holds the helpers the fuzz targets share: a failure report that aborts, a byte-to-text decoder,
 * a per-thread processor clock, and the escape and trim functions used by reports and seeds. The
 * scratch folder and the environment are function-local statics, made on first use and kept for
 * the whole process. UseScratchProgramFolder builds on both, so its first call creates the folder
 * and the guard and points the program folder at the scratch folder.
 */
#include "FuzzSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/Folders.h"

namespace fuzz {

// Flushes before abort, because abort does not flush stdio and the report would otherwise be lost.
void Fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "\nPROPERTY FAILED: %s\n", what);
    if (!detail.isEmpty()) std::fprintf(stderr, "%s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

// An invalid lead byte, a truncated sequence, a bad continuation byte, an overlong form or a value
// above U+10FFFF gives one U+FFFD and advances a single byte. For example, E0 80 80 decodes to 0,
// below the minimum 0x800, so it yields three U+FFFD. ED A0 80 passes these checks as 0xD800 and
// is kept as that lone unit.
QString TextOf(const uint8_t* data, size_t size) {
    QString text;
    text.reserve(static_cast<qsizetype>(size));
    size_t i = 0;
    while (i < size) {
        const uint8_t b = data[i];
        int length = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b < 0x80) {
            length = 1;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            min = 0x10000;
        }
        bool valid = length > 0 && i + size_t(length) <= size;
        for (int k = 1; valid && k < length; ++k) {
            const uint8_t c = data[i + size_t(k)];
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid || cp < min || cp > 0x10FFFF) {
            text.append(QChar(0xFFFD));
            ++i;
            continue;
        }
        // Code points from U+10000 up take two UTF-16 units.
        if (cp >= 0x10000) {
            text.append(QChar::highSurrogate(cp));
            text.append(QChar::lowSurrogate(cp));
        } else {
            text.append(QChar(char16_t(cp)));
        }
        i += size_t(length);
    }
    return text;
}

QString TextOf(const QByteArray& bytes) {
    return TextOf(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

std::chrono::nanoseconds ThreadTime() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The folder is created on the first call and removed when its static destructor runs at exit;
// failing to create it ends the process.
const QString& ScratchFolder() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/koemori-fuzz-XXXXXX"));
    static const QString path = dir.path();
    if (!dir.isValid()) {
        std::fprintf(stderr, "Cannot make a scratch folder in the temporary folder\n");
        std::abort();
    }
    return path;
}

// Allocated and never deleted, so the guard's destructor never runs and its environment stays in
// force until the process exits.
platform::EnvironmentGuard& Machine() {
    // Never ended: inputs run until the process exits.
    static auto* guard = new platform::EnvironmentGuard;
    return *guard;
}

void UseScratchProgramFolder() {
    // The static initializer runs this lambda once per process; later calls only read the flag.
    static const bool redirected = [] {
        Machine()->ProgramFolder = ScratchFolder();
        return true;
    }();
    (void)redirected;
}

QString Escaped(const QString& text, qsizetype max) {
    QString out;
    for (qsizetype i = 0; i < text.size() && i < max; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u >= 0x20 && u < 0x7F && u != u'\\') {
            out += QChar(u);
        } else {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        }
    }
    if (text.size() > max) out += QStringLiteral("... (%1 units)").arg(text.size());
    return out;
}

// Only units up to U+0020 are trimmed; U+0085, U+3000 and other wider spaces stay.
QString Trim(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20) ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20) --end;
    return text.mid(begin, end - begin);
}

QString Unescaped(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash at the very end is kept as it is.
        if (text.at(i) != u'\\' || i + 1 == text.size()) {
            out += text.at(i);
            continue;
        }
        const QChar next = text.at(++i);
        out += next == u'n'   ? QChar(u'\n')
               : next == u'r' ? QChar(u'\r')
               : next == u't' ? QChar(u'\t')
                              : next;
    }
    return out;
}

}  // namespace fuzz
