#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

#include "app/setup/Controls.h"
#include "app/setup/SetupPage.h"

class QFileDialog;

namespace app::setup {

// Tab "Chat Text": the watched file or viewer account, its encoding and the line filter.
class ChatTextPage : public SetupPage {
    Q_OBJECT

public:
    // openDialog is the dialog's one file-open dialog, shared with the other Browse button.
    ChatTextPage(QFileDialog* openDialog, QWidget* parent = nullptr);

    void SetupToControls(const settings::TIdSetup& setup) override;
    void ControlsToSetup(settings::TIdSetup& setup) const override;
    void IntervalToControls(const settings::TIdSetup& setup);
    void AvatarListFill();

    // The account folders of the chosen viewer, in the order of CbSLAvatar's entries.
    QStringList SLUsers;
    // The display form of the avatar that stays chosen when the avatar list is rebuilt.
    QString SelectedAvatar;

    QLabel* Label9 = nullptr;
    Switch* SwText = nullptr;
    QLabel* Label4 = nullptr;
    NumBox* CbTextInterval = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RB00 = nullptr;
    QLineEdit* EdChatFile = nullptr;
    QPushButton* BtChatFile = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* CbChatEncoding = nullptr;
    QRadioButton* RB01 = nullptr;
    QComboBox* CbSLViewer = nullptr;
    QCheckBox* CbSLAllChats = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* CbSLAvatar = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* RB10 = nullptr;
    QRadioButton* RB11 = nullptr;
    QComboBox* CbSecondlifelog0 = nullptr;
    QLabel* Label6 = nullptr;
    QComboBox* CbSecondlifelog1 = nullptr;
    QRadioButton* RB12 = nullptr;
    QLineEdit* EdRegEx = nullptr;

public slots:
    void RB0XChange();
    void RB1XChange();
    void BtChatFileClick();
    void CbSLViewerChange();
    void CbSLAvatarChange();

private:
    QFileDialog* openDialog_;
    // The viewer and account folder in the settings the page shows.
    int storedViewer_ = -1;
    QString storedAvatar_;
};

}  // namespace app::setup
