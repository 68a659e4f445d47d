#define QTEST_QPA_MOUSE_HANDLING
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "JapaneseSystem.h"
#include "JapaneseUnits.h"
#include "SpeechDevices.h"
#include "TcpPeer.h"
#include "app/Application.h"
#include "app/FrmMain.h"
#include "app/TextBox.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/Resources.h"
#include "settings/Setup.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

using app::TFrmMain;

using testsupport::DeviceOfType;

namespace {

// The program as it starts: its folder is a fresh temporary one holding only the Setup.ini a
// test writes, the system is Japanese (so Bouyomi-chan is in the device list) and
// Bouyomi-chan is a loopback peer that records what it is told to read.
class FrmMainTest : public ::testing::Test {
protected:
    // The units start once, as in the program; each test then gets its own folder, fresh
    // settings, an empty dictionary and a device list built for its locale.
    static void SetUpTestSuite() { testsupport::JapaneseUnits::Start(); }
    static void TearDownTestSuite() { testsupport::JapaneseUnits::End(); }
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        system->ProgramFolder = folder.path();
        system->BouyomiEndpoint = testsupport::Loopback(peer.Port());
        speech::SpeechListBuild();
        dictionary::TransLists.clear();
        settings::SetupDefault(settings::IdSetup);
    }
    void TearDown() override { window.reset(); }

    void SelectDevice(int index) {
        ASSERT_GE(index, 0);
        QFile ini(folder.filePath(QStringLiteral("Setup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Device]\r\nIndex=" + QByteArray::number(index) + "\r\n");
    }

    void Open() {
        window = std::make_unique<TFrmMain>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->Memo1->setFocus();
    }

    // Key by key; a character without a key of its own comes as an input method would send it.
    void Type(const QString& text) {
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(window->Memo1, c.toLatin1());
            } else {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(window->Memo1, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(window->Memo1, &release);
            }
        }
    }
    void Enter(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window->Memo1, Qt::Key_Return, modifiers);
    }

    // The texts Bouyomi-chan was asked to read: each command's body after its 15-byte header.
    std::vector<QString> Spoken(size_t expected) {
        std::vector<QString> texts;
        for (const QByteArray& command : peer.WaitForConnections(expected, 3000)) {
            texts.push_back(ReadCommandText(command));
        }
        return texts;
    }

    platform::EnvironmentGuard system;
    QTemporaryDir folder;
    TcpPeer peer;
    std::unique_ptr<TFrmMain> window;
};

TEST_F(FrmMainTest, ControlsAsDesigned) {
    Open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KOEMORI2"));
    EXPECT_EQ(window->size(), QSize(600, 200));
    EXPECT_EQ(window->RcTop->geometry(), QRect(0, 0, 600, 70));
    EXPECT_EQ(window->Memo1->geometry(), QRect(0, 70, 600, 130));
    EXPECT_EQ(window->Layout3->geometry().size(), QSize(250, 70));
    EXPECT_EQ(window->Layout3->mapTo(window.get(), QPoint(250, 0)), QPoint(600, 0));

    struct Tile {
        const char* name;
        app::TFlatBtn* tile;
        int x;
        const char* text;
        app::AlphaColor color;
        bool enabled;
    };
    const Tile tiles[] = {
        {"Start", window->FbStart, 5, "Start", 0xFF1BA1E2, true},
        {"Skip", window->FbSkip, 75, "Skip", 0xFF1BA1E2, true},
        {"Time", window->FbTime, 145, "Time", 0xFF1BA1E2, false},
        {"Tool", window->FbTool, 215, "Tool", 0xFF8CBF26, true},
    };
    for (const Tile& t : tiles) {
        EXPECT_EQ(t.tile->geometry(), QRect(t.x, 5, 60, 60)) << t.name;
        EXPECT_EQ(t.tile->Text(), QString::fromLatin1(t.text)) << t.name;
        EXPECT_EQ(t.tile->Color(), t.color) << t.name;
        EXPECT_EQ(t.tile->isEnabled(), t.enabled) << t.name;
        EXPECT_EQ(t.tile->FlatBtnType(), app::TFlatBtnType::mtSmallSingle) << t.name;
        EXPECT_FALSE(t.tile->Down()) << t.name;
        EXPECT_FALSE(t.tile->BgBitmap().isNull()) << t.name;
    }
    QImage closedMouth;
    ASSERT_TRUE(platform::BitmapLoadResource(closedMouth, QStringLiteral("MOUTH1")));
    EXPECT_EQ(window->FbStart->BgBitmap(), closedMouth);

    EXPECT_EQ(window->LbApp->text(), QStringLiteral("KOEMORI2"));
    EXPECT_EQ(window->LbVersion->text(), QStringLiteral("Ver.") + platform::AppVersion());
    EXPECT_EQ(window->LbURL->text(), app::HomePageJa());
    EXPECT_EQ(window->Label1->text(), QStringLiteral("MIRUKA WORKS"));
    EXPECT_FALSE(window->TimerSkype->isActive());
    EXPECT_FALSE(window->TimerTimeSignal->isActive());
    // The style sheet reached the window: the bar is dark, the title large and bold.
    EXPECT_EQ(window->grab().toImage().pixelColor(400, 10), QColor(0x22, 0x22, 0x22));
    EXPECT_TRUE(window->LbApp->font().bold());
    EXPECT_TRUE(window->LbApp->font().italic());
}

