#include "app/FrmMain.h"

#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/Application.h"
#include "app/TextBox.h"
#include "app/setup/FrmSetup.h"
#include "dictionary/Dictionary.h"
#include "platform/Locale.h"
#include "platform/Resources.h"
#include "platform/Shell.h"
#include "platform/WineWindowSystem.h"
#include "settings/Setup.h"
#include "sources/skype/SkypeDB.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/SpeechNotices.h"

namespace app {

namespace {

constexpr int kClientWidth = 600;
constexpr int kClientHeight = 200;
constexpr int kBarHeight = 70;
constexpr int kTileMargin = 5;
constexpr AlphaColor kToolColor = 0xFF8CBF26;
constexpr AlphaColor kStartColor = 0xFF1BA1E2;
constexpr AlphaColor kStopColor = 0xFFE51400;

QString StyleSheet() {
    QFile file(QStringLiteral(":/style/FrmMain.qss"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

bool IsEnter(const QKeyEvent* key) {
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

QString HomePageJa() {
    return QStringLiteral("https://koemori.example.org/ja/");
}
QString HomePageEn() {
    return QStringLiteral("https://koemori.example.org/en/");
}

TFrmMain::TFrmMain(QWidget* parent, const WatchOptions& watch) : QWidget(parent) {
    setObjectName(QStringLiteral("FrmMain"));
    // Title bar with the system menu, minimize and close; no maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    BuildControls(watch);
    setStyleSheet(StyleSheet());
    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
    FormCreate();
}

TFrmMain::~TFrmMain() {
    FormDestroy();
}

void TFrmMain::BuildControls(const WatchOptions& watch) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    RcTop = new QWidget(this);
    RcTop->setObjectName(QStringLiteral("RcTop"));
    RcTop->setAttribute(Qt::WA_StyledBackground);
    RcTop->setFixedHeight(kBarHeight);
    column->addWidget(RcTop);

    auto* bar = new QHBoxLayout(RcTop);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    // Each tile keeps 5 free on every side, so neighbours stand 10 apart.
    auto* tiles = new QHBoxLayout;
    tiles->setContentsMargins(kTileMargin, kTileMargin, kTileMargin, kTileMargin);
    tiles->setSpacing(2 * kTileMargin);
    bar->addLayout(tiles);
    auto tile = [&](const char* name, const QString& text, const QString& picture,
                    AlphaColor color) {
        auto* button = new TFlatBtn(RcTop);
        button->setObjectName(QString::fromLatin1(name));
        button->SetFlatBtnType(TFlatBtnType::mtSmallSingle);
        button->SetColor(color);
        button->SetText(text);
        if (!picture.isEmpty()) button->BgBitmapResSet(picture);
        tiles->addWidget(button);
        return button;
    };
    FbStart = tile("FbStart", QStringLiteral("Start"), QString(), kFlatBtnDefaultColor);
    FbSkip = tile("FbSkip", QStringLiteral("Skip"), QStringLiteral("SKIP"), kFlatBtnDefaultColor);
    FbTime = tile("FbTime", QStringLiteral("Time"), QStringLiteral("TIME"), kFlatBtnDefaultColor);
    FbTool = tile("FbTool", QStringLiteral("Tool"), QStringLiteral("TOOL"), kToolColor);
    // A handler's error is reported where the click is handled, never left to unwind through Qt.
    connect(FbStart, &TFlatBtn::Clicked, this, Reported(this, &TFrmMain::FbStartClick));
    connect(FbSkip, &TFlatBtn::Clicked, this, Reported(this, &TFrmMain::FbSkipClick));
    connect(FbTime, &TFlatBtn::Clicked, this, Reported(this, &TFrmMain::FbTimeClick));
    connect(FbTool, &TFlatBtn::Clicked, this, Reported(this, &TFrmMain::FbToolClick));

    LayoutTop = new QWidget(RcTop);
    LayoutTop->setObjectName(QStringLiteral("LayoutTop"));
    bar->addWidget(LayoutTop, 1);
    auto* right = new QHBoxLayout(LayoutTop);
    right->setContentsMargins(0, 0, 0, 0);
    right->addStretch(1);

    // The title block: every click on it opens the home page.
    Layout3 = new QWidget(LayoutTop);
    Layout3->setObjectName(QStringLiteral("Layout3"));
    Layout3->setFixedSize(250, kBarHeight);
    Layout3->setCursor(Qt::PointingHandCursor);
    Layout3->installEventFilter(this);
    right->addWidget(Layout3);

    auto label = [&](const char* name) {
        auto* l = new QLabel(Layout3);
        l->setObjectName(QString::fromLatin1(name));
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    LbApp = label("LbApp");
    LbApp->setGeometry(8, 4, 236, 34);
    LbVersion = label("LbVersion");
    LbVersion->setGeometry(12, 37, 120, 15);
    Label1 = label("Label1");
    Label1->setText(QStringLiteral("MIRUKA WORKS"));
    LbURL = label("LbURL");
    LbURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LbURL->setCursor(Qt::PointingHandCursor);
    LbURL->setGeometry(0, kBarHeight - 19, 242, 17);

    Memo1 = new TextBox(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->installEventFilter(this);
    column->addWidget(Memo1, 1);

    Watch = new WatchControl(this, watch);
    TimerSkype = Watch->TimerSkype;
    TimerTimeSignal = Watch->TimerTimeSignal;
    connect(Watch, &WatchControl::ShowText, this, &TFrmMain::ShowText);
    // A text a device took and then lost (an engine's error), and a voice that keeps failing:
    // below the report of the moment, as they come; a huge lost text shows its latest part.
    connect(
        &speech::Notices(), &speech::SpeechNotices::Notice, Memo1,
        [this](const QString& text) { Memo1->appendPlainText(TextBoxTail(text)); },
        Qt::QueuedConnection);
    speechListHook_ = speech::SpeechListHookAdd([this] { DevicesAdded(); });
    // Why the Windows speech programs under Wine cannot be reached, told once, below the report
    // of the moment: queued, so that the report the failed lookup leads to comes first.
    if (auto* wine = dynamic_cast<platform::WineWindowSystem*>(&platform::Windows())) {
        connect(wine, &platform::WineWindowSystem::Notice, Memo1, &QPlainTextEdit::appendPlainText,
                Qt::QueuedConnection);
    }

    // The window never shrinks below its design size.
    setMinimumSize(kClientWidth, kClientHeight);
}

void TFrmMain::FormCreate() {
    TimerSkype->stop();
    LbApp->setText(QStringLiteral("KOEMORI2"));
    LbURL->setText(platform::IsJapaneseUI() ? HomePageJa() : HomePageEn());
    try {
        settings::SetupLoad();
    } catch (...) {
        // The constructor runs before the event loop can report anything: an unreadable
        // setting or a failing settings hook is reported here, and the program starts with
        // the defaults instead of ending.
        ReportHandlerError(std::current_exception());
        settings::SetupDefault(settings::IdSetup);
        try {
            // The hooks take the defaults; a hook that fails again has been reported already.
            settings::SetupValidate();
        } catch (...) {
        }
    }
    TimeSignalSchedule();
    setWindowTitle(LbApp->text());
    FbStart->BgBitmapResSet(QStringLiteral("MOUTH1"));
    LbVersion->setText(QStringLiteral("Ver.") + platform::AppVersion());
    // Sized to its text, at the right edge of the title block beside the version.
    Label1->adjustSize();
    Label1->move(Layout3->width() - 8 - Label1->width(),
                 LbVersion->y() + (LbVersion->height() - Label1->height()) / 2);
    FbTime->setEnabled(false);
    isFirst = true;
}

void TFrmMain::FormShow() {
    if (!isFirst) return;
    if (sources::skype::TSkypeDB* skype = Watch->SkypeDB()) {
        // Read on the reader's thread: a large main.db would hold the window's first show.
        connect(
            skype, &sources::skype::TSkypeDB::ContactsReady, this,
            [this, skype](const QString& result) {
                RunReported([&] {
                    sources::skype::ContactFlagsLoad(skype->SkypeContacts);
                    ShowText(result);
                });
            },
            Qt::SingleShotConnection);
        skype->SkypeContactsRead();
    }
    const settings::TIdSetup& s = settings::IdSetup;
    speech::SpeechSetAudioOut(s.SpeechIndex, s.AudioOut);
    speech::SpeechAutoStart(s.SpeechIndex, s.SpAutoStart, s.BouyomiFile);
    SkipButtonUpdate();
    isFirst = false;
}

void TFrmMain::DevicesAdded() {
    // The stored voice of an engine that started after the program takes over from the one
    // that spoke in its place; it is prepared as at the first show.
    // It comes from the event loop: a failing settings hook is reported here.
    try {
        if (!settings::SetupDevicesAdded()) return;
        const settings::TIdSetup& s = settings::IdSetup;
        speech::SpeechSetAudioOut(s.SpeechIndex, s.AudioOut);
        speech::SpeechAutoStart(s.SpeechIndex, s.SpAutoStart, s.BouyomiFile);
        SkipButtonUpdate();
    } catch (...) {
        ReportHandlerError(std::current_exception());
    }
}

void TFrmMain::FormDestroy() {
    speech::SpeechListHookRemove(speechListHook_);
    // A destructor must not throw, and the window that would show a report is going: a
    // change still being read, or a device that fails to close, is left as it is and only
    // logged.
    try {
        Watch->ChatWatchStop();
    } catch (const std::exception& e) {
        qWarning("KOEMORI: stopping the chat log watch failed: %s", e.what());
    } catch (...) {
        qWarning("KOEMORI: stopping the chat log watch failed");
    }
    try {
        const settings::TIdSetup& s = settings::IdSetup;
        speech::SpeechAutoClose(s.SpeechIndex, s.SpAutoClose);
    } catch (const std::exception& e) {
        qWarning("KOEMORI: closing the speech program failed: %s", e.what());
    } catch (...) {
        qWarning("KOEMORI: closing the speech program failed");
    }
}

void TFrmMain::FormResize() {
    if (width() < kClientWidth || height() < kClientHeight) {
        resize(std::max(width(), kClientWidth), std::max(height(), kClientHeight));
    }
}

void TFrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TFrmMain::ShowText(const QString& text) {
    if (text.isEmpty()) return;
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // A huge report (a chat source can append a whole file) shows its latest part.
    Memo1->setPlainText(TextBoxTail(lines));
}

void TFrmMain::SkipButtonUpdate() {
    const int index = settings::IdSetup.SpeechIndex;
    // Without a device Skip stays usable: it only reports that it skipped.
    const bool noSkip =
        index >= 0 && static_cast<size_t>(index) < speech::SpeechItems.size() &&
        !speech::SpeechCapabilitiesOf(speech::SpeechItems[static_cast<size_t>(index)].SPType).Skip;
    FbSkip->setEnabled(!noSkip);
}

void TFrmMain::FbStartClick() {
    FbStart->setEnabled(false);
    // Whatever happens below, the tile takes clicks again.
    const auto enableStart = qScopeGuard([this] { FbStart->setEnabled(true); });
    QCoreApplication::processEvents();
    if (FbStart->Text() != QStringLiteral("Start")) {
        Watch->Stop();
        FbStart->BgBitmapResSet(QStringLiteral("MOUTH1"));
        FbStart->SetText(QStringLiteral("Start"));
        FbStart->SetColor(kStartColor);
        FbTool->setEnabled(true);
    } else if (const QString failure = Watch->Start(); !failure.isEmpty()) {
        ShowText(failure);
    } else {
        FbStart->BgBitmapResSet(QStringLiteral("MOUTH0"));
        FbStart->SetText(QStringLiteral("Stop"));
        FbStart->SetColor(kStopColor);
        FbTool->setEnabled(false);
    }
    FbTime->setEnabled(!FbTool->isEnabled());
}

void TFrmMain::TimerSkypeTimer() {
    Watch->TimerSkypeTimer();
}

void TFrmMain::TimeSignalSchedule() {
    Watch->TimeSignalSchedule();
}

void TFrmMain::FbTimeClick() {
    Watch->TimeClick();
}

void TFrmMain::TimerTimeSignalTimer() {
    Watch->TimerTimeSignalTimer();
}

// The Tool tile opens the settings dialog. The tiles follow the device in force afterwards,
// also when saving the settings failed: they took effect all the same.
void TFrmMain::FbToolClick() {
    const auto refresh = qScopeGuard([this] { SkipButtonUpdate(); });
    const bool confirmed = Watch->ToolClick([this] { return FrmSetup && FrmSetup->Execute(); });
    if (confirmed) Memo1->clear();
}

void TFrmMain::FbSkipClick() {
    speech::SpeechSkip(settings::IdSetup.SpeechIndex);
}

void TFrmMain::LbURLClick() {
    platform::ShellOpen(LbURL->text());
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1 && event->type() == QEvent::KeyPress &&
        IsEnter(static_cast<QKeyEvent*>(event))) {
        Memo1KeyDown();
        // Every Enter, with or without modifiers, ends the line: the box alone would keep
        // Shift+Enter inside it.
        Memo1->textCursor().insertBlock();
        Memo1->ensureCursorVisible();
        return true;
    }
    if (watched == Memo1 && event->type() == QEvent::KeyRelease &&
        IsEnter(static_cast<QKeyEvent*>(event))) {
        Memo1KeyUp();
        return false;
    }
    if (watched == Layout3) {
        if (event->type() == QEvent::MouseButtonPress) return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                Layout3->rect().contains(mouse->position().toPoint())) {
                LbURLClick();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmMain::Memo1KeyDown() {
    CrLine = Memo1->textCursor().blockNumber();
}

void TFrmMain::Memo1KeyUp() {
    if (Memo1->textCursor().blockNumber() == CrLine) return;
    const QTextBlock block = Memo1->document()->findBlockByNumber(CrLine);
    if (!block.isValid()) return;
    const QString line = TextBoxLine(block);
    if (line.isEmpty()) return;
    SpeakTypedLine(line);
}

void TFrmMain::SpeakTypedLine(const QString& line) {
    // A typed line is the user's own: whatever goes wrong, the box keeps what was typed and
    // nothing else is reported.
    try {
        const QString text = dictionary::TransApply(
            dictionary::TransCommand(line, {speech::MsgStudied, speech::MsgForgot}));
        const settings::TIdSetup& s = settings::IdSetup;
        speech::SpeechSpeak(s.SpeechIndex, s.SpeechVolume, s.SpeechRate, text);
    } catch (...) {
    }
}

}  // namespace app
