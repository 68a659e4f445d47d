#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <memory>

#include "EventWait.h"
#include "FdMarker.h"
#include "WineSession.h"
#include "platform/Clipboard.h"
#include "platform/DesktopClipboardHolder.h"
#include "platform/Environment.h"
#include "platform/WineWindowSystem.h"
#include "speech/SpBase.h"
#include "speech/bouyomi/Bouyomi.h"
#include "speech/voiceroid/Voiceroid.h"
#include "speech/voiceroid/VoiceroidEx.h"
#include "winebridge/Protocol.h"

namespace {

using platform::WindowHandle;
using platform::WineWindowSystem;
using testsupport::StandIn;
using testsupport::WineSession;

// A text for a stand-in's command line: every byte outside ASCII written as "%" and two hex
// digits, so that no locale stands between the test and the program.
QString Argument(const QString& text) {
    QString out = QStringLiteral("=");
    for (const char c : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        out += b <= 0x20 || b >= 0x7F || b == '%'
                   ? u'%' + QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper()
                   : QString(QLatin1Char(c));
    }
    return out;
}

// Whether the desktop's clipboard comes to hold text (Wine offers it a moment after it has it).
::testing::AssertionResult ClipboardBecomes(const QString& text) {
    if (testsupport::WaitFor([&] { return platform::ClipboardGetText() == text; }, 5000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the clipboard holds \"" << platform::ClipboardGetText().toStdString() << '"';
}

// The record line of a clipboard read of text.
QString Clip(const QString& window, const QString& text) {
    return window + QStringLiteral(" clip ") +
           QString::fromStdString(winebridge::EncodeText(text.toUtf8().toStdString()));
}

// The Wine tests: a private display, the test run's prefix, the real bridge and the real back
// ends, with a stand-in in the place of the speech program.
class WineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = WineSession::Unavailable(); !why.isEmpty()) {
            GTEST_SKIP() << "Wine tests skipped: " << why.toStdString();
        }
        windows = std::make_unique<WineWindowSystem>(WineSession::WindowSystemSetup());
        system->Windows = windows.get();
        platform::ClipboardSetText(QStringLiteral("user's text"));
        speech::JapaneseSpeech = true;
    }
    void TearDown() override { speech::JapaneseSpeech = false; }
    platform::EnvironmentGuard system;
    std::unique_ptr<WineWindowSystem> windows;
};

TEST_F(WineTest, CaptionsReachWineWholeWithEveryCharacter) {
    // One window per caption, the n-th 10·n pixels from the left: its rectangle names it.
    const QStringList captions = {
        QStringLiteral("VOICEROID＋ 結月ゆかり"),
        QStringLiteral("tab\there"),
        QStringLiteral(" blanks  around "),
        QString(),
        QStringLiteral("𠮷野家 🎤 outside the BMP"),
        QStringLiteral("100% = \"quoted\" \\ -"),
        QStringLiteral("line\r\nbreak"),
    };
    QStringList encoded;
    for (const QString& c : captions) encoded << Argument(c);
    StandIn probe(QStringLiteral("caption"), encoded);
    ASSERT_TRUE(probe.Started());
    const QString cls = QStringLiteral("KoemoriProbe");
    for (int i = 0; i < captions.size(); ++i) {
        const WindowHandle w = windows->FindWindow(cls, captions[i]);
        platform::WindowRect r;
        ASSERT_TRUE(windows->GetWindowRect(w, &r)) << i;
        EXPECT_EQ(r.left, 10 * i) << captions[i].toStdString();
    }
    struct Miss {
        const char* name;
        std::optional<QString> cls, caption;
    };
    const Miss misses[] = {
        {"ordinary plus", cls, QStringLiteral("VOICEROID+ 結月ゆかり")},
        {"prefix of a caption", cls, QStringLiteral("VOICEROID＋")},
        {"tab as blank", cls, QStringLiteral("tab here")},
        {"trimmed", cls, QStringLiteral("blanks  around")},
        {"lone surrogate half", cls, QString(QChar(0xD842))},
        {"other class", QStringLiteral("KoemoriProbe2"), std::nullopt},
    };
    for (const Miss& m : misses) EXPECT_EQ(windows->FindWindow(m.cls, m.caption), 0u) << m.name;
    // Absent matches any caption, empty only the empty one.
    EXPECT_NE(windows->FindWindow(cls, std::nullopt), 0u);
    EXPECT_EQ(windows->FindWindow(cls, QString()), windows->FindWindow(cls, captions[3]));
}

// The 64-bit bridge run by hand, one request a line.
class BridgeProcess {
public:
    BridgeProcess() {
        bridge.setProcessEnvironment(WineSession::Environment());
        bridge.start(WineSession::Wine(), {QStringLiteral(KOEMORI_BRIDGE64_PATH)});
    }
    QByteArray Line() {
        QDeadlineTimer deadline(20000);
        while (!bridge.canReadLine() && !deadline.hasExpired()) bridge.waitForReadyRead(50);
        return bridge.readLine().trimmed();
    }
    QByteArray Ask(const QByteArray& request) {
        bridge.write(request + '\n');
        return Line();
    }
    QProcess bridge;
};

