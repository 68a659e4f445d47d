// The engines' voices end to end: the real back end against loopback stand-in engines, with
// the audio handed to a PulseAudio server of the test's own (a null sink).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cmath>
#include <future>
#include <mutex>
#include <set>
#include <utility>

#include "EngineSupport.h"
#include "EventWait.h"
#include "OwnSoundServer.h"
#include "StandInEngine.h"
#include "common/IniFile.h"
#include "platform/Environment.h"
#include "speech/Pace.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/SpeechNotices.h"
#include "speech/sapi/Sapi.h"
#include "speech/voicevox/Sentences.h"
#include "speech/voicevox/Voicevox.h"

namespace speech::voicevox {
namespace {

using test::StandInEngine;
using Endpoint = StandInEngine::Endpoint;
using Answer = StandInEngine::Answer;

// Bounds for waits on the back end's threads; a fault shows as a time-out, never as a hang.
constexpr int kIdleMs = 30000;
// Bound for Returns(): a call made on another thread that has not come back within ten seconds
// counts as hung, well past the query and synthesis time-outs of 1.5 and 3 seconds set in SetUp.
constexpr auto kReturnBound = std::chrono::seconds(10);

// A piece of audio as it reached the sound server: the stand-in's marker and its length.
struct HandedClip {
    short Marker;
    int Samples;
    // Defaulted equality lets whole vectors of clips be compared with EXPECT_EQ, marker and length
    // together.
    bool operator==(const HandedClip&) const = default;
};

class VoicevoxEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a PulseAudio server of its own the test is skipped rather than failed, since
        // none of the audio checks could hold.
        if (!sound.Ok()) GTEST_SKIP() << "no PulseAudio server of the test's own could start";
        ASSERT_TRUE(engine.Ok());
        // The SAPI voice list is global; it is saved here and put back in TearDown.
        savedVoices = sapi::SapiVoices;
        // One fixed SAPI voice keeps the items listed ahead of the engine voices the same on every
        // machine, so positions and counts in SpeechItems can be compared.
        sapi::SapiVoices = {{5, 0, QStringLiteral("eSpeak NG - English (America)")}};
        // Setup.ini is written into this temporary folder (see SetupIni), so every test starts
        // from its own settings.
        system->ProgramFolder = folder.path();
        system->CommonStartMenuPath = folder.path();
        system->Locale = QStringLiteral("en_US.UTF-8");
        // The hook reads soundServer and watchMs when it runs, so a test that changes either does
        // so before Build, as the tests here do.
        system->Voicevox = [this](VoicevoxOptions& options) {
            // Empty soundServer means the fixture's own server; a test that sets an unreachable
            // address sees how the back end behaves with no sound server.
            options.SoundServer = soundServer.isEmpty() ? sound.Address() : soundServer;
            // Short time-outs: a hung list, query or synthesis gives up after 0.5, 1.5 or 3
            // seconds, far inside kIdleMs, so the hang tests end quickly.
            options.ListTimeoutMs = 500;
            options.QueryTimeoutMs = 1500;
            options.SynthesisTimeoutMs = 3000;
            // Long: a loaded machine's slow sound server must not count as a stalled one,
            // which drops the rest of a text (seen at a load of 8 on two cores).
            options.StallTimeoutMs = 10000;
            options.RetryMs = 100;
            // A test can raise this before Build, as the first test does, to keep an engine that
            // did not list from being asked again within the test.
            options.WatchMs = watchMs;
            // Can run while the test thread reads the clips, hence the mutex; two buffers of 480
            // and 240 samples of value 200 become one clip {200, 720}, while a buffer starting
            // with 300 opens a new clip.
            options.Handed = [this](const short* samples, int count, int rate) {
                std::lock_guard lock(mutex);
                rates.insert(rate);
                if (!handed.empty() && handed.back().Marker == samples[0]) {
                    handed.back().Samples += count;
                } else {
                    handed.push_back({samples[0], count});
                }
            };
        };
        // Direct connection: the slot runs on the emitting thread at once, so a notice is in the
        // list as soon as it is sent, with no event loop turn on the test's thread; the mutex
        // covers the test thread's reads.
        noticed = QObject::connect(
            &Notices(), &SpeechNotices::Notice, &Notices(),
            [this](const QString& text) {
                std::lock_guard lock(mutex);
                notices << text;
            },
            Qt::DirectConnection);
    }
    void TearDown() override {
        // Disconnected first so no late notice reaches a fixture being torn down.
        QObject::disconnect(noticed);
        SpeechListClear();
        sapi::SapiVoices = savedVoices;
        JapaneseSpeech = false;
    }

    // The engines setting, the rest of Setup.ini kept (what the program learnt about them).
    void Build(const QString& setting) {
        // Only the Engines key of the VOICEVOX section is written; other keys, such as a name
        // learnt from a manifest (see AnEnginesLearntNameStaysWhileItsManifestIsSlow), stay as
        // they are.
        common::IniFile ini(SetupIni());
        ini.WriteString(QStringLiteral("VOICEVOX"), QStringLiteral("Engines"), setting);
        // Rebuilds SpeechItems from the setting just written; the engines' speaker lists are asked
        // for within this call, as the hung engine's single request right after Build shows.
        SpeechListBuild();
    }
    QString SetupIni() const { return folder.filePath(QStringLiteral("Setup.ini")); }
    // The stand-in as the only engine; the index of its first voice.
    int BuildOne() {
        Build(QStringLiteral("Alpha=") + engine.Address());
        // -1 when the engine's list did not come; callers assert the index is not negative.
        return Device(QStringLiteral("Alpha 春野ひかり (ノーマル)"));
    }
    // A gate text whose synthesis the engine holds: nothing queued after it begins until the
    // syntheses are released, so what waits behind each text as it begins is known. The gate,
    // or empty when it never got that far.
    QString HoldBehindAGate(int device) {
        // Held before the gate is spoken, so the gate's own synthesis is the one kept back.
        engine.HoldSyntheses();
        const QString gate = QStringLiteral("ゲート");
        // SpeechSpeak returns the text unchanged when it is taken; any other result means it was
        // refused and the gate never started.
        if (SpeechSpeak(device, 100, 0, gate) != gate) return {};
        // Once the gate's synthesis request has reached the engine, the back end is held on it,
        // and every text spoken afterwards waits behind it until ReleaseSyntheses.
        const bool held = testsupport::WaitFor(
            [&] { return engine.Requests(Endpoint::Synthesis).size() == 1; }, kIdleMs);
        return held ? gate : QString();
    }
    // Linear search by exact name; the first match wins and -1 means no such device.
    static int Device(const QString& name) {
        for (size_t i = 0; i < SpeechItems.size(); ++i) {
            if (SpeechItems[i].Name == name) return static_cast<int>(i);
        }
        return -1;
    }
    static bool WaitIdle() {
        // True once the back end is no longer busy; false after kIdleMs, which callers assert
        // against.
        return testsupport::WaitFor([] { return !VoicevoxBusy(); }, kIdleMs);
    }
    // A copy taken under the lock, so the test can look at it while the hook keeps appending.
    std::vector<HandedClip> Handed() {
        std::lock_guard lock(mutex);
        return handed;
    }
    // What the back end told after the fact, since the last call.
    QStringList TakeNotices() {
        std::lock_guard lock(mutex);
        // Empties the list as it returns it, so each call sees only notices sent since the one
        // before.
        return std::exchange(notices, {});
    }
    // Runs work on another thread and tells whether it came back within a generous bound.
    template <typename F>
    static bool Returns(F work) {
        // Runs the work on a thread of its own; the wait for it is bounded by kReturnBound.
        auto done = std::async(std::launch::async, std::move(work));
        return done.wait_for(kReturnBound) == std::future_status::ready;
    }

