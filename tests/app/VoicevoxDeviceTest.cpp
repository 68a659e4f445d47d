// An engine's voice as the user meets it: chosen in Setup.ini, the greeting at Start, a typed
// line and a chat log line spoken through a loopback stand-in engine, and the settings dialog
// giving the voice its own volume, rate and output like a system voice.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "EventWait.h"
#include "JapaneseSystem.h"
#include "JapaneseUnits.h"
#include "OwnSoundServer.h"
#include "StandInEngine.h"
#include "ToolDialog.h"
#include "app/FrmMain.h"
#include "app/setup/FrmSetup.h"
#include "common/IniFile.h"
#include "dictionary/Dictionary.h"
#include "settings/Setup.h"
#include "settings/SpeakerVoices.h"
#include "sources/skype/SkypeDB.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/voicevox/Voicevox.h"

namespace {

using speech::voicevox::test::StandInEngine;
using Endpoint = StandInEngine::Endpoint;

const QString kVoice = QStringLiteral("Alpha 春野ひかり (ノーマル)");

class VoicevoxDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::JapaneseUnits::Start(); }
    static void TearDownTestSuite() { testsupport::JapaneseUnits::End(); }
    void SetUp() override {
        if (!sound.Ok()) GTEST_SKIP() << "no PulseAudio server of the test's own could start";
        ASSERT_TRUE(engine.Ok() && program.isValid() && home.isValid());
        system->Voicevox = [this](speech::voicevox::VoicevoxOptions& options) {
            options.SoundServer = sound.Address();
            options.WatchMs = 100;
            options.Handed = [this](const short*, int count, int) { handed += count; };
        };
        chat = home.filePath(QStringLiteral("chat.txt"));
        QFile log(chat);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        dictionary::TransLists.clear();
        settings::SetupDefault(settings::IdSetup);
    }
    void TearDown() override {
        skypeDB.reset();
        window.reset();
        speech::SpeechListClear();
    }

    // Setup.ini naming the stand-in engine and its first voice, the chat log watched with the
    // time stamp filter and Skype off; then the device list as the program builds it.
    void Settings() {
        QFile ini(program.filePath(QStringLiteral("Setup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            "[Skype]\r\nUse=0\r\n[Device]\r\nName=" + kVoice.toUtf8() +
            "\r\n[TextChat]\r\nUse=1\r\nFileType=0\r\nTexType=0\r\nTargetFile=" + chat.toUtf8() +
            "\r\n[VOICEVOX]\r\nEngines=Alpha=" + engine.Address().toUtf8() + "\r\n");
        ini.close();
        speech::SpeechListBuild();
    }

    void Open() {
        window = std::make_unique<app::TFrmMain>();
        dialog = new app::setup::TFrmSetup(window.get());
        window->FrmSetup = dialog;
        skypeDB = std::make_unique<sources::skype::TSkypeDB>();
        window->Watch->SetSkypeDB(skypeDB.get());
        dialog->SetSkypeDB(skypeDB.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->Memo1->setFocus();
    }

    bool Queried(const QString& text) {
        return testsupport::WaitFor([&] { return engine.QueriedTexts().contains(text); }, 20000);
    }

    // Settings() with the log read as a Second Life log (named) or a plain one, and the summary
    // on at that limit.
    void SummingSettings(bool named, int limit) {
        Settings();
        common::IniFile ini(program.filePath(QStringLiteral("Setup.ini")));
        ini.WriteInteger(QStringLiteral("TextChat"), QStringLiteral("TexType"), named ? 1 : 0);
        ini.WriteBool(QStringLiteral("StayingLive"), QStringLiteral("Summary"), true);
        ini.WriteInteger(QStringLiteral("StayingLive"), QStringLiteral("SummaryAfter"), limit);
    }

    void Append(const QByteArray& bytes) {
        QFile log(chat);
        EXPECT_TRUE(log.open(QIODevice::Append));
        log.write(bytes);
    }

    // Starts watching, lets the greeting be heard, then holds the engine on a chat line of its
    // own: what the chat writes next waits in the queue until the release.
    bool StartBehindAGate() {
        handed = 0;
        window->FbStartClick();
        if (window->FbStart->Text() != QStringLiteral("Stop")) return false;
        if (!testsupport::WaitFor([&] { return handed > 0; }, 20000)) return false;
        engine.HoldSyntheses();
        engine.ClearRequests();
        Append("[2015/06/01 12:33] Gate: gate\n");
        return testsupport::WaitFor(
            [&] { return engine.Requests(Endpoint::Synthesis).size() == 1; }, 20000);
    }

    void Tool(const std::function<void(app::setup::TFrmSetup&)>& act) {
        testsupport::UseToolDialog(*window, *dialog, act);
    }

    speech::audio::test::OwnSoundServer sound;
    StandInEngine engine;
    QTemporaryDir program;
    QTemporaryDir home;
    testsupport::JapaneseSystem system{program.path(), home.path()};
    QString chat;
    std::atomic<int> handed{0};
    std::unique_ptr<app::TFrmMain> window;
    app::setup::TFrmSetup* dialog = nullptr;
    std::unique_ptr<sources::skype::TSkypeDB> skypeDB;
};

TEST_F(VoicevoxDeviceTest, GreetingTypedLineAndChatLineAreSpokenThroughTheEngine) {
    Settings();
    Open();
    ASSERT_EQ(speech::SpeechItems[size_t(settings::IdSetup.SpeechIndex)].Name, kVoice);

    window->FbStartClick();
    ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
    EXPECT_TRUE(Queried(speech::MsgConnected()));

    QTest::keyClicks(window->Memo1, QStringLiteral("hello there"));
    QTest::keyClick(window->Memo1, Qt::Key_Return);
    EXPECT_TRUE(Queried(QStringLiteral("hello there")));

    {
        QFile log(chat);
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write("[2015/06/01 12:34] チャットの行です\n");
    }
    EXPECT_TRUE(Queried(QStringLiteral("チャットの行です")));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            return handed.load() >= StandInEngine::SamplesFor(QStringLiteral("チャットの行です"));
        },
        20000));
    window->FbStartClick();
    EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Start"));
}