TEST_F(WineTest, BridgeAnswersMalformedLinesWithErrorsAndReadsOn) {
    BridgeProcess b;
    QProcess& bridge = b.bridge;
    ASSERT_TRUE(bridge.waitForStarted(5000));
    EXPECT_EQ(b.Line(), "koemori-bridge 1 64");
    struct Case {
        QByteArray request, answer;
    };
    const Case cases[] = {
        {"", "error malformed"},
        {"find", "error request"},
        {"find - -  ", "error malformed"},
        {"find  - -", "error malformed"},
        {"FIND - -", "error request"},
        {"find x -", "error text"},
        {"find =%4 -", "error text"},
        {"find =%ZZ -", "error text"},
        {"find =%00 -", "error text"},
        {"find =%C3 -", "error text"},
        {"find =a\tb -", "error text"},
        {"find = - extra", "error request"},
        {"rect -1", "error number"},
        {"rect +1", "error number"},
        {"rect 18446744073709551616", "error number"},
        {"rect 0", "ok -"},
        {"rect 4660", "ok -"},
        {"findex 0 0 =NoSuchClass -", "ok 0"},
        {"post 0 16 0 0", "ok 0"},
        {"post 4660 16 0 0", "ok 0"},
        {"post 1 4294967296 0 0", "error number"},
        {"post 1 0 0 -9223372036854775809", "error number"},
        {"post 1 0 0 --1", "error number"},
        {"setclip", "error request"},
        {"setclip -", "error text"},
        {QByteArray(70000, 'x'), "error too-long"},
        {"find =NoSuchClass -\r", "ok 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(b.Ask(c.request), c.answer) << c.request.left(40).toStdString();
    }
    bridge.closeWriteChannel();
    EXPECT_TRUE(bridge.waitForFinished(10000)) << "the bridge ends with its input";
}

TEST_F(WineTest, BridgeGathersALongTextFromPiecesOrDropsItWhole) {
    BridgeProcess b;
    ASSERT_TRUE(b.bridge.waitForStarted(5000));
    ASSERT_EQ(b.Line(), "koemori-bridge 1 64");
    const QByteArray overlong = "addclip =" + QByteArray(70000, 'x');
    const QByteArray a = QStringLiteral("ok =あ").toUtf8();
    struct Step {
        QByteArray request, answer;
    };
    const Step steps[] = {
        {"setclip =before", "ok 1"},
        {"addclip =ab", "ok 1"},
        {"addclip =", "ok 1"},
        {"setclip =cd", "ok 1"},
        {"getclip", "ok =abcd"},
        // Pieces are bytes: a character may be cut anywhere.
        {"addclip =%E3%81", "ok 1"},
        {"setclip =%82", "ok 1"},
        {"getclip", a},
        // A lost piece fails its text whole and leaves the clipboard; the next text is whole.
        {"addclip =lost", "ok 1"},
        {"addclip x", "error text"},
        {"addclip =more", "ok 0"},
        {"setclip =end", "ok 0"},
        {"getclip", a},
        {"addclip =p", "ok 1"},
        {overlong, "error too-long"},
        {"setclip =end", "ok 0"},
        {"getclip", a},
        {"setclip =whole", "ok 1"},
        {"getclip", "ok =whole"},
        // A refused setclip ends its text: its pieces go nowhere.
        {"addclip =stale", "ok 1"},
        {"setclip =%E3", "error text"},
        {"setclip =fresh", "ok 1"},
        {"getclip", "ok =fresh"},
    };
    for (const Step& step : steps) {
        // A text that is set is answered with the clipboard's sequence number, whatever it is.
        const QString answer =
            QString::fromUtf8(b.Ask(step.request))
                .replace(QRegularExpression(QStringLiteral("^ok 1 \\d+$")), QStringLiteral("ok 1"));
        EXPECT_EQ(answer.toUtf8(), step.answer) << step.request.left(40).toStdString();
    }
}

TEST_F(WineTest, BridgeRestoresOnlyAClipboardNobodyChangedSinceItsText) {
    BridgeProcess b;
    BridgeProcess other;  // another Windows program of the prefix
    ASSERT_TRUE(b.bridge.waitForStarted(5000) && other.bridge.waitForStarted(5000));
    ASSERT_EQ(b.Line(), "koemori-bridge 1 64");
    ASSERT_EQ(other.Line(), "koemori-bridge 1 64");
    // The sequence number a setclip answers with.
    auto placed = [&](BridgeProcess& by, const QByteArray& text) {
        const QList<QByteArray> f = by.Ask("setclip =" + text).split(' ');
        EXPECT_EQ(f.size(), 3);
        EXPECT_EQ(f.value(1), "1");
        return f.value(2);
    };

    QByteArray sequence = placed(b, "line");
    EXPECT_EQ(b.Ask("restoreclip " + sequence + " =saved"), "ok 1");
    EXPECT_EQ(b.Ask("getclip"), "ok =saved");
    // Once is all: the restore itself changed the clipboard.
    EXPECT_EQ(b.Ask("restoreclip " + sequence + " =again"), "ok 0");
    EXPECT_EQ(b.Ask("getclip"), "ok =saved");

    // Another program copied in between, even the same text: its copy stays.
    for (const QByteArray& copy : {QByteArray("copied"), QByteArray("line")}) {
        sequence = placed(b, "line");
        placed(other, copy);
        EXPECT_EQ(b.Ask("restoreclip " + sequence + " =saved"), "ok 0") << copy.toStdString();
        EXPECT_EQ(b.Ask("getclip"), "ok =" + copy);
    }

    // A long text is put back whole from its pieces; a refused restoreclip drops its pieces.
    sequence = placed(b, "line");
    EXPECT_EQ(b.Ask("addclip =sa"), "ok 1");
    EXPECT_EQ(b.Ask("restoreclip " + sequence + " =ved"), "ok 1");
    EXPECT_EQ(b.Ask("getclip"), "ok =saved");
    sequence = placed(b, "line");
    EXPECT_EQ(b.Ask("addclip =stale"), "ok 1");
    EXPECT_EQ(b.Ask("restoreclip -1 =x"), "error number");
    EXPECT_EQ(b.Ask("restoreclip 4294967296 =x"), "error number");
    EXPECT_EQ(b.Ask("restoreclip " + sequence), "error request");
    EXPECT_EQ(b.Ask("restoreclip " + sequence + " =fresh"), "ok 1");
    EXPECT_EQ(b.Ask("getclip"), "ok =fresh");
}

TEST_F(WineTest, BridgePostsOnlyToAWindowOfAnotherProgram) {
    StandIn plus(QStringLiteral("plus"));
    ASSERT_TRUE(plus.Started());
    BridgeProcess b;
    ASSERT_TRUE(b.bridge.waitForStarted(5000));
    ASSERT_EQ(b.Line(), "koemori-bridge 1 64");
    const QByteArray main = b.Ask("find =TkTopLevel -").mid(3);
    ASSERT_NE(main, "0");
    // WM_CLOSE to what is no window of another program: HWND_BROADCAST would reach the
    // stand-in, in any width it is written; the others name a place in the window order, the
    // message-only windows or nothing.
    const QByteArray refused[] = {
        "65535",                 // HWND_BROADCAST
        "18446744069414649855",  // HWND_BROADCAST with the upper 32 bits set
        "4294967295",            // HWND_TOPMOST (-1)
        "18446744073709551615",  // HWND_TOPMOST sign-extended
        "4294967294",            // HWND_NOTOPMOST (-2)
        "4294967293",            // HWND_MESSAGE (-3)
        "1",                     // HWND_BOTTOM
        "4294967296",            // 0 in its low 32 bits
        "4660",                  // no window
    };
    for (const QByteArray& window : refused) {
        EXPECT_EQ(b.Ask("post " + window + " 16 0 0"), "ok 0") << window.toStdString();
    }
    // A message to the window itself comes after any of those in its queue.
    EXPECT_EQ(b.Ask("post " + main + " 0 0 0"), "ok 1");
    ASSERT_TRUE(plus.WaitForLines(1));
    EXPECT_EQ(plus.Lines(), QStringList{QStringLiteral("main 0 0 0")});
}

TEST_F(WineTest, WindowHandlesPast2To31AreKeptInTheirLow32Bits) {
    StandIn high(QStringLiteral("high"));
    ASSERT_TRUE(high.Started());
    const QStringList lines = high.Lines();
    ASSERT_FALSE(lines.isEmpty());
    ASSERT_TRUE(lines.front().startsWith(QStringLiteral("handle "))) << lines.front().toStdString();
    const quint64 handle = lines.front().mid(7).toULongLong();
    ASSERT_GE(handle, 0xFFFFFFFF80000000u) << "the stand-in's handle has not passed 2^31";
    const WindowHandle w = windows->FindWindow(QStringLiteral("KoemoriProbe"), std::nullopt);
    EXPECT_EQ(w & 0xFFFFFFFFu, handle & 0xFFFFFFFFu);
    EXPECT_EQ(windows->FindWindowEx(0, 0, QStringLiteral("KoemoriProbe"), std::nullopt), w);
    platform::WindowRect r;
    EXPECT_TRUE(windows->GetWindowRect(w, &r));
    EXPECT_EQ(r, (platform::WindowRect{0, 0, 100, 100}));
    EXPECT_TRUE(windows->PostMessage(w, 0, 7, -7));
    ASSERT_TRUE(high.WaitForLines(2));
    EXPECT_EQ(high.Lines().at(1), QStringLiteral("main 0 7 -7"));
}

TEST_F(WineTest, VoiceroidPlusIsDrivenThroughItsWindows) {
    StandIn plus(QStringLiteral("plus"));
    ASSERT_TRUE(plus.Started());
    EXPECT_EQ(speech::voiceroid::Plus().Connect(0, 100, 0), QString());
    EXPECT_EQ(speech::voiceroid::Plus().Speak(
                  0, 100, 0, speech::Unattributed(QStringLiteral("<b>こんにちは、𠮷野家</b>"))),
              QStringLiteral("<b>こんにちは、𠮷野家</b>"));
    EXPECT_TRUE(ClipboardBecomes(QStringLiteral("user's text")));
    speech::voiceroid::Plus().Skip(0);
    speech::voiceroid::Plus().AutoClose(0, true);
    ASSERT_TRUE(plus.WaitForExit())
        << "WM_CLOSE ends the program: " << plus.Lines().join(QStringLiteral(" | ")).toStdString();
    const QStringList expected = {
        QStringLiteral("stop 0 0 0"),
        QStringLiteral("main 273 46 0"),
        QStringLiteral("main 273 56 0"),
        Clip(QStringLiteral("main"), speech::MsgConnected()),
        QStringLiteral("play 0 0 0"),
        QStringLiteral("stop 0 0 0"),
        QStringLiteral("main 273 46 0"),
        QStringLiteral("main 273 56 0"),
        Clip(QStringLiteral("main"), QStringLiteral("こんにちは、𠮷野家")),
        QStringLiteral("play 0 0 0"),
        QStringLiteral("stop 0 0 0"),
        QStringLiteral("main 16 0 0"),
        QStringLiteral("exit"),
    };
    EXPECT_EQ(plus.Lines(), expected) << plus.Lines().join(u'|').toStdString();
}

TEST_F(WineTest, VoiceroidExIsDrivenThroughItsWindows) {
    // 琴葉茜 on the second class suffix, the caption marked as changed.
    StandIn ex(QStringLiteral("ex2"), {Argument(QStringLiteral("VOICEROID＋ 琴葉茜*"))});
    ASSERT_TRUE(ex.Started());
    const QString text = QStringLiteral("０１２３４５６７８９");
    EXPECT_EQ(speech::voiceroid::Ex().Speak(1, 100, 0, speech::Unattributed(text)), text);
    EXPECT_TRUE(ClipboardBecomes(QStringLiteral("user's text")));
    speech::voiceroid::Ex().Skip(1);
    speech::voiceroid::Ex().AutoClose(1, true);
    ASSERT_TRUE(ex.WaitForExit());
    const QStringList expected = {
        QStringLiteral("stop 245 0 0"),   QStringLiteral("text 177 0 -1"),
        QStringLiteral("text 770 0 0"),   Clip(QStringLiteral("text"), text),
        QStringLiteral("text 177 10 10"), QStringLiteral("play 245 0 0"),
        QStringLiteral("stop 245 0 0"),   QStringLiteral("main 16 0 0"),
        QStringLiteral("exit"),
    };
    EXPECT_EQ(ex.Lines(), expected);
}

TEST_F(WineTest, ProgramClosedInTheMiddleOfAHandOverLeavesTheClipboard) {
    struct Case {
        const char* name;
        QString layout;
        std::function<QString(const QString&)> speak;
        QString firstLine;
    };
    const Case cases[] = {
        {"VOICEROID+", QStringLiteral("plus"),
         [](const QString& t) {
             return speech::voiceroid::Plus().Speak(0, 100, 0, speech::Unattributed(t));
         },
         QStringLiteral("stop 0 0 0")},
        {"VOICEROID+ EX", QStringLiteral("ex"),
         [](const QString& t) {
             return speech::voiceroid::Ex().Speak(0, 100, 0, speech::Unattributed(t));
         },
         QStringLiteral("stop 245 0 0")},
    };
    for (const Case& c : cases) {
        StandIn program(c.layout, {QStringLiteral("quit-on-stop")});
        ASSERT_TRUE(program.Started()) << c.name;
        platform::ClipboardSetText(QStringLiteral("mine"));
        EXPECT_EQ(c.speak(QStringLiteral("x")), speech::MsgCantSpeak() + QStringLiteral("x"))
            << c.name;
        EXPECT_TRUE(ClipboardBecomes(QStringLiteral("mine"))) << c.name;
        ASSERT_TRUE(program.WaitForExit()) << c.name;
        EXPECT_EQ(program.Lines(), (QStringList{c.firstLine, QStringLiteral("exit")}))
            << c.name << ": " << program.Lines().join(u'|').toStdString();
    }
}

// The two kinds of hand-over, for the tests that run both.
struct Kind {
    const char* name;
    QString layout;
    std::function<QString(const QString&)> speak;
    QString stopLine;    // what the stand-in records for the stop that starts a hand-over
    QString clipReader;  // the window whose record line tells what was pasted
};

const Kind& PlusKind() {
    static const Kind kind{"VOICEROID+", QStringLiteral("plus"),
                           [](const QString& t) {
                               return speech::voiceroid::Plus().Speak(0, 100, 0,
                                                                      speech::Unattributed(t));
                           },
                           QStringLiteral("stop 0 0 0"), QStringLiteral("main")};
    return kind;
}

const Kind& ExKind() {
    static const Kind kind{"VOICEROID+ EX", QStringLiteral("ex"),
                           [](const QString& t) {
                               return speech::voiceroid::Ex().Speak(0, 100, 0,
                                                                    speech::Unattributed(t));
                           },
                           QStringLiteral("stop 245 0 0"), QStringLiteral("text")};
    return kind;
}

// The record's clipboard reads.
QStringList ClipLines(const QStringList& lines) {
    return lines.filter(QRegularExpression(QStringLiteral("^\\w+ clip ")));
}

TEST_F(WineTest, LineLongerThanABridgeLineIsPastedWhole) {
    // Over 64 KiB in the bridge's encoding: UTF-8 of three bytes each, and blanks written as
    // three bytes each; the last fits a line exactly after its pieces.
    const QString kana(22000, QChar(u'あ'));
    const QString blanks = QStringLiteral("a ").repeated(30000) + QStringLiteral("end.");
    struct Case {
        const Kind& kind;
        QString text;
    };
    const Case cases[] = {{PlusKind(), kana}, {ExKind(), blanks}, {PlusKind(), blanks}};
    for (const Case& c : cases) {
        StandIn program(c.kind.layout);
        ASSERT_TRUE(program.Started()) << c.kind.name;
        platform::ClipboardSetText(QStringLiteral("user's text"));
        EXPECT_EQ(c.kind.speak(c.text), c.text) << c.kind.name;
        EXPECT_TRUE(ClipboardBecomes(QStringLiteral("user's text"))) << c.kind.name;
        ASSERT_TRUE(program.WaitForLines(4)) << c.kind.name;
        EXPECT_EQ(ClipLines(program.Lines()), QStringList{Clip(c.kind.clipReader, c.text)})
            << c.kind.name << ": " << ClipLines(program.Lines()).join(u'|').left(200).toStdString();
    }
}

TEST_F(WineTest, LineOverTheClipboardLimitIsNotSpokenAndNothingIsPasted) {
    StandIn plus(QStringLiteral("plus"));
    ASSERT_TRUE(plus.Started());
    const QString text(static_cast<qsizetype>(winebridge::kMaxClipboardText) + 1, u'a');
    EXPECT_EQ(PlusKind().speak(text), speech::MsgCantSpeak() + text);
    EXPECT_TRUE(ClipboardBecomes(QStringLiteral("user's text")));
    speech::voiceroid::Plus().AutoClose(0, true);
    ASSERT_TRUE(plus.WaitForExit());
    EXPECT_EQ(plus.Lines(), (QStringList{QStringLiteral("stop 0 0 0"),
                                         QStringLiteral("main 16 0 0"), QStringLiteral("exit")}));
}

TEST_F(WineTest, ClipboardThatCannotBeReadIsNeitherPastedNorGivenBackEmpty) {
    // The program opens the clipboard as it is stopped and keeps it: the bridge can neither
    // read the clipboard nor put the text there.
    for (const Kind* kind : {&PlusKind(), &ExKind()}) {
        StandIn program(kind->layout, {QStringLiteral("hold-clipboard")});
        ASSERT_TRUE(program.Started()) << kind->name;
        platform::ClipboardSetText(QStringLiteral("mine"));
        ASSERT_TRUE(ClipboardBecomes(QStringLiteral("mine"))) << kind->name;
        // The hand-over goes on once the program holds the clipboard.
        system->Wait = [&](int ms) {
            if (!program.Lines().contains(QStringLiteral("hold"))) {
                program.WaitForLines(2);
            } else {
                QThread::msleep(static_cast<unsigned long>(ms));
            }
        };
        EXPECT_EQ(kind->speak(QStringLiteral("x")), speech::MsgCantSpeak() + QStringLiteral("x"))
            << kind->name;
        system->Wait = nullptr;
        // Ended, the program lets the clipboard go.
        kind == &PlusKind() ? speech::voiceroid::Plus().AutoClose(0, true)
                            : speech::voiceroid::Ex().AutoClose(0, true);
        ASSERT_TRUE(program.WaitForExit()) << kind->name;
        const QStringList lines = program.Lines();
        EXPECT_EQ(lines.mid(0, 2), (QStringList{kind->stopLine, QStringLiteral("hold")}))
            << kind->name << ": " << lines.join(u'|').toStdString();
        EXPECT_EQ(lines.size(), 4)
            << "more than stop and close: " << lines.join(u'|').toStdString();
        EXPECT_TRUE(ClipboardBecomes(QStringLiteral("mine"))) << kind->name;
    }
}

TEST_F(WineTest, ClipboardReadWaitsForNoStoppedOwner) {
    StandIn plus(QStringLiteral("plus"));
    ASSERT_TRUE(plus.Started());
    // A hand-over leaves Wine the owner of the desktop's clipboard.
    EXPECT_EQ(PlusKind().speak(QStringLiteral("x")), QStringLiteral("x"));
    ASSERT_TRUE(ClipboardBecomes(QStringLiteral("user's text")));
    // The bridge and Wine's desktop process stop answering.
    const QList<qint64> stopped = WineSession::WineProcesses(QStringLiteral("explorer.exe")) +
                                  WineSession::WineProcesses(QStringLiteral("koemori-bridge"));
    ASSERT_GE(stopped.size(), 2);
    for (const qint64 pid : stopped) ::kill(static_cast<pid_t>(pid), SIGSTOP);
    QElapsedTimer timer;
    timer.start();
    const std::optional<QString> text = platform::ClipboardReadText();
    const qint64 elapsed = timer.elapsed();
    for (const qint64 pid : stopped) ::kill(static_cast<pid_t>(pid), SIGCONT);
    EXPECT_EQ(text, std::nullopt);
    // The bridge's one-second time-out, with room for a loaded machine; the desktop's clipboard
    // alone would take five seconds more.
    EXPECT_LT(elapsed, 4000);
}

TEST_F(WineTest, DesktopCopiesReachTheProgramAndOutliveAHandOver) {
    StandIn ex(QStringLiteral("ex"));
    ASSERT_TRUE(ex.Started());
    testsupport::DesktopClipboard editor;
    ASSERT_TRUE(editor.Started());
    // Wine's take-overs are waited for without opening the clipboard: Wine drops a desktop copy
    // that it finds the clipboard open for.
    testsupport::WineClipboardWatch watch;
    ASSERT_TRUE(watch.Started());
    // The first lookups start the bridge, which a loaded machine may not bring up within one
    // lookup's time-out.
    WindowHandle textBox = 0;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            textBox = speech::voiceroid::VoiceroidExFindControl(
                0, QStringLiteral("WindowsForms10.RichEdit20W.app."), QString());
            return textBox != 0;
        },
        30000));
    // Every paste into the text box, a hand-over's or the test's own, records one clipboard
    // read, in the order they were posted: the test's is told by its place, whatever the
    // stand-in has still to record of a hand-over.
    qsizetype pastes = 0;
    auto pasted = [&] {
        windows->PostMessage(textBox, platform::WM_PASTE_, 0, 0);
        ++pastes;
        EXPECT_TRUE(
            testsupport::WaitFor([&] { return ClipLines(ex.Lines()).size() >= pastes; }, 10000));
        return ClipLines(ex.Lines()).value(pastes - 1);
    };
    // Wine's desktop process, which offers the desktop what Wine's clipboard holds and takes
    // desktop copies over, stopped (it gets no turn) or let run.
    const QList<qint64> wineDesktop = WineSession::WineProcesses(QStringLiteral("explorer.exe"));
    ASSERT_FALSE(wineDesktop.isEmpty());
    auto pauseWine = [&](bool pause) {
        for (const qint64 pid : wineDesktop)
            ::kill(static_cast<pid_t>(pid), pause ? SIGSTOP : SIGCONT);
    };
    // Wine taking the desktop's clipboard (a new window of Wine's: every take makes one).
    auto wineTookDesktopClipboard = [](const platform::DesktopClipboardOwner& before) {
        const platform::DesktopClipboardOwner now = platform::DesktopClipboardOwnerNow();
        return now.holder == platform::DesktopClipboardHolder::Wine && now.window != before.window;
    };

    // Copied on the desktop right after a hand-over, as a user does while the program drives
    // the speech program, on a machine so busy that Wine's desktop process gets no turn from
    // the paste on while the hand-over pauses for the speech program: it runs again when the
    // hand-over waits for something else, or, where the hand-over does not wait, only after
    // the user's key press. Wine takes the copy over, and the speech program pastes it.
    bool paused = false;
    bool pausedOnce = false;
    system->Wait = [&](int ms) {
        if (paused) {
            pauseWine(false);
            paused = false;
        } else if (ms == 500 && !pausedOnce) {
            pauseWine(true);
            paused = pausedOnce = true;
        }
    };
    EXPECT_EQ(ExKind().speak(QStringLiteral("first")), QStringLiteral("first"));
    ++pastes;
    system->Wait = nullptr;
    ASSERT_TRUE(pausedOnce);
    ASSERT_TRUE(editor.Press());
    if (paused) {
        const platform::DesktopClipboardOwner before = platform::DesktopClipboardOwnerNow();
        pauseWine(false);
        paused = false;
        ASSERT_TRUE(testsupport::WaitFor([&] { return wineTookDesktopClipboard(before); }, 10000))
            << "Wine never offered the text put back to the desktop";
    }
    std::optional<quint32> sequence = watch.Sequence();
    ASSERT_TRUE(sequence);
    ASSERT_TRUE(editor.CopyAsPressed(QStringLiteral("copied after")));
    EXPECT_TRUE(editor.Owns()) << "the copy did not take: Wine took the clipboard after the press";
    ASSERT_TRUE(watch.WaitForTakeOver(*sequence)) << "Wine never took the desktop's copy over";
    EXPECT_EQ(windows->ClipboardText(), QStringLiteral("copied after"));
    EXPECT_EQ(pasted(), Clip(QStringLiteral("text"), QStringLiteral("copied after")));
    EXPECT_TRUE(editor.Owns()) << "the copy was taken back";

    // Copied in the middle of a hand-over: the hand-over leaves it, whether Wine has taken a
    // desktop copy over by then or not.
    enum class Where { DesktopTakenOver, DesktopNotYetTakenOver, WindowsProgram };
    struct Case {
        const char* name;
        Where where;
        QString text;
    };
    const Case cases[] = {
        {"on the desktop, taken over by Wine", Where::DesktopTakenOver,
         QStringLiteral("copied meanwhile")},
        {"on the desktop, before Wine takes it over", Where::DesktopNotYetTakenOver,
         QStringLiteral("copied while Wine is busy")},
        {"in another Windows program", Where::WindowsProgram, QStringLiteral("copied under Wine")},
    };
    BridgeProcess other;  // another Windows program of the prefix, which copies too
    ASSERT_EQ(other.Line(), "koemori-bridge 1 64");
    for (const Case& c : cases) {
        // Wine's clipboard holds the copy before, the text a hand-over puts back.
        bool copied = false;
        system->Wait = [&](int ms) {
            if (ms != 500 || copied) return;
            // Wine has offered the line to the desktop: a copy after this is a new one.
            if (c.where != Where::WindowsProgram &&
                !testsupport::WaitFor([&] { return !editor.Owns(); }, 10000)) {
                return;
            }
            if (c.where == Where::DesktopNotYetTakenOver) {
                // Wine's desktop process, which takes desktop copies over, gets no turn.
                pauseWine(true);
                paused = true;
            }
            if (c.where == Where::WindowsProgram) {
                copied = other
                             .Ask("setclip " + QByteArray::fromStdString(winebridge::EncodeText(
                                                   c.text.toUtf8().toStdString())))
                             .startsWith("ok 1 ");
            } else if (c.where == Where::DesktopTakenOver) {
                sequence = watch.Sequence();
                copied = sequence && editor.Copy(c.text) && watch.WaitForTakeOver(*sequence);
            } else {
                copied = editor.Copy(c.text);
            }
        };
        EXPECT_EQ(ExKind().speak(QStringLiteral("second")), QStringLiteral("second")) << c.name;
        ++pastes;
        system->Wait = nullptr;
        if (paused) {
            // Nothing went back to Wine's clipboard in the meantime: it still has the line.
            EXPECT_EQ(windows->ClipboardText(), QStringLiteral("second")) << c.name;
            sequence = watch.Sequence();
            pauseWine(false);
            paused = false;
            ASSERT_TRUE(sequence && watch.WaitForTakeOver(*sequence))
                << c.name << ": Wine never took the copy over";
        }
        ASSERT_TRUE(copied) << c.name << ": the copy was not made, or Wine never took it over";
        if (c.where != Where::WindowsProgram) {
            EXPECT_TRUE(editor.Owns()) << c.name << ": the hand-over took the copy away";
            EXPECT_EQ(editor.Text(), c.text) << c.name;
        }
        EXPECT_EQ(windows->ClipboardText(), c.text) << c.name;
        EXPECT_EQ(pasted(), Clip(QStringLiteral("text"), c.text)) << c.name;
    }
}

