// The system voices with a real sound server: speech reaches the chosen sink (Japanese kanji
// included), and with no server or no sink the user is told that nothing could be spoken.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "EngineSupport.h"
#include "platform/Environment.h"
#include "speech/SpBase.h"
#include "speech/audio/SoundServer.h"
#include "speech/sapi/JapaneseReading.h"
#include "speech/sapi/Sapi.h"

namespace speech::sapi {
namespace {

using test::Rms;
using test::WaitIdle;

struct ToolResult {
    bool ok = false;
    QByteArray out;
};

ToolResult RunTool(const QString& program, const QStringList& arguments) {
    ToolResult result;
    if (QStandardPaths::findExecutable(program).isEmpty()) return result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.out = process.readAllStandardOutput();
    return result;
}

// Installs a real espeak-ng runtime (with these options) and no speech service, runs
// SapiInit and finds the American English voice.
class SapiWithEngine : public ::testing::Test {
protected:
    void TearDown() override { SapiDone(); }

    void Start(EspeakOptions options) {
        system->PlatformVoiceRuntime = []() -> std::unique_ptr<VoiceRuntime> {
            throw VoiceError("no speech service in this test");
        };
        system->Sapi5VoiceRuntime = [this, options] {
            auto runtime = std::make_unique<EspeakRuntime>(options);
            engine = runtime.get();
            return runtime;
        };
        ASSERT_TRUE(SapiInit());
        for (size_t i = 0; i < SapiVoices.size(); ++i) {
            if (SapiVoices[i].Name == QStringLiteral("eSpeak NG - English (America)")) {
                voice = static_cast<int>(i);
            }
        }
        ASSERT_GE(voice, 0);
    }

    platform::EnvironmentGuard system;
    EspeakRuntime* engine = nullptr;
    int voice = -1;
};

TEST_F(SapiWithEngine, NoSoundServerGivesTheCantSpeakLine) {
    EspeakOptions options;
    options.SoundServer = QStringLiteral("unix:/nonexistent/koemori-no-server/native");
    Start(options);
    const QString text = QStringLiteral("nobody hears this");
    EXPECT_EQ(Sapi().Speak(voice, 100, 0, Unattributed(text)), MsgCantSpeak() + text);
    EXPECT_EQ(Sapi().Connect(voice, 100, 0), MsgSapiUnavailable());
    QStringList list;
    Sapi().AudioOutputs(voice, list);
    EXPECT_EQ(list, QStringList{QStringLiteral("Default")});
    Sapi().SetAudioOutput(voice, 0);
    EXPECT_EQ(Sapi().Speak(voice, 100, 0, Unattributed(text)), MsgCantSpeak() + text);
}

// A null sink of this test's own, so that tests running side by side do not hear each other.
class SapiOnNullSink : public SapiWithEngine {
protected:
    void SetUp() override {
        if (!RunTool(QStringLiteral("pactl"), {QStringLiteral("info")}).ok) {
            GTEST_SKIP() << "no PulseAudio server (scripts/start-audio.sh starts one)";
        }
        if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) {
            GTEST_SKIP() << "parec is not installed (pulseaudio-utils)";
        }
        const QString id = QString::number(QCoreApplication::applicationPid());
        sink = QStringLiteral("koemori_sapi_") + id;
        description = QStringLiteral("KoemoriSapiTest") + id;
        const ToolResult loaded =
            RunTool(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=") + sink,
                     QStringLiteral("sink_properties=device.description=") + description});
        ASSERT_TRUE(loaded.ok) << "the null sink could not be loaded";
        module = QString::fromUtf8(loaded.out).trimmed();
    }
    void TearDown() override {
        SapiWithEngine::TearDown();
        UnloadSink();
    }
    void UnloadSink() {
        if (!module.isEmpty())
            RunTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        module.clear();
    }

    // Chooses the test's sink for the voice through the audio output list.
    void ChooseSink() {
        QStringList list;
        Sapi().AudioOutputs(voice, list);
        ASSERT_EQ(list.value(0), QStringLiteral("Default"));
        const int position = list.indexOf(description);
        ASSERT_GT(position, 0) << "the sink is not offered";
        Sapi().SetAudioOutput(voice, position - 1);
    }