TEST_F(VoicevoxDeviceTest, ALineTheEngineRefusesIsToldInTheTextBox) {
    Settings();
    Open();
    engine.SetAnswer(Endpoint::Synthesis, StandInEngine::Answer::ServerError);
    QTest::keyClicks(window->Memo1, QStringLiteral("refused line"));
    QTest::keyClick(window->Memo1, Qt::Key_Return);
    const QString told = speech::MsgCantSpeak() + QStringLiteral("refused line");
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return window->Memo1->toPlainText().split(u'\n').contains(told); }, 20000));
    EXPECT_EQ(handed.load(), 0);
}

TEST_F(VoicevoxDeviceTest, TheDialogGreysALevelTheEngineCannotChange) {
    for (const bool speed : {false, true}) {
        SCOPED_TRACE(speed ? "no volume" : "no speed");
        engine.SetManifest(StandInEngine::Manifest(
            QStringLiteral("Stand-in Engine"), QStringLiteral("Stand-in"), 24000, speed, !speed));
        Settings();
        Open();
        Tool([speed](app::setup::TFrmSetup& d) {
            EXPECT_EQ(d.TabItem3->CbSpDevice->currentText(), kVoice);
            EXPECT_EQ(d.TabItem3->CbSpRate->isEnabled(), speed);
            EXPECT_EQ(d.TabItem3->CbSpVolume->isEnabled(), !speed);
            EXPECT_TRUE(d.TabItem3->CBAudioOut->isEnabled());
            QTest::mouseClick(d.BtCancel, Qt::LeftButton);
        });
        window.reset();
        speech::SpeechListClear();
    }
}

TEST_F(VoicevoxDeviceTest, AStoredVoiceWhoseEngineStartsLaterIsUsedOnceItIsThere) {
    engine.GoAway();
    Settings();
    Open();
    ASSERT_EQ(settings::IdSetup.SpeechMissing, kVoice);
    const speech::TSpeechItems before = speech::SpeechItems;

    ASSERT_TRUE(engine.ComeBack());
    ASSERT_TRUE(
        testsupport::WaitFor([] { return settings::IdSetup.SpeechMissing.isEmpty(); }, 20000));
    const int index = settings::IdSetup.SpeechIndex;
    ASSERT_GE(index, int(before.size()));
    EXPECT_EQ(speech::SpeechItems[size_t(index)].Name, kVoice);
    window->FbStartClick();
    ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
    EXPECT_TRUE(Queried(speech::MsgConnected()));
    QTest::keyClicks(window->Memo1, QStringLiteral("late voice"));
    QTest::keyClick(window->Memo1, Qt::Key_Return);
    EXPECT_TRUE(Queried(QStringLiteral("late voice")));
    window->FbStartClick();
}

