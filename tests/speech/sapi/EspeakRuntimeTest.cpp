// The embedded espeak-ng engine itself, with its audio captured in memory: voices, levels,
// the asynchronous queue and its purge, and bad input.
#include <gtest/gtest.h>

#include <set>

#include "EngineSupport.h"
#include "platform/Environment.h"
#include "platform/Locale.h"
#include "speech/SpBase.h"
#include "speech/sapi/JapaneseReading.h"

namespace speech::sapi {
namespace {

using test::FindVoice;
using test::Rms;
using test::SampleStore;
using test::WaitIdle;

constexpr int kIdleTimeoutMs = 15000;

QString English() {
    return QStringLiteral("English (America)");
}

// A paragraph long enough that the engine is still busy with it well after Speak returns.
QString LongText() {
    QString text;
    for (int i = 0; i < 60; ++i) {
        text += QStringLiteral("The quick brown fox jumps over the lazy dog number %1. ").arg(i);
    }
    return text;
}

class EspeakRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        EspeakOptions options;
        options.Capture = [this](const short* samples, int count) { store.Add(samples, count); };
        runtime = std::make_unique<EspeakRuntime>(options);
        voices = runtime->GetVoices();
    }

    // Speaks one text to the end and returns its audio.
    std::vector<short> Say(const QString& voice, const QString& text, int volume = 100,
                           int rate = 0, unsigned flags = SVSFlagsAsync) {
        const VoiceToken* token = FindVoice(voices, voice);
        EXPECT_NE(token, nullptr) << voice.toStdString();
        if (!token) return {};
        runtime->SetVoice(*token);
        runtime->SetVolume(volume);
        runtime->SetRate(rate);
        runtime->Speak(text, flags);
        EXPECT_TRUE(WaitIdle(*runtime, kIdleTimeoutMs));
        return store.Take();
    }

    platform::EnvironmentGuard system;
    SampleStore store;
    std::unique_ptr<EspeakRuntime> runtime;
    std::vector<VoiceToken> voices;
};

TEST_F(EspeakRuntimeTest, TextsBecomeAudibleSpeech) {
    struct Case {
        const char* name;
        QString voice;
        QString text;
        unsigned flags;
    };
    const Case cases[] = {
        {"English", English(), QStringLiteral("hello world"), SVSFlagsAsync},
        {"JapaneseKana", QStringLiteral("Japanese"), QStringLiteral("こんにちは、かなです"),
         SVSFlagsAsync},
        // The engine drops the element it does not know and speaks its content.
        {"MarkupGreeting", English(), MsgConnectedSapi(), SVSFlagsAsync | SVSFIsXML},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<short> audio = Say(c.voice, c.text, 100, 0, c.flags);
        EXPECT_GT(audio.size(), 22050u / 4) << "a quarter second at least";
        EXPECT_GT(Rms(audio), 500.0);
    }
}

TEST_F(EspeakRuntimeTest, VoiceListHasEveryLanguageOnceAndTheUserLanguageFirst) {
    std::set<QString> ids;
    for (const VoiceToken& voice : voices) {
        EXPECT_TRUE(ids.insert(voice.Id).second) << voice.Id.toStdString();
        EXPECT_EQ(voice.Description, QStringLiteral("eSpeak NG - ") + voice.Id);
    }
    EXPECT_GT(voices.size(), 50u);
    EXPECT_NE(FindVoice(voices, QStringLiteral("Japanese")), nullptr);
    // An English voice's name marks it as English, so the status texts follow it.
    EXPECT_TRUE(FindVoice(voices, English())->Name.contains(QStringLiteral(" - English")));

    const struct {
        const char* locale;
        QString first;
    } cases[] = {
        {"ja_JP.UTF-8", QStringLiteral("Japanese")}, {"en_US.UTF-8", English()}, {"C", English()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        system->Locale = QString::fromLatin1(c.locale);
        EXPECT_EQ(runtime->GetVoices().front().Id, c.first);
    }
}

TEST_F(EspeakRuntimeTest, JapaneseVoiceReadsKanjiAsTheSameWordsInKana) {
    if (!JapaneseReading::Available()) GTEST_SKIP() << "MeCab's IPA dictionary is not installed";
    struct Case {
        const char* name;
        QString kanji;
        QString kana;  // as a person would write it without kanji
        unsigned flags;
    };
    const Case cases[] = {
        {"Sentence", QStringLiteral("今日は東京で会議があります。"),
         QStringLiteral("きょうはとうきょうでかいぎがあります。"), SVSFlagsAsync},
        {"Markup", QStringLiteral("<speak>明日は<break time=\"500ms\"/>雨が降るでしょう。</speak>"),
         QStringLiteral("<speak>あしたは<break time=\"500ms\"/>あめがふるでしょう。</speak>"),
         SVSFlagsAsync | SVSFIsXML},
    };
    const QString japanese = QStringLiteral("Japanese");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double kana = double(Say(japanese, c.kana, 100, 0, c.flags).size());
        const double kanji = double(Say(japanese, c.kanji, 100, 0, c.flags).size());
        RecordProperty(std::string(c.name) + "_kanji_over_kana", std::to_string(kanji / kana));
        EXPECT_NEAR(kanji / kana, 1.0, 0.3);
        // Without the readings every kanji is spelled out as "Chinese letter".
        system->MecabDictionaryFolder = QStringLiteral("/nonexistent/ipadic");
        const double spelled = double(Say(japanese, c.kanji, 100, 0, c.flags).size());
        system->MecabDictionaryFolder.reset();
        EXPECT_GT(spelled / kana, 1.5);
    }
    // A voice of another language gets the text as it was written: the English voice sounds
    // the same with the readings at hand as without them.
    const double english = double(Say(English(), cases[0].kanji).size());
    system->MecabDictionaryFolder = QStringLiteral("/nonexistent/ipadic");
    const double unconverted = double(Say(English(), cases[0].kanji).size());
    system->MecabDictionaryFolder.reset();
    EXPECT_NEAR(english / unconverted, 1.0, 0.05);  // given katakana it would be 0.7
}

