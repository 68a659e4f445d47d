/*
 * Builds the "Speech Device" tab: device, volume, rate, auto start and close, program path with
 * Browse, time signal and audio output. CbSpDeviceChange runs whenever the chosen device changes.
 * It asks the speech layer what that device can do, shows, enables or fills the controls to match,
 * and loads that device's stored levels or auto flags. SetupToControls chooses the stored device,
 * or adds a "not found" entry carrying the missing device's name as item data. ControlsToSetup
 * recognises that entry by its data and stores the name back without touching the device's values.
 * The time signal combo maps to minutes through one table.
 */
#include "app/setup/SpeechDevicePage.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <array>

#include "app/Application.h"
#include "platform/Folders.h"
#include "speech/Speech.h"

namespace app::setup {

namespace {

// Minutes for each entry of the time signal combo, in the order of TimeSignalTexts; 0 means none.
// Both lists must keep the same length and order.
constexpr std::array<int, 6> kTimeSignalMinutes = {0, 60, 30, 10, 5, 1};

// Any index outside the entries chooses none; e.g. a stored device index 7 with 5 devices leaves
// the combo empty.
void ChooseIndex(QComboBox* box, int index) {
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

}  // namespace

// Minutes not in the table map to index 0, "None": a stored 15 shows as None and is stored back as
// 0 on OK.
int TimeSignalIndexOf(int minutes) {
    for (size_t i = 0; i < kTimeSignalMinutes.size(); ++i) {
        if (kTimeSignalMinutes[i] == minutes) return static_cast<int>(i);
    }
    return 0;
}

int TimeSignalMinutesOf(int index) {
    // No entry chosen (-1) also gives 0 minutes.
    if (index < 0 || index >= static_cast<int>(kTimeSignalMinutes.size())) return 0;
    return kTimeSignalMinutes[static_cast<size_t>(index)];
}

QStringList TimeSignalTexts() {
    return {QStringLiteral("None"),          QStringLiteral("every 1 hour"),
            QStringLiteral("every 30 mins"), QStringLiteral("every 10 mins"),
            QStringLiteral("every 5 mins"),  QStringLiteral("every 1 mins")};
}

SpeechDevicePage::SpeechDevicePage(QFileDialog* openDialog, QWidget* parent)
    : SetupPage(parent), openDialog_(openDialog) {
    auto* grid = new QGridLayout(this);
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(6);
    int row = 0;
    Label10 = new QLabel(QStringLiteral("Speech Device:"), this);
    CbSpDevice = new QComboBox(this);
    CbSpDevice->setObjectName(QStringLiteral("CbSpDevice"));
    CbSpDevice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    grid->addWidget(Label10, row, 0);
    grid->addWidget(CbSpDevice, row++, 1, 1, 2);
    Label11 = new QLabel(QStringLiteral("Volume:"), this);
    CbSpVolume = new NumBox(this);
    CbSpVolume->SetRange(0, 100);
    grid->addWidget(Label11, row, 0);
    grid->addWidget(CbSpVolume, row++, 1, 1, 2);
    Label12 = new QLabel(QStringLiteral("Rate:"), this);
    CbSpRate = new NumBox(this);
    CbSpRate->SetRange(0, 10);
    grid->addWidget(Label12, row, 0);
    grid->addWidget(CbSpRate, row++, 1, 1, 2);
    CbAutoStart = new QCheckBox(QStringLiteral("Auto Start Speech Application"), this);
    CbAutoClose = new QCheckBox(QStringLiteral("Auto Close Speech Application"), this);
    grid->addWidget(CbAutoStart, row++, 1, 1, 2);
    grid->addWidget(CbAutoClose, row++, 1, 1, 2);
    LbBouyomi = new QLabel(QStringLiteral("Bouyomi Path:"), this);
    EdBouyomiFile = new QLineEdit(this);
    // The path changes only through Browse, so that it always names a picked file.
    EdBouyomiFile->setEnabled(false);
    BtBrowse = new QPushButton(QStringLiteral("Browse"), this);
    grid->addWidget(LbBouyomi, row, 0);
    grid->addWidget(EdBouyomiFile, row, 1);
    grid->addWidget(BtBrowse, row++, 2);
    LbTimeSignal = new QLabel(QStringLiteral("Time Signal:"), this);
    CBTimeSignal = new QComboBox(this);
    grid->addWidget(LbTimeSignal, row, 0);
    grid->addWidget(CBTimeSignal, row++, 1, Qt::AlignLeft);
    LbAudioOut = new QLabel(QStringLiteral("Audio Out:"), this);
    CBAudioOut = new QComboBox(this);
    CBAudioOut->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    grid->addWidget(LbAudioOut, row, 0);
    grid->addWidget(CBAudioOut, row++, 1, 1, 2);
    grid->setRowStretch(row, 1);

    // Combo positions equal indices into speech::SpeechItems, which SpeechIndex stores; any entry
    // past the last of them is a "not found" entry.
    for (const speech::TSpeechItem& item : speech::SpeechItems) CbSpDevice->addItem(item.Name);
    // Starts with no device chosen, so that the first SetupToControls changes the index even when
    // it picks entry 0, which fires CbSpDeviceChange.
    CbSpDevice->setCurrentIndex(-1);
    CBTimeSignal->addItems(TimeSignalTexts());
    CBTimeSignal->setCurrentIndex(-1);
    // Until a device is chosen, nothing of a device is shown.
    for (QWidget* w : std::initializer_list<QWidget*>{LbBouyomi, EdBouyomiFile, BtBrowse}) {
        w->setVisible(false);
    }

    connect(CbSpDevice, &QComboBox::currentIndexChanged, this,
            Reported(this, &SpeechDevicePage::CbSpDeviceChange));
    connect(BtBrowse, &QPushButton::clicked, this,
            Reported(this, &SpeechDevicePage::BtBrowseClick));
}

void SpeechDevicePage::SetupToControls(const settings::TIdSetup& setup) {
    // An entry kept for a device that was not found stands for that opening only.
    while (CbSpDevice->count() > static_cast<int>(speech::SpeechItems.size())) {
        CbSpDevice->removeItem(CbSpDevice->count() - 1);
    }
    // A non-empty SpeechMissing means the stored device was not found.
    if (setup.SpeechMissing.isEmpty()) {
        ChooseIndex(CbSpDevice, setup.SpeechIndex);
    } else {
        // The stored device stays chosen while it is not there, and is stored back as it was.
        CbSpDevice->addItem(NotFound(setup.SpeechMissing), setup.SpeechMissing);
        CbSpDevice->setCurrentIndex(CbSpDevice->count() - 1);
    }
    EdBouyomiFile->setText(setup.BouyomiFile);
    CBTimeSignal->setCurrentIndex(TimeSignalIndexOf(setup.TimeSignal));
    // AudioOut is stored one below the combo position: -1 shows entry 0 and 0 shows entry 1. The
    // list was filled for the device chosen above, so this must follow that choice.
    ChooseIndex(CBAudioOut, setup.AudioOut + 1);
}

void SpeechDevicePage::ControlsToSetup(settings::TIdSetup& setup) const {
    setup.BouyomiFile = EdBouyomiFile->text();
    setup.TimeSignal = TimeSignalMinutesOf(CBTimeSignal->currentIndex());
    const QVariant missing = CbSpDevice->currentData();
    if (missing.isValid()) {
        // The missing device's entry shows no values; the device speaking in its place and
        // the output keep theirs.
        setup.SpeechMissing = missing.toString();
        // Returning here leaves SpeechIndex, volume, rate, auto flags and AudioOut as they were in
        // setup.
        return;
    }
    setup.SpeechMissing.clear();
    setup.SpeechIndex = CbSpDevice->currentIndex();
    setup.SpeechVolume = CbSpVolume->Rounded();
    setup.SpeechRate = CbSpRate->Rounded();
    setup.SpAutoStart = CbAutoStart->isChecked();
    setup.SpAutoClose = CbAutoClose->isChecked();
    // "Default" is -1; no entry at all (a device without outputs) gives -2.
    setup.AudioOut = CBAudioOut->currentIndex() - 1;
}

void SpeechDevicePage::CbSpDeviceChange() {
    const int index = CbSpDevice->currentIndex();
    // The "not found" entry lies past the end of SpeechItems, so for it, as for -1, item is null
    // and the capabilities are a default-constructed SpeechCapabilities.
    const speech::TSpeechItem* item =
        index >= 0 && index < static_cast<int>(speech::SpeechItems.size())
            ? &speech::SpeechItems[static_cast<size_t>(index)]
            : nullptr;
    const speech::SpeechCapabilities can =
        item ? speech::SpeechDeviceCapabilities(index) : speech::SpeechCapabilities{};
    const bool levels = can.Levels;
    // A level the device cannot change shows its stored value, greyed.
    CbSpVolume->setEnabled(levels && !can.FixedVolume);
    CbSpRate->setEnabled(levels && !can.FixedRate);
    CBAudioOut->setEnabled(can.AudioOutputs);
    // A missing device's entry is no device: it has no values to show.
    const bool missing = CbSpDevice->currentData().isValid();
    CbAutoStart->setVisible(!levels && !missing);
    CbAutoClose->setVisible(!levels && !missing);
    // Levels are stored per device index, so each device switch shows that device's own stored
    // volume and rate instead of carrying values across.
    if (levels) {
        int volume = 100;
        int rate = 0;
        settings::DeviceLevelsGet(index, volume, rate);
        CbSpVolume->SetValue(volume);
        CbSpRate->SetValue(rate);
        // Hidden for a device with levels but still stored by ControlsToSetup, so such a device
        // always stores both auto flags as false.
        CbAutoStart->setChecked(false);
        CbAutoClose->setChecked(false);
        QStringList outputs;
        speech::SpeechAudioOutList(index, outputs);
        CBAudioOut->clear();
        CBAudioOut->addItems(outputs);
        // Chooses the first entry whenever there is one, so a device with outputs never stores
        // AudioOut as -2.
        if (CBAudioOut->currentIndex() < 0 && CBAudioOut->count() > 0) {
            CBAudioOut->setCurrentIndex(0);
        }
    } else {
        // A device without levels shows and stores fixed 100 and 0, shows its stored auto flags
        // instead, and has an emptied output list, so AudioOut is stored as -2.
        CbSpVolume->SetValue(100);
        CbSpRate->SetValue(0);
        bool autoStart = false;
        bool autoClose = false;
        settings::DeviceAutoGet(index, autoStart, autoClose);
        CbAutoStart->setChecked(autoStart);
        CbAutoClose->setChecked(autoClose);
        CBAudioOut->clear();
    }
    // The path row appears only for a device that runs a program file; the path stays in the line
    // edit and is stored even while hidden.
    LbBouyomi->setVisible(can.ProgramFile);
    EdBouyomiFile->setVisible(can.ProgramFile);
    BtBrowse->setVisible(can.ProgramFile);
}

void SpeechDevicePage::BtBrowseClick() {
    // The file dialog is shared with the chat text tab, so title, suffix and filter are set again
    // on every Browse.
    openDialog_->setWindowTitle(QStringLiteral("Bouyomicyan App File"));
    openDialog_->setDefaultSuffix(QStringLiteral("exe"));
    openDialog_->setNameFilter(QStringLiteral("App File (*.exe)"));
    // The folder of the program chosen before, else where Windows programs live under Wine,
    // else where the last Browse left off.
    const QFileInfo current(EdBouyomiFile->text());
    const QString driveC = platform::DefaultWinePrefix() + QStringLiteral("/drive_c");
    // E.g. a path of /x/y/app.exe with /x/y present starts in /x/y; an empty path starts in the
    // Wine drive_c if it exists, else the dialog keeps its last folder.
    if (!EdBouyomiFile->text().isEmpty() && QFileInfo(current.absolutePath()).isDir()) {
        openDialog_->setDirectory(current.absolutePath());
    } else if (QFileInfo(driveC).isDir()) {
        openDialog_->setDirectory(driveC);
    }
    // For an empty path the file name is empty, which clears a name preselected by an earlier use
    // of the dialog.
    openDialog_->selectFile(current.fileName());
    // Cancel leaves the path as it was.
    if (openDialog_->exec() == QDialog::Accepted && !openDialog_->selectedFiles().isEmpty()) {
        EdBouyomiFile->setText(openDialog_->selectedFiles().constFirst());
    }
}

}  // namespace app::setup