// The engine is given another name (by the user, or its own manifest says another): the stored
// voice is found by its engine's port, its speaker and its style, and stored under its new name.
TEST_F(VoicevoxDeviceTest, AStoredVoiceIsFoundByItsEngineSpeakerAndStyleUnderANewName) {
    const QString whisper = QStringLiteral("Alpha 春野ひかり (ささやき)");
    const QString renamed = QStringLiteral("Renamed 春野ひかり (ささやき)");
    Settings();
    const QString ini = program.filePath(QStringLiteral("Setup.ini"));
    common::IniFile(ini).WriteString(QStringLiteral("Device"), QStringLiteral("Name"), whisper);
    Open();
    ASSERT_EQ(speech::SpeechItems[size_t(settings::IdSetup.SpeechIndex)].Name, whisper);
    settings::SetupSave();
    window.reset();
    speech::SpeechListClear();

    common::IniFile(ini).WriteString(QStringLiteral("VOICEVOX"), QStringLiteral("Engines"),
                                     QStringLiteral("Renamed=") + engine.Address());
    speech::SpeechListBuild();
    Open();
    EXPECT_TRUE(settings::IdSetup.SpeechMissing.isEmpty());
    ASSERT_EQ(speech::SpeechItems[size_t(settings::IdSetup.SpeechIndex)].Name, renamed);
    window->FbStartClick();
    ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
    ASSERT_TRUE(Queried(speech::MsgConnected()));
    EXPECT_EQ(engine.Requests(Endpoint::AudioQuery).back().Query.value(QStringLiteral("speaker")),
              QStringLiteral("7"));
    window->FbStartClick();
    settings::SetupSave();
    EXPECT_EQ(common::IniFile(ini).ReadString(QStringLiteral("Device"), QStringLiteral("Name"), {}),
              renamed);
}

TEST_F(VoicevoxDeviceTest, TheDialogGivesTheVoiceItsOwnLevelsAndOutput) {
    Settings();
    Open();
    Tool([](app::setup::TFrmSetup& d) {
        EXPECT_EQ(d.TabItem3->CbSpDevice->currentText(), kVoice);
        EXPECT_TRUE(d.TabItem3->CbSpVolume->isEnabled());
        EXPECT_TRUE(d.TabItem3->CbSpRate->isEnabled());
        EXPECT_TRUE(d.TabItem3->CBAudioOut->isEnabled());
        EXPECT_TRUE(d.TabItem3->CbAutoStart->isHidden());
        EXPECT_EQ(d.TabItem3->CbSpVolume->Rounded(), 100);
        EXPECT_EQ(d.TabItem3->CbSpRate->Rounded(), 0);
        ASSERT_GE(d.TabItem3->CBAudioOut->count(), 2);
        EXPECT_EQ(d.TabItem3->CBAudioOut->itemText(0), QStringLiteral("Default"));
        d.TabItem3->CbSpVolume->SetValue(40);
        d.TabItem3->CbSpRate->SetValue(10);
        d.TabItem3->CBAudioOut->setCurrentIndex(1);
        QTest::mouseClick(d.BtOK, Qt::LeftButton);
    });
    const common::IniFile ini(program.filePath(QStringLiteral("Setup.ini")));
    EXPECT_EQ(ini.ReadInteger(kVoice, QStringLiteral("DeviceVolume"), -1), 40);
    EXPECT_EQ(ini.ReadInteger(kVoice, QStringLiteral("DeviceRate"), -1), 10);
    EXPECT_EQ(ini.ReadString(kVoice, QStringLiteral("AutoStart"), QStringLiteral("none")),
              QStringLiteral("none"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("VOICEVOX"), QStringLiteral("Engines"), {}),
              QStringLiteral("Alpha=") + engine.Address());
    EXPECT_EQ(settings::IdSetup.AudioOut, 0);

    // The next text goes out with those levels, on the chosen sink.
    QTest::keyClicks(window->Memo1, QStringLiteral("levels"));
    QTest::keyClick(window->Memo1, Qt::Key_Return);
    ASSERT_TRUE(testsupport::WaitFor([&] { return handed.load() > 0; }, 20000));
    const auto syntheses = engine.Requests(Endpoint::Synthesis);
    ASSERT_FALSE(syntheses.empty());
    const QJsonObject body = QJsonDocument::fromJson(syntheses.back().Body).object();
    EXPECT_DOUBLE_EQ(body.value(u"volumeScale").toDouble(), 0.4);
    EXPECT_DOUBLE_EQ(body.value(u"speedScale").toDouble(), 2.0);
}