    // Declared first, so destroyed last: the engine and the environment guard go before the sound
    // server.
    audio::test::OwnSoundServer sound;
    StandInEngine engine;
    QTemporaryDir folder;
    platform::EnvironmentGuard system;
    std::vector<sapi::TSapiVoice> savedVoices;
    // Empty: the own server's address; set before Build to point the back end elsewhere.
    QString soundServer;
    std::mutex mutex;
    // Guarded by mutex: the Handed hook appends from the back end's side.
    std::vector<HandedClip> handed;
    std::set<int> rates;  // the sample rates the sound server was handed
    // Guarded by mutex, filled by the direct-connected notice slot.
    QStringList notices;
    QMetaObject::Connection noticed;
    int watchMs = 100;
};

TEST_F(VoicevoxEngineTest, EveryTalkingStyleOfEachAnsweringEngineIsAppended) {
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    // An empty engines setting gives the baseline: only the items that are not engine voices,
    // which the engine voices must follow without disturbing.
    Build(QString());
    const TSpeechItems without = SpeechItems;
    ASSERT_FALSE(without.empty());

    // Unnamed in the setting, so its voices take its host and port as their first word.
    StandInEngine second;
    StandInEngine hung;
    hung.SetAnswer(Endpoint::Speakers, Answer::Hang);
    StandInEngine broken;
    broken.SetAnswer(Endpoint::Speakers, Answer::Garbage);
    // Engines without a list are asked again later; not within this test.
    watchMs = 600000;
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port; the probe closes it at the end of the block, so
        // nothing is listening there when the setting names it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // Five engines: Alpha answers, Hung never answers its speaker list, Gone has a closed port,
    // Broken answers garbage, and the last answers under no name.
    Build(QStringLiteral("Alpha=") + engine.Address() + QStringLiteral(", Hung=") + hung.Address() +
          QStringLiteral(", Gone=127.0.0.1:") + QString::number(closedPort) +
          QStringLiteral(", Broken=") + broken.Address() + QStringLiteral(", ") + second.Address());
    // Asked once during the build and then left: the list time-out gives up on it, and watchMs of
    // ten minutes keeps it from being asked again.
    EXPECT_EQ(hung.Requests(Endpoint::Speakers).size(), 1u);

    const QString unnamed = QStringLiteral("127.0.0.1:") + QString::number(second.Port());
    // Setting order, then the engine's speaker and style order; Kai's singing style Humming is
    // never listed, so each answering engine adds three voices and Hung, Gone and Broken add none.
    const QStringList added = {
        QStringLiteral("Alpha 春野ひかり (ノーマル)"),
        QStringLiteral("Alpha 春野ひかり (ささやき)"),
        QStringLiteral("Alpha Kai (Normal)"),
        unnamed + QStringLiteral(" 春野ひかり (ノーマル)"),
        unnamed + QStringLiteral(" 春野ひかり (ささやき)"),
        unnamed + QStringLiteral(" Kai (Normal)"),
    };
    // Exactly six items more than the baseline: nothing from the three engines that failed.
    ASSERT_EQ(SpeechItems.size(), without.size() + added.size());
    // The items already there keep their names, types and indices.
    for (size_t i = 0; i < without.size(); ++i) {
        SCOPED_TRACE(without[i].Name.toStdString());
        EXPECT_EQ(SpeechItems[i].Name, without[i].Name);
        EXPECT_EQ(SpeechItems[i].SPType, without[i].SPType);
        EXPECT_EQ(SpeechItems[i].Index, without[i].Index);
    }
    for (qsizetype i = 0; i < added.size(); ++i) {
        const TSpeechItem& item = SpeechItems[without.size() + size_t(i)];
        EXPECT_EQ(item.Name, added[i]);
        EXPECT_EQ(item.SPType, TSpeechType::stVOICEVOX);
        // Index counts across all engine voices, not per engine: the unnamed engine's first voice
        // has index 3.
        EXPECT_EQ(item.Index, i);
        // Every engine voice offers volume and speed levels.
        EXPECT_TRUE(SpeechCapabilitiesOf(item.SPType).Levels);
    }
    SpeechListClear();  // before the hung engine goes, with its request still open
}

