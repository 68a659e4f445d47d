#include "settings/SpeakerVoices.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "platform/Environment.h"

namespace {

using settings::SpeakerPin;
using settings::SpeakerPins;
using settings::SpeakerVoiceOf;
using sources::SourceKind;

constexpr SourceKind kLog = SourceKind::ChatLog;
constexpr SourceKind kSkype = SourceKind::Skype;

QStringList Voices(int n) {
    QStringList voices;
    for (int i = 0; i < n; ++i) voices << QStringLiteral("Voice %1").arg(i);
    return voices;
}

QString Speaker(int i) {
    return QStringLiteral("resident%1.example").arg(i);
}

// A speaker's voice depends on nothing but the source, the speaker and the pool, so it is the
// same in every run: these were taken once, and a change of the rule would give every
// listener's chat new voices. A chat log's speakers have the voices they had before speakers
// were known by their source too.
TEST(SpeakerVoicesTest, ASpeakerKeepsTheirVoiceFromRunToRun) {
    const QStringList pool = Voices(4);
    struct Case {
        SourceKind source;
        const char* speaker;
        const char* voice;
    };
    const Case cases[] = {
        {kLog, "anna.example", "Voice 2"}, {kLog, "bob.smith", "Voice 3"},
        {kLog, "carol", "Voice 2"},        {kLog, "live:dave_1", "Voice 1"},
        {kLog, "東京太郎", "Voice 1"},     {kSkype, "anna.example", "Voice 0"},
        {kSkype, "bob.smith", "Voice 3"},  {kSkype, "live:dave_1", "Voice 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speaker);
        const QString speaker = QString::fromUtf8(c.speaker);
        EXPECT_EQ(SpeakerVoiceOf(c.source, speaker, pool, {}, pool), QString::fromUtf8(c.voice));
        // The pool's order and ASCII case of the name change nothing.
        QStringList reversed = pool;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(SpeakerVoiceOf(c.source, speaker.toUpper(), reversed, {}, pool),
                  QString::fromUtf8(c.voice));
    }
}

// A Skype "bob" and a chat log's "bob" are two people: each draws a voice of the pool of their
// own, so that most names in both sources are heard in two voices, and a pin may name one
// source.
TEST(SpeakerVoicesTest, ANameInTwoSourcesIsTwoPeople) {
    constexpr int kSpeakers = 2000;
    const QStringList pool = Voices(4);
    int apart = 0;
    for (int i = 0; i < kSpeakers; ++i) {
        apart += SpeakerVoiceOf(kLog, Speaker(i), pool, {}, pool) !=
                 SpeakerVoiceOf(kSkype, Speaker(i), pool, {}, pool);
    }
    EXPECT_NEAR(double(apart) / kSpeakers, 0.75, 0.04) << "two independent draws of four";

    const QStringList voices = Voices(5);
    const SpeakerPins pins = {
        {QStringLiteral("bob"), QStringLiteral("Voice 4"), kSkype},
        {QStringLiteral("bob"), QStringLiteral("Voice 3")},  // every source, after: Skype's holds
        {QStringLiteral("carol"), QStringLiteral("Voice 1"), kLog},
        {QStringLiteral("dave"), QStringLiteral("Voice 2")},
        {QStringLiteral("dave"), QStringLiteral("Gone"), kSkype},  // not installed now
    };
    struct Case {
        SourceKind source;
        const char* speaker;
        const char* voice;  // nullptr: one of the pool
    };
    const Case cases[] = {
        {kSkype, "Bob", "Voice 4"}, {kLog, "bob", "Voice 3"},    {kLog, "carol", "Voice 1"},
        {kSkype, "carol", nullptr}, {kSkype, "dave", "Voice 2"}, {kLog, "dave", "Voice 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speaker);
        const QString voice =
            SpeakerVoiceOf(c.source, QString::fromUtf8(c.speaker), Voices(1), pins, voices);
        EXPECT_EQ(voice, c.voice ? QString::fromUtf8(c.voice) : QStringLiteral("Voice 0"));
    }
}

// A voice added to the pool takes about its share of the speakers, and only from the others;
// a voice taken out moves only its own speakers. Every voice gets a fair share.
TEST(SpeakerVoicesTest, AGrowingPoolMovesOnlyWhatItMust) {
    constexpr int kSpeakers = 2000;
    const QStringList all = Voices(6);
    for (int size = 1; size < 6; ++size) {
        SCOPED_TRACE(size);
        const QStringList before = all.mid(0, size);
        const QStringList after = all.mid(0, size + 1);
        std::map<QString, int> share;
        int moved = 0;
        for (int i = 0; i < kSpeakers; ++i) {
            const SourceKind source = i % 2 ? kSkype : kLog;
            const QString was = SpeakerVoiceOf(source, Speaker(i), before, {}, all);
            const QString now = SpeakerVoiceOf(source, Speaker(i), after, {}, all);
            ++share[now];
            if (now != was) {
                ++moved;
                EXPECT_EQ(now, all[size]) << "a speaker moved to an old voice";
            }
        }
        const double expected = 1.0 / (size + 1);
        EXPECT_NEAR(double(moved) / kSpeakers, expected, 0.04);
        for (const QString& voice : after) {
            EXPECT_NEAR(double(share[voice]) / kSpeakers, expected, 0.04) << voice.toStdString();
        }
    }
}

TEST(SpeakerVoicesTest, PinsAndWhatTheDeviceCanSpeak) {
    const QStringList voices = Voices(5);
    const QStringList pool = {QStringLiteral("Voice 0"), QStringLiteral("Voice 1")};
    const SpeakerPins pins = {
        {QStringLiteral("Anna.Example"), QStringLiteral("Voice 4")},
        {QStringLiteral("bob"), QStringLiteral("Voice 3")},
        {QStringLiteral("bob"), QStringLiteral("Voice 2")},              // the later pin wins
        {QStringLiteral("carol"), QStringLiteral("Voice of the past")},  // not installed now
    };
    struct Case {
        const char* speaker;
        QStringList pool;
        const char* voice;  // nullptr: one of the pool
    };
    const Case cases[] = {
        {"anna.example", pool, "Voice 4"},  // pinned outside the pool, ASCII case aside
        {"bob", pool, "Voice 2"},
        {"carol", pool, nullptr},
        {"", pool, ""},                          // nobody named: the device's own voice
        {"dave", {}, ""},                        // no pool
        {"dave", {QStringLiteral("Gone")}, ""},  // nothing of the pool can be spoken
        {"anna.example", {}, "Voice 4"},         // a pin holds without a pool
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speaker);
        const QString voice =
            SpeakerVoiceOf(kLog, QString::fromUtf8(c.speaker), c.pool, pins, voices);
        if (c.voice) {
            EXPECT_EQ(voice, QString::fromUtf8(c.voice));
        } else {
            EXPECT_TRUE(c.pool.contains(voice)) << voice.toStdString();
        }
    }
}

TEST(SpeakerVoicesTest, PinFile) {
    QTemporaryDir dir;
    platform::EnvironmentGuard system;
    system->ProgramFolder = dir.path();
    EXPECT_TRUE(settings::SpeakerPinsLoad().empty()) << "no file, no pins";

    const SpeakerPins pins = {
        {QStringLiteral("anna.example"), QStringLiteral("VOICEVOX 四国めたん (ノーマル)")},
        {QStringLiteral("a\tb"), QStringLiteral("Voice\r\n1")},
    };
    settings::SpeakerPinsSave(pins);
    const SpeakerPins expected = {pins[0], {QStringLiteral("a b"), QStringLiteral("Voice  1")}};
    EXPECT_EQ(settings::SpeakerPinsLoad(), expected);

    // Written by hand: lines without a voice or a speaker are passed over; blanks around the
    // names are not part of them, nor are TABs that line the voices up.
    QFile file(settings::SpeakerPinsFileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "# KOEMORI Speaker Voices V 1.0\r\nbob\r\n\tVoice 1\r\n carol \t Voice 2 \r\n"
        "dave\t\tVoice 3\t\r\n");
    file.close();
    const SpeakerPins handWritten = {{QStringLiteral("carol"), QStringLiteral("Voice 2")},
                                     {QStringLiteral("dave"), QStringLiteral("Voice 3")}};
    EXPECT_EQ(settings::SpeakerPinsLoad(), handWritten);

    // A pin for one source names it in a field of its own; lines for every source, written
    // before pins named sources, read as they always did. A source there is none of is no pin.
    const SpeakerPins both = {
        {QStringLiteral("bob"), QStringLiteral("Voice 1"), kSkype},
        {QStringLiteral("Skype"), QStringLiteral("Voice 2")},  // a speaker named "Skype"
        {QStringLiteral("bob"), QStringLiteral("Voice 3"), kLog},
    };
    settings::SpeakerPinsSave(both);
    EXPECT_EQ(settings::SpeakerPinsLoad(), both);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "# KOEMORI Speaker Voices V 1.0\r\nbob\tVoice 1\r\n skype \tbob\tVoice 2\r\n"
        "CHATLOG\tanna\tVoice 3\r\nIRC\tbob\tVoice 4\r\na\tb\tc\td\r\n");
    file.close();
    const SpeakerPins mixed = {
        {QStringLiteral("bob"), QStringLiteral("Voice 1")},
        {QStringLiteral("bob"), QStringLiteral("Voice 2"), kSkype},
        {QStringLiteral("anna"), QStringLiteral("Voice 3"), kLog},
    };
    EXPECT_EQ(settings::SpeakerPinsLoad(), mixed);

    // Some other file under the name holds no pins.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("anna\tVoice 1\r\n");
    file.close();
    EXPECT_TRUE(settings::SpeakerPinsLoad().empty());
}

}  // namespace
