#include "app/setup/SkypePage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/Application.h"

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

    connect(CbSkypeUsers, &QComboBox::currentIndexChanged, this,
            Reported(this, &SkypePage::CbSkypeUsersChange));
    connect(BtSelectAll, &QPushButton::clicked, this, Reported(this, &SkypePage::BtSelectAllClick));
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
    // The contacts are read again at every opening, also for the account shown last time:
    // the client may have changed them, and their flags were stored since.
    if (CbSkypeUsers->currentIndex() == found) {
        CbSkypeUsersChange();
    } else {
        CbSkypeUsers->setCurrentIndex(found);
    }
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
    // Whatever is read now is for this choice; an answer to an earlier one is passed over.
    const quint64 read = ++lastRead_;
    reading_ = 0;
    DContacts.clear();
    ContactListFill();
    LbContact->setEnabled(true);
    if (CbSkypeUsers->currentIndex() < 0) return;
    // The reader follows the choice at once, before OK: the contacts below are read from it.
    if (!skypeDB_) return;
    skypeDB_->SkypeDBPath = sources::skype::SkypeDBPathOf(SelectedSkypeUser());
    reading_ = read;
    LbContact->setEnabled(false);
    // Read on the reader's thread: a large main.db, or one its client holds locked for
    // seconds, must not hold the dialog. A missing or unreadable database leaves the list
    // empty; nothing is shown.
    skypeDB_->ContactsOf(skypeDB_->SkypeDBPath,
                         [page = QPointer<SkypePage>(this), read](
                             const sources::skype::TContacts& contacts, const QString&) {
                             if (!page || page->reading_ != read) return;
                             page->reading_ = 0;
                             page->DContacts = contacts;
                             try {
                                 sources::skype::ContactFlagsLoad(page->DContacts);
                             } catch (const std::exception&) {
                                 // Unreadable flags: every contact shows as spoken.
                             }
                             page->ContactListFill();
                             page->LbContact->setEnabled(true);
                         });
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

sources::skype::TContacts SkypePage::ContactsChosen() const {
    sources::skype::TContacts chosen = DContacts;
    const std::vector<bool> rows = LbContact->Chosen();
    for (size_t i = 0; i < chosen.size(); ++i) chosen[i].isSpeak = i < rows.size() && rows[i];
    return chosen;
}

void TakeFlagsByName(sources::skype::TContacts& contacts, const sources::skype::TContacts& from) {
    QHash<QString, bool> flags;
    flags.reserve(static_cast<qsizetype>(from.size()));
    for (const sources::skype::TContact& contact : from)
        flags.insert(contact.SName, contact.isSpeak);
    for (sources::skype::TContact& contact : contacts) {
        const auto found = flags.constFind(contact.SName);
        if (found != flags.constEnd()) contact.isSpeak = *found;
    }
}

void SkypePage::ContactFlagsFromList(sources::skype::TContacts& contacts) const {
    // By name, not by place: the list the choice applies to may have been read again since
    // (the client added, removed or reordered contacts) or be another account's.
    TakeFlagsByName(contacts, ContactsChosen());
}

void SkypePage::BtSelectAllClick() {
    LbContact->selectAll();
}

}  // namespace app::setup
