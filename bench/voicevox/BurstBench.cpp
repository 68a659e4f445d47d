// A busy chat read through an engine with the VOICEVOX API: 60 lines from three speakers land
// in one write in a watched Second Life chat log, and are spoken through the program's watch
// control by a loopback stand-in engine whose clips last as long as a real voice's (0.2 s and
// 0.05 s a character, shorter by the query's speedScale), played in real time into the null
// sink of a PulseAudio server of the benchmark's own. Measured: the delay from the write to
// the audio query of the last line, with staying live off, the speed-up on, and the speed-up
// and the summary on (after 30 s and after 10 s); the lines sent to the engine, the lines told
// by summaries and the lines lost. A second benchmark sends a line with a URL and a
// 1,000-character message, to see what of them reaches the engine.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "NoticeLog.h"
#include "OwnSoundServer.h"
#include "RunWithRatios.h"
#include "ScratchProgram.h"
#include "StandInEngine.h"
#include "WaitFor.h"
#include "app/WatchControl.h"
#include "platform/Environment.h"
#include "settings/Setup.h"
#include "speech/Pace.h"
#include "speech/Speech.h"
#include "speech/voicevox/Voicevox.h"

namespace {

using speech::voicevox::test::StandInEngine;
using Endpoint = StandInEngine::Endpoint;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 60;
constexpr double kClipBaseSeconds = 0.2;
constexpr double kClipPerCharSeconds = 0.05;

QByteArray Line(int i) {
    static const char* const speakers[] = {"Ann", "Bob", "Cho"};
    return QStringLiteral("[2015/06/01 12:34] %1: message %2 here\n")
        .arg(QString::fromLatin1(speakers[i % 3]))
        .arg(i)
        .toUtf8();
}

using benchsupport::WaitFor;

// Until the engine has nothing more to do, and no query came for a while.
bool WaitQuiet(const StandInEngine& engine, int timeoutMs) {
    size_t seen = 0;
    QDeadlineTimer still(500);
    return WaitFor(
        [&] {
            const size_t now = engine.Requests(Endpoint::AudioQuery).size();
            if (now != seen || speech::voicevox::VoicevoxBusy()) {
                seen = now;
                still.setRemainingTime(500);
            }
            return still.hasExpired();
        },
        timeoutMs);
}

// The sound server, the stand-in engine named in Setup.ini, the device list with its voice,
// and the chat log watched with the Second Life filter.
class Rig {
public:
    Rig() {
        if (!sound_.Ok() || !engine_.Ok()) return;
        engine_.SetClipModel(kClipBaseSeconds, kClipPerCharSeconds);
        {
            auto change = system_.Change();
            change->Locale = QStringLiteral("en_US.UTF-8");
            change->Voicevox = [this](speech::voicevox::VoicevoxOptions& options) {
                options.SoundServer = sound_.Address();
            };
        }
        QFile ini(benchsupport::ScratchFolder().filePath(QStringLiteral("Setup.ini")));
        if (!ini.open(QIODevice::WriteOnly)) return;
        ini.write("[VOICEVOX]\r\nEngines=Alpha=" + engine_.Address().toUtf8() + "\r\n");
        ini.close();
        speech::SpeechListBuild();
        for (size_t i = 0; i < speech::SpeechItems.size(); ++i) {
            if (speech::SpeechItems[i].SPType == speech::TSpeechType::stVOICEVOX &&
                speech::SpeechItems[i].Name == u"Alpha Kai (Normal)") {
                device_ = static_cast<int>(i);
            }
        }
        log_ = benchsupport::ScratchFolder().filePath(QStringLiteral("chat.txt"));
    }
    ~Rig() { speech::SpeechListClear(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool Ok() const { return device_ >= 0; }
    StandInEngine& Engine() { return engine_; }

    // An empty log, watched; the greeting heard out and forgotten.
    bool Start() {
        QFile::remove(log_);
        {
            QFile file(log_);
            if (!file.open(QIODevice::WriteOnly)) return false;
        }
        settings::TIdSetup& s = settings::IdSetup;
        settings::SetupDefault(s);
        s.SpeechIndex = device_;
        s.ChatUse = true;
        s.ChatFile = log_;
        s.ChatFilter = 1;
        watch_ = std::make_unique<app::WatchControl>();
        if (!watch_->Start().isEmpty()) return false;
        if (!WaitQuiet(engine_, 20000)) return false;
        engine_.ClearRequests();
        return true;
    }
    void Stop() {
        speech::SpeechSkip(device_);
        watch_->Stop();
        watch_.reset();
        WaitQuiet(engine_, 20000);
    }

    // One write; the moment just before it.
    Clock::time_point Write(const QByteArray& lines) {
        QFile file(log_);
        if (!file.open(QIODevice::Append)) std::abort();
        const auto at = Clock::now();
        file.write(lines);
        file.close();
        return at;
    }

private:
    speech::audio::test::OwnSoundServer sound_;
    StandInEngine engine_;
    platform::EnvironmentGuard system_;
    int device_ = -1;
    QString log_;
    std::unique_ptr<app::WatchControl> watch_;
};

// range(0): staying live off (0), the speed-up on (1), the speed-up and the summary on after
// 30 s (2) or after 10 s (3). The speed-up keeps its default limits.
void BM_BurstToLastLineSent(benchmark::State& state) {
    const int live = static_cast<int>(state.range(0));
    speech::PaceSet({.SpeedUp = live >= 1,
                     .SpeedUpAfter = 15.0,
                     .MaxSpeed = 2.5,
                     .Summary = live >= 2,
                     .SummaryAfter = live == 3 ? 10.0 : 30.0});
    Rig rig;
    if (!rig.Ok()) {
        state.SkipWithError("no sound server, stand-in engine or its voice");
        return;
    }
    StandInEngine& engine = rig.Engine();
    const QString last = QStringLiteral("message %1 here").arg(kLines);
    double sent = 0, told = 0, twice = 0, fastest = 1, reported = 0;
    benchsupport::NoticeLog notices;
    for (auto _ : state) {
        notices.Clear();
        if (!rig.Start()) {
            state.SkipWithError("the voice could not be connected");
            break;
        }
        QByteArray burst;
        for (int i = 1; i <= kLines; ++i) burst += Line(i);
        const auto start = rig.Write(burst);
        std::optional<Clock::time_point> sentAt;
        WaitFor(
            [&] {
                for (const auto& request : engine.Requests(Endpoint::AudioQuery)) {
                    if (request.Query.value(QStringLiteral("text")).contains(last)) {
                        sentAt = request.At;
                        return true;
                    }
                }
                return false;
            },
            kLines * 5000);
        if (!sentAt) {
            state.SkipWithError("the last line never reached the engine");
            rig.Stop();
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*sentAt - start).count());

        // Queries come in queue order: by the last line's, every line before it was sent,
        // told by a summary or lost.
        static const QRegularExpression marker(QStringLiteral("message (\\d+) here"));
        static const QRegularExpression english(QStringLiteral("^(\\d+) more messages? from"));
        static const QRegularExpression japanese(QStringLiteral("ほか(\\d+)件のメッセージ"));
        std::map<int, int> queried;
        told = 0;
        const QStringList texts = engine.QueriedTexts();
        for (const QString& text : texts) {
            if (const auto m = english.match(text); m.hasMatch()) {
                told += m.captured(1).toInt();
            } else if (const auto m = japanese.match(text); m.hasMatch()) {
                told += m.captured(1).toInt();
            }
            for (auto it = marker.globalMatch(text); it.hasNext();)
                ++queried[it.next().captured(1).toInt()];
        }
        if (qEnvironmentVariableIsSet("BURST_BENCH_TEXTS")) {
            for (const QString& text : texts) std::fprintf(stderr, "%s\n", qPrintable(text));
        }
        const benchsupport::NoticeLog::Reported failed = notices.Count(marker);
        reported = failed.Dropped;
        for (const auto& [line, times] : failed.Lines) {
            // Sent and then failed: reported, not read.
            queried.erase(line);
            reported += times;
        }
        sent = static_cast<double>(queried.size());
        twice = static_cast<double>(std::count_if(queried.begin(), queried.end(),
                                                  [](const auto& q) { return q.second > 1; }));
        fastest = 1;
        for (const auto& request : engine.Requests(Endpoint::Synthesis)) {
            fastest = std::max(
                fastest,
                QJsonDocument::fromJson(request.Body).object().value(u"speedScale").toDouble(1));
        }
        rig.Stop();
    }
    // Each line written ends once: sent to the engine (read), told by a summary or reported. A
    // summary tells a number of lines, not which: the three must make up the burst; "none" and
    // "twice" must be 0.
    state.counters["written"] = kLines;
    state.counters["read"] = sent;
    state.counters["told"] = told;
    state.counters["reported"] = reported;
    state.counters["none"] = kLines - sent - told - reported;
    state.counters["twice"] = twice;
    state.counters["max_speed"] = fastest;
}
BENCHMARK(BM_BurstToLastLineSent)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

struct ListenerFigures {
    bool Ran = false;
    bool UrlSent = false;
    QString UrlQueried;
    qsizetype LongChars = 0;  // the long message's characters as written
    qsizetype LongSent = 0;   // what of the long line reached the engine, in characters
};
ListenerFigures listenerFigures;

// A message of that many characters of ordinary words, none repeated in a row.
QString LongMessage(int chars) {
    static const char* const words[] = {"river",  "lantern", "quiet",  "orange",  "market",
                                        "window", "silver",  "garden", "thunder", "pencil",
                                        "harbor", "meadow",  "candle", "forest",  "ticket"};
    QString text;
    for (int i = 0; text.size() < chars; ++i) {
        if (!text.isEmpty()) text += u' ';
        text += QString::fromLatin1(words[(i * 7) % 15]);
    }
    text.truncate(chars);
    if (text.endsWith(u' ')) text.back() = u's';
    return text;
}

// What the listener rules (on by default) send the engine of a line with a URL and of a
// 1,000-character message.
void BM_UrlAndLongMessage(benchmark::State& state) {
    speech::PaceSet({});
    Rig rig;
    if (!rig.Ok()) {
        state.SkipWithError("no sound server, stand-in engine or its voice");
        return;
    }
    StandInEngine& engine = rig.Engine();
    const QString url = QStringLiteral("https://example.com/chat/notes?id=42");
    const QString message = LongMessage(1000);
    for (auto _ : state) {
        if (!rig.Start()) {
            state.SkipWithError("the voice could not be connected");
            break;
        }
        const auto start = rig.Write("[2015/06/01 12:34] Ann: look at " + url.toUtf8() + " now\n");
        WaitQuiet(engine, 20000);
        const QStringList urlTexts = engine.QueriedTexts();
        engine.ClearRequests();
        rig.Write("[2015/06/01 12:35] Bob: " + message.toUtf8() + "\n");
        WaitQuiet(engine, 120000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ListenerFigures& f = listenerFigures;
        f = ListenerFigures();
        f.Ran = true;
        f.LongChars = message.size();
        f.UrlQueried = urlTexts.join(QStringLiteral(" | "));
        f.UrlSent = f.UrlQueried.contains(QStringLiteral("example.com")) ||
                    f.UrlQueried.contains(QStringLiteral("http"));
        for (const QString& text : engine.QueriedTexts()) f.LongSent += text.size();
        rig.Stop();
    }
    state.counters["url_sent"] = listenerFigures.UrlSent ? 1 : 0;
    state.counters["long_chars_sent"] = static_cast<double>(listenerFigures.LongSent);
}
BENCHMARK(BM_UrlAndLongMessage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

class Reporter : public benchsupport::TimesReporter {
public:
    void PrintRatios() const {
        const double off = RealMs("BM_BurstToLastLineSent/0");
        std::printf(
            "\n%d lines in one write, from the write to the last line sent to the engine:\n",
            kLines);
        const auto row = [off](const char* what, double ms) {
            if (ms <= 0) return;
            std::printf("  %-34s %6.1f s", what, ms / 1000.0);
            if (off > 0) std::printf("  / off = %.3f", ms / off);
            std::printf("\n");
        };
        row("staying live off", off);
        row("speed-up on", RealMs("BM_BurstToLastLineSent/1"));
        row("speed-up and summary after 30 s", RealMs("BM_BurstToLastLineSent/2"));
        row("speed-up and summary after 10 s", RealMs("BM_BurstToLastLineSent/3"));
        const ListenerFigures& f = listenerFigures;
        if (f.Ran) {
            std::printf("\nA line with a URL: the URL %s the engine (sent: \"%s\")\n",
                        f.UrlSent ? "reaches" : "does not reach", qPrintable(f.UrlQueried));
            std::printf("A %lld-character message: %lld characters reach the engine\n",
                        static_cast<long long>(f.LongChars), static_cast<long long>(f.LongSent));
        }
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const benchsupport::ScratchProgram scratch;
    return benchsupport::RunWithRatios<Reporter>(argc, argv);
}
