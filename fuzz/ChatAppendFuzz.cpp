// A chat log that grows: TextChatRead on bytes appended to a real file, once as one append
// and once cut into two appends at any point, the second read starting where the first said.
//
// Input: byte 0 picks the encoding setting (modulo 4: UTF-8; UTF-8/UTF-16/ANSI by the mark;
// UTF-16; CP1252), bytes 1-2 the cut (modulo the length), the rest is what the writer
// appends: any mix of UTF-8, Latin-1 and other bytes, line by line.
//
// Properties, for the UTF-8 setting: the two reads together speak the same text as the one
// read, nothing lost and nothing twice (a line cut by the first append waits for the second,
// which reads the file as it stands), whatever mix of encodings the lines are in; everything
// is read but a character cut at the very end; a line of plain ASCII is heard whatever its
// neighbours hold (a line that is not UTF-8 is read as CP1252 and takes none with it).
// For every setting the next offset never passes the file's end and never goes back, and a
// read costs bounded time and speaks no more code units than there are bytes (line breaks
// aside: each becomes CR LF).

#include <QFile>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "app/ChatRules.h"
#include "common/ListFile.h"
#include "dictionary/Dictionary.h"
#include "sources/textchat/TextChat.h"

namespace {

constexpr auto kReadTime = std::chrono::seconds(2);
// A pattern that never matches: the block is spoken as it was written, line by line.
const QString kNoMatch = QStringLiteral("(?!)");

void Append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    fuzz::Require(
        file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size(),
        "the log can be appended to");
}

// What a listener hears: the line breaks between utterances and lines carry no sound, and an
// invisible U+FEFF at the start of a block is taken for its byte-order mark, as is its CP1252
// reading at the start of a line that is not UTF-8.
QString Heard(QString text) {
    text.remove(u'\r');
    text.remove(u'\n');
    text.remove(QChar(0xFEFF));
    text.remove(QString::fromUtf8("\xC3\xAF\xC2\xBB\xC2\xBF"));
    return text;
}

// The lines of bytes, each without its line break, as a writer wrote them: a CR or an LF
// ends a line.
std::vector<QByteArray> LinesOf(const QByteArray& bytes) {
    std::vector<QByteArray> lines(1);
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// A line of printable ASCII with something to hear: the same bytes in every encoding but
// UTF-16.
bool PlainAscii(const QByteArray& line) {
    bool heard = false;
    for (const char c : line) {
        if (c < 0x20 || c > 0x7E) return false;
        heard = heard || c != ' ';
    }
    return heard;
}

bool ValidUtf8(const QByteArray& bytes) {
    QString text;
    return common::DecodeUtf8Strict(bytes, &text);
}

struct Read {
    QString spoken;
    std::optional<qint64> next;
};

// whole: the file as it stands (the writer has gone quiet), else an unfinished last line waits.
Read ReadOnce(sources::textchat::TextChat& chat, const QString& path, qint64 old, int enc,
              bool whole) {
    Read r;
    const auto started = fuzz::ThreadTime();
    const sources::textchat::TextChatReadResult result = chat.TextChatRead(
        path, old, enc, 2, kNoMatch, app::ChatRules(),
        [&](const sources::MessageBatch& batch) {
            r.spoken += batch.Text;
            return batch.Text;
        },
        whole);
    fuzz::Require(fuzz::ThreadTime() - started < kReadTime, "a read costs bounded time");
    fuzz::Require(result.Text == r.spoken, "the shown text is the spoken text");
    r.next = result.Next;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::UseScratchProgramFolder();
        // The filters are checked against models of their own; the listener rules, which would
        // change what they give, have a target of their own.
        settings::IdSetup.Listener = {false, listener::UrlReading::Word, false, false, false, false,
                                      false, listener::kCutLengthMax};
        QFile::remove(dictionary::TransListFileName());
        dictionary::TransLists.clear();
        return true;
    }();
    (void)ready;
    if (size < 3) return 0;
    const int enc = data[0] % 4;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 3, qsizetype(size) - 3);
    const qsizetype cut = bytes.isEmpty() ? 0 : ((data[1] << 8) | data[2]) % (bytes.size() + 1);
    const QString path = fuzz::ScratchFolder() + QStringLiteral("/chat.txt");
    sources::textchat::TextChat chat;

    QFile::remove(path);
    Append(path, bytes);
    const Read whole = ReadOnce(chat, path, -1, enc, true);
    fuzz::Require(Heard(whole.spoken).size() <= bytes.size(),
                  "no more code units than bytes, line breaks aside");
    fuzz::Require(!whole.next || (*whole.next >= 0 && *whole.next <= bytes.size()),
                  "the next read starts within the file");

    QFile::remove(path);
    Append(path, bytes.left(cut));
    const Read first = ReadOnce(chat, path, -1, enc, false);
    Append(path, bytes.mid(cut));
    const qint64 from = first.next.value_or(cut);
    fuzz::Require(from >= 0 && from <= cut, "the first read ends within what was there");
    const Read second = ReadOnce(chat, path, from, enc, true);
    fuzz::Require(!second.next || (*second.next >= from && *second.next <= bytes.size()),
                  "the second read moves forward within the file");
    if (!dictionary::TransLists.empty()) {
        // Taught words rewrite what comes after them; start each input afresh.
        QFile::remove(dictionary::TransListFileName());
        dictionary::TransLists.clear();
        return 0;
    }
    if (enc != 0) return 0;  // the other encodings are checked by the unit tables

    // Lines in any mix of encodings: line by line, the same text however the appends fall.
    fuzz::Require(Heard(first.spoken + second.spoken) == Heard(whole.spoken),
                  "two appends speak what one append speaks", [&] {
                      return fuzz::Escaped(first.spoken) + QStringLiteral(" + ") +
                             fuzz::Escaped(second.spoken) + QStringLiteral(" / ") +
                             fuzz::Escaped(whole.spoken);
                  });
    fuzz::Require(whole.next && *whole.next >= bytes.size() - 3 && second.next == whole.next,
                  "everything is read but a character cut at the end");
    if (ValidUtf8(bytes)) {
        fuzz::Require(whole.next == bytes.size(), "valid text is read to its end");
    }
    // Nothing takes a plain line with it: each is heard, whatever the lines around it hold.
    const QString heard = Heard(whole.spoken);
    for (const QByteArray& line : LinesOf(bytes)) {
        if (!PlainAscii(line)) continue;
        const QString text = fuzz::Trim(QString::fromLatin1(line));
        fuzz::Require(
            heard.contains(text), "a plain line is heard whatever its neighbours hold",
            [&] { return fuzz::Escaped(text) + QStringLiteral(" / ") + fuzz::Escaped(heard); });
    }
    return 0;
}