// Three people in one chat log, their lines landing at once: with a voice for each speaker,
// each speaker's run of lines reaches the engine as one text in that speaker's voice, the
// voices coming from the pool by the stable rule; a pinned speaker gets their pin.
TEST_F(VoicevoxDeviceTest, EachSpeakerIsHeardInAVoiceOfTheirOwn) {
    const QStringList pool = {kVoice, QStringLiteral("Alpha 春野ひかり (ささやき)"),
                              QStringLiteral("Alpha Kai (Normal)")};
    const QMap<QString, QString> styles = {{pool[0], QStringLiteral("2")},
                                           {pool[1], QStringLiteral("7")},
                                           {pool[2], QStringLiteral("3")}};
    // Three speakers the rule gives three different voices, whatever the rule.
    QStringList speakers;
    QStringList voices;
    for (int i = 0; speakers.size() < 3 && i < 200; ++i) {
        const QString speaker = QStringLiteral("Speaker%1").arg(i);
        const QString voice =
            settings::SpeakerVoiceOf(sources::SourceKind::ChatLog, speaker, pool, {}, pool);
        if (!voices.contains(voice)) {
            speakers << speaker;
            voices << voice;
        }
    }
    ASSERT_EQ(speakers.size(), 3);
    Settings();
    {
        common::IniFile ini(program.filePath(QStringLiteral("Setup.ini")));
        ini.WriteInteger(QStringLiteral("TextChat"), QStringLiteral("TexType"), 1);
        ini.WriteBool(QStringLiteral("SpeakerVoices"), QStringLiteral("Use"), true);
        ini.WriteInteger(QStringLiteral("SpeakerVoices"), QStringLiteral("Count"), 3);
        for (int i = 0; i < 3; ++i) {
            ini.WriteString(QStringLiteral("SpeakerVoices"), QStringLiteral("Voice%1").arg(i + 1),
                            pool[i]);
        }
    }
    // The third speaker is pinned to the first speaker's voice.
    settings::SpeakerPinsSave({{speakers[2].toUpper(), voices[0]}});
    Open();
    window->FbStartClick();
    ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
    ASSERT_TRUE(Queried(speech::MsgConnected()));
    engine.ClearRequests();
    {
        QFile log(chat);
        ASSERT_TRUE(log.open(QIODevice::Append));
        QByteArray lines;
        for (const char* line : {"0: one", "0: two", "1: three", "2: four", "0: five"}) {
            lines += "[2015/06/01 12:34] " + speakers[line[0] - '0'].toUtf8() +
                     QByteArray(line + 1) + "\n";
        }
        log.write(lines);
    }
    const QString s0 = speakers[0];
    struct Heard {
        QString text;
        QString voice;
    };
    const std::vector<Heard> expected = {
        {s0 + QStringLiteral(" : one\r\n") + s0 + QStringLiteral(" : two"), voices[0]},
        {speakers[1] + QStringLiteral(" : three"), voices[1]},
        {speakers[2] + QStringLiteral(" : four"), voices[0]},
        {s0 + QStringLiteral(" : five"), voices[0]},
    };
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return engine.Requests(Endpoint::AudioQuery).size() >= 5; }, 20000));
    QStringList texts;
    for (const auto& request : engine.Requests(Endpoint::AudioQuery)) {
        texts << request.Query.value(QStringLiteral("text")) + QStringLiteral(" @") +
                     request.Query.value(QStringLiteral("speaker"));
    }
    QStringList wanted;
    for (const Heard& heard : expected) {
        // An engine is given a text a line at a time.
        for (const QString& line : heard.text.split(QStringLiteral("\r\n"))) {
            wanted << line + QStringLiteral(" @") + styles.value(heard.voice);
        }
    }
    EXPECT_EQ(texts, wanted);
    EXPECT_EQ(window->Memo1->toPlainText().count(QStringLiteral(" : ")), 5);
    window->FbStartClick();
}

