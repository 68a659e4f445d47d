// Chat-log mode: a viewer writes its chat.txt on a thread of its own while the real
// WatchControl follows it and speaks through Bouyomi-chan. The viewer writes as real ones
// (and the people around them) do: single lines, bursts of many lines in one write, lines
// written in two steps cut at every byte position, and the log cleared, deleted and made
// anew, rotated away or replaced by a rename. Every marker must be spoken once, in order.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "SoakSupport.h"
#include "app/WatchControl.h"
#include "settings/Setup.h"

namespace soak {

namespace {

constexpr int kBurst = 50;
// How long a destructive step (clearing, deleting, rotating, replacing) waits for what was
// written before it to be heard: a log cleared before anyone could read it loses its lines
// whatever the reader does, which is not what this run measures.
constexpr auto kSettleLimit = std::chrono::seconds(20);
// How long the run waits for the last markers once everything is written.
constexpr auto kGrace = std::chrono::seconds(30);

enum class Pattern { Single, Burst, TwoParts, Cleared, Recreated, Rotated, Replaced, Count };

const char* const kPatternNames[] = {
    "single appends",        "bursts of 50 lines", "two-part writes",     "cleared logs",
    "deleted and made anew", "rotated logs",       "replaced by a rename"};

QByteArray Line(const QString& marker) {
    return "[2015/06/01 12:34]  Anna Example (anna.example): " + marker.toLatin1() + " hello\n";
}

void Sleep(std::chrono::microseconds time) {
    std::this_thread::sleep_for(time);
}

// The viewer's side: every write opens the log, writes and closes it again.
class LogWriter {
public:
    explicit LogWriter(QString path) : path_(std::move(path)) {}

    void Append(const QByteArray& bytes) const { Write(path_, bytes, QIODevice::Append); }
    void Clear() const { Write(path_, {}, QIODevice::Truncate); }
    void Delete() const { Require(QFile::remove(path_), "delete"); }
    void RotateAway(int round) const {
        const QString old = path_ + QStringLiteral(".") + QString::number(round);
        Require(
            ::rename(QFile::encodeName(path_).constData(), QFile::encodeName(old).constData()) == 0,
            "rotate");
    }
    void ReplaceWith(const QByteArray& bytes) const {
        const QString temporary = path_ + QStringLiteral(".new");
        Write(temporary, bytes, QIODevice::Truncate);
        Require(::rename(QFile::encodeName(temporary).constData(),
                         QFile::encodeName(path_).constData()) == 0,
                "replace");
    }

private:
    static void Require(bool ok, const char* what) {
        if (!ok) throw std::runtime_error(std::string("the log could not be changed: ") + what);
    }
    static void Write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
        QFile file(path);
        Require(file.open(QIODevice::WriteOnly | mode) && file.write(bytes) == bytes.size(),
                "write");
    }

    QString path_;
};

}  // namespace

