// The system-voice back end against recording voice objects: list building, clamping, the
// purge of one object, greetings, audio outputs and bad input.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "RecordingRuntime.h"
#include "platform/Environment.h"
#include "platform/Locale.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/sapi/Sapi.h"

namespace speech::sapi {
namespace {

using test::RecordingRuntime;

constexpr int kMissing = -1;   // a runtime that cannot be created at all
constexpr int kUnlisted = -2;  // a runtime that starts but cannot list its voices

// Kind 11 voices are named by their "Name" attribute, kind 5 voices by their description;
// the tokens make the two differ so a mix-up shows.
// Every voice speaks English unless languages names another for it.
std::vector<VoiceToken> Tokens(const QString& prefix, int count, const QStringList& languages) {
    // Token j has id prefix-id-j, name prefix-name-j, description prefix-desc-j and languages[j],
    // or en-us where the list is shorter; e.g. Tokens("eng", 2, {}) gives eng-id-0 and eng-id-1,
    // both en-us.
    std::vector<VoiceToken> tokens;
    for (int j = 0; j < count; ++j) {
        const QString n = QString::number(j);
        tokens.push_back(
            {prefix + QStringLiteral("-id-") + n, prefix + QStringLiteral("-name-") + n,
             prefix + QStringLiteral("-desc-") + n, languages.value(j, QStringLiteral("en-us"))});
    }
    return tokens;
}

class SapiTest : public ::testing::Test {
protected:
    // SapiDone releases the runtimes and SpeechListClear empties the device list that
    // SpeechListBuild may have filled, so the next test starts from nothing.
    void TearDown() override {
        SapiDone();
        SpeechListClear();
    }

    // Installs recording runtimes with that many voices (or kMissing / kUnlisted) and runs
    // SapiInit. The pointers stay valid until SapiDone.
    void Start(int serviceVoices, int engineVoices) {
        // Each factory throws for kMissing; otherwise it builds a runtime with max(count, 0)
        // voices (so kUnlisted has none and, through FailVoices, fails to list them), two outputs
        // and a start output with an empty id, and stores its address for the test to inspect.
        auto factory = [this](int count, const QString& prefix, RecordingRuntime** made) {
            // languages is copied when Start runs, so it must be set before Start to reach the
            // tokens.
            return [count, prefix, made, languages = languages]() -> std::unique_ptr<VoiceRuntime> {
                if (count == kMissing) throw VoiceError("not installed");
                auto runtime = std::make_unique<RecordingRuntime>(
                    Tokens(prefix, std::max(count, 0), languages),
                    std::vector<AudioOutputToken>{
                        {prefix + QStringLiteral("-sink-0"), prefix + QStringLiteral(" speakers")},
                        {prefix + QStringLiteral("-sink-1"),
                         prefix + QStringLiteral(" headphones")}},
                    AudioOutputToken{QString(), QStringLiteral("start output")});
                runtime->FailVoices = count == kUnlisted;
                *made = runtime.get();
                return runtime;
            };
        };
        // Cleared first so a runtime whose factory throws leaves its pointer null; the failure
        // test relies on this with "if (engine)".
        service = engine = nullptr;
        system->PlatformVoiceRuntime = factory(serviceVoices, QStringLiteral("svc"), &service);
        system->Sapi5VoiceRuntime = factory(engineVoices, QStringLiteral("eng"), &engine);
        SapiInit();
    }

