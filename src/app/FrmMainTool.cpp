#include "app/FrmMain.h"

// The Tool tile opens the settings dialog, which is not part of the program yet.
namespace app {

void TFrmMain::FbToolClick() {}

}  // namespace app
