#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/setup/Controls.h"
#include "app/setup/SetupPage.h"

class QFileDialog;

namespace app::setup {

// The time-signal entries: position ↔ minutes. Minutes without an entry show as "None"; no
// chosen entry (-1) counts as 0 minutes.
int TimeSignalIndexOf(int minutes);
int TimeSignalMinutesOf(int index);
QStringList TimeSignalTexts();

// Tab "Speech Device": the device with its own volume, rate, automatic start and close, the
// Bouyomi-chan program, the time signal and the audio output.
class SpeechDevicePage : public SetupPage {
    Q_OBJECT

public:
    SpeechDevicePage(QFileDialog* openDialog, QWidget* parent = nullptr);

    // The volume, rate and automatic boxes are left alone: they follow the chosen device only.
    void SetupToControls(const settings::TIdSetup& setup) override;
    void ControlsToSetup(settings::TIdSetup& setup) const override;

    QLabel* Label10 = nullptr;
    QComboBox* CbSpDevice = nullptr;
    QLabel* Label11 = nullptr;
    NumBox* CbSpVolume = nullptr;
    QLabel* Label12 = nullptr;
    NumBox* CbSpRate = nullptr;
    QCheckBox* CbAutoStart = nullptr;
    QCheckBox* CbAutoClose = nullptr;
    QLabel* LbBouyomi = nullptr;
    QLineEdit* EdBouyomiFile = nullptr;
    QPushButton* BtBrowse = nullptr;
    QLabel* LbTimeSignal = nullptr;
    QComboBox* CBTimeSignal = nullptr;
    QLabel* LbAudioOut = nullptr;
    QComboBox* CBAudioOut = nullptr;

public slots:
    void CbSpDeviceChange();
    void BtBrowseClick();

private:
    QFileDialog* openDialog_;
};

}  // namespace app::setup
