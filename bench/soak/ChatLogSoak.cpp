// Chat-log mode: a viewer writes its chat.txt on a thread of its own while the real
// WatchControl follows it and speaks through Bouyomi-chan. The viewer writes as real ones
// (and the people around them) do: single lines, bursts of many lines in one write, lines
// written in two steps cut at every byte position, the log cleared, deleted and made anew,
// rotated away or replaced by a rename, saved again whole by a writer that keeps the whole
// log (through a temporary file renamed over it, or truncated and written again), and rotated
// with no pause at all (a line appended, the log renamed away, a line in a new log, before
// any check), renamed away with no new log until the next round (a Stop may come between),
// written again in place to the same size, and a Latin-1 line between two lines in UTF-8. Meanwhile
// the window is stopped and started again at random moments between the writer's steps. Every
// marker written while watching must be spoken once, in order; one written while stopped must never
// be spoken.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <random>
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

enum class Pattern {
    Single,
    Burst,
    TwoParts,
    Cleared,
    Recreated,
    Rotated,
    Replaced,
    SavedWhole,
    WrittenAgain,
    RotatedWithoutPause,
    RenamedAway,
    Latin,
    SameSize,
    Count
};

const char* const kPatternNames[] = {"single appends",
                                     "bursts of 50 lines",
                                     "two-part writes",
                                     "cleared logs",
                                     "deleted and made anew",
                                     "rotated logs",
                                     "replaced by a rename",
                                     "saved whole through a rename",
                                     "truncated and written again whole",
                                     "rotated with no pause",
                                     "renamed away, no new log yet",
                                     "a Latin-1 line between two",
                                     "written again to the same size"};
static_assert(std::size(kPatternNames) == static_cast<size_t>(Pattern::Count));

// Before one round in this many the window is stopped, and started again after one to three
// rounds; the rounds are drawn from a fixed seed, so that a run can be repeated.
constexpr unsigned kStopEvery = 12;

QByteArray Line(const QString& marker) {
    return "[2015/06/01 12:34]  Anna Example (anna.example): " + marker.toLatin1() + " hello\n";
}

void Sleep(std::chrono::microseconds time) {
    std::this_thread::sleep_for(time);
}

// The viewer's side: every write opens the log, writes and closes it again. It knows the
// log's whole text, as a writer that saves the whole log each time does.
class LogWriter {
public:
    explicit LogWriter(QString path) : path_(std::move(path)) {}

