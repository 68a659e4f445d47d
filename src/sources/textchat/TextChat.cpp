#include "sources/textchat/TextChat.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/ListFile.h"
#include "common/Regex.h"
#include "common/TextUtil.h"
#include "dictionary/Dictionary.h"
#include "platform/AnsiCodePage.h"
#include "sources/textchat/ViewerDiscovery.h"

namespace textchat {

const std::array<QString, 2> ChatEncodings = {QStringLiteral("UTF8"),
                                              QStringLiteral("ASCII(SJIS)")};

namespace {

const QString kCrLf = QStringLiteral("\r\n");

const common::Regex& StampPattern() {
    static const std::unique_ptr<common::Regex> regex =
        common::Regex::Compile(QStringLiteral("^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\] "));
    return *regex;
}

// Length of the stamp at the start of line, 0 when there is none.
qsizetype StampLength(const QString& line) {
    QStringList groups;
    if (StampPattern().Match(line, &groups) != common::Regex::Outcome::Match) return 0;
    return groups.at(0).size();
}

void AppendLine(QString& text, const QString& line) {
    if (!text.isEmpty()) text += kCrLf;
    text += line;
}

QString TrimLeft(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).unicode() <= 0x20) ++i;
    return text.mid(i);
}

bool IsOpenParen(QChar c) {
    return c == u'(' || c == u'\xFF08';  // full-width "（"
}

// Chooses one side of a translated message, "original (translation)". The middle opening
// parenthesis splits it, so that a text and its translation holding the same number of
// parentheses are told apart.
QString SelectTranslation(const QString& s, int translate) {
    const qsizetype n = s.size();
    if (n == 0 || s.at(n - 1) != u')') return s;
    qsizetype count = 0;
    for (const QChar c : s) {
        if (IsOpenParen(c)) ++count;
    }
    if (count % 2 == 0) return s;
    qsizetype k = count / 2 + 1;
    for (qsizetype i = 0; i < n; ++i) {
        if (!IsOpenParen(s.at(i)) || --k != 0) continue;
        if (translate == 2) return s.left(i);
        if (translate == 1) return s.mid(i + 1, n - 1 - (i + 1));
        return s;
    }
    return s;
}

// Where the last complete UTF-8 character of bytes ends: before a trailing sequence that is
// a correct but unfinished start of a character, else at the end.
qsizetype CompleteUtf8End(const QByteArray& bytes, qsizetype from) {
    const qsizetype n = bytes.size();
    for (qsizetype k = 1; k <= 3 && n - k >= from; ++k) {
        const auto lead = static_cast<unsigned char>(bytes.at(n - k));
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        int length = 1;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        }
        if (length <= k) return n;  // complete, or not a lead byte at all
        if (k >= 2) {
            // The second byte's range depends on the lead (no overlong forms, no surrogates,
            // nothing above U+10FFFF); a wrong one is an error, not an unfinished character.
            const auto second = static_cast<unsigned char>(bytes.at(n - k + 1));
            unsigned char low = 0x80;
            unsigned char high = 0xBF;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
            if (second < low || second > high) return n;
        }
        return n - k;
    }
    return n;
}

TDecodedBlock DecodeUtf8(const QByteArray& bytes, qsizetype from) {
    TDecodedBlock block;
    const qsizetype end = CompleteUtf8End(bytes, from);
    if (!common::DecodeUtf8Strict(QByteArray::fromRawData(bytes.constData() + from, end - from),
                                  &block.Text)) {
        return {false, {}, bytes.size()};
    }
    block.Ok = true;
    block.Consumed = end;
    return block;
}

// Closes a file descriptor when it goes out of scope.
struct UniqueFd {
    int fd;
    ~UniqueFd() {
        if (fd >= 0) ::close(fd);
    }
};

// The bytes from offset start to the end of the file, or the file's size when there are
// more than maxBytes of them (then bytes stays empty). nullopt: cannot be read.
struct RawBlock {
    QByteArray bytes;
    qint64 size = 0;
    bool tooLarge = false;
};

