#pragma once

#include <QWidget>

#include "settings/Setup.h"

namespace app::setup {

// One tab of the settings dialog: it shows its part of the dialog's working copy and takes
// it back into the settings when the dialog is confirmed.
class SetupPage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    // Shows the page's part of setup. Lists whose chosen entry changes run their handlers.
    virtual void SetupToControls(const settings::TIdSetup& setup) = 0;
    // Copies the page's controls into setup.
    virtual void ControlsToSetup(settings::TIdSetup& setup) const = 0;
};

}  // namespace app::setup