    void Append(const QByteArray& bytes) {
        Write(path_, bytes, QIODevice::Append);
        text_ += bytes;
    }
    void Clear() {
        Write(path_, {}, QIODevice::Truncate);
        text_.clear();
    }
    void Delete() {
        Require(QFile::remove(path_), "delete");
        text_.clear();
    }
    void RotateAway(int round) {
        const QString old = path_ + QStringLiteral(".") + QString::number(round);
        Require(
            ::rename(QFile::encodeName(path_).constData(), QFile::encodeName(old).constData()) == 0,
            "rotate");
        text_.clear();
    }
    void ReplaceWith(const QByteArray& bytes) {
        const QString temporary = path_ + QStringLiteral(".new");
        Write(temporary, bytes, QIODevice::Truncate);
        Require(::rename(QFile::encodeName(temporary).constData(),
                         QFile::encodeName(path_).constData()) == 0,
                "replace");
        text_ = bytes;
    }
    // The whole log and the new lines, through a temporary file renamed over the log.
    void SaveWholeWith(const QByteArray& lines) { ReplaceWith(text_ + lines); }
    // The whole log and the new lines, written again into the truncated log.
    void WriteAgainWith(const QByteArray& lines) {
        Write(path_, text_ + lines, QIODevice::Truncate);
        text_ += lines;
    }
    // A new log of the old one's size written over it in place: lines no marker counts, then
    // the new lines. False, and nothing written, when the log is too short to hold them.
    bool OverwriteWith(const QByteArray& lines) {
        const QByteArray head = "[2015/06/01 12:34]  Eve Example (eve.example): ";
        const qsizetype filler = text_.size() - lines.size() - head.size() - 1;
        if (filler < 1) return false;
        const QByteArray bytes = head + QByteArray(filler, 'x') + "\n" + lines;
        Write(path_, bytes, QIODevice::ReadOnly);  // read-write: no truncation
        text_ = bytes;
        return true;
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
    QByteArray text_;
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
    // The pattern each marker was written with, to tell where lines went missing; markers
    // written while stopped keep Pattern::Count.
    std::vector<Pattern> patternOf(static_cast<size_t>(options.Messages), Pattern::Count);
    // The writer has the window stopped and started between its steps (the window's thread
    // does it while the writer waits): a marker counts when the window was watching while it
    // was written, and nothing else may be heard.
    QObject window;
    bool running = true;
    int unexpected = 0;  // markers written while stopped
    int stops = 0;
    QString startFailure;
    const auto stop = [&] {
        QMetaObject::invokeMethod(
            &window, [&] { watch.Stop(); }, Qt::BlockingQueuedConnection);
        running = false;
        ++stops;
    };
    const auto start = [&] {
        QString failed;
        QMetaObject::invokeMethod(
            &window, [&] { failed = watch.Start(); }, Qt::BlockingQueuedConnection);
        if (!failed.isEmpty()) startFailure = failed;
        running = failed.isEmpty();
    };
    std::thread writer([&] {
        try {
            std::mt19937 random(27);
            int stoppedRounds = 0;
            int next = 0;
            Pattern pattern = Pattern::Single;
            const auto expect = [&](int count) {
                QByteArray lines;
                for (int i = 0; i < count && next < options.Messages; ++i, ++next) {
                    lines += Line(Marker(next));
                    if (!running) {
                        ++unexpected;
                        continue;
                    }
                    patternOf[static_cast<size_t>(next)] = pattern;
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
                if (running && stoppedRounds == 0 && random() % kStopEvery == 0) {
                    stop();
                    stoppedRounds = 1 + static_cast<int>(random() % 3);
                }
                pattern = static_cast<Pattern>(round % static_cast<int>(Pattern::Count));
                ++rounds[static_cast<int>(pattern)];
                // A destructive step waits for what came before it to be heard. So do the
                // rotation with no pause and the rename with no new log: they take away the log
                // under the name, and a log that was made, replaced, saved whole or written
                // again since the last check (a loaded machine runs the rounds faster than the
                // checks) is one the watch never saw, which it cannot follow to where it was
                // renamed (a documented limit).
                switch (pattern) {
                    case Pattern::Cleared:
                    case Pattern::Recreated:
                    case Pattern::Rotated:
                    case Pattern::Replaced:
                    case Pattern::RotatedWithoutPause:
                    case Pattern::RenamedAway:
                    case Pattern::SameSize:
                        settled();
                        break;
                    default:
                        break;
                }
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
                        expect(1);
                        log.Append(line.mid(cut));
                        break;
                    }
                    case Pattern::Cleared:
                        log.Clear();
                        log.Append(expect(1));
                        break;
                    case Pattern::Recreated:
                        log.Delete();
                        log.Append(expect(1));
                        break;
                    case Pattern::Rotated:
                        log.RotateAway(round);
                        log.Append(expect(1));
                        break;
                    case Pattern::Replaced:
                        log.ReplaceWith(expect(1));
                        break;
                    case Pattern::SavedWhole:
                        log.SaveWholeWith(expect(1 + round % 3));
                        break;
                    case Pattern::WrittenAgain:
                        log.WriteAgainWith(expect(1 + round % 3));
                        break;
                    case Pattern::RotatedWithoutPause:
                        log.Append(expect(1));
                        log.RotateAway(round);
                        log.Append(expect(1));
                        break;
                    case Pattern::RenamedAway:
                        // The next round writes the new log.
                        log.Append(expect(1));
                        log.RotateAway(round);
                        break;
                    case Pattern::SameSize: {
                        // Over what the last rounds left since the log was renamed away.
                        const QByteArray line = expect(1);
                        if (!log.OverwriteWith(line)) log.Append(line);
                        break;
                    }
                    case Pattern::Latin: {
                        QByteArray lines = expect(1);
                        lines +=
                            "[2015/06/01 12:34]  Eve Example (eve.example): caf\xE9 cr\xE8me\n";
                        lines += expect(1);
                        log.Append(lines);
                        break;
                    }
                    case Pattern::Count:
                        break;
                }
                Sleep(std::chrono::microseconds(500 * (round % 7)));
                if (stoppedRounds > 0 && --stoppedRounds == 0) start();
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
    std::printf("%s: %d stops, %d lines written while stopped (not expected, not heard)\n",
                qPrintable(name), stops, unexpected);
    if (!writerError.empty()) {
        std::printf("%s: writer: %s\n", qPrintable(name), writerError.c_str());
    }
    if (!startFailure.isEmpty()) {
        std::printf("%s: a Start failed: %s\n", qPrintable(name), qPrintable(startFailure));
    }
    std::printf("%s: %d garbled lines\n", qPrintable(name), garbled);
    return ledger.Report(name) && writerError.empty() && startFailure.isEmpty() && garbled == 0 ? 0
                                                                                                : 1;
}

}  // namespace soak
