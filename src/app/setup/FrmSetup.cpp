#include "app/setup/FrmSetup.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <exception>

#include "app/Application.h"
#include "sources/skype/SkypeDB.h"

namespace app::setup {

namespace {

constexpr int kClientWidth = 640;
constexpr int kClientHeight = 390;

QString StyleSheet() {
    QFile file(QStringLiteral(":/style/FrmSetup.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TFrmSetup::TFrmSetup(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmSetup"));
    setWindowTitle(QStringLiteral("Tool"));
    // A caption only: the dialog ends through its own buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setStyleSheet(StyleSheet());
    setMinimumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight);

    // One file-open dialog for both Browse buttons, so the second starts where the first
    // left off. Qt's own dialog, so it looks the same on every desktop.
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 6, 6, 6);
    TabControl1 = new QTabWidget(this);
    TabItem1 = new SkypePage(TabControl1);
    TabItem2 = new ChatTextPage(OpenDialog1, TabControl1);
    TabItem3 = new SpeechDevicePage(OpenDialog1, TabControl1);
    TabItem4 = new ListenerPage(TabControl1);
    TabItem5 = new SpeakerVoicePage(TabControl1);
    TabControl1->addTab(TabItem1, QStringLiteral("Skype"));
    TabControl1->addTab(TabItem2, QStringLiteral("Chat Text"));
    TabControl1->addTab(TabItem3, QStringLiteral("Speech Device"));
    TabControl1->addTab(TabItem4, QStringLiteral("Listener"));
    TabControl1->addTab(TabItem5, QStringLiteral("Speakers"));
    // The pool offers the voices of the device chosen, as it is chosen.
    connect(TabItem3->CbSpDevice, &QComboBox::currentIndexChanged, TabItem5,
            [this](int index) { RunReported([this, index] { TabItem5->ShowDevice(index); }); });
    TabControl1->setCurrentIndex(0);
    page->addWidget(TabControl1, 1);

    auto* buttons = new QHBoxLayout;
    BtDefault = new QPushButton(QStringLiteral("Default"), this);
    BtRestore = new QPushButton(QStringLiteral("Restore"), this);
    BtOK = new QPushButton(QStringLiteral("OK"), this);
    BtCancel = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton* b : {BtDefault, BtRestore, BtOK, BtCancel}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(80);
    }
    BtOK->setDefault(true);
    buttons->addWidget(BtDefault);
    buttons->addWidget(BtRestore);
    buttons->addStretch(1);
    buttons->addWidget(BtOK);
    buttons->addWidget(BtCancel);
    page->addLayout(buttons);

    connect(BtDefault, &QPushButton::clicked, this, Reported(this, &TFrmSetup::BtDefaultClick));
    connect(BtRestore, &QPushButton::clicked, this, Reported(this, &TFrmSetup::BtRestoreClick));
    connect(BtOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmSetup::SetSkypeDB(sources::skype::TSkypeDB* skypeDB) {
    skypeDB_ = skypeDB;
    TabItem1->SetSkypeDB(skypeDB);
}

void TFrmSetup::SetupToControls() {
    TabItem1->SetupToControls(DSetup);
    TabItem2->SetupToControls(DSetup);
    TabItem3->SetupToControls(DSetup);
    TabItem4->SetupToControls(DSetup);
    TabItem5->SetupToControls(DSetup);
}

void TFrmSetup::ControlsToSetup(settings::TIdSetup& setup) const {
    TabItem1->ControlsToSetup(setup);
    TabItem2->ControlsToSetup(setup);
    TabItem3->ControlsToSetup(setup);
    TabItem4->ControlsToSetup(setup);
    TabItem5->ControlsToSetup(setup);
}

bool TFrmSetup::Execute() {
    DSetup = settings::IdSetup;
    SetupToControls();
    const bool ok = exec() == QDialog::Accepted;
    if (ok) Confirm();
    return ok;
}

void TFrmSetup::Confirm() {
    settings::TIdSetup& s = settings::IdSetup;
    ControlsToSetup(s);
    // Each step that fails is reported once all have run: a device section that cannot be
    // written must not keep the rest of the choice from taking effect, nor from being stored.
    std::exception_ptr failure;
    const auto step = [&failure](const auto& work) {
        try {
            work();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    // A device kept while it is missing shows no values of its own to store; the one
    // speaking in its place keeps its own.
    if (s.SpeechMissing.isEmpty()) {
        step([&] { settings::DeviceLevelsPut(s.SpeechIndex, s.SpeechVolume, s.SpeechRate); });
        step([&] { settings::DeviceAutoPut(s.SpeechIndex, s.SpAutoStart, s.SpAutoClose); });
    }
    step([] { settings::SetupValidate(); });
    step([] { settings::SetupSave(); });
    if (skypeDB_) {
        // The flags of the contacts shown are stored by Skype name; the reader's list takes
        // them at once and is read again, on its thread, from the database SetupValidate
        // chose, with the stored flags.
        const sources::skype::TContacts shown = TabItem1->ContactsChosen();
        step([&] { sources::skype::ContactFlagsSave(shown); });
        TabItem1->ContactFlagsFromList(skypeDB_->SkypeContacts);
        sources::skype::TSkypeDB* skype = skypeDB_;
        connect(
            skype, &sources::skype::TSkypeDB::ContactsReady, this,
            [skype, shown] {
                try {
                    sources::skype::ContactFlagsLoad(skype->SkypeContacts);
                } catch (const std::exception&) {
                    // The file could not be read: the choice just made still holds.
                }
                // Flags a failed save did not store still hold for this run.
                TakeFlagsByName(skype->SkypeContacts, shown);
            },
            Qt::SingleShotConnection);
        skype->SkypeContactsRead();
    }
    if (failure) std::rethrow_exception(failure);
}

void TFrmSetup::BtDefaultClick() {
    // The controls show the defaults; Restore still shows the settings of the opening.
    const settings::TIdSetup kept = DSetup;
    settings::SetupDefault(DSetup);
    SetupToControls();
    DSetup = kept;
}

void TFrmSetup::BtRestoreClick() {
    SetupToControls();
}

}  // namespace app::setup
