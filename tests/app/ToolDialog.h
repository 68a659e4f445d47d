#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <functional>

#include "app/FrmMain.h"
#include "app/setup/FrmSetup.h"

namespace testsupport {

// Clicks Tool on the window; act runs inside the open settings dialog and ends it with OK or
// Cancel. A dialog that act leaves open is cancelled after a few seconds, so a failing test
// cannot hang.
inline void UseToolDialog(app::TFrmMain& window, app::setup::TFrmSetup& dialog,
                          const std::function<void(app::setup::TFrmSetup&)>& act) {
    bool acted = false;
    QTimer::singleShot(0, &dialog, [&] {
        acted = true;
        act(dialog);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, &QDialog::reject);
    guard.start(5000);
    window.FbToolClick();
    EXPECT_TRUE(acted);
}

}  // namespace testsupport