TEST_F(VoicevoxEngineTest, TextsAreSpokenSentenceBySentenceInOrderWithTheirLevels) {
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    const int kai = Device(QStringLiteral("Alpha Kai (Normal)"));
    struct Row {
        int device;
        int volume;
        int rate;
        QString text;
        QStringList sentences;
        qint64 style;
        // volume / 100: 50 gives 0.5, 0 gives 0.0.
        double volumeScale;
        // 2 to the power rate / 10: rate 10 gives 2.0, rate 5 gives sqrt(2), rate 0 gives 1.0.
        double speedScale;
    };
    // The second text keeps "+", "&", "=" and "#" as one sentence and must reach the engine's
    // query string whole; the third loses its tags before it is queried.
    const Row rows[] = {
        {alpha,
         100,
         0,
         QStringLiteral("おはよう。今日は晴れ！"),
         {QStringLiteral("おはよう。"), QStringLiteral("今日は晴れ！")},
         2,
         1.0,
         1.0},
        {kai,
         50,
         10,
         QStringLiteral("1+1=2 & speaker=9#x"),
         {QStringLiteral("1+1=2 & speaker=9#x")},
         3,
         0.5,
         2.0},
        {alpha,
         0,
         5,
         QStringLiteral("<b>太字</b>は読まない"),
         {QStringLiteral("太字は読まない")},
         2,
         0.0,
         std::sqrt(2.0)},
    };
    // All three are taken before any waiting; only then does the test wait for the back end to go
    // idle.
    for (const Row& row : rows)
        EXPECT_EQ(SpeechSpeak(row.device, row.volume, row.rate, row.text), row.text);
    ASSERT_TRUE(WaitIdle());

    QStringList sentences;
    std::vector<HandedClip> clips;
    std::vector<const Row*> rowOf;
    for (const Row& row : rows) {
        for (const QString& sentence : row.sentences) {
            sentences << sentence;
            clips.push_back({StandInEngine::Marker(int(clips.size()) + 1),
                             StandInEngine::SamplesFor(sentence)});
            rowOf.push_back(&row);
        }
    }
    // Equal lists show the split after "。" and "！", the tags gone, and no sentence asked for
    // twice.
    EXPECT_EQ(engine.QueriedTexts(), sentences);
    EXPECT_EQ(Handed(), clips);
    const auto queries = engine.Requests(Endpoint::AudioQuery);
    const auto syntheses = engine.Requests(Endpoint::Synthesis);
    // One synthesis per sentence; since the queried texts matched, queries[i] and syntheses[i]
    // belong to the same sentence.
    ASSERT_EQ(syntheses.size(), rowOf.size());
    for (size_t i = 0; i < rowOf.size(); ++i) {
        SCOPED_TRACE(sentences[qsizetype(i)].toStdString());
        const Row& row = *rowOf[i];
        // The speaker parameter is the style id: 2 for 春野ひかり's ノーマル, 3 for Kai's Normal.
        EXPECT_EQ(queries[i].Query.value(QStringLiteral("speaker")).toLongLong(), row.style);
        EXPECT_EQ(syntheses[i].Query.value(QStringLiteral("speaker")).toLongLong(), row.style);
        const QJsonObject body = QJsonDocument::fromJson(syntheses[i].Body).object();
        EXPECT_DOUBLE_EQ(body.value(u"volumeScale").toDouble(), row.volumeScale);
        EXPECT_DOUBLE_EQ(body.value(u"speedScale").toDouble(), row.speedScale);
        EXPECT_EQ(body.value(u"kana").toString(), sentences[qsizetype(i)]);
    }
}

TEST_F(VoicevoxEngineTest, ABacklogIsReadFasterAsEachTextBeginsAndEveryTextOnce) {
    // Speed-up on, from 15 seconds behind, up to 2.5 times the device's own pace.
    const PaceOptions pace{.SpeedUp = true, .SpeedUpAfter = 15.0, .MaxSpeed = 2.5};
    const sapi::test::PaceGuard guard(pace);
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    const QString gate = HoldBehindAGate(alpha);
    ASSERT_FALSE(gate.isEmpty());
    // Zero while the gate is held: the text being read does not count as waiting.
    EXPECT_DOUBLE_EQ(SpeechWaiting(alpha).value_or(-1), 0.0);
    constexpr int kTexts = 12;
    QStringList texts;
    for (int i = 0; i < kTexts; ++i) {
        // Every text has the same length, a two-digit number, 番 and 38 あ, 41 characters, so each
        // gets the same estimate.
        texts << QStringLiteral("%1番").arg(i, 2, 10, QChar(u'0')) + QString(38, u'あ');
        ASSERT_EQ(SpeechSpeak(alpha, 100, 0, texts.back()), texts.back());
    }
    const double each = EstimateSeconds(texts[0], VoicevoxReadingSpeed());
    // Twelve equal estimates wait; the tolerance allows a millisecond of rounding per text.
    EXPECT_NEAR(SpeechWaiting(alpha).value_or(-1), kTexts * each, 0.001 * kTexts);
    engine.ReleaseSyntheses();
    ASSERT_TRUE(WaitIdle());
    // Nothing waits once the back end is idle.
    EXPECT_DOUBLE_EQ(SpeechWaiting(alpha).value_or(-1), 0.0);

    // —
    EXPECT_EQ(engine.QueriedTexts(), QStringList{gate} + texts) << "in order and once";
    EXPECT_EQ(Handed().size(), size_t{kTexts + 1}) << "every text heard";
    const auto syntheses = engine.Requests(Endpoint::Synthesis);
    ASSERT_EQ(syntheses.size(), size_t{kTexts + 1});
    for (int i = 0; i < kTexts; ++i) {
        // As text i begins, the texts after it wait behind it: eleven for the first, none for the
        // last.
        const double behind = (kTexts - 1 - i) * each;
        const QJsonObject body = QJsonDocument::fromJson(syntheses[size_t(i) + 1].Body).object();
        // The backlog keeps its estimates to the millisecond.
        EXPECT_NEAR(body.value(u"speedScale").toDouble(), PaceSpeed(pace, behind), 1e-3)
            << "text " << i << " with " << behind << " s behind";
    }
    // The first text, with eleven behind it, is read at the cap of 2.5.
    EXPECT_DOUBLE_EQ(
        QJsonDocument::fromJson(syntheses[1].Body).object().value(u"speedScale").toDouble(),
        pace.MaxSpeed);
    EXPECT_DOUBLE_EQ(
        QJsonDocument::fromJson(syntheses.back().Body).object().value(u"speedScale").toDouble(),
        1.0)
        << "the last text, with nothing behind it, at the device's own pace";
}