TEST_F(FrmMainTest, HomePageFollowsTheUserInterfaceLanguage) {
    system->Locale = QStringLiteral("en_US.UTF-8");
    speech::SpeechListBuild();
    Open();
    EXPECT_EQ(window->LbURL->text(), app::HomePageEn());
    EXPECT_NE(app::HomePageEn(), app::HomePageJa());
}

TEST_F(FrmMainTest, ClientAreaNeverBelowItsDesignSize) {
    Open();
    EXPECT_EQ(window->minimumSize(), QSize(600, 200));
    window->resize(300, 100);
    EXPECT_EQ(window->size(), QSize(600, 200));
    window->resize(800, 150);
    EXPECT_EQ(window->size(), QSize(800, 200));
    // Even with the limit lifted, a smaller size snaps back.
    window->setMinimumSize(0, 0);
    window->resize(320, 120);
    QTest::qWait(20);
    EXPECT_EQ(window->size(), QSize(600, 200));
}

TEST_F(FrmMainTest, ShowTextKeepsOnlyTheLatestReport) {
    Open();
    Type(QStringLiteral("typed"));
    window->ShowText(QStringLiteral("first report"));
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("first report"));
    window->ShowText(QStringLiteral("line one\r\nline two"));
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("line one\nline two"));
    EXPECT_EQ(window->Memo1->document()->blockCount(), 2);
    window->ShowText(QString());
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("line one\nline two"));
}

// The longest line the box lays out; every line must stay within the limit and its marker.
qsizetype LongestBlock(const QTextDocument* document) {
    qsizetype longest = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        longest = std::max<qsizetype>(longest, b.text().size());
    }
    return longest;
}

// A line with no blanks, the worst case for the layout, that ends in a recognisable way.
QString HugeLine(qsizetype length, const QString& end) {
    QString line(length - end.size(), u'x');
    for (qsizetype i = 0; i < line.size(); i += 7)
        line[i] = QChar(static_cast<char16_t>(u'a' + (i / 7) % 26));
    return line + end;
}

TEST_F(FrmMainTest, ShowTextShowsTheLatestPartOfAHugeReport) {
    Open();
    const QString tail = QStringLiteral("the latest line");
    struct Case {
        const char* name;
        QString report;
        QString shown;
    };
    const QString huge = HugeLine(1 << 20, tail);
    // A character outside the BMP across the cut: the cut moves after it, never into it.
    const QString pair = QStringLiteral("a\U0001F600") + QString(app::kShownLineLimit - 1, u'y');
    const Case cases[] = {
        {"a megabyte on one line", huge,
         QChar(app::kLineMarker) + huge.right(app::kShownLineLimit)},
        {"many short lines", QStringLiteral("older line\r\n").repeated(50000) + tail,
         QChar(app::kLineMarker) +
             QStringLiteral("older line\n")
                 .repeated(50000)
                 .right(app::kShownLineLimit - tail.size()) +
             tail},
        {"just at the limit", QString(app::kShownLineLimit, u'z'),
         QString(app::kShownLineLimit, u'z')},
        {"surrogate pair at the cut", pair,
         QChar(app::kLineMarker) + pair.right(app::kShownLineLimit - 1)},
    };
    for (const Case& c : cases) {
        window->ShowText(c.report);
        EXPECT_EQ(window->Memo1->toPlainText(), c.shown) << c.name;
        EXPECT_LE(LongestBlock(window->Memo1->document()), app::kShownLineLimit + 1) << c.name;
    }
}