    // What reached the sink while the voice spoke text to its end. parec writes to a file,
    // so a recorder that nobody reads while speech plays cannot stall on a full pipe, and with
    // a short latency the monitor delivers as it plays instead of in 2 s blocks. The recording
    // ends once the sink has been quiet for a while after the voice finished (bounded).
    std::vector<short> Record(const QString& text) {
        QTemporaryFile file;
        EXPECT_TRUE(file.open());
        QProcess recorder;
        recorder.setStandardOutputFile(file.fileName());
        recorder.start(
            QStringLiteral("parec"),
            {QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
             QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
             QStringLiteral("--rate=22050"), QStringLiteral("--latency-msec=20")});
        EXPECT_TRUE(recorder.waitForStarted(5000));
        // The monitor delivers silence once the stream runs: speak only then, so the start of
        // the speech is recorded too.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (QFileInfo(file.fileName()).size() == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(Sapi().Speak(voice, 100, 0, Unattributed(text)), text);
        EXPECT_TRUE(WaitIdle(*engine, 15000));
        const auto quietLimit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<short> samples;
        for (;;) {
            samples = Samples(file.fileName());
            if (EndsInSilence(samples) || std::chrono::steady_clock::now() > quietLimit) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        recorder.terminate();
        recorder.waitForFinished(5000);
        return Samples(file.fileName());
    }

    static std::vector<short> Samples(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = file.readAll();
        std::vector<short> samples(static_cast<size_t>(bytes.size()) / 2);
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        return samples;
    }

    // Sound, and after it 300 ms of silence.
    static bool EndsInSilence(const std::vector<short>& samples) {
        constexpr size_t kQuiet = 22050 * 3 / 10;
        if (samples.size() < kQuiet || Rms(samples) <= 300.0) return false;
        return Rms(std::vector<short>(samples.end() - long(kQuiet), samples.end())) < 50.0;
    }

    QString sink;
    QString description;
    QString module;
};

// How long the recording holds sound, in seconds: the 10 ms frames that are clearly not
// silence. A loaded machine can leave gaps in the playback; they do not count.
double AudibleSeconds(const std::vector<short>& samples) {
    constexpr size_t kFrame = 22050 / 100;
    size_t loud = 0;
    for (size_t start = 0; start + kFrame <= samples.size(); start += kFrame) {
        const std::vector<short> frame(samples.begin() + long(start),
                                       samples.begin() + long(start + kFrame));
        if (Rms(frame) > 300.0) ++loud;
    }
    return double(loud) / 100.0;
}

TEST_F(SapiOnNullSink, SpokenTextReachesTheChosenSink) {
    Start({});
    ChooseSink();

    const std::vector<short> samples =
        Record(QStringLiteral("Hello from <b>KOEMORI</b>, on the test sink."));
    EXPECT_GT(samples.size(), 22050u) << "a second of recording at least";
    EXPECT_GT(Rms(samples), 300.0) << "the sink heard speech";
}

TEST_F(SapiOnNullSink, JapaneseVoiceReadsKanjiAloud) {
    if (!JapaneseReading::Available()) GTEST_SKIP() << "MeCab's IPA dictionary is not installed";
    Start({});
    voice = -1;
    for (size_t i = 0; i < SapiVoices.size(); ++i) {
        if (SapiVoices[i].Name == QStringLiteral("eSpeak NG - Japanese")) voice = int(i);
    }
    ASSERT_GE(voice, 0);
    ChooseSink();
    // The reading itself is checked where it is exact (the engine's samples, the phonemes);
    // here the Japanese voice's speech only has to reach the sink whole.
    const std::vector<short> kanji = Record(QStringLiteral("昨日、友達と映画を見に行きました。"));
    EXPECT_GT(Rms(kanji), 300.0) << "the sink heard speech";
    EXPECT_GT(AudibleSeconds(kanji), 1.0) << "the sentence, not a fragment of it";
}

TEST_F(SapiOnNullSink, SinkThatVanishedGivesTheCantSpeakLine) {
    Start({});
    ChooseSink();
    UnloadSink();
    const QString text = QStringLiteral("the sink is gone");
    EXPECT_EQ(Sapi().Speak(voice, 100, 0, Unattributed(text)), MsgCantSpeak() + text);
    // Back to the default output, speech works again.
    Sapi().SetAudioOutput(voice, -1);
    EXPECT_EQ(Sapi().Speak(voice, 100, 0, Unattributed(text)), text);
}

TEST_F(SapiOnNullSink, ServerListsTheSinkWithItsDescription) {
    const audio::SoundServerState state = audio::QuerySoundServer(QString(), 2000);
    EXPECT_TRUE(state.HasSink(sink));
    EXPECT_TRUE(state.HasSink(QString())) << "the server has a default sink";
    EXPECT_FALSE(state.HasSink(QStringLiteral("koemori_no_such_sink")));
}

}  // namespace
}  // namespace speech::sapi