TEST_F(WineTest, BouyomiChanIsClosedThroughItsWindowAndNotStartedTwice) {
    // The program file lies in the prefix, as an installed copy does; it only marks a start.
    const QString folder = WineSession::Prefix() + QStringLiteral("/drive_c/BouyomiChan");
    QDir().mkpath(folder);
    const QString exe = folder + QStringLiteral("/BouyomiChan.sh");
    const QString marker = folder + QStringLiteral("/started");
    QFile::remove(marker);
    {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\ntouch \"%1\"\n").arg(marker).toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    // Nothing answers on its port: only the window tells that it runs.
    system->BouyomiEndpoint = platform::Endpoint{QStringLiteral("127.0.0.1"), 1};
    StandIn bouyomi(QStringLiteral("bouyomi"));
    ASSERT_TRUE(bouyomi.Started());
    speech::bouyomi::BouyomiStart(true, exe);
    speech::bouyomi::BouyomiClose(true);
    ASSERT_TRUE(bouyomi.WaitForExit());
    EXPECT_EQ(bouyomi.Lines(),
              (QStringList{QStringLiteral("main 16 0 0"), QStringLiteral("exit")}));
    EXPECT_FALSE(QFile::exists(marker)) << "started although its window was there";
    // Gone now: automatic start starts it.
    speech::bouyomi::BouyomiStart(true, exe);
    EXPECT_TRUE(testsupport::WaitFor([&] { return QFile::exists(marker); }, 10000));
    speech::bouyomi::BouyomiClose(false);
}

