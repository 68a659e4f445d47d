#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include "app/FlatBtn.h"
#include "app/WatchControl.h"

namespace app {

namespace setup {
class TFrmSetup;
}

// The program's only main window: a dark bar of tiles (Start/Stop, Skip, Time, Tool) with the
// title block at its right, above a text box that shows the latest report and speaks every
// line typed into it.
class TFrmMain : public QWidget {
    Q_OBJECT

public:
    // Builds the controls, then runs FormCreate (which loads the settings). watch: how the
    // chat log is watched.
    explicit TFrmMain(QWidget* parent = nullptr, const WatchOptions& watch = {});
    // Runs FormDestroy.
    ~TFrmMain() override;

    // Replaces the text box's content with Text as its only entry; an empty Text changes
    // nothing.
    void ShowText(const QString& text);
    // Skip works for every device except Bouyomi-chan, which has no skip command.
    void SkipButtonUpdate();

    // Arms TimerTimeSignal for the next time signal.
    void TimeSignalSchedule();

    // Controls, named as the window's features refer to them.
    QWidget* RcTop = nullptr;
    TFlatBtn* FbStart = nullptr;
    TFlatBtn* FbSkip = nullptr;
    TFlatBtn* FbTime = nullptr;
    TFlatBtn* FbTool = nullptr;
    QWidget* LayoutTop = nullptr;
    QWidget* Layout3 = nullptr;
    QLabel* LbApp = nullptr;
    QLabel* LbVersion = nullptr;
    QLabel* LbURL = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    // The timers belong to Watch; the window names them as its own.
    QTimer* TimerSkype = nullptr;
    QTimer* TimerTimeSignal = nullptr;

    // Watching: on or off, the Skype poll, the time signal. The Skype reader is handed to
    // it once created (Watch->SetSkypeDB).
    WatchControl* Watch = nullptr;

    // The settings dialog, created once after the window; Tool opens it.
    setup::TFrmSetup* FrmSetup = nullptr;

    // True from creation until the first show has done its work.
    bool isFirst = true;
    // The caret's line in Memo1 when Enter went down.
    int CrLine = 0;

public slots:
    void FbStartClick();
    void FbSkipClick();
    void FbTimeClick();
    void FbToolClick();
    void TimerSkypeTimer();
    void TimerTimeSignalTimer();
    void LbURLClick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls(const WatchOptions& watch);
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void FormResize();
    void Memo1KeyDown();
    void Memo1KeyUp();
    void SpeakTypedLine(const QString& line);
    void DevicesAdded();

    int speechListHook_ = 0;
};

// The home page addresses LbURL shows, by the user interface language.
QString HomePageJa();
QString HomePageEn();

}  // namespace app
