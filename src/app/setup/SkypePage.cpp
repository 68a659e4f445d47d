#include "app/setup/SkypePage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace app::setup {

SkypePage::SkypePage(QWidget* parent) : SetupPage(parent) {
    auto* row = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    Label1 = new QLabel(QStringLiteral("Speak User:"), this);
    LbContact = new ChoiceList(this);
    LbContact->setObjectName(QStringLiteral("LbContact"));
    left->addWidget(Label1);
    left->addWidget(LbContact, 1);
    row->addLayout(left, 1);

    auto* right = new QGridLayout;
    right->setColumnStretch(1, 1);
    BtSelectAll = new QPushButton(QStringLiteral("Select All"), this);
    right->addWidget(BtSelectAll, 0, 0, 1, 2, Qt::AlignLeft);
    Label3 = new QLabel(QStringLiteral("Interval(sec):"), this);
    CbSkypeInterval = new NumBox(this);
    CbSkypeInterval->SetRange(1, 10);
    right->addWidget(Label3, 1, 0);
    right->addWidget(CbSkypeInterval, 1, 1);
    Label8 = new QLabel(QStringLiteral("Watch:"), this);
    SwSkype = new Switch(this);
    right->addWidget(Label8, 2, 0);
    right->addWidget(SwSkype, 2, 1, Qt::AlignLeft);
    Label2 = new QLabel(QStringLiteral("Skype Name:"), this);
    CbSkypeUsers = new QComboBox(this);
    right->addWidget(Label2, 3, 0);
    right->addWidget(CbSkypeUsers, 3, 1);
    right->setRowStretch(4, 1);
    row->addLayout(right, 1);

    // The accounts present now; one that appears later is listed after a restart.
    QStringList users;
    sources::skype::SkypeUsersGet(users);
    CbSkypeUsers->addItems(users);
    CbSkypeUsers->setCurrentIndex(-1);

    connect(CbSkypeUsers, &QComboBox::currentIndexChanged, this, &SkypePage::CbSkypeUsersChange);
    connect(BtSelectAll, &QPushButton::clicked, this, &SkypePage::BtSelectAllClick);
}

void SkypePage::SetupToControls(const settings::TIdSetup& setup) {
    // An entry kept for an account that was not found stands for that opening only.
    for (int i = CbSkypeUsers->count() - 1; i >= 0; --i) {
        if (CbSkypeUsers->itemData(i).isValid()) CbSkypeUsers->removeItem(i);
    }
    int found = -1;
    for (int i = 0; i < CbSkypeUsers->count(); ++i) {
        if (CbSkypeUsers->itemText(i).compare(setup.SkypeUser, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    // The stored account stays chosen when its data is not there now, and is stored back as
    // it was; it has no contacts to show.
    if (found < 0 && !setup.SkypeUser.isEmpty()) {
        CbSkypeUsers->addItem(NotFound(setup.SkypeUser), setup.SkypeUser);
        found = CbSkypeUsers->count() - 1;
    }
    CbSkypeUsers->setCurrentIndex(found);
    IntervalToControls(setup);
}

void SkypePage::IntervalToControls(const settings::TIdSetup& setup) {
    CbSkypeInterval->SetValue(setup.SkypeInterval);
    SwSkype->setChecked(setup.SkypeUse);
}

void SkypePage::ControlsToSetup(settings::TIdSetup& setup) const {
    setup.SkypeUser = SelectedSkypeUser();
    setup.SkypeInterval = CbSkypeInterval->Rounded();
    setup.SkypeUse = SwSkype->isChecked();
}

QString SkypePage::SelectedSkypeUser() const {
    if (CbSkypeUsers->currentIndex() < 0) return QString();
    const QVariant kept = CbSkypeUsers->currentData();
    return kept.isValid() ? kept.toString() : CbSkypeUsers->currentText();
}

void SkypePage::CbSkypeUsersChange() {
    if (CbSkypeUsers->currentIndex() < 0) {
        LbContact->clear();
        return;
    }
    // The reader follows the choice at once, before OK: the contacts below are read from it.
    DContacts.clear();
    if (skypeDB_) {
        skypeDB_->SkypeDBPath = sources::skype::SkypeDBPathOf(SelectedSkypeUser());
        // A missing or unreadable database leaves the list empty; nothing is shown.
        skypeDB_->SkypeContactsGet(DContacts);
    }
    sources::skype::ContactFlagsLoad(DContacts);
    ContactListFill();
}

void SkypePage::ContactListFill() {
    const QSignalBlocker block(LbContact);
    QStringList names;
    names.reserve(static_cast<qsizetype>(DContacts.size()));
    std::vector<bool> spoken;
    spoken.reserve(DContacts.size());
    for (const sources::skype::TContact& contact : DContacts) {
        // A contact without a display name is shown by its Skype name; the stored flag stays
        // under the Skype name either way.
        names.append(contact.DName.isEmpty() ? contact.SName : contact.DName);
        spoken.push_back(contact.isSpeak);
    }
    LbContact->Fill(names, spoken);
}

void SkypePage::ContactFlagsFromList(sources::skype::TContacts& contacts) const {
    const std::vector<bool> chosen = LbContact->Chosen();
    for (size_t i = 0; i < contacts.size() && i < chosen.size(); ++i) {
        contacts[i].isSpeak = chosen[i];
    }
}

void SkypePage::BtSelectAllClick() {
    LbContact->selectAll();
}

}  // namespace app::setup
