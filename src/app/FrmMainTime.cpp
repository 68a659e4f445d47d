#include "app/FrmMain.h"

// The Time tile and the time signal. The time announcements are not part of the program yet:
// the tile (enabled only while watching) does nothing and the signal is never armed.
namespace app {

void TFrmMain::TimeSignalSchedule() {}

void TFrmMain::FbTimeClick() {}

void TFrmMain::TimerTimeSignalTimer() {
    TimerTimeSignal->stop();
}

}  // namespace app