std::optional<RawBlock> ReadFrom(const QString& fileName, qint64 start, qint64 maxBytes) {
    // Non-blocking, so a pipe in place of a log cannot hold the UI thread.
    const UniqueFd file{::open(QFile::encodeName(fileName).constData(),
                               O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    const int fd = file.fd;
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    RawBlock block;
    block.size = info.st_size;
    if (start >= block.size) return block;
    const qint64 wanted = block.size - start;
    if (wanted > maxBytes) {
        block.tooLarge = true;
        return block;
    }
    block.bytes.resize(static_cast<qsizetype>(wanted));
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd, block.bytes.data() + got, static_cast<size_t>(wanted - got),
                                  static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;  // cut short meanwhile
        got += n;
    }
    block.bytes.truncate(static_cast<qsizetype>(got));
    return block;
}

QString TooLargeText(const QString& fileName, qint64 bytes) {
    return QStringLiteral("%1: %2 MB appended at once, too much to read aloud; skipped.")
        .arg(QFileInfo(fileName).fileName())
        .arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

}  // namespace

TWatchedPathParts SplitWatchedPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return {QString(), path};
    return {slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

TDecodedBlock DecodeBlock(const QByteArray& bytes, int encIndex) {
    const bool utf8Bom = bytes.startsWith("\xEF\xBB\xBF");
    if (encIndex == 0) return DecodeUtf8(bytes, utf8Bom ? 3 : 0);
    if (encIndex != 1) return {false, {}, 0};
    if (utf8Bom) return DecodeUtf8(bytes, 3);
    const bool le = bytes.startsWith("\xFF\xFE");
    if (le || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::Stateless);
        return {true, QString(decoder.decode(QByteArrayView(bytes).sliced(2))), bytes.size()};
    }
    return {true, platform::FromAnsi(bytes), bytes.size()};
}

QString TimestampFilter(const QStringList& lines) {
    QString result;
    for (const QString& line : lines) {
        const QString rest = line.mid(StampLength(line));
        if (!rest.isEmpty()) AppendLine(result, rest);
    }
    return dictionary::TransApply(dictionary::TransCommand(result));
}

QString SLLogEntry(const QString& entry, const TSLLogOptions& options, const TSpeakerLists& lists) {
    QString s = entry;
    QString userName;
    QString displayName;
    const qsizetype bracket = s.indexOf(u']');
    if (bracket >= 0) {
        s = TrimLeft(s.mid(bracket + 1));
        if (options.UseDisplayNames) {
            // "Display Name (user.name): text"; a "(" far into the line is part of the text.
            const qsizetype b = s.indexOf(u'(');
            const qsizetype c = s.indexOf(QStringLiteral("): "));
            if (b >= 0 && c >= 0 && b < c && b < 30) {
                const QString candidate = common::Trim(s.mid(b + 1, c - b - 1));
                if (IsValidUserName(candidate)) {
                    userName = candidate;
                    displayName = common::Trim(s.left(b));
                    s.remove(0, c + 2);
                }
            }
        }
        if (displayName.isEmpty()) {
            // "Name: text"; a first colon beyond 64 characters is no speaker's.
            const qsizetype c = s.indexOf(u':');
            if (c >= 0 && c < 64) {
                userName = common::Trim(s.left(c));
                displayName = userName;
                s.remove(0, c + 1);
            }
        }
        if (!userName.isEmpty()) {
            s = common::Trim(s);
            if (options.Translate != 0) s = SelectTranslation(s, options.Translate);
        }
    }
    // A muted speaker's teaching commands still teach; only their confirmation goes unspoken.
    if (!s.isEmpty()) s = dictionary::TransCommand(s);
    if (!s.isEmpty() && lists.UserMuted(AsciiLower(common::Trim(userName)))) s.clear();
    if (s.isEmpty()) return {};
    QString speaker = displayName;
    if (options.ReadName != 0) {
        speaker = userName;
        const qsizetype dot = speaker.indexOf(u'.');
        if (dot >= 0) speaker[dot] = u' ';
    }
    return dictionary::TransApply(speaker + QStringLiteral(" : ") + s);
}

QString SLLogFilter(const QStringList& lines, const TSLLogOptions& options,
                    const TSpeakerLists& lists) {
    QString output;
    QString entry;
    for (const QString& line : lines) {
        if (StampLength(line) > 0) {
            const QString r = SLLogEntry(entry, options, lists);
            if (!r.isEmpty()) AppendLine(output, r);
            entry = line;
        } else {
            // A continuation line of a multi-line message.
            entry += line;
        }
    }
    if (!entry.isEmpty()) {
        const QString r = SLLogEntry(entry, options, lists);
        if (!r.isEmpty()) AppendLine(output, r);
    }
    return output;
}

std::optional<QString> RegExFilter(const QStringList& lines, const QString& pattern) {
    if (pattern.isEmpty()) return std::nullopt;
    // The pattern rarely changes; compile it once per change.
    static QString cachedPattern;
    static std::unique_ptr<common::Regex> cached;
    if (!cached || cachedPattern != pattern) {
        cached = common::Regex::Compile(pattern);
        cachedPattern = pattern;
    }
    if (!cached) return std::nullopt;
    QString result;
    QString replaced;
    for (const QString& line : lines) {
        switch (cached->ReplaceAll(line, QString(), &replaced)) {
            case common::Regex::Outcome::Match:
                if (!replaced.isEmpty()) AppendLine(result, replaced);
                break;
            case common::Regex::Outcome::NoMatch:
                if (!line.isEmpty()) AppendLine(result, line);
                break;
            case common::Regex::Outcome::Failed:
            case common::Regex::Outcome::TooLong:  // cannot happen: removing never grows a line
                return std::nullopt;
        }
    }
    return dictionary::TransApply(result);
}

QString TTextChat::TextChatStart(int viewerIndex, const QString& avatar, const TSpeak& speak) {
    Lists.UserListLoad(true);
    Lists.FileListLoad();
    if (viewerIndex < 0 || viewerIndex >= static_cast<int>(ViewerFolders.size())) {
        SLLogOptions.UseDisplayNames = false;
        return {};
    }
    SLLogOptions.UseDisplayNames =
        UseDisplayNamesGet(ViewerFolders[static_cast<size_t>(viewerIndex)].Folder);
    const QString warning = Lists.UserListWarning(avatar);
    if (warning.isEmpty()) return {};
    return speak(warning);
}

TTextChatReadResult TTextChat::TextChatRead(const QString& fileName, qint64 old, int encIndex,
                                            int filterKind, const QString& regEx,
                                            const TSpeak& speak) {
    const qint64 start = std::max<qint64>(old, 0);
    // Speaking can run a nested event loop; a read started from there waits for this one
    // and then reads the same bytes afresh.
    if (reading_) return {{}, start};
    const QString name = AsciiLower(common::Trim(QFileInfo(fileName).completeBaseName()));
    if (Lists.FileIgnored(name)) return {};
    if (encIndex != 0 && encIndex != 1) return {};

    const std::optional<RawBlock> raw = ReadFrom(fileName, start, MaxBlockBytes);
    if (!raw) return {};  // cannot be opened now: this change is skipped
    if (raw->tooLarge) return {TooLargeText(fileName, raw->size - start), raw->size};
    const TDecodedBlock block = DecodeBlock(raw->bytes, encIndex);
    TTextChatReadResult result{{}, start + block.Consumed};
    if (!block.Ok) return result;
    const QStringList lines = common::SplitLines(block.Text);
    if (lines.isEmpty()) return result;

    reading_ = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{reading_};
    QString text;
    if (filterKind == 0) {
        text = TimestampFilter(lines);
    } else if (filterKind == 1) {
        text = SLLogFilter(lines, SLLogOptions, Lists);
    } else {
        const std::optional<QString> filtered = RegExFilter(lines, regEx);
        if (!filtered) return result;
        text = *filtered;
    }
    if (!text.isEmpty()) result.Text = speak(text);
    return result;
}

}  // namespace textchat
