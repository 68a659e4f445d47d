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

QStringList Voices(int n) {
    QStringList voices;
    for (int i = 0; i < n; ++i) voices << QStringLiteral("Voice %1").arg(i);
    return voices;
}

QString Speaker(int i) {
    return QStringLiteral("resident%1.example").arg(i);
}

// A speaker's voice depends on nothing but the speaker and the pool, so it is the same in every
// run: these were taken once, and a change of the rule would give every listener's chat new
// voices.
TEST(SpeakerVoicesTest, ASpeakerKeepsTheirVoiceFromRunToRun) {
    const QStringList pool = Voices(4);
    struct Case {
        const char* speaker;
        const char* voice;
    };
    const Case cases[] = {
        {"anna.example", "Voice 2"}, {"bob.smith", "Voice 3"}, {"carol", "Voice 2"},
        {"live:dave_1", "Voice 1"},  {"東京太郎", "Voice 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speaker);
        const QString speaker = QString::fromUtf8(c.speaker);
        EXPECT_EQ(SpeakerVoiceOf(speaker, pool, {}, pool), QString::fromUtf8(c.voice));
        // The pool's order and ASCII case of the name change nothing.
        QStringList reversed = pool;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(SpeakerVoiceOf(speaker.toUpper(), reversed, {}, pool),
                  QString::fromUtf8(c.voice));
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
            const QString was = SpeakerVoiceOf(Speaker(i), before, {}, all);
            const QString now = SpeakerVoiceOf(Speaker(i), after, {}, all);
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
        const QString voice = SpeakerVoiceOf(QString::fromUtf8(c.speaker), c.pool, pins, voices);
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
    // names are not part of them.
    QFile file(settings::SpeakerPinsFileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# KOEMORI Speaker Voices V 1.0\r\nbob\r\n\tVoice 1\r\n carol \t Voice 2 \r\n");
    file.close();
    const SpeakerPins handWritten = {{QStringLiteral("carol"), QStringLiteral("Voice 2")}};
    EXPECT_EQ(settings::SpeakerPinsLoad(), handWritten);

    // Some other file under the name holds no pins.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("anna\tVoice 1\r\n");
    file.close();
    EXPECT_TRUE(settings::SpeakerPinsLoad().empty());
}

}  // namespace