    platform::EnvironmentGuard system;
    QStringList languages;                // of each runtime's voices, in order
    RecordingRuntime* service = nullptr;  // Kind 11
    RecordingRuntime* engine = nullptr;   // Kind 5
};

struct ListCase {
    const char* name;
    int service;
    int engine;
    std::vector<int> kinds;
    std::vector<int> tokenIndexes;
    const char* names;  // joined with "|"
};

TEST_F(SapiTest, VoiceListTakesTheServiceFirstThenTheEngine) {
    const ListCase cases[] = {
        {"TwoAndThree",
         2,
         3,
         {11, 11, 5, 5, 5},
         {0, 1, 0, 1, 2},
         "svc-name-0|svc-name-1|eng-desc-0|eng-desc-1|eng-desc-2"},
        {"ServiceMissing", kMissing, 2, {5, 5}, {0, 1}, "eng-desc-0|eng-desc-1"},
        {"ServiceCannotList", kUnlisted, 1, {5}, {0}, "eng-desc-0"},
        {"EngineMissing", 1, kMissing, {11}, {0}, "svc-name-0"},
        {"Neither", kMissing, kUnlisted, {}, {}, ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Start runs again for each case without TearDown in between, so each call of SapiInit
        // must rebuild the list from the new runtimes.
        Start(c.service, c.engine);
        std::vector<int> kinds, indexes;
        QStringList names;
        for (const TSapiVoice& voice : SapiVoices) {
            kinds.push_back(voice.Kind);
            indexes.push_back(voice.TokenIndex);
            names << voice.Name;
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(indexes, c.tokenIndexes);
        EXPECT_EQ(names.join(QLatin1Char('|')), QString::fromLatin1(c.names));
        // A second SapiInit reports whether any voice was found: false only for "Neither".
        EXPECT_EQ(SapiInit(), !c.kinds.empty());
    }
}

TEST_F(SapiTest, DeviceListStartsWithTheVoices) {
    for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        system->Locale = QString::fromLatin1(locale);
        Start(2, 3);
        SpeechListBuild();
        ASSERT_GE(SpeechItems.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(SpeechItems[i].Name, SapiVoices[i].Name);
            EXPECT_EQ(SpeechItems[i].SPType, TSpeechType::stSpeechLib);
            EXPECT_EQ(SpeechItems[i].Index, i);
        }
        // The dispatch reaches the voice object that serves the device.
        EXPECT_EQ(SpeechSpeak(3, 50, 0, QStringLiteral("hi")), QStringLiteral("hi"));
        ASSERT_EQ(engine->Taken.size(), 1u);
        EXPECT_EQ(engine->Taken[0].Voice, QStringLiteral("eng-id-1"));
        EXPECT_TRUE(service->Taken.empty());
    }
}

struct ClampCase {
    const char* name;
    int index, volume, rate;
    bool onService;
    QString voice;
    int volumeTaken, rateTaken;
};

TEST_F(SapiTest, SpeakClampsIndexVolumeAndRate) {
    const ClampCase cases[] = {
        {"InRange", 1, 40, 3, true, QStringLiteral("svc-id-1"), 40, 3},
        {"LoudAndSlow", 2, 150, -20, false, QStringLiteral("eng-id-0"), 100, -10},
        {"QuietAndFast", 0, -1, 11, true, QStringLiteral("svc-id-0"), 0, 10},
        {"IndexPastTheEnd", 99, 100, 0, false, QStringLiteral("eng-id-2"), 100, 0},
        {"IndexFarOutside", 2000000000, 100, 0, false, QStringLiteral("eng-id-2"), 100, 0},
        {"NegativeIndex", -7, 100, 0, true, QStringLiteral("svc-id-0"), 100, 0},
    };
    // Volume is clamped to 0..100, rate to -10..10 and the index to 0..4 for the five voices; e.g.
    // 99 and 2000000000 become 4, engine token 2, and -7 becomes 0, service token 0.
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(2, 3);
        EXPECT_EQ(Sapi().Speak(c.index, c.volume, c.rate, Unattributed(QStringLiteral("text"))),
                  QStringLiteral("text"));
        RecordingRuntime* used = c.onService ? service : engine;
        RecordingRuntime* other = c.onService ? engine : service;
        ASSERT_EQ(used->Taken.size(), 1u);
        EXPECT_TRUE(other->Taken.empty());
        EXPECT_EQ(used->Taken[0].Voice, c.voice);
        EXPECT_EQ(used->Taken[0].Volume, c.volumeTaken);
        EXPECT_EQ(used->Taken[0].Rate, c.rateTaken);
        // The getters take the raw index and clamp it the same way, so they read back the values
        // the clamped voice was given.
        EXPECT_EQ(SapiGetVolume(c.index), c.volumeTaken);
        EXPECT_EQ(SapiGetRate(c.index), c.rateTaken);
    }
}

TEST_F(SapiTest, SpeakTakesTheMarkupOutButReturnsItAsGiven) {
    Start(0, 1);
    // The tags are removed and "<unclosed" is dropped to the end, while the lone ">" stays; no
    // SVSFIsXML flag is sent.
    const QString text = QStringLiteral("say <b>this</b> > that <unclosed");
    EXPECT_EQ(Sapi().Speak(0, 100, 0, Unattributed(text)), text);
    ASSERT_EQ(engine->Taken.size(), 1u);
    EXPECT_EQ(engine->Taken[0].Text, QStringLiteral("say this > that "));
    EXPECT_EQ(engine->Taken[0].Flags, unsigned{SVSFlagsAsync});
}

TEST_F(SapiTest, SpeakFailureGivesTheCantSpeakLine) {
    struct Case {
        const char* name;
        int engineVoices;
        bool failSpeak;
        QString text;
    };
    const QString big(1 << 20, QLatin1Char('a'));
    const Case cases[] = {
        {"NoVoicesAtAll", kMissing, false, QStringLiteral("hello")},
        {"EngineRefuses", 1, true, QStringLiteral("hello")},
        {"EmptyTextRefused", 1, true, QString()},
        {"HugeTextRefused", 1, true, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the service missing, voice 0 is the engine's first voice, or there is none at all
        // in "NoVoicesAtAll".
        Start(kMissing, c.engineVoices);
        if (engine) engine->FailSpeak = c.failSpeak;
        EXPECT_EQ(Sapi().Speak(0, 100, 0, Unattributed(c.text)), MsgCantSpeak() + c.text);
        // Connect fails in every case: with no voices, and when the engine refuses the greeting as
        // it refuses any text.
        EXPECT_EQ(Sapi().Connect(0, 100, 0), MsgSapiUnavailable());
    }
}

TEST_F(SapiTest, EngineFailingMidwayOnlyFailsTheTextsItRefuses) {
    Start(0, 1);
    const QString big(1 << 20, QChar(0x3042));
    // An empty text and a text of 1 << 20 characters are both taken and returned as given.
    EXPECT_EQ(Sapi().Speak(0, 100, 0, Unattributed(QString())), QString());
    EXPECT_EQ(Sapi().Speak(0, 100, 0, Unattributed(big)), big);
    engine->FailSpeak = true;
    EXPECT_EQ(Sapi().Speak(0, 100, 0, Unattributed(QStringLiteral("b"))),
              MsgCantSpeak() + QStringLiteral("b"));
    engine->FailSpeak = false;
    EXPECT_EQ(Sapi().Speak(0, 100, 0, Unattributed(QStringLiteral("c"))), QStringLiteral("c"));
    // Three entries, not four: the refused "b" throws before RecordingRuntime records it. Taken[1]
    // keeps the huge text at its full length.
    ASSERT_EQ(engine->Taken.size(), 3u);
    EXPECT_EQ(engine->Taken[1].Text.size(), big.size());
}

TEST_F(SapiTest, ConnectFallsBackFromTheMarkupGreeting) {
    struct Case {
        const char* name;
        bool rejectMarkup;
        std::vector<unsigned> flags;
        QStringList texts;
    };
    // The markup greeting is tried first; a refused attempt throws before it is recorded, so
    // "MarkupRejected" shows only the plain fallback without SVSFIsXML.
    const Case cases[] = {
        {"MarkupTaken", false, {SVSFlagsAsync | SVSFIsXML}, {MsgConnectedSapi()}},
        {"MarkupRejected", true, {SVSFlagsAsync}, {MsgConnected()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(1, 0);
        service->RejectMarkup = c.rejectMarkup;
        // An empty return means the greeting was spoken, with the device's volume 70 and rate -2.
        EXPECT_EQ(Sapi().Connect(0, 70, -2), QString());
        std::vector<unsigned> flags;
        QStringList texts;
        for (const auto& taken : service->Taken) {
            flags.push_back(taken.Flags);
            texts << taken.Text;
            EXPECT_EQ(taken.Volume, 70);
            EXPECT_EQ(taken.Rate, -2);
        }
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(SapiTest, SkipPurgesOnlyTheObjectThatServesTheVoice) {
    struct Case {
        const char* name;
        int skipIndex;
        bool servicePurged;
    };
    const Case cases[] = {{"ServiceVoice", 1, true},
                          {"EngineVoice", 2, false},
                          {"ClampedPastTheEnd", 50, false},
                          {"ClampedBelowZero", -3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Voices 0 and 1 are the service's, 2 and 3 the engine's; the two texts below put one
        // entry in each queue.
        Start(2, 2);
        Sapi().Speak(0, 30, 4, Unattributed(QStringLiteral("service text")));
        Sapi().Speak(3, 60, -4, Unattributed(QStringLiteral("engine text")));
        // Skip clamps its index like Speak: 50 becomes 3, an engine voice, and -3 becomes 0, a
        // service voice. It then speaks "." with a purge, which leaves only that dot in the queue.
        Sapi().Skip(c.skipIndex);
        RecordingRuntime* purged = c.servicePurged ? service : engine;
        RecordingRuntime* kept = c.servicePurged ? engine : service;
        ASSERT_EQ(purged->Queue.size(), 1u);
        EXPECT_EQ(purged->Queue[0].Text, QStringLiteral("."));
        EXPECT_EQ(purged->Queue[0].Flags, unsigned{SVSFlagsAsync | SVSFPurgeBeforeSpeak});
        ASSERT_EQ(kept->Queue.size(), 1u);
        EXPECT_NE(kept->Queue[0].Text, QStringLiteral("."));
        // Voice, volume and rate stay as the last text left them.
        EXPECT_EQ(purged->Queue[0].Voice, purged->Taken[0].Voice);
        EXPECT_EQ(purged->Volume(), purged->Taken[0].Volume);
        EXPECT_EQ(purged->Rate(), purged->Taken[0].Rate);
    }
}

// The words the program puts into a line for a voice (a summary, "URL") are in that voice's
// language, whatever the desktop's; a speaker's voice of the pool, in its own.
TEST_F(SapiTest, EachVoiceIsToldItsOwnLanguage) {
    // Token 1 of each runtime is Japanese and token 0 English, whatever the locale below.
    languages = {QStringLiteral("en-us"), QStringLiteral("ja")};
    for (const char* locale : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        system->Locale = QString::fromUtf8(locale);
        Start(2, 2);
        // The service's voices come first: 0 English, 1 Japanese; then the engine's, 2 and 3.
        EXPECT_FALSE(Sapi().VoiceJapanese(0, QString()));
        EXPECT_TRUE(Sapi().VoiceJapanese(1, QString()));
        EXPECT_FALSE(Sapi().VoiceJapanese(2, QString()));
        EXPECT_TRUE(Sapi().VoiceJapanese(3, QString()));
        // A speaker's voice of the device's kind decides; a name of no such voice leaves it to
        // the device's own.
        EXPECT_TRUE(Sapi().VoiceJapanese(0, QStringLiteral("svc-name-1")));
        EXPECT_FALSE(Sapi().VoiceJapanese(1, QStringLiteral("svc-name-0")));
        EXPECT_TRUE(Sapi().VoiceJapanese(2, QStringLiteral("eng-desc-1")));
        EXPECT_FALSE(Sapi().VoiceJapanese(2, QStringLiteral("svc-name-1")));
        // Each locale needs a fresh SapiDone before Start; TearDown calls it again at the end.
        SapiDone();
    }
}

TEST_F(SapiTest, SkipAndLevelsWithNoVoicesDoNothing) {
    Start(kMissing, kMissing);
    Sapi().Skip(0);
    EXPECT_EQ(SapiGetVolume(0), 0);
    EXPECT_EQ(SapiGetRate(3), 0);
    QStringList list{QStringLiteral("old")};
    // Even when it throws, AudioOutputs has already replaced the list with the single "Default"
    // entry.
    EXPECT_THROW(Sapi().AudioOutputs(0, list), std::out_of_range);
    EXPECT_EQ(list, QStringList{QStringLiteral("Default")});
    EXPECT_THROW(Sapi().SetAudioOutput(0, 0), std::out_of_range);
}

TEST_F(SapiTest, SkipSwallowsAFailingObject) {
    Start(0, 1);
    engine->FailSpeak = true;
    // The purge's failing Speak is caught inside Skip.
    EXPECT_NO_THROW(Sapi().Skip(0));
}

TEST_F(SapiTest, SetAudioOutChoosesAnOutputOrRestoresTheStartOne) {
    struct Case {
        const char* name;
        int audioOut;
        QString expected;
    };
    // Starting from 0, an index inside 0..count-1 picks that output; -1, 2 or anything beyond
    // restores the start output, whose id is empty.
    const Case cases[] = {{"First", 0, QStringLiteral("eng-sink-0")},
                          {"Second", 1, QStringLiteral("eng-sink-1")},
                          {"MinusOne", -1, QString()},
                          {"EqualToCount", 2, QString()},
                          {"FarOutside", 1000000, QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(1, 1);
        // Moving away first makes a restore of the start output visible in the check.
        Sapi().SetAudioOutput(1, 1);  // away from the start output first
        Sapi().SetAudioOutput(1, c.audioOut);
        EXPECT_EQ(engine->AudioOutput().Id, c.expected);
        EXPECT_EQ(service->AudioOutput().Id, QString());  // the other object is untouched
    }
}

TEST_F(SapiTest, AudioOutListStartsWithDefault) {
    // Voice 2 is engine token 1, since the service has one voice and the engine two.
    Start(1, 2);
    QStringList list{QStringLiteral("stale")};
    Sapi().AudioOutputs(2, list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("Default"), QStringLiteral("eng speakers"),
                                 QStringLiteral("eng headphones")}));
    // Listing makes that voice current on its object.
    EXPECT_EQ(engine->Voice().Id, QStringLiteral("eng-id-1"));

    Sapi().SetAudioOutput(1, 0);
    ASSERT_EQ(engine->AudioOutput().Id, QStringLiteral("eng-sink-0"));
    engine->FailOutputs = true;
    Sapi().AudioOutputs(1, list);
    // When outputs cannot be listed, the list holds only "Default".
    EXPECT_EQ(list, QStringList{QStringLiteral("Default")});
    // With no outputs to choose from, the start output is the one left.
    Sapi().SetAudioOutput(1, 1);
    // With no outputs listed, index 1 matches none, so the start output is restored.
    EXPECT_EQ(engine->AudioOutput().Id, QString());

    // Index 3 is past the three voices and throws, yet the list is still reset to "Default".
    EXPECT_THROW(Sapi().AudioOutputs(3, list), std::out_of_range);
    EXPECT_EQ(list, QStringList{QStringLiteral("Default")});
}

}  // namespace
}  // namespace speech::sapi