int ChatLogSoak(const SoakOptions& options) {
    const QString name = QStringLiteral("chat log");
    SoakProgram program;
    if (!program.Valid()) return 1;
    const QString logs = program.Home() + QStringLiteral("/logs");
    const QString path = logs + QStringLiteral("/chat.txt");
    QDir().mkpath(logs);
    LogWriter log(path);
    log.Append(Line(QStringLiteral("before the start")));

    settings::IdSetup.ChatUse = true;
    settings::IdSetup.ChatType = 0;
    settings::IdSetup.ChatFile = path;
    settings::IdSetup.ChatFilter = 1;
    settings::IdSetup.ChatEncIndex = 0;
    app::WatchControl watch;
    const QString failure = watch.Start();
    if (!failure.isEmpty()) {
        std::printf("%s: cannot start: %s\n", qPrintable(name), qPrintable(failure));
        return 1;
    }

    Ledger ledger;
    std::atomic<bool> written{false};
    std::string writerError;
    int rounds[static_cast<int>(Pattern::Count)] = {};
    // The pattern each marker was written with, to tell where lines went missing.
    std::vector<Pattern> patternOf(static_cast<size_t>(options.Messages), Pattern::Count);
    std::thread writer([&] {
        try {
            int next = 0;
            Pattern pattern = Pattern::Single;
            const auto expect = [&](int count) {
                QByteArray lines;
                for (int i = 0; i < count && next < options.Messages; ++i, ++next) {
                    patternOf[static_cast<size_t>(next)] = pattern;
                    lines += Line(Marker(next));
                    ledger.Expect(Marker(next));
                }
                return lines;
            };
            const auto settled = [&] {
                const Clock::time_point limit = Clock::now() + kSettleLimit;
                while (!ledger.AllHeard() && Clock::now() < limit) {
                    Sleep(std::chrono::milliseconds(2));
                }
            };
            for (int round = 0; next < options.Messages; ++round) {
                pattern = static_cast<Pattern>(round % static_cast<int>(Pattern::Count));
                ++rounds[static_cast<int>(pattern)];
                switch (pattern) {
                    case Pattern::Single:
                        log.Append(expect(1));
                        break;
                    case Pattern::Burst:
                        log.Append(expect(kBurst));
                        break;
                    case Pattern::TwoParts: {
                        // Cut at every byte position in turn; the line counts as written when
                        // its second part is.
                        const QByteArray line = Line(Marker(next));
                        const int cut = 1 + (round / static_cast<int>(Pattern::Count)) %
                                                (static_cast<int>(line.size()) - 1);
                        log.Append(line.left(cut));
                        Sleep(std::chrono::microseconds(200 * (round % 10)));
                        patternOf[static_cast<size_t>(next)] = pattern;
                        ledger.Expect(Marker(next++));
                        log.Append(line.mid(cut));
                        break;
                    }
                    case Pattern::Cleared:
                        settled();
                        log.Clear();
                        log.Append(expect(1));
                        break;
                    case Pattern::Recreated:
                        settled();
                        log.Delete();
                        log.Append(expect(1));
                        break;
                    case Pattern::Rotated:
                        settled();
                        log.RotateAway(round);
                        log.Append(expect(1));
                        break;
                    case Pattern::Replaced:
                        settled();
                        log.ReplaceWith(expect(1));
                        break;
                    case Pattern::Count:
                        break;
                }
                Sleep(std::chrono::microseconds(500 * (round % 7)));
            }
        } catch (const std::exception& e) {
            writerError = e.what();
        }
        written = true;
    });

    // Every spoken line must be a whole line with its speaker: a half line spoken on its own
    // ("ple): M000123 hello", or the speaker without the text) counts as garbled.
    int garbled = 0;
    const QRegularExpression whole(QStringLiteral("^Anna Example : M\\d{6} hello$"));
    const QRegularExpression marked(QStringLiteral("M\\d"));
    const auto hear = [&] {
        for (const RecordingPeer::Utterance& utterance : program.Peer().Take()) {
            for (const QString& line : utterance.Text.split(QStringLiteral("\r\n"))) {
                if (line.contains(marked) && !whole.match(line).hasMatch()) {
                    ++garbled;
                    std::printf("%s: garbled: %s\n", qPrintable(name), qPrintable(line));
                }
            }
            ledger.Heard(utterance.Text, utterance.At);
        }
    };

    // Listens until every marker was heard, or the grace time after the last one ran out.
    ListenUntilHeard(ledger, written, hear, kGrace);
    writer.join();
    watch.Stop();
    Sleep(std::chrono::milliseconds(200));
    hear();
    for (int i = 0; i < static_cast<int>(Pattern::Count); ++i) {
        int lines = 0, lost = 0, twice = 0;
        for (int m = 0; m < options.Messages; ++m) {
            if (patternOf[static_cast<size_t>(m)] != static_cast<Pattern>(i)) continue;
            const int heard = ledger.TimesHeard(Marker(m));
            ++lines;
            lost += heard == 0;
            twice += heard > 1;
        }
        std::printf("%s: %s: %d rounds, %d lines, %d lost, %d twice\n", qPrintable(name),
                    kPatternNames[i], rounds[i], lines, lost, twice);
    }
    if (!writerError.empty()) {
        std::printf("%s: writer: %s\n", qPrintable(name), writerError.c_str());
    }
    std::printf("%s: %d garbled lines\n", qPrintable(name), garbled);
    return ledger.Report(name) && writerError.empty() && garbled == 0 ? 0 : 1;
}

}  // namespace soak