TEST_F(VoicevoxEngineTest, FarBehindTheOldestTextsAreSummedUpAndTheRestSentOnce) {
    PaceOptions pace{.SpeedUp = true, .SpeedUpAfter = 15.0, .MaxSpeed = 2.5};
    // Summary on from 30 seconds behind: the oldest texts are replaced by one summary.
    pace.Summary = true;
    pace.SummaryAfter = 30.0;
    const sapi::test::PaceGuard guard(pace);
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    const QString gate = HoldBehindAGate(alpha);
    ASSERT_FALSE(gate.isEmpty());
    constexpr int kTexts = 12;
    const QStringList names{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")};
    QStringList texts;
    for (int i = 0; i < kTexts; ++i) {
        Utterance utterance =
            Unattributed(QStringLiteral("%1番").arg(i, 2, 10, QChar(u'0')) + QString(38, u'あ'));
        // Two messages each, the second from the next speaker.
        utterance.Messages = 2;
        // Speakers rotate through Ann, Bob and Cy: text 0 is Ann then Bob, text 1 Bob then Cy,
        // text 2 Cy then Ann.
        utterance.Speakers = {names[i % 3], names[(i + 1) % 3]};
        texts << utterance.Text;
        ASSERT_EQ(SpeechSpeak(alpha, 100, 0, utterance), utterance.Text);
    }
    engine.ReleaseSyntheses();
    ASSERT_TRUE(WaitIdle());
    EXPECT_DOUBLE_EQ(SpeechWaiting(alpha).value_or(-1), 0.0);

    // All texts share the 41-character length, so this estimate holds for each.
    const double each = EstimateSeconds(texts[0], VoicevoxReadingSpeed());
    // How many of the oldest texts the pace leaves out, given twelve texts of this estimate with
    // two messages each.
    const int summed = sapi::test::LeftOutOf(kTexts, each, pace, 2);
    // More than one, so the summary stands for several texts rather than replacing a single one.
    ASSERT_GT(summed, 1);
    // In Japanese, whatever the desktop's language: the engines read Japanese.
    const QString summary = SummaryText(2 * summed, names, true);
    // The engine is asked for the summary in place of the oldest texts, then for the rest,
    // each once; every text asked for is heard.
    EXPECT_EQ(engine.QueriedTexts(),
              QStringList{gate} + voicevox::SplitSentences(summary) + texts.mid(summed));
    // Every text queried, summary sentences included, reached the sound server as one clip each.
    EXPECT_EQ(Handed().size(), size_t(engine.QueriedTexts().size()));
}

TEST_F(VoicevoxEngineTest, SkipStopsTheTextAndDropsTheQueue) {
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    // Two seconds of audio for the first sentence: the skip comes while it plays.
    const QString first = QString(199, u'あ') + u'。';
    // 三文目 comes after the sentence the skip lands on; its query must never be sent.
    const QString text = first + QStringLiteral("二文目。三文目。");
    ASSERT_EQ(SpeechSpeak(alpha, 100, 0, text), text);
    ASSERT_EQ(SpeechSpeak(alpha, 100, 0, QStringLiteral("次の文")), QStringLiteral("次の文"));
    // Audio of the first sentence has reached the sound server, so it is playing when the skip
    // comes.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !Handed().empty(); }, kIdleMs));
    // The next sentence's synthesis never comes back; the skip abandons it.
    engine.SetAnswer(Endpoint::Synthesis, Answer::Hang);
    // The skip must return even with a synthesis hanging on the engine.
    ASSERT_TRUE(Returns([&] { SpeechSkip(alpha); }));
    ASSERT_TRUE(WaitIdle());
    const std::vector<HandedClip> skipped = Handed();
    // Only the first sentence was heard, and shorter than its 48,000 samples (200 characters times
    // 240): it was cut off.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].Marker, StandInEngine::Marker(1));
    EXPECT_LT(skipped[0].Samples, StandInEngine::SamplesFor(first));
    // The rest of the skipped text and the text queued behind it were dropped without being asked
    // for.
    EXPECT_FALSE(engine.QueriedTexts().contains(QStringLiteral("三文目。")));
    EXPECT_FALSE(engine.QueriedTexts().contains(QStringLiteral("次の文")));

    // Speaking goes on with the next text.
    engine.SetAnswer(Endpoint::Synthesis, Answer::Normal);
    ASSERT_EQ(SpeechSpeak(alpha, 100, 0, QStringLiteral("再開")), QStringLiteral("再開"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(engine.QueriedTexts().back(), QStringLiteral("再開"));
    ASSERT_FALSE(Handed().empty());
    // The resumed text is heard whole: two characters, 480 samples.
    EXPECT_EQ(Handed().back().Samples, StandInEngine::SamplesFor(QStringLiteral("再開")));
}

TEST_F(VoicevoxEngineTest, AVanishedEngineIsReportedAndUsedAgainWhenItIsBack) {
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    engine.GoAway();
    // Taken at once: the engine answered last time. Then its request fails.
    const QString lost = QStringLiteral("届かない");
    // Drops earlier notices, so only the lost text's shows.
    TakeNotices();
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, lost), lost);
    ASSERT_TRUE(WaitIdle());
    // The notice carries the text after MsgCantSpeak.
    EXPECT_EQ(TakeNotices(), QStringList{MsgCantSpeak() + lost});
    const QString next = QStringLiteral("次");
    // Now known to be down: the next text is refused at once, its result carrying the same message
    // a notice would.
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, next), MsgCantSpeak() + next);
    // The greeting asks to boot the engine, by the name the setting gave it.
    EXPECT_EQ(SpeechConnect(alpha, 100, 0), MsgPleaseBoot(QStringLiteral("Alpha")));
    // A skip with nothing playing and the engine gone still returns.
    ASSERT_TRUE(Returns([&] { SpeechSkip(alpha); }));
    EXPECT_TRUE(Handed().empty());

    ASSERT_TRUE(engine.ComeBack());
    const QString back = QStringLiteral("戻った");
    // Retried until taken, as the back end finds the engine back on its own.
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return SpeechSpeak(alpha, 100, 0, back) == back; }, kIdleMs));
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(Handed().empty());
    EXPECT_EQ(Handed().back().Samples, StandInEngine::SamplesFor(back));
}

// A CPU-only engine shared with its own editor may take longer than the deadline for one
// sentence: that text is lost and said so, and the texts queued behind it are read.
TEST_F(VoicevoxEngineTest, AnAnswerPastItsDeadlineLosesOnlyThatText) {
    // Each row hangs one endpoint for one request, past QueryTimeoutMs (1.5 s) or
    // SynthesisTimeoutMs (3 s).
    const struct {
        const char* name;
        Endpoint endpoint;
    } rows[] = {
        {"the audio query", Endpoint::AudioQuery},
        {"the synthesis", Endpoint::Synthesis},
    };
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // Cleared under the lock the Handed hook also takes.
            std::lock_guard lock(mutex);
            handed.clear();
        }
        engine.ClearRequests();
        TakeNotices();
        // Only the first text's request hangs; the four behind it are answered normally.
        engine.SetAnswerOnce(row.endpoint, Answer::Hang);
        const QStringList texts = {QStringLiteral("遅い"), QStringLiteral("二"),
                                   QStringLiteral("三"), QStringLiteral("四"),
                                   QStringLiteral("五")};
        for (const QString& text : texts) EXPECT_EQ(SpeechSpeak(alpha, 100, 0, text), text);
        ASSERT_TRUE(WaitIdle());
        // Exactly one notice, for the late text; the four after it are not lost with it.
        EXPECT_EQ(TakeNotices(), QStringList{MsgCantSpeak() + texts[0]});
        // The first entry belongs to the slow text; the rest must be the four behind it, in order.
        EXPECT_EQ(engine.QueriedTexts().mid(1), texts.mid(1));
        std::vector<HandedClip> heard;
        for (qsizetype i = 1; i < texts.size(); ++i) {
            heard.push_back({StandInEngine::Marker(0), StandInEngine::SamplesFor(texts[i])});
        }
        std::vector<HandedClip> got = Handed();
        for (HandedClip& clip : got) clip.Marker = StandInEngine::Marker(0);
        EXPECT_EQ(got, heard);
        // Still up: the next text is taken and the greeting does not ask to boot the engine.
        EXPECT_EQ(SpeechConnect(alpha, 100, 0), QString());
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(TakeNotices().isEmpty());
    }

    // An engine that can no longer be connected to when its answer is late is down: the
    // texts queued for it are told at once.
    engine.ClearRequests();
    // A late synthesis once more, but this time the engine stops listening while it holds the
    // request.
    engine.SetAnswerOnce(Endpoint::Synthesis, Answer::Hang);
    const QStringList texts = {QStringLiteral("最後"), QStringLiteral("後ろ")};
    for (const QString& text : texts) EXPECT_EQ(SpeechSpeak(alpha, 100, 0, text), text);
    // The held request has arrived; only then does the engine stop taking connections.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return engine.Requests(Endpoint::Synthesis).size() == 1; }, kIdleMs));
    engine.StopListening();
    ASSERT_TRUE(WaitIdle());
    // Both the held text and the one queued behind it are told, in order.
    EXPECT_EQ(TakeNotices(), QStringList({MsgCantSpeak() + texts[0], MsgCantSpeak() + texts[1]}));
    EXPECT_EQ(SpeechConnect(alpha, 100, 0), MsgPleaseBoot(QStringLiteral("Alpha")));
    // Listening again so the engine is whole at the end of the test.
    ASSERT_TRUE(engine.ComeBack());
}

