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

// Gives each entry of contacts found in from (by Skype name) the flag it has there; the others
// keep theirs.
void TakeFlagsByName(sources::skype::TContacts& contacts, const sources::skype::TContacts& from);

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
    // The contacts shown, each with the choice made in the list.
    sources::skype::TContacts ContactsChosen() const;
    // Gives each entry of contacts that is shown the choice made in the list, by Skype name;
    // the others keep their flags.
    void ContactFlagsFromList(sources::skype::TContacts& contacts) const;
    // Whether the contacts of the chosen account are still being read.
    bool ContactsReading() const { return reading_ != 0; }

    // The contacts of the account chosen here, as shown.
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
    // The read whose contacts the list waits for; 0 when none. A later choice makes an
    // earlier read's answer stale.
    quint64 reading_ = 0;
    quint64 lastRead_ = 0;
};

}  // namespace app::setup
