#pragma once

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include "app/setup/Controls.h"
#include "app/setup/SetupPage.h"
#include "sources/skype/SkypeDB.h"

namespace app::setup {

// Tab "Skype": the account, whose contacts are spoken, the poll interval and the watch switch.
class SkypePage : public SetupPage {
    Q_OBJECT

public:
    explicit SkypePage(QWidget* parent = nullptr);

    // The Skype reader whose database path an account choice changes at once.
    void SetSkypeDB(sources::skype::TSkypeDB* skypeDB) { skypeDB_ = skypeDB; }

    void SetupToControls(const settings::TIdSetup& setup) override;
    void ControlsToSetup(settings::TIdSetup& setup) const override;
    // The part of SetupToControls that belongs to the second step (interval and switch).
    void IntervalToControls(const settings::TIdSetup& setup);

    QString SelectedSkypeUser() const;
    void ContactListFill();
    // Copies the chosen rows into the speak flags of contacts, by position.
    void ContactFlagsFromList(sources::skype::TContacts& contacts) const;

    // The contacts of the account chosen here.
    sources::skype::TContacts DContacts;

    QLabel* Label1 = nullptr;
    ChoiceList* LbContact = nullptr;
    QPushButton* BtSelectAll = nullptr;
    QLabel* Label3 = nullptr;
    NumBox* CbSkypeInterval = nullptr;
    QLabel* Label8 = nullptr;
    Switch* SwSkype = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* CbSkypeUsers = nullptr;

public slots:
    void CbSkypeUsersChange();
    void BtSelectAllClick();

private:
    QPointer<sources::skype::TSkypeDB> skypeDB_;
};

}  // namespace app::setup