TEST_F(VoicevoxEngineTest, ABadAnswerLosesOnlyThatTextAndSaysSo) {
    const struct {
        const char* name;
        Endpoint endpoint;
        Answer answer;
    } rows[] = {
        {"query: bad JSON", Endpoint::AudioQuery, Answer::Garbage},
        {"query: HTTP 500", Endpoint::AudioQuery, Answer::ServerError},
        {"query: HTTP 422", Endpoint::AudioQuery, Answer::ClientError},
        {"synthesis: not a WAV", Endpoint::Synthesis, Answer::Garbage},
        {"synthesis: truncated WAV", Endpoint::Synthesis, Answer::Truncated},
        {"synthesis: HTTP 500", Endpoint::Synthesis, Answer::ServerError},
        {"synthesis: HTTP 422", Endpoint::Synthesis, Answer::ClientError},
    };
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        handed.clear();
        engine.SetAnswer(row.endpoint, row.answer);
        // Two sentences with tags; a failure on the first drops the second without its query being
        // sent.
        const QString bad = QStringLiteral("<b>壊れた</b>答え。二つ目。");
        // Taken at once; the error comes later and is told with the text as it was shown.
        EXPECT_EQ(SpeechSpeak(alpha, 100, 0, bad), bad);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(Handed().empty());
        EXPECT_FALSE(engine.QueriedTexts().contains(QStringLiteral("二つ目。")));
        // The notice shows the text with its tags, as it was given.
        EXPECT_EQ(TakeNotices(), QStringList{MsgCantSpeak() + bad});
        // The engine answered, so it is still there for the next text.
        engine.SetAnswer(row.endpoint, Answer::Normal);
        const QString good = QStringLiteral("正常");
        EXPECT_EQ(SpeechSpeak(alpha, 100, 0, good), good);
        ASSERT_TRUE(WaitIdle());
        // The good text is heard whole as a single clip: two characters, 480 samples.
        ASSERT_EQ(Handed().size(), 1u);
        EXPECT_EQ(Handed()[0].Samples, StandInEngine::SamplesFor(good));
        EXPECT_TRUE(TakeNotices().isEmpty());
    }
}

TEST_F(VoicevoxEngineTest, AVoiceThatKeepsFailingIsToldOnceUntilItSpeaksAgain) {
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    const int kai = Device(QStringLiteral("Alpha Kai (Normal)"));
    // Told with the device's full name.
    const QString failing = MsgVoiceFailing(QStringLiteral("Alpha 春野ひかり (ノーマル)"));
    const auto lost = [](const QStringList& texts) {
        QStringList lines;
        for (const QString& text : texts) lines << MsgCantSpeak() + text;
        return lines;
    };
    // The style is gone from the engine (a model uninstalled): every query is refused.
    engine.SetAnswer(Endpoint::AudioQuery, Answer::ClientError);
    const QStringList texts = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
                               QStringLiteral("四"), QStringLiteral("五")};
    for (const QString& text : texts) EXPECT_EQ(SpeechSpeak(alpha, 100, 0, text), text);
    ASSERT_TRUE(WaitIdle());
    // Three lost texts, then the failing notice once, then the remaining two only as lost: the
    // voice is told failing after its third failure in a row and not again.
    EXPECT_EQ(TakeNotices(), lost(texts.mid(0, 3)) + QStringList{failing} + lost(texts.mid(3)));

    // Another voice's errors are its own; a voice heard again is no longer failing.
    engine.SetAnswer(Endpoint::AudioQuery, Answer::Normal);
    // A text heard clears this voice's run of failures.
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, QStringLiteral("戻った")), QStringLiteral("戻った"));
    ASSERT_TRUE(WaitIdle());
    // Every synthesis fails from here, for both voices.
    engine.SetAnswer(Endpoint::Synthesis, Answer::ServerError);
    EXPECT_EQ(SpeechSpeak(kai, 100, 0, QStringLiteral("別")), QStringLiteral("別"));
    for (const QString& text : texts.mid(0, 2)) SpeechSpeak(alpha, 100, 0, text);
    ASSERT_TRUE(WaitIdle());
    // Kai's failure and two more of alpha's give only lost notices: alpha's run began again after
    // 戻った, and Kai's failure is not alpha's.
    EXPECT_EQ(TakeNotices(), lost({QStringLiteral("別")}) + lost(texts.mid(0, 2)));
    SpeechSpeak(alpha, 100, 0, texts[2]);
    ASSERT_TRUE(WaitIdle());
    // The third failure in a row since alpha last spoke: told failing again.
    EXPECT_EQ(TakeNotices(), lost({texts[2]}) + QStringList{failing});
}

TEST_F(VoicevoxEngineTest, TheEnginesOwnSampleRateIsAskedForAndPlayed) {
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    // AivisSpeech makes 44.1 kHz, SHAREVOX 48 kHz; a 24 kHz engine follows on a new stream.
    for (const int rate : {44100, 48000, 24000}) {
        SCOPED_TRACE(rate);
        engine.ClearRequests();
        {
            std::lock_guard lock(mutex);
            handed.clear();
            rates.clear();
        }
        engine.SetSampleRate(rate);
        const QString text = QStringLiteral("標本化");
        EXPECT_EQ(SpeechSpeak(alpha, 100, 0, text), text);
        ASSERT_TRUE(WaitIdle());
        const auto syntheses = engine.Requests(Endpoint::Synthesis);
        ASSERT_EQ(syntheses.size(), 1u);
        const QJsonObject body = QJsonDocument::fromJson(syntheses[0].Body).object();
        // The synthesis asks for the engine's own rate, taken from its query.
        EXPECT_EQ(body.value(u"outputSamplingRate").toInt(), rate);
        ASSERT_EQ(Handed().size(), 1u);
        // Three characters, 720 samples: the same count the engine made at that rate.
        EXPECT_EQ(Handed()[0].Samples, StandInEngine::SamplesFor(text));
        std::lock_guard lock(mutex);
        // The sound server was handed this rate and no other for this text.
        EXPECT_EQ(rates, std::set<int>{rate});
    }
}

