// Chat-log mode: a viewer writes its chat.txt on a thread of its own while the real
// WatchControl follows it and speaks through Bouyomi-chan. The viewer writes as real ones
// (and the people around them) do: single lines, bursts of many lines in one write, lines
// written in two steps cut at every byte position, the log cleared, deleted and made anew,
// rotated away or replaced by a rename, saved again whole by a writer that keeps the whole
// log (through a temporary file renamed over it, or truncated and written again), and rotated
// with no pause at all (a line appended, the log renamed away, a line in a new log, before
// any check), renamed away with no new log until the next round (a Stop may come between),
// written again in place to the same size, and a Latin-1 line between two lines in UTF-8.
// Meanwhile the window is stopped and started again at random moments: between the writer's
// steps, and inside the hand-overs to the voice (while Bouyomi-chan holds a connection, or while
// VOICEROID+ has a line in hand), as the writer goes on writing. Every marker written while
// watching must be spoken once, in order; one written while stopped must never be spoken; one
// written while a Stop or Start ran may be spoken, but never twice.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SoakSupport.h"
#include "app/WatchControl.h"
#include "settings/Setup.h"
#include "speech/SpBase.h"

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
// rounds; the rounds are drawn from the run's seed, so that a run can be repeated.
constexpr unsigned kStopEvery = 12;
// At one point in this many inside the hand-overs to the voice, Stop is pressed there; it is
// started again after one to three rounds as well.
constexpr unsigned kPressEvery = 40;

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
    const QString name = options.Through == Voice::Voiceroid ? QStringLiteral("chat log VOICEROID")
                                                             : QStringLiteral("chat log");
    PrintSeed(name, options, "chatlog");
    SoakProgram program(options.Through);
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
    Ledger ledger;
    app::WatchControl watch;
    // What the program shows as not spoken is accounted for as well (and twice if heard).
    QObject::connect(&watch, &app::WatchControl::ShowText, [&](const QString& text) {
        if (text.contains(speech::MsgCantSpeak())) ledger.Reported(text);
    });
    const QString failure = watch.Start();
    if (!failure.isEmpty()) {
        std::printf("%s: cannot start: %s\n", qPrintable(name), qPrintable(failure));
        return 1;
    }

    std::atomic<bool> written{false};
    std::string writerError;
    int rounds[static_cast<int>(Pattern::Count)] = {};
    // The pattern each marker was written with, to tell where lines went missing; markers
    // written while watching was stopped, or being stopped or started, keep Pattern::Count.
    std::vector<Pattern> patternOf(static_cast<size_t>(options.Messages), Pattern::Count);
    // Where watching is: one number that moves on as a Stop or Start begins and as it ends,
    // with the phase in its lowest bits. Only the window's thread changes it. A line written
    // while it stood still at running must be heard, one written while it stood still at
    // stopped must not; one written while it moved may be heard or not, but never twice.
    enum Phase : int { kRunning = 0, kChanging = 1, kStopped = 2 };
    std::atomic<int> moment{kRunning};
    const auto enter = [&](Phase phase) { moment = (moment / 4 + 1) * 4 + phase; };
    const auto phaseOf = [](int at) { return static_cast<Phase>(at % 4); };
    // Stop and Start are pressed on the window's thread: by the writer between its steps
    // (it waits until they have run), and at random points inside the hand-overs to the
    // voice (handled as soon as the window handles events: inside a VOICEROID+ hand-over,
    // which lets the window work while the program works, or right after a Bouyomi-chan one).
    QObject window;
    int stops = 0, handOverStops = 0, inReport = 0, starts = 0;
    // What happened, in order, to tell what came before a line that went missing.
    std::mutex journalMutex;
    std::vector<QString> journal;
    const auto note = [&](const QString& what) {
        std::lock_guard<std::mutex> lock(journalMutex);
        journal.push_back(what);
    };
    QString startFailure;
    const auto stopNow = [&] {
        if (phaseOf(moment) != kRunning) return;
        enter(kChanging);
        // Inside the hand-over of a report of the watch's own: the watch stops once that
        // report is over.
        const bool inside = watch.FolderWatch() && watch.FolderWatch()->InCheck();
        inReport += inside;
        note(inside ? QStringLiteral("Stop, inside a report") : QStringLiteral("Stop"));
        watch.Stop();
        enter(kStopped);
        ++stops;
    };
    const auto startNow = [&] {
        if (phaseOf(moment) != kStopped) return;
        enter(kChanging);
        note(QStringLiteral("Start"));
        const QString failed = watch.Start();
        if (!failed.isEmpty()) startFailure = failed;
        enter(failed.isEmpty() ? kRunning : kStopped);
        ++starts;
    };
    const auto press = [&](const std::function<void()>& button) {
        QMetaObject::invokeMethod(&window, button, Qt::BlockingQueuedConnection);
    };
    std::mt19937 handOverRandom(options.Seed + 1);  // used on the hand-overs' thread only
    std::atomic<bool> pressed{false};
    program.InsideHandOvers(
        [&] {
            if (pressed || phaseOf(moment) != kRunning || handOverRandom() % kPressEvery != 0) {
                return;
            }
            pressed = true;
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    pressed = false;
                    if (phaseOf(moment) != kRunning) return;
                    ++handOverStops;
                    stopNow();
                },
                Qt::QueuedConnection);
        },
        options.Seed + 2);
    const auto quiet = qScopeGuard([&] { program.InsideHandOvers({}, 0); });

    // Markers whose two parts were written on either side of a Stop: the Stop reads the first
    // part as it stands, so that part may be heard cut.
    std::mutex tornMutex;
    QSet<QString> torn;
    int whileStopped = 0, whileChanging = 0;
    std::thread writer([&] {
        try {
            std::mt19937 random(options.Seed);
            int stoppedRounds = 0;
            int next = 0;
            Pattern pattern = Pattern::Single;
            // The markers of the step being written, and where watching was as it began.
            std::vector<int> step;
            int begun = 0;
            const auto begin = [&] {
                step.clear();
                begun = moment;
            };
            const auto expect = [&](int count) {
                QByteArray lines;
                for (int i = 0; i < count && next < options.Messages; ++i, ++next) {
                    lines += Line(Marker(next));
                    ledger.Expect(Marker(next));
                    step.push_back(next);
                }
                return lines;
            };
            // The step is written: what its markers must come to.
            const auto end = [&](bool twoParts) {
                const int ended = moment;
                for (const int m : step) {
                    if (ended == begun && phaseOf(begun) == kRunning) {
                        patternOf[static_cast<size_t>(m)] = pattern;
                    } else if (ended == begun) {
                        ledger.Withdraw(Marker(m));
                        ++whileStopped;
                    } else {
                        ledger.Optional(Marker(m));
                        ++whileChanging;
                        if (twoParts) {
                            std::lock_guard<std::mutex> lock(tornMutex);
                            torn.insert(Marker(m));
                        }
                    }
                }
            };
            const auto settled = [&] {
                const Clock::time_point limit = Clock::now() + kSettleLimit;
                while (!ledger.AllHeard() && Clock::now() < limit) {
                    Sleep(std::chrono::milliseconds(2));
                }
                if (Clock::now() < limit || !options.Trace) return;
                std::printf("unsettled, waiting for: %s\n",
                            qPrintable(ledger.Missing(10).join(QLatin1Char(' '))));
                std::lock_guard<std::mutex> lock(journalMutex);
                for (size_t i = journal.size() > 12 ? journal.size() - 12 : 0; i < journal.size();
                     ++i) {
                    std::printf("unsettled after: %s\n", qPrintable(journal[i]));
                }
                std::fflush(stdout);
            };
            for (int round = 0; next < options.Messages; ++round) {
                // Drawn every round, so that the same seed draws the same numbers whatever
                // the hand-overs did meanwhile.
                const bool stopHere = random() % kStopEvery == 0;
                const int stoppedFor = 1 + static_cast<int>(random() % 3);
                if (stopHere && phaseOf(moment) == kRunning) press(stopNow);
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
                begin();
                bool twoParts = false;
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
                        twoParts = true;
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
                end(twoParts);
                if (!step.empty()) {
                    note(QStringLiteral("%1: %2 to %3")
                             .arg(QString::fromLatin1(kPatternNames[static_cast<int>(pattern)]),
                                  Marker(step.front()), Marker(step.back())));
                }
                Sleep(std::chrono::microseconds(500 * (round % 7)));
                // Stopped here or inside a hand-over: started again after one to three rounds.
                if (phaseOf(moment) != kStopped) {
                    stoppedRounds = 0;
                } else if (stoppedRounds == 0) {
                    stoppedRounds = stoppedFor;
                } else if (--stoppedRounds == 0) {
                    press(startNow);
                }
            }
        } catch (const std::exception& e) {
            writerError = e.what();
        }
        written = true;
    });

    // Every spoken line must be a whole line with its speaker: a half line spoken on its own
    // ("ple): M000123 hello", or the speaker without the text) counts as garbled, unless a
    // Stop came between its two parts.
    int garbled = 0, cut = 0;
    const QRegularExpression whole(QStringLiteral("^Anna Example : M\\d{6} hello$"));
    const QRegularExpression marked(QStringLiteral("M\\d{6}"));
    const auto hear = [&] {
        for (const Utterance& utterance : program.Take()) {
            for (const QString& line : utterance.Text.split(QStringLiteral("\r\n"))) {
                const QRegularExpressionMatch marker = marked.match(line);
                if (!marker.hasMatch() || whole.match(line).hasMatch()) continue;
                {
                    std::lock_guard<std::mutex> lock(tornMutex);
                    if (torn.contains(marker.captured())) {
                        ++cut;
                        continue;
                    }
                }
                ++garbled;
                std::printf("%s: garbled: %s\n", qPrintable(name), qPrintable(line));
            }
            ledger.Heard(utterance.Text, utterance.At);
        }
    };

    // Listens until every marker was heard, or the grace time after the last one ran out.
    ListenUntilHeard(ledger, written, hear, kGrace);
    writer.join();
    watch.Stop();
    Sleep(std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
    hear();
    QString firstLost;
    for (int i = 0; i < static_cast<int>(Pattern::Count); ++i) {
        int lines = 0, lost = 0, twice = 0;
        for (int m = 0; m < options.Messages; ++m) {
            if (patternOf[static_cast<size_t>(m)] != static_cast<Pattern>(i)) continue;
            const int heard = ledger.TimesHeard(Marker(m));
            ++lines;
            lost += heard == 0;
            twice += heard > 1;
            if (heard != 1 && (firstLost.isEmpty() || Marker(m) < firstLost)) firstLost = Marker(m);
        }
        std::printf("%s: %s: %d rounds, %d lines, %d lost, %d twice\n", qPrintable(name),
                    kPatternNames[i], rounds[i], lines, lost, twice);
    }
    std::printf(
        "%s: %d stops (%d pressed inside a hand-over, %d run inside a report of the watch), %d "
        "starts; lines written while stopped %d (not to be heard), while a Stop or Start ran "
        "%d (%d of them cut by it)\n",
        qPrintable(name), stops, handOverStops, inReport, starts, whileStopped, whileChanging, cut);
    if (!writerError.empty()) {
        std::printf("%s: writer: %s\n", qPrintable(name), writerError.c_str());
    }
    if (!startFailure.isEmpty()) {
        std::printf("%s: a Start failed: %s\n", qPrintable(name), qPrintable(startFailure));
    }
    std::printf("%s: %d garbled lines\n", qPrintable(name), garbled);
    if (!firstLost.isEmpty()) {
        // What led up to the first line lost or heard twice.
        const auto at = std::find_if(journal.begin(), journal.end(),
                                     [&](const QString& what) { return what.contains(firstLost); });
        const auto from = at - std::min<std::ptrdiff_t>(at - journal.begin(), 8);
        for (auto it = from; it != journal.end() && it <= at + 2; ++it) {
            std::printf("%s: %s%s\n", qPrintable(name),
                        it == at ? qPrintable(firstLost + QStringLiteral(" in: ")) : "  ",
                        qPrintable(*it));
        }
    }
    return ledger.Report(name) && writerError.empty() && startFailure.isEmpty() && garbled == 0 ? 0
                                                                                                : 1;
}

}  // namespace soak
