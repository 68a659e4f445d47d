#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTabWidget>

#include "app/setup/ChatTextPage.h"
#include "app/setup/ListenerPage.h"
#include "app/setup/SpeakerVoicePage.h"
#include "app/setup/SkypePage.h"
#include "app/setup/SpeechDevicePage.h"
#include "settings/Setup.h"

class QFileDialog;

namespace sources::skype {
class TSkypeDB;
}

namespace app::setup {

// The modal dialog "Tool" in which every setting is edited. Created once at start-up and
// reused: its lists keep their entries and choices between openings, and a list's handler
// runs only when its chosen entry really changes.
class TFrmSetup : public QDialog {
    Q_OBJECT

public:
    explicit TFrmSetup(QWidget* parent = nullptr);

    // The Skype reader: an account chosen here points it at that account's database at once,
    // and OK reads its contacts anew.
    void SetSkypeDB(sources::skype::TSkypeDB* skypeDB);

    // Shows the dialog modally on a copy of IdSetup. On OK the controls go into IdSetup,
    // which is repaired and stored with the device's own values and the contacts' flags;
    // true then. False after Cancel, with IdSetup unchanged. A store that fails throws once
    // everything else has been done.
    bool Execute();
    // What OK does once the dialog is closed.
    void Confirm();

    // Shows DSetup in the controls.
    void SetupToControls();

    // The working copy: the settings as they were when the dialog was opened.
    settings::TIdSetup DSetup;

    QTabWidget* TabControl1 = nullptr;
    SkypePage* TabItem1 = nullptr;
    ChatTextPage* TabItem2 = nullptr;
    SpeechDevicePage* TabItem3 = nullptr;
    ListenerPage* TabItem4 = nullptr;
    SpeakerVoicePage* TabItem5 = nullptr;
    QPushButton* BtDefault = nullptr;
    QPushButton* BtRestore = nullptr;
    QPushButton* BtOK = nullptr;
    QPushButton* BtCancel = nullptr;
    QFileDialog* OpenDialog1 = nullptr;

public slots:
    void BtDefaultClick();
    void BtRestoreClick();

private:
    void ControlsToSetup(settings::TIdSetup& setup) const;

    QPointer<sources::skype::TSkypeDB> skypeDB_;
};

}  // namespace app::setup
