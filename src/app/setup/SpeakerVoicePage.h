#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QStringList>

#include "app/setup/SetupPage.h"

namespace app::setup {

// Tab "Speakers": whether each speaker is read in a voice of their own, and the pool of voices
// they are given from, out of the voices the device chosen on the speech device tab offers.
class SpeakerVoicePage : public SetupPage {
    Q_OBJECT

public:
    explicit SpeakerVoicePage(QWidget* parent = nullptr);

    void SetupToControls(const settings::TIdSetup& setup) override;
    void ControlsToSetup(settings::TIdSetup& setup) const override;

    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* CbSpeakerVoices = nullptr;
    QListWidget* LbVoicePool = nullptr;
    QLabel* LbNoVoices = nullptr;
    QLabel* LbPins = nullptr;

public slots:
    // Shows the voices of the device at this position of the device list, keeping what was
    // checked for the voices shown before.
    void ShowDevice(int index);
    void CbSpeakerVoicesChange();

private:
    // The pool as chosen so far: the voices checked here, and those of other devices that a
    // stored pool names, which stay as they are.
    QStringList Pool() const;

    QStringList pool_;
};

}  // namespace app::setup
