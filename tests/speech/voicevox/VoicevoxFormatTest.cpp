// What KOEMORI reads from and writes to the engines, checked without an engine: the engine
// setting, the sentence cuts, the WAV check, the speaker list and the query it sends back.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>

#include "StandInEngine.h"
#include "speech/voicevox/EngineAddress.h"
#include "speech/voicevox/EngineApi.h"
#include "speech/voicevox/Sentences.h"
#include "speech/voicevox/WavAudio.h"

namespace speech::voicevox {
namespace {

// One case of the engine setting: the label shown by SCOPED_TRACE, the raw setting text, and the
// engines it must yield in order, each as the expected name and the base URL as QUrl::toString
// prints it.
struct EngineRow {
    const char* name;
    QString setting;
    std::vector<std::pair<QString, QString>> engines;  // name, base URL
};

// Each row feeds one setting string to ParseEngineSetting and compares the result by position, so
// the rows also pin down order: engines come out in the order their entries appear, after skipped
// and merged entries drop out.
TEST(EngineSetting, EntriesGiveNamedUniqueEngines) {
    const EngineRow rows[] = {
        {"defaults",
         DefaultEngineSetting(),
         {{QStringLiteral("VOICEVOX"), QStringLiteral("http://127.0.0.1:50021")},
          {QStringLiteral("SHAREVOX"), QStringLiteral("http://127.0.0.1:50025")},
          {QStringLiteral("AivisSpeech"), QStringLiteral("http://127.0.0.1:10101")},
          {QStringLiteral("VOICEVOX Nemo"), QStringLiteral("http://127.0.0.1:50121")}}},
        {"empty value: no engines", QString(), {}},
        {"known port names the engine, a bare host:port is http",
         QStringLiteral("127.0.0.1:50025"),
         {{QStringLiteral("SHAREVOX"), QStringLiteral("http://127.0.0.1:50025")}}},
        {"unknown port is named by its address; a trailing slash goes",
         QStringLiteral(" http://192.168.1.20:50031/ "),
         {{QStringLiteral("192.168.1.20:50031"), QStringLiteral("http://192.168.1.20:50031")}}},
        {"https without a port names its default port",
         QStringLiteral("https://engine.example"),
         {{QStringLiteral("engine.example:443"), QStringLiteral("https://engine.example")}}},
        {"own name and a path prefix",
         QStringLiteral("COEIROINK = http://localhost:50031/tts"),
         {{QStringLiteral("COEIROINK"), QStringLiteral("http://localhost:50031/tts")}}},
        {"same name twice gets the address added",
         QStringLiteral("A=127.0.0.1:1, a=127.0.0.1:2"),
         {{QStringLiteral("A"), QStringLiteral("http://127.0.0.1:1")},
          {QStringLiteral("a 127.0.0.1:2"), QStringLiteral("http://127.0.0.1:2")}}},
        {"same address twice is one engine",
         QStringLiteral("127.0.0.1:50021,http://127.0.0.1:50021"),
         {{QStringLiteral("VOICEVOX"), QStringLiteral("http://127.0.0.1:50021")}}},
        {"unusable entries are skipped",
         QStringLiteral("ftp://127.0.0.1:21, file:///tmp/x, http://, http://u:p@127.0.0.1:5, "
                        "http://127.0.0.1:5/?a=b, ,VOICEVOX=127.0.0.1:50021"),
         {{QStringLiteral("VOICEVOX"), QStringLiteral("http://127.0.0.1:50021")}}},
    };
    for (const EngineRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<EngineAddress> engines = ParseEngineSetting(row.setting);
        // ASSERT rather than EXPECT, because the loop below indexes both vectors by i and would
        // read past the shorter one.
        ASSERT_EQ(engines.size(), row.engines.size());
        for (size_t i = 0; i < engines.size(); ++i) {
            EXPECT_EQ(engines[i].Name, row.engines[i].first);
            EXPECT_EQ(engines[i].Base.toString(), row.engines[i].second);
        }
    }
}

TEST(EngineSetting, AnEngineGoesByItsOwnNameUnlessTheUserNamedIt) {
    // Three engines: index 0 has no user name and sits on a known port, index 1 is user-named
    // "Mine", and index 2 has no name on an unknown port.
    const std::vector<EngineAddress> engines =
        ParseEngineSetting(QStringLiteral("127.0.0.1:50021, Mine=127.0.0.1:50025, 127.0.0.1:7000"));
    ASSERT_EQ(engines.size(), 3u);
    // The engine index into the parsed list, the name the engine reports about itself (empty when
    // it has none), the names already used by other engines, and the name expected back.
    struct Row {
        const char* name;
        size_t engine;
        QString own;
        std::vector<QString> taken;
        QString expected;
    };
    // Precedence traced through the rows: a user-given name beats the engine's own, the engine's
    // own beats the port's, and a name already in the taken list gets the engine's host:port
    // appended after a space. Here the lower-case own name collides with an upper-case taken name,
    // so matching ignores case.
    const Row rows[] = {
        {"no manifest: the name of its port", 0, QString(), {}, QStringLiteral("VOICEVOX")},
        {"its own name", 2, QStringLiteral("Nemo"), {}, QStringLiteral("Nemo")},
        {"the user's name wins", 1, QStringLiteral("SHAREVOX"), {}, QStringLiteral("Mine")},
        {"a name taken gets the address",
         2,
         QStringLiteral("voicevox"),
         {QStringLiteral("VOICEVOX"), QStringLiteral("Mine")},
         QStringLiteral("voicevox 127.0.0.1:7000")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EngineName(engines[row.engine], row.own, row.taken), row.expected);
    }
}

TEST(Manifest, NameAndWhatTheEngineCanChange) {
    using test::StandInEngine;
    // Serialises a manifest object so that rows hold the raw bytes ParseManifest receives.
    const auto json = [](const QJsonObject& object) { return QJsonDocument(object).toJson(); };
    QJsonObject nameOnly =
        StandInEngine::Manifest(QStringLiteral("X Engine"), QString(), 24000, true, true);
    // Without brand_name the engine name falls back to the manifest's plain name field, "X
    // Engine".
    nameOnly.remove(QStringLiteral("brand_name"));
    QJsonObject noFeatures = nameOnly;
    // With supported_features gone entirely, both speed and volume read as changeable, so a
    // manifest without the feature list is treated as fully adjustable.
    noFeatures.remove(QStringLiteral("supported_features"));
    struct Row {
        const char* name;
        QByteArray json;
        bool parsed;
        QString engine;
        bool speed;
        bool volume;
    };
    // Rows with parsed false are refused outright; the expected name, speed and volume values of
    // those rows are never read, because the loop skips them. An empty object still parses, with
    // an empty name and both features on.
    const Row rows[] = {
        {"brand name, all features",
         json(StandInEngine::Manifest(QStringLiteral("VOICEVOX Engine"), QStringLiteral("VOICEVOX"),
                                      24000, true, true)),
         true, QStringLiteral("VOICEVOX"), true, true},
        {"no speed",
         json(StandInEngine::Manifest(QStringLiteral("A Engine"), QStringLiteral("A"), 44100, false,
                                      true)),
         true, QStringLiteral("A"), false, true},
        {"no volume",
         json(StandInEngine::Manifest(QStringLiteral("B Engine"), QStringLiteral("B"), 48000, true,
                                      false)),
         true, QStringLiteral("B"), true, false},
        {"only a name", json(nameOnly), true, QStringLiteral("X Engine"), true, true},
        {"no features: everything, as before", json(noFeatures), true, QStringLiteral("X Engine"),
         true, true},
        {"no name", "{}", true, QString(), true, true},
        {"not JSON", "{\"name\":", false, QString(), true, true},
        {"not an object", "[]", false, QString(), true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<EngineManifest> manifest = ParseManifest(row.json);
        ASSERT_EQ(manifest.has_value(), row.parsed);
        if (!manifest) continue;
        EXPECT_EQ(manifest->Name, row.engine);
        EXPECT_EQ(manifest->Speed, row.speed);
        EXPECT_EQ(manifest->Volume, row.volume);
    }
}

TEST(Sentences, CutAtSentenceEndsAndLongPauses) {
    // 250 characters with no sentence end or pause, longer than the 200-character limit, so the
    // split falls at exactly 200.
    const QString longRun(250, u'あ');
    // 150 characters, then a comma at index 150, then 100 more, 251 in all. The cut lands just
    // after the comma, so the first piece is left(151) and keeps the comma.
    const QString longWithPause = QString(150, u'い') + u'、' + QString(100, u'う');
    struct Row {
        const char* name;
        QString text;
        QStringList pieces;
    };
    // Closing marks such as the bracket after "？" stay with the sentence they close. A dot counts
    // as an end only when a blank follows it, so "1.5" stays whole. Pieces made only of blanks or
    // punctuation are dropped, which leaves an empty list for the "nothing to say" row.
    const Row rows[] = {
        {"one sentence", QStringLiteral("こんにちは"), {QStringLiteral("こんにちは")}},
        {"Japanese ends, closing marks stay with their sentence",
         QStringLiteral("おはよう。「元気？」それは！よかった"),
         {QStringLiteral("おはよう。"), QStringLiteral("「元気？」"), QStringLiteral("それは！"),
          QStringLiteral("よかった")}},
        {"English: a dot ends a sentence only before a blank",
         QStringLiteral("Version 1.5 is out. Really?! Yes"),
         {QStringLiteral("Version 1.5 is out."), QStringLiteral("Really?!"),
          QStringLiteral("Yes")}},
        {"line breaks end a piece; blank and punctuation-only pieces go",
         QStringLiteral("一行目\r\n\r\n  \n。。\n二行目…"),
         {QStringLiteral("一行目"), QStringLiteral("二行目…")}},
        {"nothing to say", QStringLiteral(" 。！？… "), {}},
        {"a long run is cut at the limit", longRun, {longRun.left(200), longRun.mid(200)}},
        {"a long sentence is cut at its last pause",
         longWithPause,
         {longWithPause.left(151), longWithPause.mid(151)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SplitSentences(row.text), row.pieces);
    }
}

TEST(Sentences, NeverCutASurrogatePair) {
    // 199 BMP characters, then characters outside it: the limit falls inside the first pair.
    const QString emoji = QStringLiteral("😀");
    // The limit is 200 UTF-16 units, so after 199 x characters index 199 holds the high half of
    // the first emoji and index 200 its low half. A plain cut at 200 would split the pair.
    QString text = QString(199, u'x');
    for (int i = 0; i < 10; ++i) text += emoji;
    const QStringList pieces = SplitSentences(text);
    ASSERT_EQ(pieces.size(), 2);
    // Joining the pieces must give back the exact input, so nothing is lost or duplicated at the
    // shifted cut.
    EXPECT_EQ(pieces.join(QString()), text);
    // No piece may end on a high surrogate, since that would leave half of a character at the end
    // of the piece.
    for (const QString& piece : pieces) EXPECT_FALSE(piece.back().isHighSurrogate());
}

// Takes the WAV by value and returns the patched copy, so `good` stays intact across rows. A width
// of 2 writes the low 16 bits little-endian and any other width writes 32 bits. There is no bounds
// check: at + bytes must lie inside the array.
QByteArray Patched(QByteArray wav, int at, quint32 value, int bytes) {
    if (bytes == 2) {
        qToLittleEndian(static_cast<quint16>(value), wav.data() + at);
    } else {
        qToLittleEndian(value, wav.data() + at);
    }
    return wav;
}

TEST(Wav, OnlyWholeSixteenBitPcmOrFloatIsPlayed) {
    using test::StandInEngine;
    // 10 mono 16-bit samples at 24 kHz, each of value 1234. The Patched offsets below assume the
    // canonical 44-byte layout: RIFF size at 4, format tag at 20, channels at 22, rate at 24, byte
    // rate at 28, block align at 32, bits at 34, data tag at 36 and data size at 40.
    const QByteArray good = StandInEngine::Wav(24000, 10, 1234);
    // A chunk the engines may put before the data: odd-sized, so it is padded.
    QByteArray withList = good.left(36) +
                          QByteArray(
                              "LIST\x03\x00\x00\x00"
                              "abc\x00",
                              12) +
                          good.mid(36);
    // The RIFF size counts everything after its own 8-byte header, so it is recomputed from the
    // new length after the 12 inserted bytes: an 8-byte chunk header, 3 bytes of body and 1 pad
    // byte.
    withList = Patched(withList, 4, static_cast<quint32>(withList.size() - 8), 4);
    struct Row {
        const char* name;
        QByteArray file;
        int samples;  // -1: refused
    };
    // In the three-channels row the block align (6) and byte rate (144000 = 24000 × 6) are patched
    // to match, so the file is refused only for its channel count. The stereo row changes just the
    // channel count, which leaves a 2-byte block too small for two 16-bit samples. The size-bound
    // row has kMaxWavBytes / 2 samples of 2 bytes each, so its data alone is kMaxWavBytes bytes
    // before the header is added.
    const Row rows[] = {
        {"plain", good, 10},
        {"an extra chunk before the data", withList, 10},
        {"bytes after the RIFF size are ignored", good + QByteArray(7, 'x'), 10},
        {"empty data", StandInEngine::Wav(24000, 0, 0), 0},
        {"truncated data", good.left(good.size() - 4), -1},
        {"RIFF size beyond the file", Patched(good, 4, 1000, 4), -1},
        {"data size beyond the file", Patched(good, 40, 1000, 4), -1},
        {"stereo whose block does not hold two samples", Patched(good, 22, 2, 2), -1},
        {"three channels", Patched(Patched(Patched(good, 22, 3, 2), 32, 6, 2), 28, 144000, 4), -1},
        {"8-bit", Patched(good, 34, 8, 2), -1},
        {"float format with 16-bit samples", Patched(good, 20, 3, 2), -1},
        {"a-law", Patched(good, 20, 6, 2), -1},
        {"sample rate 0", Patched(Patched(good, 24, 0, 4), 28, 0, 4), -1},
        {"byte rate that does not match", Patched(good, 28, 12345, 4), -1},
        {"not RIFF", QByteArray("RIFX") + good.mid(4), -1},
        {"no fmt chunk", QByteArray("RIFF\x0c\x00\x00\x00WAVEdata\x00\x00\x00\x00", 20), -1},
        {"short", good.left(11), -1},
        {"over the size bound", StandInEngine::Wav(24000, int(kMaxWavBytes / 2), 0), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<WavAudio> audio = ParseWav(row.file);
        if (row.samples < 0) {
            EXPECT_FALSE(audio.has_value());
            continue;
        }
        ASSERT_TRUE(audio.has_value());
        EXPECT_EQ(audio->SampleRate, 24000);
        // The size check comes before the sample loop so that a wrong count fails once instead of
        // hiding behind per-sample checks.
        ASSERT_EQ(audio->Samples.size(), size_t(row.samples));
        for (short sample : audio->Samples) EXPECT_EQ(sample, 1234);
    }
}

// A WAV of the given form: tag (1 PCM, 3 float, 0xFFFE extensible with sub-format subTag),
// channels and bits, its frames' bytes, and sizes of 0xFFFFFFFF where it was streamed.
QByteArray WavOf(int tag, int subTag, int channels, int bits, const QByteArray& data,
                 bool streamed = false) {
    QByteArray fmt;
    // Both helpers append a value little-endian, the byte order of every WAV field.
    const auto u16 = [](QByteArray& to, quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        to.append(b, 2);
    };
    const auto u32 = [](QByteArray& to, quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        to.append(b, 4);
    };
    const int rate = 24000;
    // Bytes per frame, for example 2 channels × 16 bits / 8 = 4. The byte rate and block align
    // written below are derived from it, so these files always pass a consistency check between
    // those fields.
    const int block = channels * bits / 8;
    u16(fmt, quint16(tag));
    u16(fmt, quint16(channels));
    u32(fmt, rate);
    u32(fmt, quint32(rate * block));
    u16(fmt, quint16(block));
    u16(fmt, quint16(bits));
    // Extensible format: 22 more bytes follow the extension size. They hold the valid bits, a
    // channel mask (3 for stereo, 4 for a single centre channel), and a 16-byte sub-format
    // identifier whose first two bytes carry subTag and whose fixed tail comes from the literal.
    if (tag == 0xFFFE) {
        u16(fmt, 22);
        u16(fmt, quint16(bits));
        u32(fmt, channels == 2 ? 3 : 4);
        u16(fmt, quint16(subTag));
        fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    // The RIFF body runs from "WAVE" to the end, so its size is wav.size(), which is the file
    // length minus 8.
    QByteArray wav = "WAVEfmt ";
    u32(wav, quint32(fmt.size()));
    wav += fmt + "data";
    // A streamed file has 0xFFFFFFFF in both the data size and the RIFF size, so the parser must
    // take the data to run to the end of the bytes it received.
    u32(wav, streamed ? 0xFFFFFFFFu : quint32(data.size()));
    wav += data;
    QByteArray file = "RIFF";
    u32(file, streamed ? 0xFFFFFFFFu : quint32(wav.size()));
    return file + wav;
}

QByteArray Pcm(std::initializer_list<int> samples) {
    QByteArray bytes;
    for (const int sample : samples) {
        char b[2];
        // Each int is narrowed to qint16, so values outside −32768..32767 would wrap instead of
        // failing.
        qToLittleEndian(static_cast<qint16>(sample), b);
        bytes.append(b, 2);
    }
    return bytes;
}

QByteArray Floats(std::initializer_list<float> samples) {
    QByteArray bytes;
    for (const float sample : samples) {
        quint32 bits = 0;
        // memcpy copies the float's bit pattern into an integer without breaking aliasing rules,
        // so it can be written little-endian like any 32-bit field.
        std::memcpy(&bits, &sample, sizeof bits);
        char b[4];
        qToLittleEndian(bits, b);
        bytes.append(b, 4);
    }
    return bytes;
}

// What engines other than VOICEVOX write, and what a file streamed as it was made says of its
// size: all heard as 16-bit mono at the file's rate.
TEST(Wav, FloatStereoExtensibleAndStreamedFilesAreMixedToSixteenBitMono) {
    // Float input maps to 16 bits by scaling with 32767 and rounding: 0.5 gives 16384, and −1.0
    // gives −32767 rather than −32768. Values beyond ±1 clip to ±32767, and NaN becomes 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        QByteArray file;
        std::vector<short> samples;
    };
    // Stereo frames are averaged: (1000 + 3000) / 2 = 2000 and (−2000 + −4000) / 2 = −3000. In
    // float stereo, (0.5 + 0) / 2 = 0.25 becomes 8192. In the streamed stereo row the fifth sample
    // is half a frame and is dropped, which leaves (10 + 20) / 2 = 15 and (30 + 40) / 2 = 35.
    const Row rows[] = {
        {"16-bit stereo: the mean of the two",
         WavOf(1, 0, 2, 16, Pcm({1000, 3000, -2000, -4000})),
         {2000, -3000}},
        {"32-bit float: full scale, clipped beyond it, not a number is silence",
         WavOf(3, 0, 1, 32, Floats({0.5f, -1.0f, 2.0f, -7.0f, nan, 0.0f})),
         {16384, -32767, 32767, -32767, 0, 0}},
        {"extensible 16-bit mono", WavOf(0xFFFE, 1, 1, 16, Pcm({1234, -1})), {1234, -1}},
        {"extensible float stereo",
         WavOf(0xFFFE, 3, 2, 32, Floats({0.5f, 0.0f, -0.25f, -0.25f})),
         {8192, -8192}},
        {"streamed: the whole frames received",
         WavOf(1, 0, 2, 16, Pcm({10, 20, 30, 40, 50}), true),
         {15, 35}},
        {"streamed mono", WavOf(1, 0, 1, 16, Pcm({7, 8, 9}), true), {7, 8, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<WavAudio> audio = ParseWav(row.file);
        ASSERT_TRUE(audio.has_value());
        EXPECT_EQ(audio->SampleRate, 24000);
        EXPECT_EQ(audio->Samples, row.samples);
    }
    // Files that must be refused. A stereo file with a declared size that ends inside a frame is
    // an error, while a streamed one only loses the partial frame.
    const struct {
        const char* name;
        QByteArray file;
    } refused[] = {
        {"extensible 8-bit", WavOf(0xFFFE, 1, 1, 8, QByteArray(4, '\x80'))},
        {"extensible of another kind (a-law)", WavOf(0xFFFE, 6, 1, 16, Pcm({1, 2}))},
        {"extensible with a short format chunk",
         WavOf(0xFFFE, 1, 1, 16, Pcm({1, 2})).replace(16, 4, QByteArray("\x12\x00\x00\x00", 4))},
        {"float with 64-bit samples", WavOf(3, 0, 1, 64, QByteArray(16, '\0'))},
        {"stereo that ends inside a frame", WavOf(1, 0, 2, 16, Pcm({1, 2, 3}))},
        {"streamed without a format",
         QByteArray("RIFF\xff\xff\xff\xffWAVEdata\xff\xff\xff\xff\x01\x00", 22)},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(ParseWav(row.file).has_value());
    }
}

TEST(Wav, TheEnginesOwnRatesAreTaken) {
    using test::StandInEngine;
    // 24 kHz (VOICEVOX), 44.1 kHz (AivisSpeech), 48 kHz (SHAREVOX), and the bounds.
    for (const int rate : {8000, 22050, 24000, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        const std::optional<WavAudio> audio = ParseWav(StandInEngine::Wav(rate, 4, 7));
        ASSERT_TRUE(audio.has_value());
        EXPECT_EQ(audio->SampleRate, rate);
        EXPECT_EQ(audio->Samples.size(), 4u);
    }
    // One hertz outside each bound is refused.
    for (const int rate : {7999, 192001}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(ParseWav(StandInEngine::Wav(rate, 4, 7)).has_value());
    }
}

TEST(Speakers, TalkingStylesInOrderAndBrokenListsRefused) {
    const QByteArray standIn = QJsonDocument(test::StandInEngine::DefaultSpeakers()).toJson();
    const std::optional<std::vector<EngineStyle>> styles = ParseSpeakers(standIn);
    ASSERT_TRUE(styles.has_value());
    ASSERT_EQ(styles->size(), 3u);
    EXPECT_EQ((*styles)[0].Speaker, QStringLiteral("春野ひかり"));
    EXPECT_EQ((*styles)[0].Style, QStringLiteral("ノーマル"));
    EXPECT_EQ((*styles)[0].Id, 2);
    EXPECT_EQ((*styles)[1].Id, 7);
    EXPECT_EQ((*styles)[2].Speaker, QStringLiteral("Kai"));
    EXPECT_EQ((*styles)[2].Id, 3);

    struct Row {
        const char* name;
        QByteArray json;
        int styles;  // -1: refused
    };
    // A list that is not JSON or is not an array is refused, and -1 marks those rows. Individual
    // bad entries are only dropped: an id must be a whole number, and a style or speaker needs a
    // name. In the type row, null, missing and "talk" are kept (3 of 6) and other types are
    // dropped. An id of 888753760 still fits. In the non-UTF-8 rows only the speakers or styles
    // whose bytes are not valid UTF-8 are dropped, while invalid bytes outside any string break
    // the whole list.
    const Row rows[] = {
        {"not JSON", "[{\"name\":", -1},
        {"an object, not a list", R"({"name":"x"})", -1},
        {"empty list", "[]", 0},
        {"style without id, with a fractional id, a string id, without name",
         R"([{"name":"A","styles":[{"name":"s"},{"name":"s","id":1.5},{"name":"s","id":"4"},
             {"id":5}]}])",
         0},
        {"speaker without name", R"([{"styles":[{"name":"s","id":1}]}])", 0},
        {"a null or missing type talks; singing and frame-decoding styles do not",
         R"([{"name":"A","styles":[{"name":"s","id":1,"type":null},{"name":"t","id":2},
             {"name":"u","id":3,"type":"talk"},{"name":"v","id":4,"type":"sing"},
             {"name":"w","id":5,"type":"singing_teacher"},
             {"name":"x","id":6,"type":"frame_decode"}]}])",
         3},
        {"ids as large as AivisSpeech's",
         R"([{"name":"A","styles":[{"name":"s","id":888753760}]}])", 1},
        {"a speaker whose name is not UTF-8 is left out, the rest kept",
         "[{\"name\":\"A\xff\xfe\",\"styles\":[{\"name\":\"s\",\"id\":1}]},"
         "{\"name\":\"B\",\"styles\":[{\"name\":\"s\",\"id\":2}]},"
         "{\"name\":\"\xc0\xaf\",\"styles\":[{\"name\":\"s\",\"id\":3}]},"
         "{\"name\":\"\xed\xa0\x80\",\"styles\":[{\"name\":\"s\",\"id\":4}]},"
         "{\"name\":\"\xe6\x98\",\"styles\":[{\"name\":\"s\",\"id\":5}]}]",
         1},
        {"a style whose name is not UTF-8 is left out",
         "[{\"name\":\"B\",\"styles\":[{\"name\":\"\xf8\x88\x80\x80\x80\",\"id\":1},"
         "{\"name\":\"\xe6\x98\xa5\",\"id\":2}]}]",
         1},
        {"bytes that are not UTF-8 outside a string break the list", "[{\"name\":\"B\"}\xff]", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = ParseSpeakers(row.json);
        if (row.styles < 0) {
            EXPECT_FALSE(parsed.has_value());
        } else {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(int(parsed->size()), row.styles);
        }
    }
    // Of the speakers whose names are not UTF-8 only the readable one is left; what is readable
    // stays as it was.
    const auto mixed = ParseSpeakers(rows[7].json);
    ASSERT_TRUE(mixed && mixed->size() == 1);
    EXPECT_EQ(mixed->front().Speaker, QStringLiteral("B"));
    EXPECT_EQ(mixed->front().Id, 2);
    const auto readable = ParseSpeakers(rows[8].json);
    ASSERT_TRUE(readable && readable->size() == 1);
    EXPECT_EQ(readable->front().Style, QStringLiteral("春"));
    // The speaker UUID is carried onto each style from the speaker it belongs to.
    EXPECT_EQ((*styles)[0].SpeakerUuid, QStringLiteral("0a1b"));
    EXPECT_EQ((*styles)[2].SpeakerUuid, QStringLiteral("2c3d"));
    // A line break in a name would break the settings section it names.
    const auto named = ParseSpeakers(R"([{"name":"A\r\n[B]","styles":[{"name":"s\t1","id":1}]}])");
    ASSERT_TRUE(named && named->size() == 1);
    EXPECT_EQ(named->front().Speaker, QStringLiteral("A  [B]"));
    EXPECT_EQ(named->front().Style, QStringLiteral("s 1"));
}

TEST(Query, LevelsBecomeTheEnginesScales) {
    struct Row {
        int volume;
        int rate;
        double volumeScale;
        double speedScale;
    };
    // Volume maps to volume/100 clamped to 0..1, so 150 gives 1.0 and −5 gives 0.0. Speed maps to
    // 2^(rate/10): rate 5 gives √2, 10 gives 2 and −10 gives 0.5. Rate 20 yields 2.0, not 4.
    const Row rows[] = {
        {100, 0, 1.0, 1.0},  {50, 5, 0.5, std::sqrt(2.0)}, {0, 10, 0.0, 2.0},
        {150, 20, 1.0, 2.0}, {-5, -10, 0.0, 0.5},
    };
    // A query as an engine returns it. Stereo and a non-default pitch and rate are present so the
    // checks below can tell which fields AdjustQuery rewrites.
    const QByteArray query =
        R"({"accent_phrases":[{"moras":[]}],"speedScale":1.0,"pitchScale":0.05,)"
        R"("volumeScale":1.0,"outputSamplingRate":44100,"outputStereo":true,"kana":"ア"})";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "volume " << row.volume << " rate " << row.rate);
        const std::optional<QByteArray> adjusted = AdjustQuery(query, row.volume, row.rate);
        ASSERT_TRUE(adjusted.has_value());
        const QJsonObject object = QJsonDocument::fromJson(*adjusted).object();
        EXPECT_DOUBLE_EQ(object.value(u"volumeScale").toDouble(), row.volumeScale);
        EXPECT_DOUBLE_EQ(object.value(u"speedScale").toDouble(), row.speedScale);
        // The engine's own rate: an engine that makes 44.1 kHz is not resampled.
        EXPECT_EQ(object.value(u"outputSamplingRate").toInt(), 44100);
        // Stereo output is switched off whatever the engine asked for, matching the mono samples
        // ParseWav produces.
        EXPECT_FALSE(object.value(u"outputStereo").toBool());
        // The rest goes back as the engine made it.
        EXPECT_DOUBLE_EQ(object.value(u"pitchScale").toDouble(), 0.05);
        EXPECT_EQ(object.value(u"kana").toString(), QStringLiteral("ア"));
        EXPECT_EQ(object.value(u"accent_phrases").toArray().size(), 1);
    }
    // An engine that cannot change a scale gets the one it made.
    const QJsonObject fixed =
        QJsonDocument::fromJson(*AdjustQuery(query, 40, 10, {QString(), false, false})).object();
    EXPECT_DOUBLE_EQ(fixed.value(u"speedScale").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(fixed.value(u"volumeScale").toDouble(), 1.0);
    // Input that is not a JSON object, or is truncated, yields no query at all, so no
    // half-adjusted request is sent.
    EXPECT_FALSE(AdjustQuery("[1,2]", 100, 0).has_value());
    EXPECT_FALSE(AdjustQuery("{\"speedScale\":", 100, 0).has_value());
}