// Sixty lines of a busy chat land in the log at once, while the engine is busy with a line
// before them: with the summary on, the oldest are told by one line, the newest are sent one
// by one (the listener rules read the address and cut the long paste), and every line is
// shown; with staying live off, the same burst is sent whole, as it was written.
TEST_F(VoicevoxDeviceTest, ABurstReadAtOnceIsSummedUpLineByLine) {
    const QStringList names{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")};
    const auto lineText = [](int i) {
        if (i == 57) return QStringLiteral("見て https://example.com/a/b?c=1 これ");
        if (i == 58) return QStringLiteral("長い文です。").repeated(167);
        return QStringLiteral("メッセージ%1です").arg(i);
    };
    const auto burst = [&](bool summary) {
        Settings();
        {
            common::IniFile ini(program.filePath(QStringLiteral("Setup.ini")));
            ini.WriteInteger(QStringLiteral("TextChat"), QStringLiteral("TexType"), 1);
            ini.WriteBool(QStringLiteral("StayingLive"), QStringLiteral("SpeedUp"), summary);
            ini.WriteBool(QStringLiteral("StayingLive"), QStringLiteral("Summary"), summary);
            ini.WriteInteger(QStringLiteral("StayingLive"), QStringLiteral("SummaryAfter"), 60);
        }
        Open();
        window->FbStartClick();
        EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
        EXPECT_TRUE(Queried(speech::MsgConnected()));
        // The greeting is synthesised; then the engine is busy with a line of its own, and
        // nothing of the burst begins before all of it is queued.
        EXPECT_TRUE(testsupport::WaitFor([&] { return handed > 0; }, 20000));
        engine.HoldSyntheses();
        engine.ClearRequests();
        const auto append = [this](const QByteArray& bytes) {
            QFile log(chat);
            EXPECT_TRUE(log.open(QIODevice::Append));
            log.write(bytes);
        };
        append("[2015/06/01 12:33] Gate: gate\n");
        EXPECT_TRUE(testsupport::WaitFor(
            [&] { return engine.Requests(Endpoint::Synthesis).size() == 1; }, 20000))
            << "the gate line never began";
        QByteArray lines;
        for (int i = 0; i < 60; ++i) {
            lines +=
                "[2015/06/01 12:34] " + names[i % 3].toUtf8() + ": " + lineText(i).toUtf8() + "\n";
        }
        append(lines);
        const QString last = names[59 % 3] + QStringLiteral(" : ") + lineText(59);
        EXPECT_TRUE(testsupport::WaitFor(
            [&] { return window->Memo1->toPlainText().contains(last); }, 20000));
        const QString shown = window->Memo1->toPlainText();
        for (int i = 0; i < 60; ++i) {
            if (i == 57 || i == 58) continue;  // shown as heard, after the listener rules
            EXPECT_TRUE(shown.contains(names[i % 3] + QStringLiteral(" : ") + lineText(i)))
                << "every line is shown: " << i;
        }
        engine.ReleaseSyntheses();
        EXPECT_TRUE(testsupport::WaitFor(
            [&] { return !speech::SpeechWaiting(settings::IdSetup.SpeechIndex).value_or(1); },
            20000));
        testsupport::WaitFor([] { return false; }, 300);  // the last clip plays
        window->FbStartClick();
        const QStringList queried = engine.QueriedTexts();
        window.reset();
        return queried;
    };

    const QStringList summed = burst(true);
    ASSERT_GE(summed.size(), 3);
    EXPECT_EQ(summed[0], QStringLiteral("Gate : gate"));
    static const QRegularExpression told(QStringLiteral("ほか(\\d+)件のメッセージ$"));
    const QRegularExpressionMatch summary = told.match(summed[1]);
    ASSERT_TRUE(summary.hasMatch()) << summed[1].toStdString();
    const int left = summary.captured(1).toInt();
    EXPECT_EQ(summed[1], speech::SummaryText(left, names, true));
    // The newest lines follow, each once and in order; together they fit in the limit.
    QStringList newest;
    for (int i = left; i < 60; ++i) {
        newest << names[i % 3] + QStringLiteral(" : ") + lineText(i);
    }
    ASSERT_EQ(newest.size(), 60 - left);
    const QString heard = summed.mid(2).join(QString());
    EXPECT_FALSE(heard.contains(QStringLiteral("http"))) << "the address is read as a word";
    EXPECT_TRUE(heard.contains(QStringLiteral("Ann : 見て ユーアールエル これ")));
    EXPECT_FALSE(heard.contains(QString(201, u'あ'))) << "the paste is cut";
    EXPECT_TRUE(heard.contains(QStringLiteral("以下略")))
        << summed.join(u'|').right(900).toStdString();
    EXPECT_TRUE(heard.contains(names[59 % 3] + QStringLiteral(" : ") + lineText(59)));
    EXPECT_TRUE(heard.startsWith(newest.front())) << heard.left(80).toStdString();
    EXPECT_GT(left, 30) << "a burst of 60 lines far beyond 30 s";

    // Off, nothing is left out: every line reaches the engine.
    const QStringList whole = burst(false);
    const QString all = whole.join(QString());
    for (int i = 0; i < 60; ++i) {
        if (i == 57 || i == 58) continue;
        EXPECT_TRUE(all.contains(names[i % 3] + QStringLiteral(" : ") + lineText(i))) << i;
    }
}

// Forty lines of a busy chat land at once behind a line the engine is busy with, the summary
// on at its lowest limit, and something goes wrong on the way. Whatever it is, every line ends
// once: read (its text reached the engine), told (counted by a summary the engine read) or
// reported in the text box (can't speak, or not read after a skip). Never two, never none.
TEST_F(VoicevoxDeviceTest, EveryChatLineIsReadToldOrReportedOnceWhateverGoesWrong) {
    enum class Trouble { None, SummaryFails, FirstLineFails, MiddleLineFails, Skip, StopStart };
    const struct {
        const char* name;
        Trouble trouble;
        const char* failing;  // the texts the engine answers with an error
        bool named;           // a Second Life log; else a plain one, its lines naming nobody
    } cases[] = {
        {"nothing goes wrong", Trouble::None, "", true},
        {"the engine chokes on every summary", Trouble::SummaryFails, "件のメッセージ$", true},
        {"the engine chokes on the first line", Trouble::FirstLineFails, "M0です$", true},
        {"the engine chokes on a line in the middle", Trouble::MiddleLineFails, "M(20|37)です$",
         true},
        {"a skip in the middle", Trouble::Skip, "", true},
        {"Stop and Start in the middle", Trouble::StopStart, "", true},
        // A read of a plain log joins its lines and runs the dictionary over them at once.
        {"a plain log, nothing goes wrong", Trouble::None, "", false},
        {"a plain log, the engine chokes on a line", Trouble::MiddleLineFails, "M(20|37)です$",
         false},
    };
    constexpr int kLines = 40;
    const QStringList names{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")};
    static const QRegularExpression marker(QStringLiteral("M(\\d+)です"));
    static const QRegularExpression told(QStringLiteral("ほか(\\d+)件のメッセージ$"));
    static const QRegularExpression notRead(
        QStringLiteral("^(\\d+)件のメッセージを読みませんでした$"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SummingSettings(c.named, 10);
        Open();
        ASSERT_TRUE(StartBehindAGate());
        engine.FailQueries(QString::fromUtf8(c.failing));
        QByteArray lines;
        for (int i = 0; i < kLines; ++i) {
            lines += "[2015/06/01 12:34] " +
                     (c.named ? names[i % 3].toUtf8() + ": " : QByteArray()) + "M" +
                     QByteArray::number(i) + "です\n";
        }
        Append(lines);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                return window->Memo1->toPlainText().contains(
                    QStringLiteral("M%1です").arg(kLines - 1));
            },
            20000));
        // While the engine still holds the line before them, the whole burst waits.
        if (c.trouble == Trouble::Skip) window->FbSkipClick();
        if (c.trouble == Trouble::StopStart) {
            window->FbStartClick();
            window->FbStartClick();
            EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
        }
        engine.ReleaseSyntheses();
        // What each line became, as far as the listener can tell.
        struct Ends {
            std::map<int, int> Read;
            std::map<int, int> Reported;
            int Told = 0;
            int NotRead = 0;
            int Total() const {
                int all = Told + NotRead;
                for (const auto& [line, times] : Read) all += times;
                for (const auto& [line, times] : Reported) all += times;
                return all;
            }
        };
        const auto ends = [&] {
            Ends e;
            for (const auto& request : engine.Requests(Endpoint::Synthesis)) {
                const QString text =
                    QJsonDocument::fromJson(request.Body).object().value(u"kana").toString();
                if (const QRegularExpressionMatch m = marker.match(text); m.hasMatch()) {
                    ++e.Read[m.captured(1).toInt()];
                } else if (const QRegularExpressionMatch t = told.match(text); t.hasMatch()) {
                    e.Told += t.captured(1).toInt();
                }
            }
            for (const QString& line : window->Memo1->toPlainText().split(u'\n')) {
                if (line.startsWith(speech::MsgCantSpeak())) {
                    if (const QRegularExpressionMatch m = marker.match(line); m.hasMatch()) {
                        ++e.Reported[m.captured(1).toInt()];
                    }
                } else if (const QRegularExpressionMatch n = notRead.match(line); n.hasMatch()) {
                    e.NotRead += n.captured(1).toInt();
                }
            }
            return e;
        };
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                return ends().Total() >= kLines &&
                       !speech::SpeechWaiting(settings::IdSetup.SpeechIndex).value_or(1);
            },
            30000));
        testsupport::WaitFor([] { return false; }, 300);  // nothing more comes
        const Ends e = ends();
        EXPECT_EQ(e.Total(), kLines)
            << "read " << e.Read.size() << ", told " << e.Told << ", reported " << e.Reported.size()
            << ", not read " << e.NotRead;
        for (int i = 0; i < kLines; ++i) {
            const int read = e.Read.count(i) ? e.Read.at(i) : 0;
            const int reported = e.Reported.count(i) ? e.Reported.at(i) : 0;
            EXPECT_LE(read + reported, 1)
                << "line " << i << " read " << read << ", reported " << reported;
        }
        EXPECT_TRUE(e.Read.count(kLines - 1) || c.trouble == Trouble::Skip)
            << "the newest line is never told";
        switch (c.trouble) {
            case Trouble::None:
                EXPECT_GT(e.Told, 1);
                EXPECT_TRUE(e.Reported.empty());
                break;
            case Trouble::SummaryFails:
                EXPECT_EQ(e.Told, 0) << "no summary was heard";
                EXPECT_FALSE(e.Reported.empty());
                break;
            case Trouble::MiddleLineFails:
                EXPECT_EQ(e.Reported.count(37), 1u) << "a newest line that fails is reported";
                break;
            case Trouble::Skip:
                EXPECT_EQ(e.NotRead, kLines) << "the skip drops the whole burst";
                break;
            case Trouble::StopStart:
                EXPECT_GT(e.Told, 1) << "what was read before Stop is read on";
                break;
            default:
                break;
        }
        engine.FailQueries(QString());
        window->FbStartClick();
        window.reset();
        speech::SpeechListClear();
    }
}