TEST_F(WineTest, HungBridgeCostsOneTimeOutAndIsStartedAgainLater) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("starts"));
    QString windowsLog = QStringLiteral("Z:") + log;
    windowsLog.replace(u'/', u'\\');
    qputenv("KOEMORI_HUNG_BRIDGE_LOG", windowsLog.toUtf8());
    auto starts = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    WineWindowSystem::Setup setup = WineSession::WindowSystemSetup();
    setup.bridge64 = QStringLiteral(KOEMORI_TEST_HUNG_BRIDGE);
    setup.timeoutMs = 2000;
    setup.retryAfterMs = 3000;
    WineWindowSystem hung(setup);
    QSignalSpy notices(&hung, &WineWindowSystem::Notice);
    // With a program running Wine is up in the prefix, and the bridge starts within the time-out
    // (a cold prefix takes seconds, and the first lookups find nothing while it comes up).
    StandIn program(QStringLiteral("plus"));
    ASSERT_TRUE(program.Started());
    system->Windows = &hung;

    // A whole hand-over's lookups (four top-level ones at least) wait for the hung bridge once:
    // one time-out and a start, never a second time-out.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(speech::voiceroid::Ex().Connect(0, 100, 0),
              speech::MsgPleaseBoot(QStringLiteral("VOICEROID＋ 琴葉葵")));
    const qint64 elapsed = timer.elapsed();
    EXPECT_GE(elapsed, 2000);
    EXPECT_LT(elapsed, 4000) << "two time-outs or more";
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(notices.count(), 1);
    // Within the pause nothing is started and nothing waited for.
    timer.restart();
    EXPECT_EQ(hung.FindWindow(QStringLiteral("TkTopLevel"), std::nullopt), 0u);
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_EQ(starts(), 1);
    // After it, the next use starts the bridge again (and it hangs again).
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            hung.FindWindow(QStringLiteral("TkTopLevel"), std::nullopt);
            return starts() == 2;
        },
        10000));
    EXPECT_EQ(notices.count(), 1) << "the same notice is told once";
    system->Windows = windows.get();
    qunsetenv("KOEMORI_HUNG_BRIDGE_LOG");
}