TEST_F(EspeakRuntimeTest, VolumeRunsFromSilentToNormal) {
    const QString text = QStringLiteral("volume check");
    const double normal = Rms(Say(English(), text, 100));
    const double half = Rms(Say(English(), text, 50));
    const double silent = Rms(Say(English(), text, 0));
    EXPECT_GT(normal, 1000.0);
    EXPECT_NEAR(half / normal, 0.5, 0.1);
    EXPECT_LT(silent, 1.0);
}

TEST_F(EspeakRuntimeTest, RateTenStepsIsAboutAFactorOfThree) {
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog.");
    const double slow = double(Say(English(), text, 100, -10).size());
    const double normal = double(Say(English(), text, 100, 0).size());
    const double fast = double(Say(English(), text, 100, 10).size());
    RecordProperty("slow_over_normal", std::to_string(slow / normal));
    RecordProperty("normal_over_fast", std::to_string(normal / fast));
    EXPECT_NEAR(slow / normal, 3.0, 0.7);
    EXPECT_NEAR(normal / fast, 3.0, 0.7);
}

TEST_F(EspeakRuntimeTest, SpeakReturnsWhileTheQueuePlaysAndSkipPurgesIt) {
    const QString text = LongText();
    const size_t whole = Say(English(), text).size();

    runtime->Speak(text, SVSFlagsAsync);
    // Speak has returned; the engine is still working through the text.
    EXPECT_TRUE(runtime->IsSpeaking());
    EXPECT_LT(store.Size(), whole);
    runtime->Speak(text, SVSFlagsAsync);  // a second text queues behind the first

    runtime->Speak(QStringLiteral("."), SVSFlagsAsync | SVSFPurgeBeforeSpeak);
    ASSERT_TRUE(WaitIdle(*runtime, kIdleTimeoutMs));
    EXPECT_LT(store.Take().size(), whole / 2) << "the queued texts were dropped";

    // The purge dropped the queued settings too; the next text still gets them.
    const std::vector<short> after = Say(English(), QStringLiteral("still here"), 0);
    EXPECT_LT(Rms(after), 1.0);
}

TEST_F(EspeakRuntimeTest, BadInputGivesAClearResult) {
    const VoiceToken* voice = FindVoice(voices, English());
    ASSERT_NE(voice, nullptr);
    runtime->SetVoice(*voice);

    EXPECT_NO_THROW(runtime->Speak(QString(), SVSFlagsAsync));
    // Markup that is not well formed, spoken as markup: no crash, no hang.
    EXPECT_NO_THROW(runtime->Speak(QStringLiteral("<speak><b>open &amp; <unclosed"),
                                   SVSFlagsAsync | SVSFIsXML));
    EXPECT_TRUE(WaitIdle(*runtime, kIdleTimeoutMs));
    store.Take();

    // A megabyte is queued at once and can be skipped.
    const QString huge(1 << 20, QLatin1Char('a'));
    runtime->Speak(huge, SVSFlagsAsync);
    runtime->Speak(QStringLiteral("."), SVSFlagsAsync | SVSFPurgeBeforeSpeak);
    EXPECT_TRUE(WaitIdle(*runtime, kIdleTimeoutMs));

    // An unknown voice is refused when it is chosen.
    runtime->SetVoice({QStringLiteral("no such voice"), {}, {}, {}});
    EXPECT_THROW(runtime->Speak(QStringLiteral("x"), SVSFlagsAsync), VoiceError);
}

TEST_F(EspeakRuntimeTest, OnlyOneEngineAtATime) {
    EXPECT_THROW(EspeakRuntime second, VoiceError);
    runtime.reset();
    EXPECT_NO_THROW(EspeakRuntime again);
}

}  // namespace
}  // namespace speech::sapi
