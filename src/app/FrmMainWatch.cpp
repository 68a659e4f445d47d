#include "app/FrmMain.h"

// Start/Stop and the Skype poll. Watching is not part of the program yet: the Start tile
// and the poll timer do nothing until it is.
namespace app {

void TFrmMain::FbStartClick() {}

void TFrmMain::TimerSkypeTimer() {
    TimerSkype->stop();
}

}  // namespace app