// Names for the test's prefix that the window system takes for prefixes of their own, each
// with a bridge of its own, all under the one Wine of the test's prefix.
QStringList PrefixNames(const QTemporaryDir& dir, int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = dir.filePath(QStringLiteral("prefix%1").arg(i));
        QFile::link(WineSession::Prefix(), name);
        names << name;
    }
    return names;
}

TEST_F(WineTest, HungBridgesInSeveralPrefixesCostOneTimeOutInAll) {
    StandIn program(QStringLiteral("plus"));
    ASSERT_TRUE(program.Started());
    QTemporaryDir dir;
    WineWindowSystem::Setup setup = WineSession::WindowSystemSetup();
    setup.prefixes = PrefixNames(dir, 3);
    setup.bridge64 = QStringLiteral(KOEMORI_TEST_HUNG_BRIDGE);
    setup.timeoutMs = 2000;
    setup.retryAfterMs = 0;  // every call starts the three again
    WineWindowSystem hung(setup);
    struct Case {
        const char* name;
        std::function<WindowHandle()> call;
    };
    const QString cls = QStringLiteral("TkTopLevel");
    const Case cases[] = {
        {"FindWindow", [&] { return hung.FindWindow(cls, std::nullopt); }},
        {"FindWindowEx over the top-level windows",
         [&] { return hung.FindWindowEx(0, 0, cls, std::nullopt); }},
    };
    for (const Case& c : cases) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(c.call(), 0u) << c.name;
        // One after another, they would take three time-outs.
        EXPECT_LT(timer.elapsed(), 2 * setup.timeoutMs) << c.name;
    }
}