TEST_F(VoicevoxEngineTest, TheManifestNamesTheEngineAndSaysWhatItCanChange) {
    enum class Manifest { Given, Missing, Malformed };
    // The name an engine's voices get when neither the setting nor a manifest names it.
    const QString address = QStringLiteral("127.0.0.1:") + QString::number(engine.Port());
    const struct {
        const char* name;
        QString setting;
        Manifest manifest;
        bool speed;
        bool volume;
        QString device;
        double speedScale;   // the rate 10 asked for, or the engine's own 1.0
        double volumeScale;  // the volume 50 asked for, or the engine's own 1.0
    } rows[] = {
        {"unnamed: its own name; no speed", engine.Address(), Manifest::Given, false, true,
         QStringLiteral("Nemo Test 春野ひかり (ノーマル)"), 1.0, 0.5},
        {"named by the user; no volume", QStringLiteral("Alpha=") + engine.Address(),
         Manifest::Given, true, false, QStringLiteral("Alpha 春野ひかり (ノーマル)"), 2.0, 1.0},
        {"no manifest (404)", engine.Address(), Manifest::Missing, true, true,
         address + QStringLiteral(" 春野ひかり (ノーマル)"), 2.0, 0.5},
        {"a malformed manifest", engine.Address(), Manifest::Malformed, true, true,
         address + QStringLiteral(" 春野ひかり (ノーマル)"), 2.0, 0.5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechListClear();
        engine.ClearRequests();
        // Garbage only for the malformed row; the others answer normally, with a manifest or a
        // 404.
        engine.SetAnswer(Endpoint::Manifest,
                         row.manifest == Manifest::Malformed ? Answer::Garbage : Answer::Normal);
        // Cleared first, so the Missing row gets a 404 and not the previous row's manifest.
        engine.SetManifest(std::nullopt);
        if (row.manifest != Manifest::Missing) {
            // The manifest's brand, "Nemo Test", names an unnamed engine's voices; a name in the
            // setting wins over it.
            engine.SetManifest(StandInEngine::Manifest(QStringLiteral("Nemo Test Engine"),
                                                       QStringLiteral("Nemo Test"), 24000,
                                                       row.speed, row.volume));
        }
        Build(row.setting);
        const int device = Device(row.device);
        ASSERT_GE(device, 0);
        const SpeechCapabilities can = SpeechDeviceCapabilities(device);
        EXPECT_TRUE(can.Levels);
        // A manifest saying speed or volume cannot change makes that level fixed on the device;
        // without a usable manifest both can change.
        EXPECT_EQ(can.FixedRate, !row.speed);
        EXPECT_EQ(can.FixedVolume, !row.volume);
        // Volume 50 and rate 10 asked for: 0.5 and 2.0 when the engine can change them, its own
        // 1.0 where it cannot.
        EXPECT_EQ(SpeechSpeak(device, 50, 10, QStringLiteral("速さ")), QStringLiteral("速さ"));
        ASSERT_TRUE(WaitIdle());
        const auto syntheses = engine.Requests(Endpoint::Synthesis);
        ASSERT_EQ(syntheses.size(), 1u);
        const QJsonObject body = QJsonDocument::fromJson(syntheses[0].Body).object();
        EXPECT_DOUBLE_EQ(body.value(u"speedScale").toDouble(), row.speedScale);
        EXPECT_DOUBLE_EQ(body.value(u"volumeScale").toDouble(), row.volumeScale);
    }
}

TEST_F(VoicevoxEngineTest, AnEngineStartedLaterAddsItsVoicesAtTheEnd) {
    StandInEngine late;
    ASSERT_TRUE(late.Ok());
    late.SetManifest(StandInEngine::Manifest(QStringLiteral("Late Engine"), QStringLiteral("Late"),
                                             24000, false, true));
    // Down before the build, with a manifest ready for when it returns.
    late.GoAway();
    // The late engine comes first in the setting: its voices still go after all the others.
    Build(late.Address() + QStringLiteral(", Alpha=") + engine.Address());
    const TSpeechItems before = SpeechItems;
    ASSERT_GE(Device(QStringLiteral("Alpha Kai (Normal)")), 0);
    // 300 ms, three times watchMs, with the late engine still away: nothing is added.
    testsupport::Settle(300);
    EXPECT_EQ(SpeechItems.size(), before.size());

    ASSERT_TRUE(late.ComeBack());
    // Appended once it is back: its three talking voices.
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return SpeechItems.size() == before.size() + 3; }, kIdleMs));
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(SpeechItems[i].Name, before[i].Name);
        EXPECT_EQ(SpeechItems[i].Index, before[i].Index);
    }
    // Named "Late" from its manifest's brand, although it was away at the build.
    const QStringList added = {QStringLiteral("Late 春野ひかり (ノーマル)"),
                               QStringLiteral("Late 春野ひかり (ささやき)"),
                               QStringLiteral("Late Kai (Normal)")};
    for (qsizetype i = 0; i < added.size(); ++i) {
        const TSpeechItem& item = SpeechItems[before.size() + size_t(i)];
        EXPECT_EQ(item.Name, added[i]);
        EXPECT_EQ(item.SPType, TSpeechType::stVOICEVOX);
    }
    const int voice = Device(added[2]);
    // Fixed, as its manifest said speed cannot change.
    EXPECT_TRUE(SpeechDeviceCapabilities(voice).FixedRate);
    EXPECT_EQ(SpeechSpeak(voice, 100, 10, QStringLiteral("遅れて")), QStringLiteral("遅れて"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(late.Requests(Endpoint::Synthesis).size(), 1u);
    // Style 3 is Kai's Normal on the late engine.
    EXPECT_EQ(late.Requests(Endpoint::Synthesis)[0].Query.value(QStringLiteral("speaker")),
              QStringLiteral("3"));
    // Once listed, it is not asked for its speakers again while it answers.
    const size_t asked = late.Requests(Endpoint::Speakers).size();
    testsupport::Settle(400);
    EXPECT_EQ(late.Requests(Endpoint::Speakers).size(), asked);
}

TEST_F(VoicevoxEngineTest, AVoiceAddedWhileItsEngineWasAwayIsAppended) {
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    const TSpeechItems before = SpeechItems;
    engine.GoAway();
    // Taken at once, as the engine answered at the build; it fails later.
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, QStringLiteral("不在")), QStringLiteral("不在"));
    ASSERT_TRUE(WaitIdle());
    // Its failure has marked it down, so the greeting asks to boot it.
    ASSERT_EQ(SpeechConnect(alpha, 100, 0), MsgPleaseBoot(QStringLiteral("Alpha")));
    // A model installed meanwhile: one style more.
    QJsonArray speakers = StandInEngine::DefaultSpeakers();
    // One speaker with one style whose type is null; it is listed as a voice.
    speakers.append(
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Mio")},
                    {QStringLiteral("speaker_uuid"), QStringLiteral("4e5f")},
                    {QStringLiteral("styles"),
                     QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Calm")},
                                            {QStringLiteral("id"), 888753760},
                                            {QStringLiteral("type"), QJsonValue::Null}}}}});
    engine.SetSpeakers(speakers);
    ASSERT_TRUE(engine.ComeBack());
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return SpeechItems.size() == before.size() + 1; }, kIdleMs));
    // The new style is appended at the end under the engine's name.
    EXPECT_EQ(SpeechItems.back().Name, QStringLiteral("Alpha Mio (Calm)"));
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(SpeechItems[i].Name, before[i].Name);
    const int mio = int(SpeechItems.size()) - 1;
    EXPECT_EQ(SpeechSpeak(mio, 100, 0, QStringLiteral("新しい")), QStringLiteral("新しい"));
    ASSERT_TRUE(WaitIdle());
    // Its style id, large as it is, reaches the engine as the same digits.
    EXPECT_EQ(engine.Requests(Endpoint::Synthesis).back().Query.value(QStringLiteral("speaker")),
              QStringLiteral("888753760"));
}

