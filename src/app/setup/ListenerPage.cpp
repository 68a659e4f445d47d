/*
 * Builds the "Listener" tab from two group boxes: one holds the rules a chat message passes
 * through before the reading dictionary, the other holds how speech keeps up with a busy chat.
 * SetupToControls copies the Listener options and Live settings of a setup into the controls.
 * ControlsToSetup writes them back field by field, so both must change together when a control is
 * added. CbListenChange enables each value control only while the check box it belongs to is
 * ticked. It runs at construction, after each load and on every toggle of the four governing check
 * boxes.
 */
#include "app/setup/ListenerPage.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "app/Application.h"

namespace app::setup {

ListenerPage::ListenerPage(QWidget* parent) : SetupPage(parent) {
    auto* page = new QVBoxLayout(this);
    page->setSpacing(4);
    GroupBox1 = new QGroupBox(QStringLiteral("What a Listener Hears"), this);
    auto* g1 = new QGridLayout(GroupBox1);
    g1->setVerticalSpacing(4);
    // Column 3 holds no widget and takes all extra width, so the controls in columns 0 to 2 keep
    // their natural widths at the left.
    g1->setColumnStretch(3, 1);
    CbListenUrls = new QCheckBox(QStringLiteral("Web addresses read as:"), GroupBox1);
    CbListenUrlReading = new QComboBox(GroupBox1);
    // The entry order is a contract: ControlsToSetup maps index 1 to UrlReading::Host and every
    // other index to Word, and SetupToControls casts the enum straight to an index, so reordering
    // these entries or the enum changes what is stored.
    CbListenUrlReading->addItems({QStringLiteral("URL"), QStringLiteral("Host Name")});
    CbListenPaths = new QCheckBox(QStringLiteral("File paths read as \"file path\""), GroupBox1);
    CbListenCodes = new QCheckBox(
        QStringLiteral("Long hexadecimal or Base64 codes read as \"code\""), GroupBox1);
    CbListenRepeats = new QCheckBox(
        QStringLiteral("Runs of one character read as two (!!!!!! as !!)"), GroupBox1);
    CbListenEmoji = new QCheckBox(QStringLiteral("Emoji read by their name"), GroupBox1);
    CbListenCut = new QCheckBox(QStringLiteral("Messages cut after"), GroupBox1);
    SeListenCutLength = new QSpinBox(GroupBox1);
    // The spin box holds its value inside this range, so a stored length outside it is shown, and
    // stored back on OK, as the nearest bound.
    SeListenCutLength->setRange(listener::kCutLengthMin, listener::kCutLengthMax);
    Label1 = new QLabel(QStringLiteral("characters"), GroupBox1);
    Label2 = new QLabel(
        QStringLiteral("The reading dictionary comes after these rules and reads what they "
                       "leave; teaching commands are carried out before them."),
        GroupBox1);
    Label2->setWordWrap(true);
    g1->addWidget(CbListenUrls, 0, 0);
    g1->addWidget(CbListenUrlReading, 0, 1, 1, 2, Qt::AlignLeft);
    g1->addWidget(CbListenPaths, 1, 0, 1, 4);
    g1->addWidget(CbListenCodes, 2, 0, 1, 4);
    g1->addWidget(CbListenRepeats, 3, 0, 1, 4);
    g1->addWidget(CbListenEmoji, 4, 0, 1, 4);
    g1->addWidget(CbListenCut, 5, 0);
    g1->addWidget(SeListenCutLength, 5, 1);
    g1->addWidget(Label1, 5, 2);
    g1->addWidget(Label2, 6, 0, 1, 4);
    page->addWidget(GroupBox1);

    GroupBox2 = new QGroupBox(QStringLiteral("Staying Live"), this);
    auto* g2 = new QGridLayout(GroupBox2);
    g2->setVerticalSpacing(4);
    g2->setColumnStretch(3, 1);
    CbLiveSpeedUp =
        new QCheckBox(QStringLiteral("Read faster when the speech falls behind by"), GroupBox2);
    SeLiveAfter = new QSpinBox(GroupBox2);
    SeLiveAfter->setRange(settings::kSpeedUpAfterMin, settings::kSpeedUpAfterMax);
    SeLiveAfter->setSuffix(QStringLiteral(" s"));
    Label3 = new QLabel(QStringLiteral("up to"), GroupBox2);
    SeLiveMaxSpeed = new QSpinBox(GroupBox2);
    SeLiveMaxSpeed->setRange(settings::kMaxSpeedMin, settings::kMaxSpeedMax);
    // The arrows move by 10 percent; a typed value between steps is still accepted.
    SeLiveMaxSpeed->setSingleStep(10);
    SeLiveMaxSpeed->setSuffix(QStringLiteral(" % speed"));
    Label4 = new QLabel(
        QStringLiteral("The more speech waits behind a line when it begins, the faster it is "
                       "read. Every line is still read."),
        GroupBox2);
    Label4->setWordWrap(true);
    CbLiveSummary =
        new QCheckBox(QStringLiteral("Sum up the oldest lines when it falls behind by"), GroupBox2);
    SeLiveSummaryAfter = new QSpinBox(GroupBox2);
    // The summary delay uses the same bounds as the speed-up delay, so both thresholds are entered
    // in the same range of seconds.
    SeLiveSummaryAfter->setRange(settings::kSpeedUpAfterMin, settings::kSpeedUpAfterMax);
    SeLiveSummaryAfter->setSuffix(QStringLiteral(" s"));
    Label5 = new QLabel(
        QStringLiteral("One line such as \"12 more messages from Anna, Bob\" is read instead of "
                       "them; the window still shows every line."),
        GroupBox2);
    Label5->setWordWrap(true);
    g2->addWidget(CbLiveSpeedUp, 0, 0);
    g2->addWidget(SeLiveAfter, 0, 1);
    // "up to" sits right-aligned under the speed-up check box, so row 1 reads on from row 0 into
    // the maximum speed box under the delay box.
    g2->addWidget(Label3, 1, 0, Qt::AlignRight);
    g2->addWidget(SeLiveMaxSpeed, 1, 1);
    g2->addWidget(Label4, 2, 0, 1, 4);
    g2->addWidget(CbLiveSummary, 3, 0);
    g2->addWidget(SeLiveSummaryAfter, 3, 1);
    g2->addWidget(Label5, 4, 0, 1, 4);
    page->addWidget(GroupBox2);
    page->addStretch(1);

    // Only these four boxes govern other controls; the remaining check boxes have no dependent
    // control and need no handler.
    for (QCheckBox* box : {CbListenUrls, CbListenCut, CbLiveSpeedUp, CbLiveSummary}) {
        connect(box, &QCheckBox::toggled, this, Reported(this, &ListenerPage::CbListenChange));
    }
    // Sets the enabled states to match the unchecked boxes of a fresh page, before any setup has
    // been loaded.
    CbListenChange();
}

void ListenerPage::SetupToControls(const settings::TIdSetup& setup) {
    const listener::Options& l = setup.Listener;
    CbListenUrls->setChecked(l.Urls);
    // Relies on UrlReading's values matching the combo's entry order.
    CbListenUrlReading->setCurrentIndex(static_cast<int>(l.Url));
    CbListenPaths->setChecked(l.Paths);
    CbListenCodes->setChecked(l.Codes);
    CbListenRepeats->setChecked(l.Repeats);
    CbListenEmoji->setChecked(l.Emoji);
    CbListenCut->setChecked(l.Cut);
    SeListenCutLength->setValue(l.CutLength);
    CbLiveSpeedUp->setChecked(setup.Live.SpeedUp);
    SeLiveAfter->setValue(setup.Live.SpeedUpAfter);
    SeLiveMaxSpeed->setValue(setup.Live.MaxSpeed);
    CbLiveSummary->setChecked(setup.Live.Summary);
    SeLiveSummaryAfter->setValue(setup.Live.SummaryAfter);
    // Refreshes the enabled states from the boxes as loaded, whether or not setChecked emitted
    // toggled.
    CbListenChange();
}

void ListenerPage::ControlsToSetup(settings::TIdSetup& setup) const {
    listener::Options& l = setup.Listener;
    l.Urls = CbListenUrls->isChecked();
    // Index -1, when no entry is chosen, also falls to Word, so the stored value is always one of
    // the two readings.
    l.Url = CbListenUrlReading->currentIndex() == 1 ? listener::UrlReading::Host
                                                    : listener::UrlReading::Word;
    l.Paths = CbListenPaths->isChecked();
    l.Codes = CbListenCodes->isChecked();
    l.Repeats = CbListenRepeats->isChecked();
    l.Emoji = CbListenEmoji->isChecked();
    l.Cut = CbListenCut->isChecked();
    // Disabled controls are read too: a spin box greyed because its check box is off keeps and
    // stores its value, so turning the rule back on later shows it again.
    l.CutLength = SeListenCutLength->value();
    setup.Live.SpeedUp = CbLiveSpeedUp->isChecked();
    setup.Live.SpeedUpAfter = SeLiveAfter->value();
    setup.Live.MaxSpeed = SeLiveMaxSpeed->value();
    setup.Live.Summary = CbLiveSummary->isChecked();
    setup.Live.SummaryAfter = SeLiveSummaryAfter->value();
}

void ListenerPage::CbListenChange() {
    // Only the enabled state changes here; the values of disabled controls stay as they are.
    CbListenUrlReading->setEnabled(CbListenUrls->isChecked());
    SeListenCutLength->setEnabled(CbListenCut->isChecked());
    SeLiveAfter->setEnabled(CbLiveSpeedUp->isChecked());
    SeLiveMaxSpeed->setEnabled(CbLiveSpeedUp->isChecked());
    SeLiveSummaryAfter->setEnabled(CbLiveSummary->isChecked());
}

}  // namespace app::setup
