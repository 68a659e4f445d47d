#include "sources/textchat/TextChat.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <exception>
#include <memory>

#include <sys/stat.h>

#include "common/ListFile.h"
#include "common/Regex.h"
#include "common/SafeFile.h"
#include "common/TextUtil.h"
#include "platform/AnsiCodePage.h"
#include "sources/textchat/ViewerDiscovery.h"

namespace sources::textchat {

// Stored by index: new entries go at the end.
const std::array<QString, 4> ChatEncodings = {QStringLiteral("UTF8"), QStringLiteral("ASCII(SJIS)"),
                                              QStringLiteral("UTF16"),
                                              QStringLiteral("CP1252(Latin-1)")};

namespace {

const QString kCrLf = QStringLiteral("\r\n");

const common::Regex& StampPattern() {
    static const std::unique_ptr<common::Regex> regex =
        common::Regex::Compile(QStringLiteral("^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\] "));
    return *regex;
}

// The viewers can leave the date out of their stamps: "[09:16] " or "[09:16:42] ".
const common::Regex& TimeStampPattern() {
    static const std::unique_ptr<common::Regex> regex =
        common::Regex::Compile(QStringLiteral("^\\[\\d{1,2}:\\d{2}(?::\\d{2})?\\] "));
    return *regex;
}

qsizetype MatchLength(const common::Regex& pattern, const QString& line) {
    QStringList groups;
    if (pattern.Match(line, &groups) != common::Regex::Outcome::Match) return 0;
    return groups.at(0).size();
}

// Length of the dated stamp at the start of line, 0 when there is none.
qsizetype StampLength(const QString& line) {
    return MatchLength(StampPattern(), line);
}

// Whether a line starts a log entry: a stamp with or without the date.
bool StartsEntry(const QString& line) {
    return line.startsWith(u'[') &&
           (StampLength(line) > 0 || MatchLength(TimeStampPattern(), line) > 0);
}

void AppendLine(QString& text, const QString& line) {
    if (!text.isEmpty()) text += kCrLf;
    text += line;
}

// A line of a log that names no speaker, or the reader's own text.
Message Unnamed(const QString& text) {
    Message message;
    message.Source = SourceKind::ChatLog;
    message.Text = text;
    return message;
}

// Each line of a text after the listener rules; a line they leave nothing of goes.
QString ListenedLines(const TextRules& rules, const QString& text) {
    if (!rules.Listen) return text;
    QString result;
    for (const QString& line : text.split(kCrLf)) {
        const QString heard = rules.Listen(line, QString());
        if (!heard.isEmpty()) AppendLine(result, heard);
    }
    return result;
}

// Appends a batch's lines and text (one line of the joined text) to another.
void AppendBatch(MessageBatch& batch, MessageBatch&& part) {
    if (part.Text.isEmpty()) return;
    AppendLine(batch.Text, part.Text);
    for (Message& message : part.Lines) batch.Lines.push_back(std::move(message));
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

// The second byte's range after a UTF-8 lead byte (no overlong forms, no surrogates, nothing
// above U+10FFFF), and the length of the sequence; 0 for a byte that starts no character.
struct Utf8Lead {
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Utf8Lead LeadOf(unsigned char lead) {
    if (lead < 0x80) return {1};
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// The first byte of bytes[from, to) that is not part of a valid UTF-8 character, or -1.
// unfinished gets the number of bytes there that are a correct but unfinished start of a
// character (0 for a byte that can start none).
qsizetype FirstInvalidUtf8(const QByteArray& bytes, qsizetype from, qsizetype to,
                           qsizetype* unfinished) {
    for (qsizetype i = from; i < to;) {
        const Utf8Lead lead = LeadOf(static_cast<unsigned char>(bytes.at(i)));
        if (lead.length == 0) {
            *unfinished = 0;
            return i;
        }
        for (int k = 1; k < lead.length; ++k) {
            const auto next = i + k < to ? static_cast<unsigned char>(bytes.at(i + k)) : 0;
            const unsigned char low = k == 1 ? lead.low : 0x80;
            const unsigned char high = k == 1 ? lead.high : 0xBF;
            if (i + k >= to || next < low || next > high) {
                *unfinished = k;
                return i;
            }
        }
        i += lead.length;
    }
    return -1;
}

// Where the last complete UTF-8 character of bytes ends: before a trailing sequence that is
// a correct but unfinished start of a character, else at the end.
qsizetype CompleteUtf8End(const QByteArray& bytes, qsizetype from) {
    const qsizetype n = bytes.size();
    for (qsizetype k = 1; k <= 3 && n - k >= from; ++k) {
        const auto byte = static_cast<unsigned char>(bytes.at(n - k));
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        qsizetype unfinished = 0;
        if (FirstInvalidUtf8(bytes, n - k, n, &unfinished) == n - k && unfinished == k) {
            return n - k;
        }
        return n;
    }
    return n;
}

// Windows' Western code page: what a log that is not UTF-8 nearly always is.
const char* const kWestern = "CP1252";

// UTF-8, line by line: a line that is not valid UTF-8 (a Latin-1 writer, a character a writer
// never finished) is read as CP1252 and never takes its neighbours with it. Lines next to each
// other that are not UTF-8 are converted together: a whole Latin-1 log costs one conversion,
// not one per line.
QString DecodeUtf8Lines(QByteArrayView bytes) {
    QString text;
    if (common::DecodeUtf8Strict(bytes.toByteArray(), &text)) return text;
    text.clear();
    text.reserve(bytes.size());
    qsizetype western = -1;  // where the lines that are not UTF-8 begin; -1: none waiting
    const auto flushWestern = [&](qsizetype end) {
        if (western < 0) return;
        text +=
            platform::FromCodePage(bytes.sliced(western, end - western).toByteArray(), kWestern);
        western = -1;
    };
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = at;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        if (end < bytes.size()) ++end;  // the line break goes with its line
        QString decoded;
        if (common::DecodeUtf8Strict(bytes.sliced(at, end - at).toByteArray(), &decoded)) {
            flushWestern(at);
            text += decoded;
        } else if (western < 0) {
            western = at;
        }
        at = end;
    }
    flushWestern(bytes.size());
    return text;
}

DecodedBlock DecodeUtf8(const QByteArray& bytes, qsizetype from) {
    const qsizetype end = CompleteUtf8End(bytes, from);
    return {true, DecodeUtf8Lines(QByteArrayView(bytes).sliced(from, end - from)), end};
}

// UTF-16 up to the last complete character; an odd byte or a high surrogate at the end
// waits for the rest.
DecodedBlock DecodeUtf16(const QByteArray& bytes, qsizetype from, bool bigEndian) {
    qsizetype end = from + (bytes.size() - from) / 2 * 2;
    if (end - from >= 2) {
        const auto hi = static_cast<unsigned char>(bytes.at(end - (bigEndian ? 2 : 1)));
        if (hi >= 0xD8 && hi <= 0xDB) end -= 2;
    }
    QStringDecoder decoder(bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                           QStringDecoder::Flag::Stateless);
    return {true, QString(decoder.decode(QByteArrayView(bytes).sliced(from, end - from))), end};
}

DecodedBlock DecodeFrom(const QByteArray& bytes, qsizetype from, LogEncoding encoding) {
    switch (encoding) {
        case LogEncoding::Utf8:
            return DecodeUtf8(bytes, from);
        case LogEncoding::Utf16LE:
        case LogEncoding::Utf16BE:
            return DecodeUtf16(bytes, from, encoding == LogEncoding::Utf16BE);
        case LogEncoding::Ansi:
            return {true, platform::FromAnsi(bytes.mid(from)), bytes.size()};
        case LogEncoding::Western:
            return {true, platform::FromCodePage(bytes.mid(from), kWestern), bytes.size()};
        case LogEncoding::None:
            break;
    }
    return {false, {}, 0};
}

// The length of the encoding's byte-order mark at bytes[at], 0 when there is none.
qsizetype MarkAt(const QByteArray& bytes, qsizetype at, LogEncoding encoding) {
    const QByteArrayView rest = QByteArrayView(bytes).sliced(at);
    switch (encoding) {
        case LogEncoding::Utf8:
            return rest.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        case LogEncoding::Utf16LE:
            return rest.startsWith("\xFF\xFE") ? 2 : 0;
        case LogEncoding::Utf16BE:
            return rest.startsWith("\xFE\xFF") ? 2 : 0;
        default:
            return 0;
    }
}

int UnitWidth(LogEncoding encoding) {
    return encoding == LogEncoding::Utf16LE || encoding == LogEncoding::Utf16BE ? 2 : 1;
}

// Whether the code unit at i is a CR or an LF.
bool LineBreakAt(const QByteArray& bytes, qsizetype i, LogEncoding encoding) {
    const auto byte = [&](qsizetype at) { return static_cast<unsigned char>(bytes.at(at)); };
    switch (encoding) {
        case LogEncoding::Utf16LE:
            return byte(i + 1) == 0 && (byte(i) == '\r' || byte(i) == '\n');
        case LogEncoding::Utf16BE:
            return byte(i) == 0 && (byte(i + 1) == '\r' || byte(i + 1) == '\n');
        default:
            return byte(i) == '\r' || byte(i) == '\n';
    }
}

// The start of the line that holds bytes[before - 1]: just after the last line break before
// it, or from.
qsizetype LineStartBefore(const QByteArray& bytes, qsizetype from, qsizetype before,
                          LogEncoding encoding) {
    const int unit = UnitWidth(encoding);
    for (qsizetype i = before - unit; i >= from; i -= unit) {
        if (LineBreakAt(bytes, i, encoding)) return i + unit;
    }
    return from;
}

// Whether the line at bytes[at] starts a log entry; its first characters are enough.
bool EntryStartsAt(const QByteArray& bytes, qsizetype at, LogEncoding encoding) {
    QByteArray head = bytes.mid(at, 32 * UnitWidth(encoding));
    if (encoding == LogEncoding::Utf8) {
        // A character cut by the 32 bytes is no reason to fail.
        return StartsEntry(QString::fromUtf8(head));
    }
    head.truncate(head.size() / UnitWidth(encoding) * UnitWidth(encoding));
    return StartsEntry(DecodeFrom(head, 0, encoding).Text);
}

// Where the held rest of a block starts: an unfinished last line waits for its line end, and
// for the Second Life filter the lines of its entry wait with it, so that its speaker stays
// with it. bytes.size() when every line is finished.
qsizetype HeldFrom(const QByteArray& bytes, qsizetype from, LogEncoding encoding, int filterKind) {
    const int unit = UnitWidth(encoding);
    const qsizetype whole = from + (bytes.size() - from) / unit * unit;
    if (whole == bytes.size() && whole > from && LineBreakAt(bytes, whole - unit, encoding)) {
        return bytes.size();
    }
    const qsizetype start = LineStartBefore(bytes, from, whole, encoding);
    if (filterKind != 1 || EntryStartsAt(bytes, start, encoding)) return start;
    for (qsizetype line = start; line > from;) {
        line = LineStartBefore(bytes, from, line - unit, encoding);
        if (EntryStartsAt(bytes, line, encoding)) return line;
    }
    return start;  // the entry began in an earlier block
}

// The bytes from offset start to the end of the file, or the file's size when there are
// more than maxBytes of them (then bytes stays empty), and, when asked for, the file's first
// bytes, which say its encoding. nullopt: cannot be read.
struct RawBlock {
    QByteArray bytes;
    QByteArray head;
    qint64 size = 0;
    bool tooLarge = false;
};

std::optional<RawBlock> ReadFrom(const QString& fileName, const ReadSource& source, qint64 start,
                                 qint64 maxBytes, bool withHead) {
    const common::Fd opened(source.Fd >= 0 ? -1 : common::OpenForReading(fileName));
    const int fd = source.Fd >= 0 ? source.Fd : opened.get();
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    RawBlock block;
    block.size = source.End >= 0 ? std::min<qint64>(info.st_size, source.End) : info.st_size;
    if (start >= block.size) return block;
    const qint64 wanted = block.size - start;
    if (wanted > maxBytes) {
        block.tooLarge = true;
        return block;
    }
    block.bytes.resize(static_cast<qsizetype>(wanted));
    if (!common::ReadAt(fd, start, block.bytes)) return std::nullopt;
    if (!withHead) return block;
    if (start == 0) {
        block.head = block.bytes.left(3);
    } else {
        block.head.resize(3);
        if (!common::ReadAt(fd, 0, block.head)) return std::nullopt;
    }
    return block;
}

QString TooLargeText(const QString& fileName, qint64 bytes) {
    return QStringLiteral("%1: %2 MB appended at once, too much to read aloud; skipped.")
        .arg(QFileInfo(fileName).fileName())
        .arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

QString FailureText(const QString& fileName, const QString& reason) {
    return QStringLiteral("%1: what was appended could not be read aloud (%2); skipped.")
        .arg(QFileInfo(fileName).fileName(), reason);
}

}  // namespace

WatchedPathParts SplitWatchedPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return {QString(), path};
    return {slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

LogEncoding LogEncodingOf(int encIndex, const QByteArray& head) {
    switch (encIndex) {
        case 0:
            return LogEncoding::Utf8;
        case 1:
            if (head.startsWith("\xEF\xBB\xBF")) return LogEncoding::Utf8;
            if (head.startsWith("\xFF\xFE")) return LogEncoding::Utf16LE;
            if (head.startsWith("\xFE\xFF")) return LogEncoding::Utf16BE;
            return LogEncoding::Ansi;
        case 2:
            // Without a mark, the order Windows writes.
            if (head.startsWith("\xEF\xBB\xBF")) return LogEncoding::Utf8;
            if (head.startsWith("\xFE\xFF")) return LogEncoding::Utf16BE;
            return LogEncoding::Utf16LE;
        case 3:
            return LogEncoding::Western;
        default:
            return LogEncoding::None;
    }
}

DecodedBlock DecodeBlock(const QByteArray& bytes, int encIndex) {
    const LogEncoding encoding = LogEncodingOf(encIndex, bytes);
    return DecodeFrom(bytes, MarkAt(bytes, 0, encoding), encoding);
}

MessageBatch TimestampFilter(const QStringList& lines, const TextRules& rules) {
    MessageBatch batch;
    QString result;
    QString listened;
    for (const QString& line : lines) {
        const QString rest = line.mid(StampLength(line));
        if (rest.isEmpty()) continue;
        AppendLine(result, rest);
        const QString heard = Listened(rules, rest);
        if (heard.isEmpty()) continue;
        AppendLine(listened, heard);
        batch.Lines.push_back(Unnamed(heard));
    }
    // The teaching commands see the block as typed (a command is a block of one line); the
    // listener rules take each line of what they leave on its own, as each line is a message.
    const QString commanded = rules.Command(result);
    batch.Text = rules.Apply(commanded == result ? listened : ListenedLines(rules, commanded));
    return batch;
}

MessageBatch SLLogEntry(const QString& entry, const SecondLifeLogOptions& options,
                        const SpeakerLists& lists, const TextRules& rules) {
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
                    // Without a display name the user name stands for it; looking for a
                    // speaker before a colon of the text would give the entry to another
                    // name, and a muted speaker would be heard under it.
                    userName = candidate;
                    displayName = common::Trim(s.left(b));
                    if (displayName.isEmpty()) displayName = userName;
                    s.remove(0, c + 2);
                }
            }
        }
        if (userName.isEmpty()) {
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
    if (!s.isEmpty()) s = rules.Command(s);
    // The lists keep names as "first.last"; a name taken from before a colon has a blank there.
    if (!s.isEmpty() && lists.UserMuted(AsciiLower(common::Trim(userName)).replace(u' ', u'.'))) {
        s.clear();
    }
    if (!s.isEmpty()) s = Listened(rules, s, userName);
    if (s.isEmpty()) return {};
    QString speaker = displayName;
    if (options.ReadName != 0) {
        speaker = userName;
        const qsizetype dot = speaker.indexOf(u'.');
        if (dot >= 0) speaker[dot] = u' ';
    }
    Message message;
    message.Source = SourceKind::ChatLog;
    message.SpeakerId = userName;
    message.SpeakerName = speaker;
    message.Text = s;
    message.Spoken = rules.Apply(speaker + QStringLiteral(" : ") + s);
    QString spoken = message.Spoken;
    return {{std::move(message)}, std::move(spoken)};
}

MessageBatch SLLogFilter(const QStringList& lines, const SecondLifeLogOptions& options,
                         const SpeakerLists& lists, const TextRules& rules) {
    MessageBatch output;
    QString entry;
    for (const QString& line : lines) {
        if (StartsEntry(line)) {
            AppendBatch(output, SLLogEntry(entry, options, lists, rules));
            entry = line;
        } else {
            // A continuation line of a multi-line message.
            entry += line;
        }
    }
    if (!entry.isEmpty()) AppendBatch(output, SLLogEntry(entry, options, lists, rules));
    return output;
}

std::optional<MessageBatch> RegExFilter(const QStringList& lines, const QString& pattern,
                                        const TextRules& rules) {
    if (pattern.isEmpty()) return std::nullopt;
    // The pattern rarely changes; compile it once per change.
    static QString cachedPattern;
    static std::unique_ptr<common::Regex> cached;
    if (!cached || cachedPattern != pattern) {
        cached = common::Regex::Compile(pattern);
        cachedPattern = pattern;
    }
    if (!cached) return std::nullopt;
    MessageBatch batch;
    QString result;
    QString replaced;
    const auto keep = [&](const QString& line) {
        const QString kept = Listened(rules, line);
        if (kept.isEmpty()) return;
        AppendLine(result, kept);
        batch.Lines.push_back(Unnamed(kept));
    };
    for (const QString& line : lines) {
        switch (cached->ReplaceAll(line, QString(), &replaced)) {
            case common::Regex::Outcome::Match:
                keep(replaced);
                break;
            case common::Regex::Outcome::NoMatch:
                keep(line);
                break;
            case common::Regex::Outcome::Failed:
            case common::Regex::Outcome::TooLong:  // cannot happen: removing never grows a line
                return std::nullopt;
        }
    }
    batch.Text = rules.Apply(result);
    return batch;
}

QString TextChat::TextChatStart(int viewerIndex, const QString& avatar, const BatchSpeaker& speak) {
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
    return speak({{Unnamed(warning)}, warning});
}

TextChatReadResult TextChat::TextChatRead(const QString& fileName, qint64 old, int encIndex,
                                          int filterKind, const QString& regEx,
                                          const TextRules& rules, const BatchSpeaker& speak,
                                          bool whole, const ReadSource& source) {
    const qint64 start = std::max<qint64>(old, 0);
    // Speaking can run a nested event loop; a read started from there waits for this one
    // and then reads the same bytes afresh.
    if (reading_) return {{}, start};
    const QString name = AsciiLower(common::Trim(QFileInfo(fileName).completeBaseName()));
    if (Lists.FileIgnored(name)) return {};
    if (LogEncodingOf(encIndex, {}) == LogEncoding::None) return {};

    // The settings that go by the file's byte-order mark read its first bytes.
    const std::optional<RawBlock> raw =
        ReadFrom(fileName, source, start, options_.MaxBlockBytes, encIndex == 1 || encIndex == 2);
    if (!raw) return {};  // cannot be opened now: this change is skipped
    if (raw->tooLarge) {
        return {TooLargeText(fileName, raw->size - start), raw->size};
    }
    const QByteArray& bytes = raw->bytes;
    // The encoding is the one the file starts with, also for what is appended later.
    const LogEncoding encoding = LogEncodingOf(encIndex, raw->head);
    qsizetype from = 0;
    if (start == 0 || encoding == LogEncoding::Utf8) from = MarkAt(bytes, 0, encoding);
    if (UnitWidth(encoding) == 2 && start % 2 != 0) from = std::min<qsizetype>(1, bytes.size());

    // An unfinished last line waits for its line end; read whole, it is taken as it stands.
    const qsizetype held = whole ? bytes.size() : HeldFrom(bytes, from, encoding, filterKind);
    const DecodedBlock block = DecodeFrom(bytes.mid(from, held - from), 0, encoding);
    TextChatReadResult result{{}, start + (whole ? from + block.Consumed : held)};
    if (!block.Ok) {
        result.Next = start + held;
        return result;
    }
    const QStringList lines = common::SplitLines(block.Text);
    if (lines.isEmpty()) return result;

    reading_ = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{reading_};
    try {
        MessageBatch batch;
        if (filterKind == 0) {
            batch = TimestampFilter(lines, rules);
        } else if (filterKind == 1) {
            batch = SLLogFilter(lines, SLLogOptions, Lists, rules);
        } else {
            std::optional<MessageBatch> filtered = RegExFilter(lines, regEx, rules);
            if (!filtered) return result;
            batch = std::move(*filtered);
        }
        if (!batch.Text.isEmpty()) result.Text = speak(batch);
    } catch (const std::exception& e) {
        if (OnError) OnError(FailureText(fileName, QString::fromLocal8Bit(e.what())));
        throw;
    } catch (...) {
        if (OnError) OnError(FailureText(fileName, QStringLiteral("unknown error")));
        throw;
    }
    return result;
}

}  // namespace sources::textchat