TEST_F(WineTest, PrefixesAreSearchedInTheirOrder) {
    StandIn plus(QStringLiteral("plus"));
    ASSERT_TRUE(plus.Started());
    QTemporaryDir dir;
    WineWindowSystem::Setup setup = WineSession::WindowSystemSetup();
    // The first has no Wine prefix at all; the window is in both others.
    setup.prefixes = QStringList{dir.filePath(QStringLiteral("none"))} + PrefixNames(dir, 2);
    setup.timeoutMs = 20000;  // no start is given up here
    WineWindowSystem w(setup);
    const QString cls = QStringLiteral("TkTopLevel");
    const WindowHandle first = w.FindWindow(cls, std::nullopt);
    EXPECT_EQ(first >> 32, 2u) << "found in the second prefix, the first that has it";
    const WindowHandle next = w.FindWindowEx(0, first, cls, std::nullopt);
    EXPECT_EQ(next >> 32, 3u) << "the walk goes on in the next prefix";
    EXPECT_EQ(next & 0xFFFFFFFFu, first & 0xFFFFFFFFu) << "the same window";
    EXPECT_EQ(w.FindWindowEx(0, next, cls, std::nullopt), 0u);
    EXPECT_EQ(w.FindWindowEx(0, 0, cls, std::nullopt), first);
    platform::WindowRect r;
    EXPECT_TRUE(w.GetWindowRect(next, &r));
}

TEST_F(WineTest, WineKeepsNoDescriptorOfTheProgram) {
    // A cold prefix: the bridge brings up the wineserver and Wine's services, which would keep
    // whatever it holds for the rest of the session.
    WineSession::StopWine();
    testsupport::FdMarker marker;
    ASSERT_TRUE(marker.Open());
    WineWindowSystem::Setup setup = WineSession::WindowSystemSetup();
    setup.retryAfterMs = 0;
    WineWindowSystem w(setup);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            w.FindWindow(QStringLiteral("TkTopLevel"), std::nullopt);
            return w.BridgeUp();
        },
        60000));
    EXPECT_EQ(marker.Holders(), QList<qint64>{});
}

TEST_F(WineTest, BridgeSlowToStartIsLeftToComeUpAndThenUsed) {
    StandIn plus(QStringLiteral("plus"));
    ASSERT_TRUE(plus.Started());
    // A time-out shorter than a start: the first lookup gives up waiting, not the bridge.
    WineWindowSystem::Setup setup = WineSession::WindowSystemSetup();
    setup.timeoutMs = 60;
    setup.retryAfterMs = 50;
    WineWindowSystem slow(setup);
    QSignalSpy notices(&slow, &WineWindowSystem::Notice);
    const QString cls = QStringLiteral("TkTopLevel");
    QElapsedTimer timer;
    timer.start();
    slow.FindWindow(cls, std::nullopt);
    EXPECT_LT(timer.elapsed(), 500) << "the caller waited for the start";
    EXPECT_TRUE(
        testsupport::WaitFor([&] { return slow.FindWindow(cls, std::nullopt) != 0; }, 20000));
    EXPECT_EQ(notices.count(), 0);
}