TEST_F(FrmMainTest, HugePastedLineIsSpokenWholeButLaidOutAsItsTail) {
    SelectDevice(DeviceOfType(speech::TSpeechType::stBouyomi));
    Open();
    const QString huge = HugeLine(300000, QStringLiteral("END"));
    auto paste = [this](const QString& text) {
        QApplication::clipboard()->setText(text);
        window->Memo1->paste();
    };

    // Typed text around a pasted line: the whole line is spoken, its head kept out of sight.
    Type(QStringLiteral("say:"));
    paste(huge);
    EXPECT_LE(LongestBlock(window->Memo1->document()), app::kShownLineLimit + 1);
    Type(QStringLiteral("!"));
    EXPECT_TRUE(window->Memo1->toPlainText().startsWith(QChar(app::kLineMarker)));
    EXPECT_TRUE(window->Memo1->toPlainText().endsWith(QStringLiteral("END!")));
    Enter();

    // Several lines at once, the huge one in the middle; the caret ends after the last one.
    paste(QStringLiteral("first\r\n") + huge + QStringLiteral("\nlast"));
    Enter();
    EXPECT_EQ(window->Memo1->document()->blockCount(), 5);
    QTest::keyClick(window->Memo1, Qt::Key_Up);
    QTest::keyClick(window->Memo1, Qt::Key_Up);
    QTest::keyClick(window->Memo1, Qt::Key_End);
    Enter();  // ends the huge line again, now in the middle of the box

    // Deleting the marker deletes the head it stands for.
    auto caretTo = [this](QTextCursor::MoveOperation where) {
        QTextCursor cursor = window->Memo1->textCursor();
        cursor.movePosition(where);
        window->Memo1->setTextCursor(cursor);
    };
    QTest::keyClick(window->Memo1, Qt::Key_Down);
    caretTo(QTextCursor::EndOfBlock);
    paste(huge);
    caretTo(QTextCursor::StartOfBlock);
    QTest::keyClick(window->Memo1, Qt::Key_Delete);
    caretTo(QTextCursor::EndOfBlock);
    Enter();

    const std::vector<QString> spoken = Spoken(4);
    ASSERT_EQ(spoken.size(), 4u);
    EXPECT_TRUE(spoken[0] == QStringLiteral("say:") + huge + u'!') << spoken[0].size();
    EXPECT_EQ(spoken[1], QStringLiteral("last"));
    EXPECT_TRUE(spoken[2] == huge) << spoken[2].size();
    EXPECT_TRUE(spoken[3] == huge.right(app::kShownLineLimit)) << spoken[3].size();
    // What is typed after a paste lengthens the shown tail by that much only.
    EXPECT_LE(LongestBlock(window->Memo1->document()), app::kShownLineLimit + 2);

    // One undo takes a huge paste back whole.
    window->ShowText(QStringLiteral("report"));
    caretTo(QTextCursor::End);
    paste(QStringLiteral("\n") + huge);
    QTest::keyClick(window->Memo1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("report"));
}

TEST_F(FrmMainTest, EnterSpeaksTheLineJustFinished) {
    SelectDevice(DeviceOfType(speech::TSpeechType::stBouyomi));
    Open();

    Enter();  // an empty line: nothing
    Type(QStringLiteral("  hello  "));
    Enter();
    Type(QStringLiteral("abc def"));
    for (int i = 0; i < 4; ++i) QTest::keyClick(window->Memo1, Qt::Key_Left);
    Enter();  // inside a line: the part before the caret
    QTest::keyClick(window->Memo1, Qt::Key_End);
    Type(QStringLiteral(" tail"));
    Enter(Qt::ShiftModifier);    // modifiers do not matter
    Enter(Qt::ControlModifier);  // the line just finished is empty now

    const std::vector<QString> spoken = Spoken(3);
    ASSERT_EQ(spoken.size(), 3u);
    EXPECT_EQ(spoken[0], QStringLiteral("hello"));
    EXPECT_EQ(spoken[1], QStringLiteral("abc"));
    EXPECT_EQ(spoken[2], QStringLiteral("def tail"));
    // What was typed stays; nothing is shown in its place.
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("\n  hello  \nabc\n def tail\n\n"));
}

