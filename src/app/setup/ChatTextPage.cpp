/*
 * Builds the "Chat Text" settings tab and moves values between it and the settings in both
 * directions. SetupToControls loads the switch, the source and filter radio buttons and the combo
 * boxes, then rebuilds the avatar list; ControlsToSetup reads them back. The avatar combo is kept
 * in step with SLUsers, which holds one account folder per entry in the same order. SelectedAvatar
 * carries the shown name across rebuilds, so a choice survives a viewer switch. storedViewer_ and
 * storedAvatar_ let a stored account whose folder is missing stay listed and be saved back
 * unchanged.
 */
#include "app/setup/ChatTextPage.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/Application.h"
#include "platform/Folders.h"
#include "settings/Setup.h"
#include "sources/textchat/TextChat.h"
#include "sources/textchat/ViewerDiscovery.h"

namespace app::setup {

namespace {

// The settings store repairs the stored index against the number of encodings offered here.
static_assert(std::tuple_size_v<decltype(sources::textchat::ChatEncodings)> ==
              settings::kChatEncodings);

// An index outside the entries, such as 5 in a three-entry box or a negative one, leaves nothing
// chosen instead of picking some other entry.
void ChooseIndex(QComboBox* box, int index) {
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

// Finds the first entry whose text matches, ignoring case, or returns -1. Passed to
// setCurrentIndex, -1 clears the choice.
int FindText(const QComboBox* box, const QString& text) {
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

}  // namespace

ChatTextPage::ChatTextPage(QFileDialog* openDialog, QWidget* parent)
    : SetupPage(parent), openDialog_(openDialog) {
    auto* page = new QVBoxLayout(this);
    page->setSpacing(4);

    auto* top = new QHBoxLayout;
    Label9 = new QLabel(QStringLiteral("Watch:"), this);
    SwText = new Switch(this);
    Label4 = new QLabel(QStringLiteral("Interval(min):"), this);
    CbTextInterval = new NumBox(this);
    // SetValue clamps a stored interval into 1..10 before showing it.
    CbTextInterval->SetRange(1, 10);
    // The interval is kept in the settings but has no effect; it stays out of sight.
    Label4->hide();
    CbTextInterval->hide();
    top->addWidget(Label9);
    top->addWidget(SwText);
    top->addStretch(1);
    top->addWidget(Label4);
    top->addWidget(CbTextInterval);
    page->addLayout(top);

    GroupBox1 = new QGroupBox(QStringLiteral("Watched Text File"), this);
    auto* g1 = new QGridLayout(GroupBox1);
    g1->setVerticalSpacing(4);
    g1->setColumnStretch(1, 1);
    RB00 = new QRadioButton(QStringLiteral("Path"), GroupBox1);
    EdChatFile = new QLineEdit(GroupBox1);
    BtChatFile = new QPushButton(QStringLiteral("Browse"), GroupBox1);
    Label7 = new QLabel(QStringLiteral("Text Encoding:"), GroupBox1);
    CbChatEncoding = new QComboBox(GroupBox1);
    RB01 = new QRadioButton(QStringLiteral("Second Life Viewer:"), GroupBox1);
    CbSLViewer = new QComboBox(GroupBox1);
    CbSLAllChats = new QCheckBox(QStringLiteral("Watch all chats"), GroupBox1);
    Label5 = new QLabel(QStringLiteral("Avatar Name:"), GroupBox1);
    CbSLAvatar = new QComboBox(GroupBox1);
    g1->addWidget(RB00, 0, 0);
    g1->addWidget(EdChatFile, 0, 1, 1, 2);
    g1->addWidget(BtChatFile, 0, 3);
    g1->addWidget(Label7, 1, 0, Qt::AlignRight);
    g1->addWidget(CbChatEncoding, 1, 1, Qt::AlignLeft);
    g1->addWidget(RB01, 2, 0);
    g1->addWidget(CbSLViewer, 2, 1, Qt::AlignLeft);
    g1->addWidget(CbSLAllChats, 2, 2, 1, 2);
    g1->addWidget(Label5, 3, 0, Qt::AlignRight);
    g1->addWidget(CbSLAvatar, 3, 1, 1, 2);
    // Each set of radio buttons gets its own exclusive group: RB00/RB01 pick the source, and
    // RB10–RB12 pick the filter.
    auto* fileGroup = new QButtonGroup(this);
    fileGroup->addButton(RB00);
    fileGroup->addButton(RB01);
    page->addWidget(GroupBox1);

    GroupBox2 = new QGroupBox(QStringLiteral("Text Filter"), this);
    auto* g2 = new QGridLayout(GroupBox2);
    g2->setVerticalSpacing(4);
    g2->setColumnStretch(3, 1);
    RB10 = new QRadioButton(QStringLiteral("[YYYY/MM/DD hh:mm]"), GroupBox2);
    RB11 = new QRadioButton(QStringLiteral("Second Life Log Format:"), GroupBox2);
    CbSecondlifelog0 = new QComboBox(GroupBox2);
    Label6 = new QLabel(QStringLiteral("Speak Name:"), GroupBox2);
    CbSecondlifelog1 = new QComboBox(GroupBox2);
    RB12 = new QRadioButton(QStringLiteral("Custom(Regular expression)"), GroupBox2);
    EdRegEx = new QLineEdit(GroupBox2);
    g2->addWidget(RB10, 0, 0, 1, 4);
    g2->addWidget(RB11, 1, 0);
    g2->addWidget(CbSecondlifelog0, 1, 1);
    g2->addWidget(Label6, 1, 2, Qt::AlignRight);
    g2->addWidget(CbSecondlifelog1, 1, 3, Qt::AlignLeft);
    g2->addWidget(RB12, 2, 0);
    g2->addWidget(EdRegEx, 2, 1, 1, 3);
    auto* filterGroup = new QButtonGroup(this);
    filterGroup->addButton(RB10);
    filterGroup->addButton(RB11);
    filterGroup->addButton(RB12);
    page->addWidget(GroupBox2);
    page->addStretch(1);

    for (const QString& encoding : sources::textchat::ChatEncodings)
        CbChatEncoding->addItem(encoding);
    for (const sources::textchat::ViewerFolder& viewer : sources::textchat::ViewerFolders) {
        CbSLViewer->addItem(viewer.Name);
    }
    CbSecondlifelog0->addItems({QStringLiteral("None"), QStringLiteral("Translated Text"),
                                QStringLiteral("Original Text")});
    CbSecondlifelog1->addItems({QStringLiteral("Display Name"), QStringLiteral("Avatar Name")});
    // Every box starts with nothing chosen, so a stored index that ChooseIndex rejects shows as
    // empty rather than as the first entry.
    for (QComboBox* box : {CbChatEncoding, CbSLViewer, CbSecondlifelog0, CbSecondlifelog1}) {
        box->setCurrentIndex(-1);
    }

    // toggled fires for the button going off as well as the one going on, so the handler runs
    // twice per switch. It only reads the current states, so the second run changes nothing.
    connect(RB00, &QRadioButton::toggled, this, Reported(this, &ChatTextPage::RB0XChange));
    connect(RB01, &QRadioButton::toggled, this, Reported(this, &ChatTextPage::RB0XChange));
    for (QRadioButton* rb : {RB10, RB11, RB12}) {
        connect(rb, &QRadioButton::toggled, this, Reported(this, &ChatTextPage::RB1XChange));
    }
    connect(BtChatFile, &QPushButton::clicked, this,
            Reported(this, &ChatTextPage::BtChatFileClick));
    connect(CbSLViewer, &QComboBox::currentIndexChanged, this,
            Reported(this, &ChatTextPage::CbSLViewerChange));
    connect(CbSLAvatar, &QComboBox::currentIndexChanged, this,
            Reported(this, &ChatTextPage::CbSLAvatarChange));
    // No radio button is checked yet, so every dependent control starts disabled until settings
    // are loaded.
    RB0XChange();
    RB1XChange();
}

void ChatTextPage::IntervalToControls(const settings::TIdSetup& setup) {
    CbTextInterval->SetValue(setup.ChatInterval);
    SwText->setChecked(setup.ChatUse);
}

void ChatTextPage::SetupToControls(const settings::TIdSetup& setup) {
    IntervalToControls(setup);
    // A ChatType other than 0 or 1 leaves the radio buttons as they were.
    if (setup.ChatType == 0) RB00->setChecked(true);
    if (setup.ChatType == 1) RB01->setChecked(true);
    EdChatFile->setText(setup.ChatFile);
    ChooseIndex(CbChatEncoding, setup.ChatEncIndex);
    ChooseIndex(CbSLViewer, setup.SLViewer);
    // These are set before AvatarListFill below. The ChooseIndex on CbSLViewer above may already
    // have rebuilt the list with the previous avatar, so the final call is what counts.
    SelectedAvatar = sources::textchat::AccountDisplayName(setup.SLAvatar);
    storedAvatar_ = setup.SLAvatar;
    storedViewer_ = setup.SLViewer;
    CbSLAllChats->setChecked(setup.SLAllChats);
    // Called directly because a value that checks no new button emits no toggled signal.
    RB0XChange();
    if (setup.ChatFilter == 0) RB10->setChecked(true);
    if (setup.ChatFilter == 1) RB11->setChecked(true);
    if (setup.ChatFilter == 2) RB12->setChecked(true);
    ChooseIndex(CbSecondlifelog0, setup.SLTranslate);
    ChooseIndex(CbSecondlifelog1, setup.SLReadName);
    EdRegEx->setText(setup.ChatRegEx);
    RB1XChange();
    AvatarListFill();
}

void ChatTextPage::ControlsToSetup(settings::TIdSetup& setup) const {
    setup.ChatInterval = CbTextInterval->Rounded();
    setup.ChatUse = SwText->isChecked();
    // When neither button is checked, the setting keeps its earlier ChatType. The filter below
    // works the same way.
    if (RB00->isChecked()) {
        setup.ChatType = 0;
    } else if (RB01->isChecked()) {
        setup.ChatType = 1;
    }
    setup.ChatFile = EdChatFile->text();
    setup.ChatEncIndex = CbChatEncoding->currentIndex();
    setup.SLViewer = CbSLViewer->currentIndex();
    const int avatar = CbSLAvatar->currentIndex();
    // The folder from SLUsers is stored, not the shown name. For a "not found" entry, SLUsers
    // holds storedAvatar_ at that index, so the stored value comes back unchanged; with no choice
    // it is empty.
    setup.SLAvatar = avatar >= 0 && avatar < SLUsers.size() ? SLUsers.at(avatar) : QString();
    if (RB10->isChecked()) {
        setup.ChatFilter = 0;
    } else if (RB11->isChecked()) {
        setup.ChatFilter = 1;
    } else if (RB12->isChecked()) {
        setup.ChatFilter = 2;
    }
    setup.SLTranslate = CbSecondlifelog0->currentIndex();
    setup.SLReadName = CbSecondlifelog1->currentIndex();
    setup.SLAllChats = CbSLAllChats->isChecked();
    setup.ChatRegEx = EdRegEx->text();
}

void ChatTextPage::RB0XChange() {
    const bool path = RB00->isChecked();
    const bool viewer = RB01->isChecked();
    EdChatFile->setEnabled(path);
    BtChatFile->setEnabled(path);
    CbChatEncoding->setEnabled(path);
    CbSLViewer->setEnabled(viewer);
    CbSLAvatar->setEnabled(viewer);
    CbSLAllChats->setEnabled(viewer);
}

void ChatTextPage::RB1XChange() {
    const bool secondLife = RB11->isChecked();
    CbSecondlifelog0->setEnabled(secondLife);
    CbSecondlifelog1->setEnabled(secondLife);
    EdRegEx->setEnabled(RB12->isChecked());
}

void ChatTextPage::BtChatFileClick() {
    openDialog_->setWindowTitle(QStringLiteral("Target Chat File"));
    openDialog_->setDefaultSuffix(QStringLiteral("txt"));
    openDialog_->setNameFilter(QStringLiteral("text File (*.txt)"));
    // The dialog opens in the current file's folder if that file exists. Otherwise it opens in the
    // first viewer's folder under the app data path, or in the app data path itself if there is no
    // such folder.
    const QFileInfo current(EdChatFile->text());
    if (current.isFile()) {
        openDialog_->setDirectory(current.absolutePath());
    } else {
        const QDir appData(platform::AppDataPath());
        const QString secondLife = appData.filePath(sources::textchat::ViewerFolders[0].Folder);
        openDialog_->setDirectory(QFileInfo(secondLife).isDir() ? secondLife : appData.path());
    }
    openDialog_->selectFile(current.fileName());
    // A cancelled dialog, or one with no selection, leaves the path as it was.
    if (openDialog_->exec() == QDialog::Accepted && !openDialog_->selectedFiles().isEmpty()) {
        EdChatFile->setText(openDialog_->selectedFiles().constFirst());
    }
}

void ChatTextPage::CbSLViewerChange() {
    AvatarListFill();
}

void ChatTextPage::AvatarListFill() {
    SLUsers.clear();
    const int viewer = CbSLViewer->currentIndex();
    // With no viewer chosen (-1), SLUsers stays empty, so the avatar list comes out empty.
    if (viewer >= 0 && viewer < static_cast<int>(sources::textchat::ViewerFolders.size())) {
        sources::textchat::ViewerAccountsGet(
            sources::textchat::ViewerFolders[static_cast<size_t>(viewer)].Folder, SLUsers);
    }
    // Rebuilding the entries must not forget the avatar to keep: the handler stays out of it.
    {
        // While blocked, clearing and refilling cannot reach CbSLAvatarChange, which would
        // otherwise overwrite SelectedAvatar.
        const QSignalBlocker block(CbSLAvatar);
        CbSLAvatar->clear();
        for (const QString& user : SLUsers)
            CbSLAvatar->addItem(sources::textchat::AccountDisplayName(user));
        // The stored avatar of the stored viewer, while both are still the ones chosen, stays
        // in the list when its folder is not there now (a disk not mounted): shown as not
        // found, and stored back as it was.
        if (viewer == storedViewer_ && !storedAvatar_.isEmpty() &&
            !SLUsers.contains(storedAvatar_) &&
            SelectedAvatar == sources::textchat::AccountDisplayName(storedAvatar_) &&
            FindText(CbSLAvatar, SelectedAvatar) < 0) {
            // The stored folder is appended last, at the same index as the "not found" entry,
            // which keeps SLUsers and the entries aligned. The return skips the lookup below and
            // keeps SelectedAvatar as it was.
            SLUsers.append(storedAvatar_);
            CbSLAvatar->addItem(NotFound(SelectedAvatar));
            CbSLAvatar->setCurrentIndex(CbSLAvatar->count() - 1);
            return;
        }
        // Reset under the blocker, so the unblocked call below emits a change for any match it
        // finds.
        CbSLAvatar->setCurrentIndex(-1);
    }
    // If no entry matches, nothing is chosen. SelectedAvatar is still kept, because
    // CbSLAvatarChange ignores -1, so switching back to a viewer that has the account picks it
    // again.
    CbSLAvatar->setCurrentIndex(FindText(CbSLAvatar, SelectedAvatar));
}

void ChatTextPage::CbSLAvatarChange() {
    const int avatar = CbSLAvatar->currentIndex();
    // A cleared or unmatched list (-1) leaves SelectedAvatar alone, so the remembered choice
    // outlives the rebuilds.
    if (avatar >= 0 && avatar < SLUsers.size()) {
        SelectedAvatar = sources::textchat::AccountDisplayName(SLUsers.at(avatar));
    }
}

}  // namespace app::setup