TEST(Query, ABacklogsSpeedMultipliesTheRatesUpToTheFastestScale) {
    struct Row {
        int rate;
        double speed;
        double speedScale;
    };
    // The rate's scale is multiplied by the backlog speed, with speeds below 1 counted as 1:
    // 2^(5/10) × 2 ≈ 2.83 passes, 2 × 2 = 4 is capped at kFastestSpeedScale, 0.5 leaves 1.0, and
    // 0.5 × 3 gives 1.5.
    const Row rows[] = {
        {0, 1.0, 1.0},
        {0, 2.5, 2.5},
        {5, 2.0, 2.0 * std::sqrt(2.0)},
        {10, 2.0, kFastestSpeedScale},  // 4 asked for: capped
        {0, 0.5, 1.0},                  // a backlog never slows a line down
        {-10, 3.0, 1.5},
    };
    const QByteArray query = R"({"speedScale":1.0,"volumeScale":1.0})";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "rate " << row.rate << " speed " << row.speed);
        const QJsonObject object =
            QJsonDocument::fromJson(*AdjustQuery(query, 100, row.rate, {}, row.speed)).object();
        EXPECT_DOUBLE_EQ(object.value(u"speedScale").toDouble(), row.speedScale);
    }
    // An engine that cannot change its speed is not asked to, backlog or not.
    const QJsonObject fixed =
        QJsonDocument::fromJson(*AdjustQuery(query, 100, 0, {QString(), false, true}, 2.5))
            .object();
    EXPECT_DOUBLE_EQ(fixed.value(u"speedScale").toDouble(), 1.0);
}