TEST_F(VoicevoxEngineTest, OutputsAreTheSoundServersSinks) {
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    QStringList outputs;
    // Retried until the list has two entries: Default and the fixture's null sink.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        SpeechAudioOutList(alpha, outputs);
        return outputs.size() == 2;
    }));
    EXPECT_EQ(outputs[0], QStringLiteral("Default"));
    // Output 0 is Default.
    SpeechSetAudioOut(alpha, 0);
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, QStringLiteral("出力")), QStringLiteral("出力"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Handed().size(), 1u);
}

TEST_F(VoicevoxEngineTest, WithoutASoundServerNothingIsTakenAndNothingWaits) {
    // A socket path where no server is expected, so the back end can reach no sound server.
    soundServer = QStringLiteral("unix:/nonexistent/koemori-no-server/native");
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    const QString text = QStringLiteral("聞こえない");
    // Refused at once with the can't-speak message rather than taken and failed later.
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, text), MsgCantSpeak() + text);
    EXPECT_EQ(SpeechConnect(alpha, 100, 0), MsgCantSpeak() + MsgConnected());
    QStringList outputs;
    SpeechAudioOutList(alpha, outputs);
    EXPECT_EQ(outputs, QStringList{QStringLiteral("Default")});
    // No query sent: the engine is not asked for audio that cannot be played.
    EXPECT_TRUE(engine.Requests(Endpoint::AudioQuery).empty());
}

TEST_F(VoicevoxEngineTest, AStalledSoundServerHoldsNeitherSkipNorClose) {
    const int alpha = BuildOne();
    ASSERT_GE(alpha, 0);
    // The player's connection is up before the server stops answering.
    ASSERT_EQ(SpeechSpeak(alpha, 100, 0, QStringLiteral("前")), QStringLiteral("前"));
    ASSERT_TRUE(WaitIdle());
    // The sound server stops answering; the back end's connection to it was made for the text
    // before.
    sound.Stop();
    // Two sentences of 151 and 150 characters, about 1.5 s of audio each at 240 samples a
    // character and 24,000 Hz.
    const QString text = QString(150, u'あ') + QStringLiteral("。") + QString(150, u'い');
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, text), text);
    // Both sentences have been synthesised while the sound server takes nothing.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return engine.Requests(Endpoint::Synthesis).size() >= 2; }, kIdleMs));
    // The skip returns within the bound with the sound server stalled.
    EXPECT_TRUE(Returns([&] { SpeechSkip(alpha); }));
    // A new text is still taken after the skip.
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, text), text);
    // Clearing the list returns too, with audio pending for the stalled server.
    EXPECT_TRUE(Returns([] { SpeechListClear(); }));
    // The server answers again before the fixture tears down.
    sound.Resume();
}

// A speaker's voice whose engine stopped is not offered for speakers, and a line already given
// that voice is read in the device's own, whose engine is up, rather than lost.
TEST_F(VoicevoxEngineTest, AVoiceOfAStoppedEngineIsNotOfferedAndItsLinesAreStillRead) {
    StandInEngine beta;
    ASSERT_TRUE(beta.Ok());
    Build(QStringLiteral("Alpha=") + engine.Address() + QStringLiteral(", Beta=") + beta.Address());
    const int alpha = Device(QStringLiteral("Alpha 春野ひかり (ノーマル)"));
    const QString betaVoice = QStringLiteral("Beta Kai (Normal)");
    const int betaDevice = Device(betaVoice);
    ASSERT_GE(alpha, 0);
    ASSERT_GE(betaDevice, 0);
    const QStringList alphaVoices = {QStringLiteral("Alpha 春野ひかり (ノーマル)"),
                                     QStringLiteral("Alpha 春野ひかり (ささやき)"),
                                     QStringLiteral("Alpha Kai (Normal)")};
    // Six voices offered for speakers: three from each engine.
    EXPECT_EQ(SpeechSpeakerVoices(alpha).size(), 6);
    EXPECT_TRUE(SpeechSpeakerVoices(alpha).contains(betaVoice));

    // Beta stops; the text it was given tells it.
    beta.GoAway();
    const QString lost = QStringLiteral("止まった");
    // Taken at once; it fails later with a notice.
    EXPECT_EQ(SpeechSpeak(betaDevice, 100, 0, lost), lost);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(TakeNotices(), QStringList{MsgCantSpeak() + lost});
    // Beta's voices are no longer offered; Alpha's remain, in their order.
    EXPECT_EQ(SpeechSpeakerVoices(alpha), alphaVoices);

    engine.ClearRequests();
    Utterance utterance = Unattributed(QStringLiteral("代わりに"));
    // A line meant for Beta's voice, spoken on the Alpha device.
    utterance.Voice = betaVoice;
    EXPECT_EQ(SpeechSpeak(alpha, 100, 0, utterance), utterance.Text);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(TakeNotices().isEmpty());
    ASSERT_EQ(engine.Requests(Endpoint::Synthesis).size(), 1u);
    // Read in the device's own style 2, ノーマル, and without a notice.
    EXPECT_EQ(engine.Requests(Endpoint::Synthesis)[0].Query.value(QStringLiteral("speaker")),
              QStringLiteral("2"));

    // Back, its voices are offered again.
    ASSERT_TRUE(beta.ComeBack());
    ASSERT_TRUE(testsupport::WaitFor([&] { return SpeechSpeakerVoices(alpha).contains(betaVoice); },
                                     kIdleMs));
    SpeechListClear();
}

