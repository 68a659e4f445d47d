#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include "app/setup/SetupPage.h"

namespace app::setup {

// Tab "Listener": the rules a chat message goes through before the reading dictionary, and
// how the speech keeps up with a busy chat.
class ListenerPage : public SetupPage {
    Q_OBJECT

public:
    explicit ListenerPage(QWidget* parent = nullptr);

    void SetupToControls(const settings::TIdSetup& setup) override;
    void ControlsToSetup(settings::TIdSetup& setup) const override;

    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* CbListenUrls = nullptr;
    QComboBox* CbListenUrlReading = nullptr;
    QCheckBox* CbListenPaths = nullptr;
    QCheckBox* CbListenCodes = nullptr;
    QCheckBox* CbListenRepeats = nullptr;
    QCheckBox* CbListenEmoji = nullptr;
    QCheckBox* CbListenCut = nullptr;
    QSpinBox* SeListenCutLength = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    // Staying live: reading faster when the speech falls behind a busy chat, and summing up
    // the oldest lines when it falls far behind.
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* CbLiveSpeedUp = nullptr;
    QSpinBox* SeLiveAfter = nullptr;
    QSpinBox* SeLiveMaxSpeed = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QCheckBox* CbLiveSummary = nullptr;
    QSpinBox* SeLiveSummaryAfter = nullptr;
    QLabel* Label5 = nullptr;

public slots:
    void CbListenChange();
};

}  // namespace app::setup
