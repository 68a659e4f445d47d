#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace app {

// The application object. An exception that escapes an event handler ends that handler and
// is shown to the user in a message box; the program goes on.
class Application : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an error that escaped a handler in a message box, as the event loop does; for
// handlers that run outside the event loop's report (the window's creation).
void ReportHandlerError(const std::exception_ptr& error);

// Runs a handler connected to a signal and reports what it throws the same way. Every slot
// that can fail goes through here: an exception must not unwind through Qt's own frames, and
// the application's notify only catches what escapes an event handler, as a last resort.
void RunReported(const std::function<void()>& handler) noexcept;

// A member handler without arguments as a slot that runs it through RunReported:
// connect(button, &QPushButton::clicked, this, Reported(this, &Page::ButtonClick)).
template <typename Receiver>
auto Reported(Receiver* receiver, void (Receiver::*handler)()) {
    return [receiver, handler] { RunReported([receiver, handler] { (receiver->*handler)(); }); };
}

// Why the program cannot show a window here, in one line; empty when a display is there to
// try (the toolkit may still fail to reach it: KoemoriMain reports that the same way).
QString DisplayProblem();

// Start-up and shut-down of the program's units, around the forms' lifetime: the system
// voices, the speech device list, the reading dictionary, the settings' defaults and the
// tiles' shared pictures; shut down in reverse.
void UnitsInit();
void UnitsDone();

// The whole program: application object, units, main window, event loop, and the way back.
int KoemoriMain(int& argc, char** argv);

}  // namespace app
