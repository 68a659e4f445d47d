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

}  // namespace
