// Japanese readings with the real MeCab and its IPA dictionary: what a kana-only voice is given
// for chat text, markup, huge and hostile input, several threads, a missing dictionary; and
// what the real espeak-ng Japanese voice makes of the result.
#include <gtest/gtest.h>

#include <espeak-ng/speak_lib.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "EngineSupport.h"
#include "platform/Environment.h"
#include "speech/sapi/JapaneseReading.h"

namespace speech::sapi {
namespace {

using Clock = std::chrono::steady_clock;

class JapaneseReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JapaneseReading::Available()) {
            GTEST_SKIP() << "MeCab's IPA dictionary is not installed (scripts/deps.sh)";
        }
    }

    platform::EnvironmentGuard system;
};

struct Case {
    const char* name;
    QString text;
    QString reading;
};

TEST_F(JapaneseReadingTest, SentencesBecomeTheirPronunciation) {
    const Case cases[] = {
        // The pronunciation, not the spelling: は and へ as particles, long vowels as ー.
        {"Particles", QStringLiteral("今日は良い天気ですね"),
         QStringLiteral("キョーワヨイテンキデスネ")},
        {"ParticleHe", QStringLiteral("学校へ行く"), QStringLiteral("ガッコーエイク")},
        {"ParticleWo", QStringLiteral("本を読む"), QStringLiteral("ホンヲヨム")},
        // Digits stay digits, which the voice reads as numbers; counters get their reading.
        {"HourCounter", QStringLiteral("3時に起きた"), QStringLiteral("3ジニオキタ")},
        {"YearCounter", QStringLiteral("2026年です"), QStringLiteral("2026ネンデス")},
        {"FullWidthDigits", QStringLiteral("２０２６年"), QStringLiteral("2026ネン")},
        {"KanjiNumber", QStringLiteral("二千二十六年"), QStringLiteral("ニセンニジューロクネン")},
        // Latin words, spacing, line ends and punctuation stay where the writer put them.
        {"MixedLatin", QStringLiteral("KOEMORIでテストする！"),
         QStringLiteral("KOEMORIデテストスル！")},
        {"SpacesAndLines", QStringLiteral("東京 と　大阪\r\n京都\tです。"),
         QStringLiteral("トーキョー ト　オーサカ\r\nキョート\tデス。")},
        {"Punctuation", QStringLiteral("はい、そうです。……本当？"),
         QStringLiteral("ハイ、ソーデス。……ホントー？")},
        // A name the dictionary does not know is left as written.
        {"UnknownName", QStringLiteral("髙橋さん"), QStringLiteral("髙橋サン")},
        {"Emoji", QStringLiteral("楽しい😀👍🏽"),
         QStringLiteral("タノシイ😀👍🏽")},
        {"KanaAlready", QStringLiteral("キョーワ"), QStringLiteral("キョーワ")},
        {"NoJapanese", QStringLiteral("hello, world 42"), QStringLiteral("hello, world 42")},
        {"Empty", QString(), QString()},
        {"LoneSurrogate", QStringLiteral("雨") + QChar(0xD800), QStringLiteral("アメ?")},
        {"Nul", QStringLiteral("雨") + QChar(0) + QStringLiteral("雪"),
         QStringLiteral("アメ") + QChar(0) + QStringLiteral("ユキ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JapaneseReading::Convert(c.text).toStdString(), c.reading.toStdString());
    }
}

TEST_F(JapaneseReadingTest, MarkupKeepsItsTagsAndReferences) {
    const Case cases[] = {
        {"TextBetweenTags", QStringLiteral("<speak>今日は<break time=\"1s\"/>雨</speak>"),
         QStringLiteral("<speak>キョーワ<break time=\"1s\"/>アメ</speak>")},
        {"AttributeWithKanji", QStringLiteral("<voice name=\"天気\">天気</voice>"),
         QStringLiteral("<voice name=\"天気\">テンキ</voice>")},
        {"References", QStringLiteral("雨&amp;雪&#x3042;&#12354;&lt;"),
         QStringLiteral("アメ&amp;ユキ&#x3042;&#12354;&lt;")},
        {"LoneAmpersand", QStringLiteral("雨 & 雪"), QStringLiteral("アメ & ユキ")},
        {"UnclosedTag", QStringLiteral("雨<b 天気"), QStringLiteral("アメ<b 天気")},
        {"Greeting", QStringLiteral("コエモリ に接続しました。"),
         QStringLiteral("コエモリ ニセツゾクシマシタ。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JapaneseReading::Convert(c.text, true).toStdString(), c.reading.toStdString());
    }
}

TEST_F(JapaneseReadingTest, HugeTextsAreConvertedWholeAndInTime) {
    struct Huge {
        const char* name;
        QString unit;
        QString reading;
    };
    const Huge cases[] = {
        // 100 KB of chat: sentences, each converted as it would be alone.
        {"Sentences", QStringLiteral("今日は良い天気ですね。"),
         QStringLiteral("キョーワヨイテンキデスネ。")},
        // No sentence end nor blank anywhere: the pieces are cut between characters.
        {"OneRun", QStringLiteral("天気"), QStringLiteral("テンキ")},
        {"Latin", QStringLiteral("a"), QStringLiteral("a")},
    };
    for (const Huge& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype copies = 100 * 1024 / c.unit.toUtf8().size() + 1;
        const QString text = c.unit.repeated(copies);
        const QString reading = c.reading.repeated(copies);
        const auto start = Clock::now();
        const QString converted = JapaneseReading::Convert(text);
        // Only a hang would take this long (it takes well under a second).
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        if (c.unit == QStringLiteral("天気")) {
            // A cut may fall inside the word; the characters are then read one by one.
            EXPECT_FALSE(converted.contains(QStringLiteral("天")));
            EXPECT_FALSE(converted.contains(QStringLiteral("気")));
            EXPECT_NEAR(double(converted.size()), double(reading.size()), reading.size() * 0.01);
        } else {
            EXPECT_TRUE(converted == reading);
        }
    }
    // A stop ends the work between pieces: the rest is left as it was.
    QString text;
    while (text.size() < 100000) text += QStringLiteral("今日は良い天気ですね。");
    int asked = 0;
    const QString stopped = JapaneseReading::Convert(text, false, [&] { return ++asked > 1; });
    EXPECT_TRUE(stopped.startsWith(QStringLiteral("キョーワヨイテンキデスネ。")));
    EXPECT_TRUE(stopped.endsWith(QStringLiteral("今日は良い天気ですね。")));
}

TEST_F(JapaneseReadingTest, ThreadsConvertSideBySideFromTheFirstUse) {
    // Every thread's first text opens the dictionary at the same moment: the one opened
    // before is replaced by another, and that one by the normal one again at the first text.
    system->MecabDictionaryFolder = QStringLiteral("/nonexistent/koemori/ipadic");
    ASSERT_FALSE(JapaneseReading::Available());
    system->MecabDictionaryFolder.reset();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (JapaneseReading::Convert(QStringLiteral("今日は良い天気ですね")) !=
                    QStringLiteral("キョーワヨイテンキデスネ")) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(JapaneseReadingTest, WithoutAWorkingDictionaryTextsStayAsTheyAre) {
    QTemporaryDir empty;
    QTemporaryDir broken;
    for (const char* name : {"dicrc", "sys.dic", "unk.dic", "matrix.bin", "char.bin"}) {
        QFile file(broken.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a dictionary");
    }
    struct Folder {
        const char* name;
        QString path;
    };
    const Folder folders[] = {
        {"Missing", QStringLiteral("/nonexistent/koemori/ipadic")},
        {"Empty", empty.path()},
        {"Broken", broken.path()},
        // The same dictionary in EUC-JP opens but cannot read UTF-8 text.
        {"OtherEncoding", QStringLiteral("/var/lib/mecab/dic/ipadic")},
    };
    const QString text = QStringLiteral("<speak>今日は良い天気ですね</speak>");
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.name);
        if (!QDir(f.path).exists() && f.path.startsWith(QStringLiteral("/var/"))) continue;
        system->MecabDictionaryFolder = f.path;
        EXPECT_FALSE(JapaneseReading::Available());
        EXPECT_EQ(JapaneseReading::Convert(text), text);
        EXPECT_EQ(JapaneseReading::Convert(text, true), text);
    }
    system->MecabDictionaryFolder.reset();
    EXPECT_TRUE(JapaneseReading::Available());
}

TEST(JapaneseReading, LanguagesThatAreJapanese) {
    const struct {
        const char* language;
        bool japanese;
    } cases[] = {{"ja", true},   {"JA", true},     {"ja-JP", true}, {"ja_JP", true},
                 {"jbo", false}, {"en-us", false}, {"", false},     {"jav", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(JapaneseReading::IsJapanese(QString::fromLatin1(c.language)), c.japanese);
    }
}

// The phonemes the engine's Japanese voice chooses for a text, without making a sound.
// Only while no runtime exists: the engine must not be called from two threads.
QString JapanesePhonemes(const QString& text) {
    { EspeakRuntime start; }  // the engine is started once per process and stays
    EXPECT_EQ(espeak_SetVoiceByName("Japanese"), EE_OK);
    const QByteArray utf8 = text.toUtf8();
    const void* rest = utf8.constData();
    QString phonemes;
    while (rest) {
        const char* clause = espeak_TextToPhonemes(&rest, espeakCHARS_UTF8, 0);
        if (clause) phonemes += QString::fromUtf8(clause) + QLatin1Char(' ');
    }
    return phonemes;
}

TEST_F(JapaneseReadingTest, EngineReadsTheConvertedTextWithoutFallingBackToLetterNames) {
    // What the voice does with a character it cannot read: it switches to English and says
    // the kind of letter ("Chinese letter").
    const QString fallback = JapanesePhonemes(QStringLiteral("漢")).trimmed();
    ASSERT_TRUE(fallback.contains(QStringLiteral("(en)"))) << fallback.toStdString();
    ASSERT_TRUE(JapanesePhonemes(QStringLiteral("今日は良い天気ですね")).contains(fallback));

    const QString sentences[] = {
        QStringLiteral("今日は良い天気ですね"),
        QStringLiteral("3時に学校へ行きます。"),
        QStringLiteral("東京タワーは2026年に完成しました！"),
        QStringLiteral("昨日、友達と映画を見に行きました。"),
        QStringLiteral("コエモリ に接続しました。"),
    };
    for (const QString& sentence : sentences) {
        SCOPED_TRACE(sentence.toStdString());
        const QString phonemes = JapanesePhonemes(JapaneseReading::Convert(sentence));
        EXPECT_FALSE(phonemes.contains(fallback)) << phonemes.toStdString();
        EXPECT_FALSE(phonemes.contains(QStringLiteral("(en)"))) << phonemes.toStdString();
        EXPECT_FALSE(phonemes.trimmed().isEmpty());
    }
}

}  // namespace
}  // namespace speech::sapi