// These need no Wine.
TEST(WinebridgeProtocolTest, WindowsTravelAsTheirLow32Bits) {
    struct Case {
        const char* field;
        bool parses;
        std::uint32_t bits;
        std::intptr_t handle;  // as a 64-bit process uses it
        bool pseudo;
    };
    const Case cases[] = {
        {"0", true, 0, 0, true},
        {"1", true, 1, 1, true},
        {"66118", true, 0x10246, 0x10246, false},
        {"65535", true, 0xFFFF, 0xFFFF, true},
        {"2147483647", true, 0x7FFFFFFF, 0x7FFFFFFF, false},
        {"2162819146", true, 0x80EA004A, -2132148150, false},
        {"18446744071577403466", true, 0x80EA004A, -2132148150, false},
        {"4294967293", true, 0xFFFFFFFD, -3, true},
        {"4294967294", true, 0xFFFFFFFE, -2, true},
        {"18446744073709551615", true, 0xFFFFFFFF, -1, true},
        {"4294967296", true, 0, 0, true},
        {"18446744073709551616", false, 0, 0, false},
        {"-1", false, 0, 0, false},
        {"0x10", false, 0, 0, false},
        {"", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::uint32_t bits = 12345;
        ASSERT_EQ(winebridge::ParseWindow(c.field, &bits), c.parses) << c.field;
        if (!c.parses) continue;
        EXPECT_EQ(bits, c.bits) << c.field;
        if constexpr (sizeof(std::intptr_t) == 8) {
            EXPECT_EQ(winebridge::HandleValue(bits), c.handle) << c.field;
            EXPECT_EQ(winebridge::HandleBits(static_cast<std::uint64_t>(c.handle)), bits)
                << c.field;
        }
        EXPECT_EQ(winebridge::IsPseudoHandle(bits), c.pseudo) << c.field;
    }
}

TEST(WinebridgeProtocolTest, LongTextsTravelInPiecesThatFitALine) {
    struct Case {
        const char* name;
        std::string utf8;
        std::size_t lines;
    };
    const std::string kana = QString(22000, QChar(u'あ')).toUtf8().toStdString();
    const Case cases[] = {
        {"empty", "", 1},
        {"short", "hello", 1},
        {"three-byte characters over a line", kana, 2},
        {"blanks, three bytes each encoded", std::string(70000, ' '), 4},
        {"at the limit", std::string(winebridge::kMaxClipboardText, 'a'), 257},
        {"over the limit", std::string(winebridge::kMaxClipboardText + 1, 'a'), 0},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = winebridge::ClipboardRequests(c.utf8);
        ASSERT_EQ(lines.size(), c.lines) << c.name;
        std::string whole;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view verb = i + 1 < lines.size() ? "addclip " : "setclip ";
            ASSERT_EQ(std::string_view(lines[i]).substr(0, 8), verb) << c.name << ' ' << i;
            EXPECT_LE(lines[i].size(), winebridge::kMaxLine) << c.name << ' ' << i;
            std::string piece;
            bool absent = true;
            ASSERT_TRUE(
                winebridge::DecodeText(std::string_view(lines[i]).substr(8), &piece, &absent))
                << c.name;
            // Cut between characters.
            EXPECT_EQ(QString::fromStdString(piece).toStdString(), piece) << c.name << ' ' << i;
            whole += piece;
        }
        if (c.lines > 0) {
            EXPECT_EQ(whole, c.utf8) << c.name;
        }
    }
}

// What the window system does where it cannot reach Wine's windows.
TEST(WineWindowSystemTest, WithoutWineOrBridgeThereIsNoWindowAndOneNotice) {
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    QDir().mkpath(prefix);
    QFile(prefix + QStringLiteral("/system.reg")).open(QIODevice::WriteOnly);
    const QString notPe = dir.filePath(QStringLiteral("not-a-program.exe"));
    QFile(notPe).open(QIODevice::WriteOnly);
    // A prefix made with WINEARCH=win32 takes the 32-bit bridge.
    const QString prefix32 = dir.filePath(QStringLiteral("prefix32"));
    QDir().mkpath(prefix32);
    QFile reg32(prefix32 + QStringLiteral("/system.reg"));
    reg32.open(QIODevice::WriteOnly);
    reg32.write("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n");
    reg32.close();
    const QString wine = WineSession::Wine();
    struct Case {
        const char* name;
        QString prefix, wine, bridge;
        const char* notice;
        bool needsWine;
        QString bridge32 = QString();
    };
    const Case cases[] = {
        {"no Wine", prefix, QString(), notPe, "Wine is not installed", false},
        {"no prefix", dir.filePath(QStringLiteral("none")), QStringLiteral("/bin/true"), notPe,
         "There is no Wine prefix", false},
        {"no bridge", prefix, QStringLiteral("/bin/true"), dir.filePath(QStringLiteral("gone.exe")),
         "is missing", false},
        {"loader that cannot start", prefix, dir.filePath(QStringLiteral("no-such-wine")), notPe,
         "could not be started", false},
        {"bridge that is no program", WineSession::Prefix(), wine, notPe, "could not start", true},
        {"no 32-bit bridge for a 32-bit prefix", prefix32, QStringLiteral("/bin/true"), notPe,
         "gone32.exe is missing", false, dir.filePath(QStringLiteral("gone32.exe"))},
    };
    for (const Case& c : cases) {
        if (c.needsWine && !WineSession::Unavailable().isEmpty()) continue;
        WineWindowSystem::Setup setup;
        setup.prefixes = {c.prefix};
        setup.wine = c.wine;
        setup.bridge64 = c.bridge;
        setup.bridge32 = c.bridge32;
        setup.timeoutMs = 5000;
        setup.retryAfterMs = 0;
        WineWindowSystem w(setup);
        QSignalSpy notices(&w, &WineWindowSystem::Notice);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(w.FindWindow(QStringLiteral("TkTopLevel"), std::nullopt), 0u) << c.name;
            EXPECT_EQ(w.FindWindowEx(1ull << 32 | 5, 0, std::nullopt, std::nullopt), 0u) << c.name;
            platform::WindowRect r{1, 2, 3, 4};
            EXPECT_FALSE(w.GetWindowRect(1ull << 32 | 5, &r)) << c.name;
            EXPECT_EQ(r, platform::WindowRect{}) << c.name;
            EXPECT_FALSE(w.PostMessage(1ull << 32 | 5, platform::WM_CLOSE_, 0, 0)) << c.name;
        }
        ASSERT_EQ(notices.count(), 1) << c.name;
        EXPECT_TRUE(notices[0][0].toString().contains(QLatin1String(c.notice)))
            << c.name << ": " << notices[0][0].toString().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("none")))) << "a prefix was made";
}

