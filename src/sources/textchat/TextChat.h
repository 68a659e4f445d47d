#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

#include "sources/Message.h"
#include "sources/textchat/SpeakerLists.h"

namespace sources::textchat {

// How an appended block is decoded, by the encoding setting: the names the settings dialog
// shows, in the order of the stored index.
extern const std::array<QString, 4> ChatEncodings;

// Options of the Second Life log filter.
struct SecondLifeLogOptions {
    int Translate = 0;             // 0 none, 1 keep the translated text, 2 keep the original text
    int ReadName = 0;              // 0 speak the display name, 1 the user name
    bool UseDisplayNames = false;  // lines read "Display Name (user.name): text"
};

// An appended block, decoded.
struct DecodedBlock {
    bool Ok = false;         // false: the setting names no encoding; nothing is read
    QString Text;            // the decoded text, byte-order mark left out
    qsizetype Consumed = 0;  // bytes dealt with; the rest (a cut character) waits for more bytes
};

// How a log's bytes are decoded: by the encoding setting and, for settings 1 and 2, by the
// byte-order mark the file starts with. Western is CP1252, whatever the system's code page.
enum class LogEncoding { None, Utf8, Utf16LE, Utf16BE, Ansi, Western };
LogEncoding LogEncodingOf(int encIndex, const QByteArray& head);

// Decodes bytes appended to a log. EncIndex 0: UTF-8, a leading byte-order mark skipped.
// EncIndex 1: UTF-8, UTF-16 LE or BE after their byte-order mark, otherwise the ANSI code
// page. EncIndex 2: UTF-16, big-endian after its byte-order mark, otherwise little-endian
// (UTF-8 after a UTF-8 mark). EncIndex 3: CP1252. UTF-8 is decoded line by line: a line that
// is not valid UTF-8 is read as CP1252, and its neighbours are read as they are. A UTF-8
// character cut at the end of the block is left unconsumed, to be read when the writer has
// finished it. Any other EncIndex decodes nothing (Ok false).
DecodedBlock DecodeBlock(const QByteArray& bytes, int encIndex);

// Filter kind 0: the "[YYYY/MM/DD hh:mm] " stamp comes off every line, stamp-only lines go
// (each line left is a message without a speaker); the block then runs through the teaching
// commands and the dictionary as one text.
MessageBatch TimestampFilter(const QStringList& lines, const TextRules& rules);

// Filter kind 1: Second Life log entries (a stamped line and the unstamped lines after it)
// become "speaker : text", with the translation part chosen and muted speakers left out. Each
// entry runs through the teaching commands (also a muted speaker's), then, with its speaker,
// through the dictionary. SLLogEntry gives one entry: no message when nothing is spoken.
MessageBatch SLLogFilter(const QStringList& lines, const SecondLifeLogOptions& options,
                         const SpeakerLists& lists, const TextRules& rules);
MessageBatch SLLogEntry(const QString& entry, const SecondLifeLogOptions& options,
                        const SpeakerLists& lists, const TextRules& rules);

// Filter kind 2: every match of the user's pattern is deleted (each line left is a message
// without a speaker), then the block runs through the dictionary. nullopt when the pattern is
// empty, does not compile, or the engine gives up on a line: that block is skipped.
std::optional<MessageBatch> RegExFilter(const QStringList& lines, const QString& pattern,
                                        const TextRules& rules);

// The folder to watch and the file-name mask within it ("chat.txt", "*.txt") of a watched
// path. A path without a folder gives an empty folder, which no watch can follow.
struct WatchedPathParts {
    QString Folder;  // no trailing "/" (except the root itself)
    QString Mask;
};
WatchedPathParts SplitWatchedPath(const QString& path);

// Where a read takes its bytes from: Fd, when given, is the file open (it may have been
// renamed away since, or replaced under its name), and End, when given, is where the read
// stops (what was written after it is left for the next read).
struct ReadSource {
    int Fd = -1;
    qint64 End = -1;
};

struct TextChatReadResult {
    QString Text;  // what to show; empty when nothing was spoken
    // Where the next read of the file starts; nullopt: wherever the file ended when it was
    // measured (the block was skipped).
    std::optional<qint64> Next;
};

// Blocks larger than this are not read at all but reported with one line: no chat writes
// that much at once, and reading, filtering and speaking it holds the window (a file copied
// in with cat, 128 KB at a time, let one check read a block of many megabytes and held the
// window for 1.9 s).
constexpr qint64 kMaxChatBlockBytes = 1LL * 1024 * 1024;

// How the text chat reader reads, fixed when it is made.
struct TextChatOptions {
    // The largest block read; larger ones are refused with one line.
    qint64 MaxBlockBytes = kMaxChatBlockBytes;
};

// The text chat reader: its options and lists live here, one object for the program.
class TextChat {
public:
    explicit TextChat(const TextChatOptions& options = {}) : options_(options) {}

    // Translate and ReadName are the caller's to copy from the settings whenever they change;
    // UseDisplayNames is set by TextChatStart.
    SecondLifeLogOptions SLLogOptions;
    SpeakerLists Lists;
    // Told, with a line to show, when filtering or speaking a block fails; the failure then
    // goes on to the caller, which skips the change.
    std::function<void(const QString& text)> OnError;

    // At Start: reloads the lists, reads the viewer's name style (viewerIndex -1: none) and
    // speaks a warning when the lists silence the user. Returns the shown text or "".
    // Throws std::runtime_error when a list file exists but cannot be read.
    QString TextChatStart(int viewerIndex, const QString& avatar, const BatchSpeaker& speak);

    // Reads what was appended to fileName from offset old (-1: from the start) to the end,
    // filters it by filterKind (0 stamps, 1 Second Life, other: regEx) with the rules and hands
    // it to speak as one batch. An unfinished last line (with the rest of its entry, for the Second
    // Life filter) is left for the next read, unless whole asks for the file as it stands. A file
    // that cannot be opened, or a custom pattern that cannot be used, skips the block. With a
    // source, the bytes come from its descriptor and end at its end; fileName still names the
    // log (the lists, the messages). A failure of the rules or of speak is told to OnError
    // and thrown on.
    TextChatReadResult TextChatRead(const QString& fileName, qint64 old, int encIndex,
                                    int filterKind, const QString& regEx, const TextRules& rules,
                                    const BatchSpeaker& speak, bool whole = false,
                                    const ReadSource& source = {});

private:
    const TextChatOptions options_;
    bool reading_ = false;
};

}  // namespace sources::textchat