// The engines read Japanese: on an English desktop too, the words the program puts into a chat
// line for an engine's voice (the listener rules' "URL", a summary) are Japanese.
TEST_F(VoicevoxDeviceTest, OnAnEnglishDesktopTheEngineHearsTheProgramsWordsInJapanese) {
    system->Locale = QStringLiteral("en_US.UTF-8");
    SummingSettings(true, 3);
    Open();
    ASSERT_EQ(speech::SpeechItems[size_t(settings::IdSetup.SpeechIndex)].Name, kVoice);
    ASSERT_TRUE(StartBehindAGate());
    QByteArray lines;
    for (int i = 0; i < 20; ++i) {
        lines +=
            "[2015/06/01 12:34] Ann: see https://example.com/a/" + QByteArray::number(i) + " now\n";
    }
    Append(lines);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            return window->Memo1->toPlainText().contains(QStringLiteral("a/19")) ||
                   window->Memo1->toPlainText().count(QStringLiteral("Ann : ")) >= 20;
        },
        20000));
    engine.ReleaseSyntheses();
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return !speech::SpeechWaiting(settings::IdSetup.SpeechIndex).value_or(1); }, 20000));
    testsupport::WaitFor([] { return false; }, 300);
    const QStringList queried = engine.QueriedTexts();
    const QString all = queried.join(u'|');
    EXPECT_TRUE(queried.contains(QStringLiteral("Ann : see ユーアールエル now")))
        << qPrintable(all);
    EXPECT_FALSE(all.contains(QStringLiteral("URL")));
    static const QRegularExpression told(QStringLiteral("^Annから、ほか\\d+件のメッセージ$"));
    EXPECT_TRUE(queried.indexOf(told) >= 0) << qPrintable(all);
    EXPECT_FALSE(all.contains(QStringLiteral("more message")));
    window->FbStartClick();
}

}  // namespace