TEST(WineWindowSystemTest, ExecLinesAreReadAsEnvAndTheShellWouldReadThem) {
    QTemporaryDir dir;
    const QString home = QDir::homePath();
    const QString wine64 = QStandardPaths::findExecutable(QStringLiteral("wine64"));
    struct Case {
        QByteArray exec;  // as the entry file holds it
        std::optional<QString> prefix;
        QString loader;
        bool read = true;  // false: the line is not one this program reads
    };
    const QString p = QStringLiteral("/p");
    const Case cases[] = {
        {"env WINEPREFIX=/a WINEPREFIX=/b wine v.exe", QStringLiteral("/b"), {}},
        {"wine start.exe WINEPREFIX=/srv/elsewhere", std::nullopt, {}},
        {"env WINEPREFIX=/p wine start.exe WINEPREFIX=/srv/elsewhere", p, {}},
        {"/usr/bin/env WINEPREFIX=/p wine v.exe", p, {}},
        {"env -i WINEPREFIX=/p wine v.exe", p, {}},
        {"env -u WINEPREFIX wine v.exe", std::nullopt, {}},
        {"env --unset=WINEPREFIX -C /tmp WINEPREFIX=/q wine v.exe", QStringLiteral("/q"), {}},
        {"env -S \"WINEPREFIX=/p wine\" v.exe", std::nullopt, {}, false},
        {"env WINEPREFIX=~/.wine2 wine v.exe", home + QStringLiteral("/.wine2"), {}},
        {"env WINEPREFIX=~ wine v.exe", home, {}},
        {"env WINEPREFIX=relative/p wine v.exe", std::nullopt, {}, false},
        {"env WINEPREFIX=/p /opt/wine-staging/bin/wine v.exe", p,
         QStringLiteral("/opt/wine-staging/bin/wine")},
        {"env WINEPREFIX=/p ~/wine/bin/wine64 v.exe", p, home + QStringLiteral("/wine/bin/wine64")},
        {"env WINEPREFIX=/p wine64 v.exe", p, wine64},
        {"env WINEPREFIX=/p winecfg", p, {}},
        {"sh -c \"WINEPREFIX=/home/u/p wine start.exe\"", QStringLiteral("/home/u/p"), {}},
        {"sh -c \"WINEPREFIX=/p wine '/x/Program Files (x86)/v.exe'\"", p, {}},
        {"sh -c \"WINEPREFIX=/a WINEPREFIX='/b c' /opt/wine-devel/bin/wine v.exe\"",
         QStringLiteral("/b c"), QStringLiteral("/opt/wine-devel/bin/wine")},
        {"env WINEPREFIX=/a sh -c \"wine v.exe\"", QStringLiteral("/a"), {}},
        {"env WINEPREFIX=/a sh -c \"WINEPREFIX=/b wine v.exe\"", QStringLiteral("/b"), {}},
        {"sh -c \"WINEPREFIX=~/p wine v.exe\"", home + QStringLiteral("/p"), {}},
        {"sh -c \"cd /x; WINEPREFIX=/p wine v.exe\"", std::nullopt, {}, false},
        {"sh -c \"WINEPREFIX=\\\\$HOME/p wine v.exe\"", std::nullopt, {}, false},
        {"sh -c \"WINEPREFIX=/p wine v.exe > /tmp/log\"", std::nullopt, {}, false},
        {"bash -c \"WINEPREFIX=/p wine v.exe\" name", std::nullopt, {}, false},
        {"sh -c \"WINEPREFIX='/p wine v.exe\"", std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        const QString entry = dir.filePath(QStringLiteral("e.desktop"));
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Desktop Entry]\nType=Application\nName=V\nExec=" + c.exec + "\n");
        f.close();
        const std::optional<platform::WineCommand> wine = platform::MenuEntryWine(entry);
        ASSERT_EQ(wine.has_value(), c.read) << c.exec.toStdString();
        if (!wine) continue;
        EXPECT_EQ(wine->prefix, c.prefix) << c.exec.toStdString();
        EXPECT_EQ(wine->loader, c.loader) << c.exec.toStdString();
    }
}

TEST(WineWindowSystemTest, BridgeRunsWithTheLoaderTheMenuEntryNames) {
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    QDir().mkpath(prefix);
    QFile(prefix + QStringLiteral("/system.reg")).open(QIODevice::WriteOnly);
    const QString bridge = dir.filePath(QStringLiteral("bridge.exe"));
    QFile(bridge).open(QIODevice::WriteOnly);
    // The entry's loader records what it was asked to run, and where.
    const QString loader = dir.filePath(QStringLiteral("wine-staging/bin/wine"));
    const QString out = dir.filePath(QStringLiteral("ran"));
    QDir().mkpath(QFileInfo(loader).absolutePath());
    {
        QFile f(loader);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"$WINEPREFIX|$1\" > \"%1.part\"\nmv \"%1.part\" "
                               "\"%1\"\n")
                    .arg(out)
                    .toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    const QString entry = dir.filePath(QStringLiteral("v.desktop"));
    {
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=V\nExec=env "
                               "WINEPREFIX=%1 %2 start.exe\n")
                    .arg(prefix, loader)
                    .toUtf8());
    }
    WineWindowSystem::Setup setup;
    setup.bridge64 = bridge;  // and no Wine on PATH
    setup.timeoutMs = 5000;
    WineWindowSystem w(setup);
    w.AddProgram(entry);
    EXPECT_EQ(w.FindWindow(QStringLiteral("TkTopLevel"), std::nullopt), 0u);
    ASSERT_TRUE(testsupport::WaitFor([&] { return QFileInfo::exists(out); }, 10000));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), (prefix + u'|' + bridge + u'\n').toUtf8());
}

TEST(WineWindowSystemTest, PrefixComesFromTheMenuEntryOrTheProgramFile) {
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    };
    struct EntryCase {
        const char* name;
        QByteArray exec;
        std::optional<QString> prefix;
    };
    // Wine writes the prefix quoted and the Start menu's blank escaped.
    const EntryCase entries[] = {
        {"as Wine writes it",
         R"(env WINEPREFIX="/home/u/.wine-voice roid" wine C:\\\\ProgramData\\\\Microsoft\\\\Windows\\\\Start\\ Menu\\\\x.lnk)",
         QStringLiteral("/home/u/.wine-voice roid")},
        {"unquoted", "env WINEPREFIX=/opt/p wine start.exe", QStringLiteral("/opt/p")},
        {"no prefix", "wine start.exe", std::nullopt},
        {"empty prefix", "env WINEPREFIX= wine start.exe", std::nullopt},
    };
    for (const EntryCase& e : entries) {
        const QString entry =
            write(QStringLiteral("e.desktop"),
                  "[Desktop Entry]\nType=Application\nName=V\nExec=" + e.exec + "\n");
        EXPECT_EQ(platform::MenuEntryPrefix(entry), e.prefix) << e.name;
    }

    const QString prefix = dir.filePath(QStringLiteral("pfx"));
    write(QStringLiteral("pfx/system.reg"),
          "WINE REGISTRY Version 2\n;; All keys\n\n#arch=win32\n");
    const QString exe = write(QStringLiteral("pfx/drive_c/Program Files/B/BouyomiChan.exe"), "");
    EXPECT_EQ(platform::PrefixAbove(exe), prefix);
    EXPECT_EQ(platform::PrefixAbove(write(QStringLiteral("elsewhere/drive_c/b.exe"), "")),
              std::nullopt)
        << "a drive_c without a prefix's registry";
    EXPECT_TRUE(platform::IsWin32Prefix(prefix));
    write(QStringLiteral("pfx/system.reg"),
          "WINE REGISTRY Version 2\n;; All keys\n\n#arch=win64\n");
    EXPECT_FALSE(platform::IsWin32Prefix(prefix));
    EXPECT_FALSE(platform::IsWin32Prefix(dir.filePath(QStringLiteral("none"))));

    // The search order: prefixes named by the programs, each once.
    WineWindowSystem::Setup setup;
    WineWindowSystem w(setup);
    w.AddProgram(exe);
    w.AddProgram(exe);
    w.AddProgram(write(QStringLiteral("m/v.desktop"),
                       "[Desktop Entry]\nType=Application\nName=V\nExec=env WINEPREFIX=" +
                           prefix.toUtf8() + " wine x.exe\n"));
    w.AddProgram(dir.filePath(QStringLiteral("missing.desktop")));
    EXPECT_EQ(w.Prefixes(), QStringList{prefix});
}

}  // namespace