// The name an engine gave once is kept while its manifest is too slow to answer, so that its
// voices, and with them the stored device and its settings, keep their names.
TEST_F(VoicevoxEngineTest, AnEnginesLearntNameStaysWhileItsManifestIsSlow) {
    // The address that names the engine when no name is known.
    const QString address = QStringLiteral("127.0.0.1:") + QString::number(engine.Port());
    // Setup.ini keeps the learnt name under a key holding the engine's port.
    const QString key = QStringLiteral("Name") + QString::number(engine.Port());
    const auto manifest = [](const char* brand) {
        return StandInEngine::Manifest(QStringLiteral("Test Engine"), QString::fromUtf8(brand),
                                       24000, true, true);
    };
    enum class Manifest { Answers, Hangs, Missing };
    // Traced: slow before anything was learnt gives the address and nothing stored; an answer
    // stores its brand; slow afterwards reuses the stored brand; a new brand replaces it; a 404
    // falls back to the address but leaves the stored name in place.
    const struct {
        const char* name;
        Manifest manifest;
        const char* brand;
        QString engineName;  // the voices' first word
        QString learnt;      // in Setup.ini afterwards
    } rows[] = {
        {"a slow manifest before any was learnt", Manifest::Hangs, "", address, QString()},
        {"the manifest answers", Manifest::Answers, "Nemo Test", QStringLiteral("Nemo Test"),
         QStringLiteral("Nemo Test")},
        {"a slow manifest: the learnt name", Manifest::Hangs, "", QStringLiteral("Nemo Test"),
         QStringLiteral("Nemo Test")},
        {"it answers with a new name", Manifest::Answers, "Nemo Two", QStringLiteral("Nemo Two"),
         QStringLiteral("Nemo Two")},
        {"slow again: the newest name", Manifest::Hangs, "", QStringLiteral("Nemo Two"),
         QStringLiteral("Nemo Two")},
        {"no manifest at all (an older engine on that port)", Manifest::Missing, "", address,
         QStringLiteral("Nemo Two")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds afresh from the same Setup.ini, so what one row learnt is there for the
        // next.
        SpeechListClear();
        engine.ClearRequests();
        engine.SetAnswer(Endpoint::Manifest,
                         row.manifest == Manifest::Hangs ? Answer::Hang : Answer::Normal);
        engine.SetManifest(row.manifest == Manifest::Answers
                               ? std::optional<QJsonObject>(manifest(row.brand))
                               : std::nullopt);
        Build(engine.Address());
        const QString voice = row.engineName + QStringLiteral(" Kai (Normal)");
        const int device = Device(voice);
        ASSERT_GE(device, 0) << voice.toStdString();
        // "(none)" stands for the key being absent.
        EXPECT_EQ(common::IniFile(SetupIni())
                      .ReadString(QStringLiteral("VOICEVOX"), key, QStringLiteral("(none)")),
                  row.learnt.isEmpty() ? QStringLiteral("(none)") : row.learnt);
        EXPECT_EQ(SpeechSpeak(device, 100, 0, QStringLiteral("名前")), QStringLiteral("名前"));
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(engine.Requests(Endpoint::Synthesis).size(), 1u);
    }
    // A name the user gave is theirs: the engine's own is neither used nor learnt over it.
    SpeechListClear();
    engine.SetAnswer(Endpoint::Manifest, Answer::Normal);
    engine.SetManifest(manifest("Nemo Three"));
    // Named by the user, with a manifest offering yet another brand.
    Build(QStringLiteral("Mine=") + engine.Address());
    EXPECT_GE(Device(QStringLiteral("Mine Kai (Normal)")), 0);
    // The stored name is still the one from before: the user's name neither replaced it nor was
    // learnt.
    EXPECT_EQ(common::IniFile(SetupIni()).ReadString(QStringLiteral("VOICEVOX"), key, QString()),
              QStringLiteral("Nemo Two"));
    SpeechListClear();
}

// Speakers or styles that share a name within one engine are still distinct devices, each
// reading in its own style.
TEST_F(VoicevoxEngineTest, VoicesOfOneNameInAnEngineGetDistinctDevices) {
    // A speaker with one style of the given name and id.
    const auto speaker = [](const char* name, const char* uuid, const char* style, int id) {
        return QJsonObject{
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("speaker_uuid"), QString::fromUtf8(uuid)},
            {QStringLiteral("styles"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QString::fromUtf8(style)},
                                    {QStringLiteral("id"), id}}}}};
    };
    // Kai twice with the same style name, kai in lower case, and Mio twice under one uuid.
    engine.SetSpeakers(
        QJsonArray{speaker("Kai", "a1", "Normal", 3), speaker("Kai", "b2", "Normal", 5),
                   speaker("kai", "c3", "normal", 6), speaker("Mio", "d4", "Calm", 8),
                   speaker("Mio", "d4", "Calm", 9)});
    Build(QStringLiteral("Alpha=") + engine.Address());
    // The first of each name keeps the plain device name; later ones with the same name, compared
    // without regard to case, get " #" and their style id.
    const struct {
        QString device;
        QString style;
    } rows[] = {
        {QStringLiteral("Alpha Kai (Normal)"), QStringLiteral("3")},
        {QStringLiteral("Alpha Kai (Normal) #5"), QStringLiteral("5")},
        {QStringLiteral("Alpha kai (normal) #6"), QStringLiteral("6")},
        {QStringLiteral("Alpha Mio (Calm)"), QStringLiteral("8")},
        {QStringLiteral("Alpha Mio (Calm) #9"), QStringLiteral("9")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device.toStdString());
        const int device = Device(row.device);
        ASSERT_GE(device, 0);
        engine.ClearRequests();
        EXPECT_EQ(SpeechSpeak(device, 100, 0, QStringLiteral("声")), QStringLiteral("声"));
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(engine.Requests(Endpoint::Synthesis).size(), 1u);
        // Each device asks for its own style id.
        EXPECT_EQ(engine.Requests(Endpoint::Synthesis)[0].Query.value(QStringLiteral("speaker")),
                  row.style);
    }
}

}  // namespace
}  // namespace speech::voicevox