TEST(Query, TextCannotChangeTheRequest) {
    const QUrl base(QStringLiteral("http://127.0.0.1:50021/prefix"));
    // The first text holds every character that could add a parameter, end the query, start a
    // fragment or change the path, so the checks below prove it travels only as the text value.
    for (const QString& text :
         {QStringLiteral("1+1=2 & speaker=9#frag %41 /../synthesis?x"),
          QStringLiteral("日本語、テスト。"), QStringLiteral(" leading and trailing ")}) {
        SCOPED_TRACE(text.toStdString());
        const QUrl url = AudioQueryUrl(base, 7, text);
        EXPECT_EQ(url.path(), QStringLiteral("/prefix/audio_query"));
        EXPECT_FALSE(url.hasFragment());
        // Decoded as the engines decode a query (a "+" is a blank there).
        QByteArray raw = url.query(QUrl::FullyEncoded).toLatin1();
        QMap<QString, QString> items;
        for (const QByteArray& pair : raw.split('&')) {
            const qsizetype equals = pair.indexOf('=');
            auto decode = [](QByteArray part) {
                part.replace('+', ' ');
                return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
            };
            items.insert(decode(pair.left(equals)), decode(pair.mid(equals + 1)));
        }
        // Exactly two items means nothing in the text split off an extra parameter. The next line
        // checks that the speaker was not overridden.
        EXPECT_EQ(items.size(), 2);
        EXPECT_EQ(items.value(QStringLiteral("speaker")), QStringLiteral("7"));
        EXPECT_EQ(items.value(QStringLiteral("text")), text);
    }
    // The base URL's path prefix is kept before the endpoint, and a large speaker id is written in
    // full.
    EXPECT_EQ(SynthesisUrl(base, 888753760).toString(),
              QStringLiteral("http://127.0.0.1:50021/prefix/synthesis?speaker=888753760"));
}

}  // namespace
}  // namespace speech::voicevox