TEST_F(FrmMainTest, TypedStudyCommandTeachesAndSpeaksTheConfirmation) {
    SelectDevice(DeviceOfType(speech::TSpeechType::stBouyomi));
    Open();
    Type(QStringLiteral("Study(KOE=コエ)"));
    Enter();
    Type(QStringLiteral("KOE MORI"));
    Enter();

    const std::vector<QString> spoken = Spoken(2);
    ASSERT_EQ(spoken.size(), 2u);
    // The confirmation itself goes through the dictionary it has just changed.
    EXPECT_EQ(spoken[0], QStringLiteral("\"コエ\"を\"コエ\"と学習しました。"));
    EXPECT_EQ(spoken[1], QStringLiteral("コエ MORI"));
    // Written in the background; Stop and the program's end wait for it, as here.
    dictionary::TransListFlush();
    QFile file(folder.filePath(QStringLiteral("Dictionary.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("KOE\t\xE3\x82\xB3\xE3\x82\xA8"));
}

TEST_F(FrmMainTest, UnreachableDeviceKeepsTheTypedLine) {
    SelectDevice(DeviceOfType(speech::TSpeechType::stBouyomi));
    system->BouyomiEndpoint = testsupport::Loopback(1);  // nobody listens
    Open();
    Type(QStringLiteral("lost words"));
    Enter();
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("lost words\n"));
}

TEST_F(FrmMainTest, SkipOnlyForDevicesThatCanSkip) {
    struct Case {
        const char* name;
        speech::TSpeechType type;
        bool skip;
    };
    const Case cases[] = {
        {"Bouyomi-chan has no skip", speech::TSpeechType::stBouyomi, false},
        {"VOICEROID+ can skip", speech::TSpeechType::stVOCALOIDP, true},
        {"VOICEROID+ EX can skip", speech::TSpeechType::stVOCALOIDE, true},
    };
    for (const Case& c : cases) {
        SelectDevice(DeviceOfType(c.type));
        Open();
        EXPECT_EQ(window->FbSkip->isEnabled(), c.skip) << c.name;
        window.reset();
    }
}

TEST_F(FrmMainTest, FirstShowOnlyOnceAndDestroyReleasesTheDevice) {
    SelectDevice(DeviceOfType(speech::TSpeechType::stBouyomi));
    Open();
    EXPECT_FALSE(window->isFirst);
    EXPECT_TRUE(speech::bouyomi::BouyomiClient);  // the first show prepared the connection
    EXPECT_FALSE(window->FbSkip->isEnabled());

    // A second show prepares nothing again and leaves Skip as the first show set it.
    window->hide();
    settings::IdSetup.SpeechIndex = DeviceOfType(speech::TSpeechType::stVOCALOIDP);
    speech::bouyomi::BouyomiClient.reset();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(window->FbSkip->isEnabled());
    EXPECT_FALSE(speech::bouyomi::BouyomiClient);

    // Closing the window lets the selected device go.
    settings::IdSetup.SpeechIndex = DeviceOfType(speech::TSpeechType::stBouyomi);
    speech::bouyomi::BouyomiStart(false, QString());
    window.reset();
    EXPECT_FALSE(speech::bouyomi::BouyomiClient);
}

TEST_F(FrmMainTest, FailingSettingsHookIsReportedAndTheProgramStartsWithDefaults) {
    SelectDevice(DeviceOfType(speech::TSpeechType::stBouyomi));
    {
        QFile ini(folder.filePath(QStringLiteral("Setup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[TimeSignal]\r\nInterval=30\r\n[Skype]\r\nInterval=5\r\n");
    }
    int calls = 0;
    const int hook = settings::SetupHookAdd([&calls](const settings::TIdSetup&) {
        ++calls;
        throw std::runtime_error("the reader cannot take its settings");
    });
    // The report is a message box; answer it as the user would, and keep what it said.
    QStringList reports;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&reports] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            reports.append(box->text());
            box->done(QMessageBox::Ok);
        }
    });
    answer.start();
    window = std::make_unique<TFrmMain>();
    answer.stop();
    settings::SetupHookRemove(hook);

    EXPECT_EQ(reports, QStringList{QStringLiteral("the reader cannot take its settings")});
    EXPECT_EQ(calls, 2) << "the hooks are given the defaults once more";
    settings::TIdSetup defaults;
    settings::SetupDefault(defaults);
    EXPECT_EQ(settings::IdSetup.SpeechIndex, defaults.SpeechIndex);
    EXPECT_EQ(settings::IdSetup.TimeSignal, defaults.TimeSignal);
    EXPECT_EQ(settings::IdSetup.SkypeInterval, defaults.SkypeInterval);
    // The rest of the creation ran: the window is complete and usable.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KOEMORI2"));
    EXPECT_EQ(window->LbVersion->text(), QStringLiteral("Ver.") + platform::AppVersion());
    EXPECT_FALSE(window->FbTime->isEnabled());
    EXPECT_FALSE(window->TimerTimeSignal->isActive());
    EXPECT_TRUE(window->isFirst);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(window->isFirst);
}

}  // namespace
