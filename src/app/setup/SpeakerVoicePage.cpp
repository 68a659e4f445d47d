/*
 * Builds the "Speakers" tab: a check box that turns per-speaker voices on, and a checkable list of
 * the voices the chosen speech device offers, from which the pool is taken. The pool lives in
 * pool_ across device switches. ShowDevice first folds the current check marks into pool_, then
 * lists the new device's voices and checks those already pooled. Pool() merges the checked voices
 * with pooled voices not listed now, so switching devices back and forth loses no choice.
 */
#include "app/setup/SpeakerVoicePage.h"

#include <QVBoxLayout>

#include "app/Application.h"
#include "settings/SpeakerVoices.h"
#include "speech/Speech.h"

namespace app::setup {

SpeakerVoicePage::SpeakerVoicePage(QWidget* parent) : SetupPage(parent) {
    auto* page = new QVBoxLayout(this);
    page->setSpacing(4);
    GroupBox1 = new QGroupBox(QStringLiteral("A Voice for Each Speaker"), this);
    auto* g1 = new QVBoxLayout(GroupBox1);
    g1->setSpacing(4);
    CbSpeakerVoices =
        new QCheckBox(QStringLiteral("Read each speaker in a voice of the pool:"), GroupBox1);
    LbVoicePool = new QListWidget(GroupBox1);
    LbVoicePool->setMinimumHeight(120);
    LbNoVoices = new QLabel(QStringLiteral("The speech device has a single voice."), GroupBox1);
    LbPins = new QLabel(QStringLiteral("A speaker can be given a voice of their own in ") +
                            settings::SpeakerPinsFileName() +
                            QStringLiteral(" (a speaker, a TAB and a voice on each line); it is "
                                           "read at each Start."),
                        GroupBox1);
    LbPins->setWordWrap(true);
    LbPins->setTextInteractionFlags(Qt::TextSelectableByMouse);
    g1->addWidget(CbSpeakerVoices);
    g1->addWidget(LbVoicePool, 1);
    g1->addWidget(LbNoVoices);
    g1->addWidget(LbPins);
    page->addWidget(GroupBox1, 1);

    connect(CbSpeakerVoices, &QCheckBox::toggled, this,
            Reported(this, &SpeakerVoicePage::CbSpeakerVoicesChange));
}

QStringList SpeakerVoicePage::Pool() const {
    QStringList shown;
    QStringList checked;
    for (int i = 0; i < LbVoicePool->count(); ++i) {
        const QListWidgetItem* item = LbVoicePool->item(i);
        shown << item->text();
        if (item->checkState() == Qt::Checked) checked << item->text();
    }
    QStringList pool;
    // A pooled voice not listed now belongs to another device and is kept; a listed one counts
    // only by its check mark, so unchecking removes it. Example: pool_ {A, X}, list A, B with only
    // B checked gives {X, B}.
    for (const QString& voice : pool_) {
        if (!shown.contains(voice)) pool << voice;
    }
    return pool + checked;
}

void SpeakerVoicePage::ShowDevice(int index) {
    // Must run before clear(), since it reads the check marks of the list about to be replaced.
    pool_ = Pool();
    LbVoicePool->clear();
    const QStringList voices = speech::SpeechSpeakerVoices(index);
    for (const QString& voice : voices) {
        auto* item = new QListWidgetItem(voice, LbVoicePool);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(pool_.contains(voice) ? Qt::Checked : Qt::Unchecked);
    }
    LbNoVoices->setVisible(voices.isEmpty());
    CbSpeakerVoicesChange();
}

void SpeakerVoicePage::CbSpeakerVoicesChange() {
    // With no voices the list stays disabled even while the box is checked.
    LbVoicePool->setEnabled(CbSpeakerVoices->isChecked() && LbVoicePool->count() > 0);
}

void SpeakerVoicePage::SetupToControls(const settings::TIdSetup& setup) {
    CbSpeakerVoices->setChecked(setup.SpeakerVoicesUse);
    // Cleared before pool_ is set so that Pool() inside ShowDevice sees no list and keeps the
    // stored pool whole, instead of mixing in check marks left from the previous opening.
    LbVoicePool->clear();
    pool_ = setup.SpeakerVoicePool;
    ShowDevice(setup.SpeechIndex);
}

void SpeakerVoicePage::ControlsToSetup(settings::TIdSetup& setup) const {
    setup.SpeakerVoicesUse = CbSpeakerVoices->isChecked();
    setup.SpeakerVoicePool = Pool();
}

}  // namespace app::setup
