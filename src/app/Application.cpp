#include "app/Application.h"

#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "app/DeviceCatalog.h"
#include "app/FlatBtn.h"
#include "app/FrmMain.h"
#include "app/setup/FrmSetup.h"
#include "dictionary/Dictionary.h"
#include "platform/Resources.h"
#include "settings/Setup.h"
#include "sources/skype/SkypeDB.h"
#include "speech/Pace.h"
#include "speech/Speech.h"
#include "speech/sapi/Sapi.h"

namespace app {

namespace {

void ReportError(const QString& text) {
    static bool reporting = false;
    if (reporting) {
        // A failure inside the report itself must not stack boxes on boxes.
        std::fprintf(stderr, "KOEMORI: %s\n", qPrintable(text));
        return;
    }
    reporting = true;
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("KOEMORI2"), text);
    reporting = false;
}

// While the application object connects to the display, the toolkit's own messages are held
// back: when it cannot connect, the user gets one clear line instead of its diagnostics and
// an abort.
struct HeldMessage {
    QtMsgType type;
    QString category;
    QString text;
};
std::vector<HeldMessage>& Held() {
    static std::vector<HeldMessage> held;
    return held;
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        const QByteArray display =
            qgetenv("WAYLAND_DISPLAY").isEmpty() ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
        std::fprintf(stderr,
                     "KOEMORI cannot show its window: the desktop's display%s%s%s cannot be "
                     "reached.\n",
                     display.isEmpty() ? "" : " \"", display.constData(),
                     display.isEmpty() ? "" : "\"");
        std::_Exit(1);
    }
    Held().push_back({type, QString::fromLatin1(context.category ? context.category : ""), text});
}

void ReleaseHeldMessages() {
    for (const HeldMessage& m : Held()) {
        const QByteArray category = m.category.toLatin1();
        const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(m.type, context, m.text)));
    }
    Held().clear();
}

// The window's icon: the Start tile as it looks when the program starts.
QIcon ProgramIcon() {
    QImage mouth;
    if (!platform::BitmapLoadResource(mouth, QStringLiteral("MOUTH1"))) return QIcon();
    QImage icon(mouth.size(), QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor::fromRgba(kFlatBtnDefaultColor));
    QPainter p(&icon);
    p.drawImage(0, 0, PictureMask(mouth, MaskKind::WhiteMask));
    p.end();
    return QIcon(QPixmap::fromImage(icon));
}

}  // namespace

void ReportHandlerError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ReportError(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("An unexpected error occurred."));
    }
}

void RunReported(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        try {
            ReportHandlerError(std::current_exception());
        } catch (...) {
            // The report itself failed (no memory for the message box): nothing is left to
            // tell the user with, and the program must go on.
        }
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportHandlerError(std::current_exception());
    }
    return false;
}

QString DisplayProblem() {
    // A platform chosen explicitly (a virtual display, a remote one) is the user's decision.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return QString();
    if (!qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return QString();
    }
    return QStringLiteral(
        "KOEMORI needs a desktop to show its window, and there is none here (neither DISPLAY "
        "nor WAYLAND_DISPLAY is set).");
}

namespace {

// The back ends read the pace limits as each line begins; they follow the settings.
int paceHook = 0;

void PaceTake(const settings::StayingLive& live) {
    speech::PaceSet({.SpeedUp = live.SpeedUp,
                     .SpeedUpAfter = static_cast<double>(live.SpeedUpAfter),
                     .MaxSpeed = live.MaxSpeed / 100.0,
                     .Summary = live.Summary,
                     .SummaryAfter = static_cast<double>(live.SummaryAfter)});
}

}  // namespace

void UnitsInit() {
    speech::sapi::SapiInit();
    speech::SpeechListBuild();
    settings::DeviceCatalogSet(SpeechDeviceCatalog());
    dictionary::TransListLoad();
    settings::SetupDefault(settings::IdSetup);
    PaceTake(settings::IdSetup.Live);
    if (!paceHook) {
        paceHook = settings::SetupHookAdd([](const settings::TIdSetup& s) { PaceTake(s.Live); });
    }
    FlatBtnUnitInit();
}

void UnitsDone() {
    // The last teaching reaches Dictionary.txt before the program ends (a folder that cannot
    // be written keeps it for this run only).
    try {
        dictionary::TransListFlush();
    } catch (const std::exception&) {
    }
    FlatBtnUnitDone();
    settings::SetupHookRemove(std::exchange(paceHook, 0));
    speech::SpeechListClear();
    speech::sapi::SapiDone();
}

int KoemoriMain(int& argc, char** argv) {
    if (const QString problem = DisplayProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    // The application object comes before the units here: the program folder, where the
    // dictionary and the settings live, is known only once it exists.
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    Application application(argc, argv);
    qInstallMessageHandler(previous);
    ReleaseHeldMessages();
    application.setWindowIcon(ProgramIcon());

    UnitsInit();
    int result = 0;
    {
        TFrmMain frmMain;
        // The settings dialog lives as long as the window and is reused at every opening.
        auto* frmSetup = new setup::TFrmSetup(&frmMain);
        frmMain.FrmSetup = frmSetup;
        sources::skype::TSkypeDB skypeDB;
        frmMain.Watch->SetSkypeDB(&skypeDB);
        frmSetup->SetSkypeDB(&skypeDB);
        frmMain.show();
        result = application.exec();
    }
    UnitsDone();
    return result;
}

}  // namespace app
