/*
 * Tests the settings dialog TFrmSetup as the program uses it: the main window is created first,
 * the dialog is made as its child, and the contacts reader is made last and shared by the window's
 * watcher and the dialog. Each fixture test sets the global settings::IdSetup, calls Open, then
 * drives the dialog through Tool with an act that ends by pressing OK or Cancel. It then checks
 * IdSetup in memory and Setup.ini on disk through Reloaded. Free tests cover the widgets on their
 * own: NumBox rounding and clamping, the time-signal entry table and ChoiceList selection rules.
 * Every fixture test shares global state (IdSetup, the device list, the dictionary and the speech
 * connection), which SetUp and TearDown reset around each test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QScopeGuard>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "JapaneseSystem.h"
#include "JapaneseUnits.h"
#include "MainDb.h"
#include "SimulatedDesktop.h"
#include "SpeechDevices.h"
#include "TcpPeer.h"
#include "ToolDialog.h"
#include "app/Application.h"
#include "app/FrmMain.h"
#include "app/setup/FrmSetup.h"
#include "common/IniFile.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "settings/Setup.h"
#include "sources/skype/SkypeDB.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

using app::setup::TFrmSetup;
using speech::TSpeechType;

using testsupport::DeviceOfType;

namespace {

// Writes bytes to path, creating the parent folders first because QFile::open does not create
// them; with no bytes it leaves an empty file. A failed ASSERT here returns only from this helper,
// so the calling test goes on.
void MakeFile(const QString& path, const QByteArray& bytes = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The program as it starts, with the units up once: a fresh program folder and home folder
// per test, a Japanese system (so Bouyomi-chan and the VOICEROID devices are listed), the
// window, the settings dialog made after it and the Skype reader after that.
class FrmSetupTest : public ::testing::Test {
protected:
    // The units are started once for the whole suite and ended once after its last test.
    static void SetUpTestSuite() { testsupport::JapaneseUnits::Start(); }
    static void TearDownTestSuite() { testsupport::JapaneseUnits::End(); }
    // IdSetup, the device list and the dictionary are globals, so each test starts from defaults
    // here; the device list is rebuilt after the environment points window lookups at the
    // simulated desktop and the speech endpoint at this test's loopback peer.
    void SetUp() override {
        ASSERT_TRUE(program.isValid() && home.isValid());
        system->Windows = &desktop;
        system->BouyomiEndpoint = testsupport::Loopback(peer.Port());
        speech::SpeechListBuild();
        dictionary::TransLists.clear();
        settings::SetupDefault(settings::IdSetup);
    }
    // Releases the reader, then the window (taking the child dialog with it), then closes the
    // speech connection, so no test's connection or windows outlive it.
    void TearDown() override {
        skypeDB.reset();
        window.reset();
        speech::bouyomi::BouyomiClose(false);
    }

    // Creates the forms in the program's order; the settings in IdSetup are those in force.
    void Open() {
        // The window must exist first because the dialog is constructed with it as parent; the
        // test keeps only a plain pointer to the dialog and never deletes it.
        window = std::make_unique<app::TFrmMain>();
        dialog = new TFrmSetup(window.get());
        window->FrmSetup = dialog;
        // One reader instance is handed to both the watcher and the dialog, so a choice made in
        // the dialog changes what the watcher reads.
        skypeDB = std::make_unique<sources::skype::TSkypeDB>();
        window->Watch->SetSkypeDB(skypeDB.get());
        dialog->SetSkypeDB(skypeDB.get());
    }

    // Every act in this file ends by pressing OK or Cancel; Tool is only meaningful after Open has
    // set window and dialog.
    void Tool(const std::function<void(TFrmSetup&)>& act) {
        testsupport::UseToolDialog(*window, *dialog, act);
    }
    // Clicks the real buttons so the dialog's own OK and Cancel handlers run, not a shortcut to
    // their effects.
    static void Ok(TFrmSetup& d) { QTest::mouseClick(d.BtOK, Qt::LeftButton); }
    static void Cancel(TFrmSetup& d) { QTest::mouseClick(d.BtCancel, Qt::LeftButton); }
    // The contacts of the chosen account are read on the reader's thread; the list shows them
    // once that read is answered.
    static void ContactsShown(TFrmSetup& d) {
        // Polls for up to 10 seconds while processing events, so the reader's answer can arrive;
        // the test fails here if the read never ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.TabItem1->ContactsReading(); }, 10000));
    }
    // The reader's own list, read again after OK, with the stored flags.
    void ReaderContactsRead() {
        // Waits for the reader to go idle, then lets pending events run, so whatever the reader
        // handed back is applied before the test inspects its list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !skypeDB->Busy(); }, 10000));
        QCoreApplication::processEvents();
    }

    // Setup.ini as the next start reads it.
    settings::TIdSetup Reloaded() {
        // Loads from defaults, not from the current values, so a key missing from the file reads
        // as its default, not as what the test set in memory. The in-memory settings are restored
        // afterwards, and later checks still see what OK stored.
        const settings::TIdSetup now = settings::IdSetup;
        settings::SetupDefault(settings::IdSetup);
        settings::SetupLoad();
        settings::TIdSetup loaded = settings::IdSetup;
        settings::IdSetup = now;
        return loaded;
    }

    QTemporaryDir program;
    QTemporaryDir home;
    // Members are constructed in declaration order, so program and home must stay declared above
    // this line for their paths to be valid here.
    testsupport::JapaneseSystem system{program.path(), home.path()};
    // A loopback listener that records each connection; SetUp points the speech endpoint at its
    // port.
    TcpPeer peer;
    // The window list the environment reports; tests add windows to it and read the messages
    // posted to them.
    platform::SimulatedDesktop desktop;
    std::unique_ptr<app::TFrmMain> window;
    // Owned by the window through Qt parenting; reset only with the window.
    TFrmSetup* dialog = nullptr;
    std::unique_ptr<sources::skype::TSkypeDB> skypeDB;
};

// Half-to-even examples: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, while 9.5 gives 10, the even
// neighbour, which is also the top of 0..10. Values outside the range clamp to the nearer end: 30
// in 1..10 gives 10 and -3 gives 1.
TEST(NumBoxTest, ReadsRoundedHalfToEvenAndShowsOutOfRangeAtTheNearerEnd) {
    struct Case {
        const char* name;
        int min, max;
        double set;
        int rounded;
    };
    const Case cases[] = {
        {"half down to even", 0, 100, 2.5, 2},
        {"half up to even", 0, 100, 3.5, 4},
        {"below half", 0, 100, 52.49, 52},
        {"above half", 0, 100, 52.51, 53},
        {"whole", 0, 100, 7, 7},
        {"above the range", 1, 10, 30, 10},
        {"below the range", 1, 10, -3, 1},
        {"half at the top", 0, 10, 9.5, 10},
        {"negative half to even", -10, 10, -2.5, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh box per case so no earlier range or value carries over.
        app::setup::NumBox box;
        box.SetRange(c.min, c.max);
        box.SetValue(c.set);
        EXPECT_EQ(box.Rounded(), c.rounded);
        // The spin box and the slider both show the rounded whole number, not the fractional value
        // that was set.
        EXPECT_EQ(box.SpinBox()->value(), c.rounded);
        EXPECT_EQ(box.Slider()->value(), c.rounded);
    }
    // What the user moves is the value, whole.
    app::setup::NumBox box;
    box.SetRange(0, 10);
    box.SetValue(4.5);
    // Moving the slider replaces the fractional 4.5 completely, so Value reads exactly 7.0, not a
    // rounded mix.
    box.Slider()->setValue(7);
    EXPECT_EQ(box.Value(), 7.0);
    EXPECT_EQ(box.SpinBox()->value(), 7);
}

TEST(TimeSignalEntriesTest, PositionsAndMinutesBothWays) {
    // The six entries map index to minutes as 0 to 0 (None), 1 to 60, 2 to 30, 3 to 10, 4 to 5 and
    // 5 to 1, and the loop checks the mapping both ways.
    const QStringList texts = app::setup::TimeSignalTexts();
    ASSERT_EQ(texts.size(), 6);
    const int minutes[] = {0, 60, 30, 10, 5, 1};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_EQ(app::setup::TimeSignalMinutesOf(i), minutes[i]);
        EXPECT_EQ(app::setup::TimeSignalIndexOf(minutes[i]), i);
    }
    // Minutes with no entry (15, -1, 2, 120) fall back to index 0, and an index outside 0..5 falls
    // back to 0 minutes, so both directions end at "None".
    for (int other : {15, -1, 2, 120}) EXPECT_EQ(app::setup::TimeSignalIndexOf(other), 0) << other;
    for (int none : {-1, 6}) EXPECT_EQ(app::setup::TimeSignalMinutesOf(none), 0) << none;
}

// The dialog shows stored values after repair, and OK writes the repaired values, not the raw
// ones.
TEST_F(FrmSetupTest, OkStoresTheControlsRepairedAndTheNextStartShowsThem) {
    const int bouyomi = DeviceOfType(TSpeechType::stBouyomi);
    ASSERT_GE(bouyomi, 0);
    settings::IdSetup.SpeechIndex = bouyomi;
    settings::IdSetup.TimeSignal = 15;  // no entry of its own
    settings::IdSetup.SkypeInterval = 30;
    Open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tool"));
    Tool([](TFrmSetup& d) {
        // A stored interval of 30 shows as 10, and 10 is what OK stores below, so the box's limit
        // decides the kept value.
        EXPECT_EQ(d.TabItem1->CbSkypeInterval->SpinBox()->value(), 10);
        EXPECT_EQ(d.TabItem3->CBTimeSignal->currentText(), QStringLiteral("None"));
        // The stBouyomi device offers no audio outputs, and with nothing to choose OK stores -2 as
        // AudioOut, unlike the -1 stored for the system voice's first entry later in this file.
        EXPECT_EQ(d.TabItem3->CBAudioOut->count(), 0);
        EXPECT_FALSE(d.TabItem3->CBAudioOut->isEnabled());
        EXPECT_FALSE(d.TabItem3->CbSpVolume->isEnabled());
        EXPECT_TRUE(!d.TabItem3->EdBouyomiFile->isHidden());
        EXPECT_FALSE(d.TabItem3->EdBouyomiFile->isEnabled());
        // The viewer's log: whatever the encoding box shows, viewer logs are UTF-8.
        d.TabItem2->CbChatEncoding->setCurrentIndex(1);
        QTest::mouseClick(d.TabItem2->RB01, Qt::LeftButton);
        EXPECT_FALSE(d.TabItem2->CbChatEncoding->isEnabled());
        EXPECT_TRUE(d.TabItem2->CbSLViewer->isEnabled());
        // The custom filter enables the expression box and greys the translation choice.
        d.TabItem2->RB12->setChecked(true);
        EXPECT_TRUE(d.TabItem2->EdRegEx->isEnabled());
        EXPECT_FALSE(d.TabItem2->CbSecondlifelog0->isEnabled());
        d.TabItem2->EdRegEx->setText(QStringLiteral("([a-z"));  // kept as typed
        // Index 3 maps to 10 minutes in the entry table, which is the TimeSignal checked below.
        d.TabItem3->CBTimeSignal->setCurrentIndex(3);
        d.TabItem3->CbAutoStart->setChecked(true);
        Ok(d);
    });
    const settings::TIdSetup& s = settings::IdSetup;
    EXPECT_EQ(s.SkypeInterval, 10);
    EXPECT_EQ(s.AudioOut, -2);
    EXPECT_EQ(s.SpeechVolume, 100);
    EXPECT_EQ(s.SpeechRate, 0);
    EXPECT_EQ(s.ChatType, 1);
    EXPECT_EQ(s.ChatEncIndex, 0);
    EXPECT_EQ(s.ChatFilter, 2);
    EXPECT_EQ(s.ChatRegEx, QStringLiteral("([a-z"));
    EXPECT_EQ(s.TimeSignal, 10);
    EXPECT_TRUE(s.SpAutoStart);
    // The same values read back from Setup.ini, including the device position set before Open.
    const settings::TIdSetup next = Reloaded();
    EXPECT_EQ(next.SkypeInterval, 10);
    EXPECT_EQ(next.AudioOut, -2);
    EXPECT_EQ(next.ChatType, 1);
    EXPECT_EQ(next.ChatEncIndex, 0);
    EXPECT_EQ(next.TimeSignal, 10);
    EXPECT_EQ(next.SpeechIndex, bouyomi);
    EXPECT_TRUE(next.SpAutoStart);

    // A stored signal without an entry shows "None" and OK stores 0.
    settings::IdSetup.TimeSignal = 15;
    // Index 0 is "None", which maps to 0 minutes, so the unmatched 15 becomes 0 both in memory and
    // on disk.
    Tool([](TFrmSetup& d) {
        EXPECT_EQ(d.TabItem3->CBTimeSignal->currentIndex(), 0);
        Ok(d);
    });
    EXPECT_EQ(settings::IdSetup.TimeSignal, 0);
    EXPECT_EQ(Reloaded().TimeSignal, 0);
}

// The chat-log encodings keep the indexes stored before UTF-16 and CP1252 were offered; a
// stored new one is shown and stored again as it was chosen.
TEST_F(FrmSetupTest, TheChatLogEncodingsKeepTheirStoredIndexes) {
    settings::IdSetup.ChatType = 0;
    settings::IdSetup.ChatEncIndex = 3;
    Open();
    Tool([](TFrmSetup& d) {
        QStringList offered;
        for (int i = 0; i < d.TabItem2->CbChatEncoding->count(); ++i) {
            offered.append(d.TabItem2->CbChatEncoding->itemText(i));
        }
        // The list order is the stored index: 0 UTF8, 1 ASCII(SJIS), 2 UTF16, 3 CP1252, so stored
        // 3 selects the last entry and choosing 2 stores 2.
        EXPECT_EQ(offered,
                  (QStringList{QStringLiteral("UTF8"), QStringLiteral("ASCII(SJIS)"),
                               QStringLiteral("UTF16"), QStringLiteral("CP1252(Latin-1)")}));
        EXPECT_EQ(d.TabItem2->CbChatEncoding->currentIndex(), 3);
        d.TabItem2->CbChatEncoding->setCurrentIndex(2);
        Ok(d);
    });
    EXPECT_EQ(settings::IdSetup.ChatEncIndex, 2);
    EXPECT_EQ(Reloaded().ChatEncIndex, 2);
}

// The listener tab shows the rules' switches, greys the URL choice and the length with
// their switch, OK stores them, Cancel and Default leave the settings alone.
TEST_F(FrmSetupTest, TheListenerTabStoresTheRulesAndTheirChoices) {
    Open();
    Tool([](TFrmSetup& d) {
        app::setup::ListenerPage* page = d.TabItem4;
        EXPECT_EQ(d.TabControl1->tabText(d.TabControl1->indexOf(page)), QStringLiteral("Listener"));
        // With default settings, all six rule switches start on.
        for (QCheckBox* box : {page->CbListenUrls, page->CbListenPaths, page->CbListenCodes,
                               page->CbListenRepeats, page->CbListenEmoji, page->CbListenCut}) {
            EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
        }
        EXPECT_EQ(page->CbListenUrlReading->currentText(), QStringLiteral("URL"));
        EXPECT_EQ(page->SeListenCutLength->value(), 200);
        // Entry 1 of the URL reading choice is stored as UrlReading::Host.
        page->CbListenUrlReading->setCurrentIndex(1);
        page->CbListenEmoji->setChecked(false);
        // Turning the cut off greys its length; it is turned on again before the new length is
        // set.
        page->CbListenCut->setChecked(false);
        EXPECT_FALSE(page->SeListenCutLength->isEnabled());
        page->CbListenCut->setChecked(true);
        page->SeListenCutLength->setValue(120);
        page->CbListenUrls->setChecked(false);
        EXPECT_FALSE(page->CbListenUrlReading->isEnabled());
        Ok(d);
    });
    // The fields line up with the boxes set above: URLs off, reading Host, paths, codes and
    // repeats on, emoji off, cut on with length 120.
    const listener::Options stored{false, listener::UrlReading::Host, true, true, true, false, true,
                                   120};
    EXPECT_TRUE(settings::IdSetup.Listener == stored);
    EXPECT_TRUE(Reloaded().Listener == stored);

    Tool([](TFrmSetup& d) {
        EXPECT_FALSE(d.TabItem4->CbListenUrls->isChecked());
        // Default refills the boxes with defaults; Cancel then throws them away, so the stored
        // options stay as they were.
        QTest::mouseClick(d.BtDefault, Qt::LeftButton);
        EXPECT_TRUE(d.TabItem4->CbListenUrls->isChecked());
        EXPECT_EQ(d.TabItem4->SeListenCutLength->value(), 200);
        Cancel(d);
    });
    EXPECT_TRUE(settings::IdSetup.Listener == stored);
}

// The pool offers the voices of the device chosen on the speech device tab, as it is chosen;
// what was checked for one device stays while another is shown, and a stored voice of a
// device not shown now stays in the pool.
TEST_F(FrmSetupTest, TheSpeakersTabChoosesThePoolFromTheChosenDevicesVoices) {
    // Position of the first device of a type in the device list, or -1 if the list has none.
    const auto indexOf = [](speech::TSpeechType type) {
        for (size_t i = 0; i < speech::SpeechItems.size(); ++i) {
            if (speech::SpeechItems[i].SPType == type) return static_cast<int>(i);
        }
        return -1;
    };
    const int bouyomi = indexOf(speech::TSpeechType::stBouyomi);
    const int voiceroid = indexOf(speech::TSpeechType::stVOCALOIDP);
    ASSERT_GE(bouyomi, 0);
    ASSERT_GE(voiceroid, 0);
    settings::IdSetup.SpeakerVoicePool = {QStringLiteral("Alpha Kai (Normal)")};
    Open();
    Tool([&](TFrmSetup& d) {
        app::setup::SpeakerVoicePage* page = d.TabItem5;
        EXPECT_EQ(d.TabControl1->tabText(d.TabControl1->indexOf(page)), QStringLiteral("Speakers"));
        EXPECT_FALSE(page->CbSpeakerVoices->isChecked());
        // The pool follows this combo at once, before OK, so choosing the device here fills the
        // Speakers page.
        d.TabItem3->CbSpDevice->setCurrentIndex(bouyomi);
        // The stBouyomi device offers eight voices; the list stays greyed until the voices switch
        // is on.
        ASSERT_EQ(page->LbVoicePool->count(), 8);
        EXPECT_FALSE(page->LbVoicePool->isEnabled()) << "voices are off";
        page->CbSpeakerVoices->setChecked(true);
        EXPECT_TRUE(page->LbVoicePool->isEnabled());
        page->LbVoicePool->item(1)->setCheckState(Qt::Checked);
        page->LbVoicePool->item(5)->setCheckState(Qt::Checked);
        // The stVOCALOIDP device offers no voices, so the list empties and the no-voices label
        // shows.
        d.TabItem3->CbSpDevice->setCurrentIndex(voiceroid);
        EXPECT_EQ(page->LbVoicePool->count(), 0);
        EXPECT_FALSE(page->LbNoVoices->isHidden());
        // Switching back rebuilds the rows with rows 1 and 5 still checked, so checks survive a
        // device change inside one opening.
        d.TabItem3->CbSpDevice->setCurrentIndex(bouyomi);
        EXPECT_EQ(page->LbVoicePool->item(1)->checkState(), Qt::Checked);
        EXPECT_EQ(page->LbVoicePool->item(0)->checkState(), Qt::Unchecked);
        EXPECT_TRUE(page->LbNoVoices->isHidden());
        Ok(d);
    });
    // The stored voice of the other device comes first, followed by the two rows checked here in
    // row order.
    const QStringList pool = {QStringLiteral("Alpha Kai (Normal)"), QStringLiteral("女性2"),
                              QStringLiteral("ロボット")};
    EXPECT_TRUE(settings::IdSetup.SpeakerVoicesUse);
    EXPECT_EQ(settings::IdSetup.SpeakerVoicePool, pool);
    const settings::TIdSetup reloaded = Reloaded();
    EXPECT_TRUE(reloaded.SpeakerVoicesUse);
    EXPECT_EQ(reloaded.SpeakerVoicePool, pool);
}

TEST_F(FrmSetupTest, TheStayingLiveGroupStoresTheSpeedUpAndItsLimits) {
    Open();
    Tool([](TFrmSetup& d) {
        app::setup::ListenerPage* page = d.TabItem4;
        EXPECT_TRUE(page->CbLiveSpeedUp->isChecked());
        // Defaults: speed-up on after 15 with a top speed of 250, and the summary off with 30 kept
        // in its greyed box.
        EXPECT_EQ(page->SeLiveAfter->value(), 15);
        EXPECT_EQ(page->SeLiveMaxSpeed->value(), 250);
        EXPECT_FALSE(page->CbLiveSummary->isChecked() || page->SeLiveSummaryAfter->isEnabled());
        EXPECT_EQ(page->SeLiveSummaryAfter->value(), 30);
        // The boxes cannot hold what the settings would repair.
        page->SeLiveAfter->setValue(1);
        EXPECT_EQ(page->SeLiveAfter->value(), settings::kSpeedUpAfterMin);
        page->SeLiveMaxSpeed->setValue(1000);
        EXPECT_EQ(page->SeLiveMaxSpeed->value(), settings::kMaxSpeedMax);
        page->SeLiveAfter->setValue(30);
        page->SeLiveMaxSpeed->setValue(160);
        // The speed-up switch greys both of its limits but keeps their values, which are still
        // stored.
        page->CbLiveSpeedUp->setChecked(false);
        EXPECT_FALSE(page->SeLiveAfter->isEnabled() || page->SeLiveMaxSpeed->isEnabled());
        // The summary stands on its own: it works with the speed-up off.
        page->CbLiveSummary->setChecked(true);
        EXPECT_TRUE(page->SeLiveSummaryAfter->isEnabled());
        page->SeLiveSummaryAfter->setValue(45);
        Ok(d);
    });
    // Speed-up off, 30 and 160 kept, summary on after 45.
    const settings::StayingLive stored{false, 30, 160, true, 45};
    EXPECT_TRUE(settings::IdSetup.Live == stored);
    EXPECT_TRUE(Reloaded().Live == stored);

    Tool([](TFrmSetup& d) {
        app::setup::ListenerPage* page = d.TabItem4;
        EXPECT_FALSE(page->CbLiveSpeedUp->isChecked());
        EXPECT_EQ(page->SeLiveAfter->value(), 30);
        // Default turns the speed-up back on with its boxes enabled; Cancel then leaves the stored
        // group unchanged.
        QTest::mouseClick(d.BtDefault, Qt::LeftButton);
        EXPECT_TRUE(page->CbLiveSpeedUp->isChecked() && page->SeLiveAfter->isEnabled());
        EXPECT_EQ(page->SeLiveMaxSpeed->value(), 250);
        EXPECT_FALSE(page->CbLiveSummary->isChecked());
        Cancel(d);
    });
    EXPECT_TRUE(settings::IdSetup.Live == stored);
}

TEST_F(FrmSetupTest, SystemVoiceLevelsAreReadRoundedHalfToEvenAndKeptPerDevice) {
    const int voice = DeviceOfType(TSpeechType::stSpeechLib);
    // The device list only holds an stSpeechLib entry where the system has a voice, so the test is
    // skipped without one.
    if (voice < 0) GTEST_SKIP() << "no system voice on this machine";
    settings::IdSetup.SpeechIndex = voice;
    Open();
    Tool([](TFrmSetup& d) {
        EXPECT_TRUE(d.TabItem3->CbSpVolume->isEnabled());
        EXPECT_TRUE(d.TabItem3->CbAutoStart->isHidden());
        ASSERT_GE(d.TabItem3->CBAudioOut->count(), 1);
        EXPECT_EQ(d.TabItem3->CBAudioOut->itemText(0), QStringLiteral("Default"));
        EXPECT_EQ(d.TabItem3->CBAudioOut->currentIndex(), 0);
        // 52.5 rounds half to even to 52, and 3.5 to 4, as the stored values show.
        d.TabItem3->CbSpVolume->SetValue(52.5);
        d.TabItem3->CbSpRate->SetValue(3.5);
        Ok(d);
    });
    EXPECT_EQ(settings::IdSetup.SpeechVolume, 52);
    EXPECT_EQ(settings::IdSetup.SpeechRate, 4);
    // The first output entry, "Default", is stored as -1.
    EXPECT_EQ(settings::IdSetup.AudioOut, -1);
    const settings::TIdSetup next = Reloaded();
    EXPECT_EQ(next.SpeechVolume, 52);
    EXPECT_EQ(next.SpeechRate, 4);

    // The boxes follow the device only: what they showed at Cancel shows at the next opening,
    // Default and Restore leave it, and OK then stores it.
    Tool([](TFrmSetup& d) {
        // The level boxes keep their own per-device value, so after this Cancel IdSetup still
        // holds 52 while the box will show 30 next time.
        d.TabItem3->CbSpVolume->SetValue(30);
        Cancel(d);
    });
    EXPECT_EQ(settings::IdSetup.SpeechVolume, 52);
    Tool([](TFrmSetup& d) {
        EXPECT_EQ(d.TabItem3->CbSpVolume->Rounded(), 30);
        // Default and Restore reset the other controls but leave the per-device level box at 30,
        // which OK then stores.
        QTest::mouseClick(d.BtDefault, Qt::LeftButton);
        QTest::mouseClick(d.BtRestore, Qt::LeftButton);
        EXPECT_EQ(d.TabItem3->CbSpVolume->Rounded(), 30);
        Ok(d);
    });
    EXPECT_EQ(settings::IdSetup.SpeechVolume, 30);
}

// Each browse button opens the same file dialog, whose start folder comes from the text box or
// from a fallback folder when the box is empty.
TEST_F(FrmSetupTest, BrowseStartsInTheFileFolderOrTheViewerFolderAndTakesThePickedFile) {
    const int bouyomi = DeviceOfType(TSpeechType::stBouyomi);
    ASSERT_GE(bouyomi, 0);
    // The fallback folder for the chat log must exist for the dialog to start there.
    QDir(home.path()).mkpath(QStringLiteral(".secondlife"));
    const QString log = home.filePath(QStringLiteral("logs/chat.txt"));
    MakeFile(log);
    const QString exe = program.filePath(QStringLiteral("bin/BouyomiChan.exe"));
    MakeFile(exe);
    // The default Wine prefix under the test's home folder, which the program browse falls back
    // to.
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".wine/drive_c/Program Files")));
    // The default Wine prefix, in the home folder of the test.
    const QByteArray prefix = qgetenv("WINEPREFIX");
    qunsetenv("WINEPREFIX");
    const auto restore = qScopeGuard([&] {
        if (!prefix.isNull()) qputenv("WINEPREFIX", prefix);
    });
    Open();
    settings::IdSetup.SpeechIndex = bouyomi;
    settings::IdSetup.BouyomiFile = exe;
    Tool([&](TFrmSetup& d) {
        // One file dialog object serves every browse, so its title and folder can be read after
        // each click.
        auto* open = d.OpenDialog1;
        // Picks the file once the file-open dialog shows, or cancels it.
        auto answer = [&](const QString& pick) {
            // Queued with a zero timeout and tied to the dialog, so it runs from the event loop
            // entered by the click and closes the dialog that the click opened.
            QTimer::singleShot(0, open, [open, pick] {
                if (pick.isEmpty()) {
                    open->reject();
                } else {
                    open->selectFile(pick);
                    static_cast<QDialog*>(open)->accept();
                }
            });
        };
        answer(log);
        QTest::mouseClick(d.TabItem2->BtChatFile, Qt::LeftButton);
        EXPECT_EQ(open->windowTitle(), QStringLiteral("Target Chat File"));
        EXPECT_EQ(d.TabItem2->EdChatFile->text(), log);
        // The file named now decides the folder; cancelling changes nothing.
        answer(QString());
        QTest::mouseClick(d.TabItem2->BtChatFile, Qt::LeftButton);
        // After a file was named, the dialog opens in that file's folder, and cancelling leaves
        // the box unchanged.
        EXPECT_EQ(open->directory().absolutePath(), QFileInfo(log).absolutePath());
        EXPECT_EQ(d.TabItem2->EdChatFile->text(), log);
        // Nothing named: the Second Life folder.
        d.TabItem2->EdChatFile->clear();
        answer(QString());
        QTest::mouseClick(d.TabItem2->BtChatFile, Qt::LeftButton);
        // With the box empty, the dialog starts in the .secondlife folder created above.
        EXPECT_EQ(open->directory().absolutePath(), home.filePath(QStringLiteral(".secondlife")));

        answer(QString());
        QTest::mouseClick(d.TabItem3->BtBrowse, Qt::LeftButton);
        EXPECT_EQ(open->windowTitle(), QStringLiteral("Bouyomicyan App File"));
        // The program browse starts in the folder of the stored executable, set before this
        // opening.
        EXPECT_EQ(open->directory().absolutePath(), QFileInfo(exe).absolutePath());
        EXPECT_EQ(d.TabItem3->EdBouyomiFile->text(), exe);
        // Nothing chosen yet: where Windows programs live under Wine, not the last folder.
        const QString kept = d.TabItem3->EdBouyomiFile->text();
        d.TabItem3->EdBouyomiFile->clear();
        answer(QString());
        QTest::mouseClick(d.TabItem3->BtBrowse, Qt::LeftButton);
        EXPECT_EQ(open->directory().absolutePath(), home.filePath(QStringLiteral(".wine/drive_c")));
        // The executable path is put back so OK stores it, while the chat file box stays cleared
        // from earlier, which is why ChatFile is empty below.
        d.TabItem3->EdBouyomiFile->setText(kept);
        Ok(d);
    });
    EXPECT_EQ(settings::IdSetup.ChatFile, QString());
    EXPECT_EQ(settings::IdSetup.BouyomiFile, exe);
}

TEST_F(FrmSetupTest, CancelKeepsTheSettingsButStillClosesAndRestartsTheSpeechProgram) {
    const int bouyomi = DeviceOfType(TSpeechType::stBouyomi);
    ASSERT_GE(bouyomi, 0);
    // Nothing answers on Bouyomi-chan's port, so a start has to run the program.
    std::uint16_t dead = 0;
    {
        TcpPeer gone;
        dead = gone.Port();
    }
    system->BouyomiEndpoint = testsupport::Loopback(dead);
    const QString marker = program.filePath(QStringLiteral("started"));
    const QString exe = program.filePath(QStringLiteral("BouyomiChan.exe"));
    // A script that writes the marker file when run, marked executable so starting the program can
    // run it.
    MakeFile(exe, "#!/bin/sh\necho started > '" + marker.toUtf8() + "'\n");
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    // A window the program finds as the running speech program.
    const platform::WindowHandle running =
        desktop.Add(0, QStringLiteral("WindowsForms10.Window.8.app.0.33c0d9d"),
                    QStringLiteral("棒読みちゃん Ver0.1.11.0 Beta16"));
    // The program ends when it is asked to close.
    desktop.onPost = [&](const platform::SimulatedDesktop::Posted& p) {
        if (p.message == platform::WM_CLOSE_) desktop.Remove(p.window);
    };
    // The settings as the window's creation left them, then those of this user.
    Open();
    // Set after Open, so the window's creation has already run with defaults and these act only as
    // the values the dialog opens with.
    settings::TIdSetup& s = settings::IdSetup;
    s.SpeechIndex = bouyomi;
    s.SpAutoStart = true;
    s.SpAutoClose = true;
    s.BouyomiFile = exe;
    s.SkypeInterval = 7;
    window->ShowText(QStringLiteral("前の報告"));
    Tool([&](TFrmSetup& d) {
        // Closed before the dialog shows, started only after it.
        ASSERT_EQ(desktop.PostedMessages().size(), 1u);
        EXPECT_EQ(desktop.PostedMessages()[0].window, running);
        EXPECT_FALSE(QFile::exists(marker));
        d.TabItem1->CbSkypeInterval->SetValue(2);
        // Changes to the interval, device and time signal, all dropped by Cancel.
        d.TabItem3->CbSpDevice->setCurrentIndex(0);
        d.TabItem3->CBTimeSignal->setCurrentIndex(1);
        Cancel(d);
    });
    EXPECT_EQ(s.SkypeInterval, 7);
    EXPECT_EQ(s.SpeechIndex, bouyomi);
    // TimeSignal stays at its default 0, and no Setup.ini is written, because Cancel stores
    // nothing.
    EXPECT_EQ(s.TimeSignal, 0);
    EXPECT_FALSE(QFile::exists(settings::SetupFileName()));
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("前の報告"));
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(marker) && waited.elapsed() < 5000) QTest::qWait(20);
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_TRUE(speech::bouyomi::BouyomiClient != nullptr);
}

TEST_F(FrmSetupTest, SettingsThatCannotBeWrittenAreReportedAndTheDeviceIsPreparedAgain) {
    const int bouyomi = DeviceOfType(TSpeechType::stBouyomi);
    const int voiceroid = DeviceOfType(TSpeechType::stVOCALOIDP);
    ASSERT_GE(bouyomi, 0);
    ASSERT_GE(voiceroid, 0);
    MainDb me(home.filePath(QStringLiteral(".Skype/me/main.db")));
    me.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
    me.AddContact(QStringLiteral("bob"), QStringLiteral("Bob"));
    // A folder where Setup.ini belongs: no write can succeed, not even as root.
    ASSERT_TRUE(QDir(program.path()).mkdir(QStringLiteral("Setup.ini")));
    settings::IdSetup.SpeechIndex = voiceroid;
    Open();
    window->ShowText(QStringLiteral("前の報告"));
    // The write error leaves Tool as an exception; reaching the next line without it counts as a
    // failure.
    try {
        Tool([&](TFrmSetup& d) {
            d.TabItem1->CbSkypeInterval->SetValue(4);
            d.TabItem3->CbSpDevice->setCurrentIndex(bouyomi);
            d.TabItem1->CbSkypeUsers->setCurrentIndex(
                d.TabItem1->CbSkypeUsers->findText(QStringLiteral("me")));
            ContactsShown(d);
            ASSERT_EQ(d.TabItem1->LbContact->count(), 2);
            d.TabItem1->LbContact->item(1)->setSelected(false);
            Ok(d);
        });
        ADD_FAILURE() << "no error";
    } catch (const common::IniWriteError& e) {
        // The error text must name the reason, that the path is a folder.
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QStringLiteral("it is a folder, not a file")),
                  -1)
            << e.what();
    }
    // The values were taken, and the connection released before the dialog is there again;
    // the tiles follow the device in force (Bouyomi-chan has no skip).
    EXPECT_EQ(settings::IdSetup.SkypeInterval, 4);
    EXPECT_EQ(settings::IdSetup.SpeechIndex, bouyomi);
    EXPECT_TRUE(speech::bouyomi::BouyomiClient != nullptr);
    EXPECT_FALSE(window->FbSkip->isEnabled());
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("前の報告"));
    // What does not need Setup.ini ran all the same: the settings were repaired (the reader
    // follows the account chosen) and the contacts' flags stored.
    EXPECT_EQ(skypeDB->SkypeDBPath, sources::skype::SkypeDBPathOf(QStringLiteral("me")));
    common::IniFile flags(sources::skype::ContactFlagsFileName());
    EXPECT_FALSE(flags.ReadBool(QStringLiteral("IsSpeak"), QStringLiteral("bob"), true));
    // After the reader's own read finishes, its second contact carries the stored false flag.
    ReaderContactsRead();
    ASSERT_EQ(skypeDB->SkypeContacts.size(), 2u);
    EXPECT_FALSE(skypeDB->SkypeContacts[1].isSpeak);
}

// The choice made in the list is stored under the names shown, whatever the client does to
// its contacts while the dialog is open, and whatever the reader's own list holds.
TEST_F(FrmSetupTest, ContactFlagsAreStoredByNameWhateverTheListBecomes) {
    struct Case {
        const char* name;
        std::function<void(MainDb&)> client;  // while the dialog is open
        // When set, a write lock and a 200 ms copy limit make the reader's read after OK fail.
        bool lockAtOk;                        // the reader cannot read main.db again after OK
    };
    const Case cases[] = {
        {"nothing changes", [](MainDb&) {}, false},
        {"a contact deleted",
         [](MainDb& db) {
             db.Exec(QStringLiteral("delete from Contacts where skypename='alice';"));
         },
         false},
        {"the contacts written again in another order",
         [](MainDb& db) {
             db.Exec(QStringLiteral("delete from Contacts;"));
             db.AddContact(QStringLiteral("zed"), QStringLiteral("Zed"));
             db.AddContact(QStringLiteral("carol"), QStringLiteral("Carol"));
             db.AddContact(QStringLiteral("bob"), QStringLiteral("Bob"));
         },
         false},
        {"the read after OK fails", [](MainDb&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags file and main.db are removed first so no case sees another case's rows or
        // flags.
        QFile::remove(sources::skype::ContactFlagsFileName());
        const QString path = home.filePath(QStringLiteral(".Skype/me/main.db"));
        QFile::remove(path);
        MainDb me(path);
        me.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
        me.AddContact(QStringLiteral("bob"), QStringLiteral("Bob"));
        me.AddContact(QStringLiteral("carol"), QStringLiteral("Carol"));
        MainDb other(home.filePath(QStringLiteral(".Skype/other/main.db")));
        // Another account is stored, so choosing "me" in the dialog forces a fresh read of its
        // contacts.
        settings::IdSetup.SkypeUser = QStringLiteral("other");
        Open();
        ReaderContactsRead();
        std::unique_ptr<WriteLock> lock;
        Tool([&](TFrmSetup& d) {
            d.TabItem1->CbSkypeUsers->setCurrentIndex(
                d.TabItem1->CbSkypeUsers->findText(QStringLiteral("me")));
            ContactsShown(d);
            ASSERT_EQ(d.TabItem1->LbContact->count(), 3);
            // alice and carol are unchosen, while bob stays chosen.
            d.TabItem1->LbContact->item(0)->setSelected(false);  // alice
            d.TabItem1->LbContact->item(2)->setSelected(false);  // carol
            // The client changes main.db after the list was shown but before OK.
            c.client(me);
            if (c.lockAtOk) {
                system->CopyBusyLimitMs = 200;
                lock = std::make_unique<WriteLock>(path);
            }
            Ok(d);
        });
        ReaderContactsRead();
        // The lock is released and the copy limit returned to its default, so the next case reads
        // normally.
        lock.reset();
        system->CopyBusyLimitMs.reset();
        common::IniFile flags(sources::skype::ContactFlagsFileName());
        const auto stored = [&](const char* name) {
            return flags.ReadBool(QStringLiteral("IsSpeak"), QString::fromLatin1(name), true);
        };
        EXPECT_FALSE(stored("alice"));
        EXPECT_TRUE(stored("bob"));
        EXPECT_FALSE(stored("carol"));
        // zed was never in the shown list, so no flag is written and the read default true comes
        // back.
        EXPECT_TRUE(stored("zed")) << "never shown, never stored";
        // The reader's list speaks by the same flags, by name.
        for (const sources::skype::TContact& contact : skypeDB->SkypeContacts) {
            EXPECT_EQ(contact.isSpeak, contact.SName == QStringLiteral("bob") ||
                                           contact.SName == QStringLiteral("zed"))
                << contact.SName.toStdString();
        }
        // The reader goes before the window, as in TearDown, so the next case's Open starts from
        // fresh objects.
        skypeDB.reset();
        window.reset();
    }
}

TEST_F(FrmSetupTest, DefaultShowsTheDefaultsAndRestoreTheOpenedSettings) {
    settings::TIdSetup& s = settings::IdSetup;
    // Each value differs from its default so Default, Restore and OK can be told apart.
    s.SkypeInterval = 5;
    s.SkypeUse = true;
    s.ChatType = 1;
    s.ChatFilter = 2;
    s.ChatRegEx = QStringLiteral("^(.+?): (.*)$");
    s.TimeSignal = 30;
    s.SLTranslate = 2;
    Open();
    Tool([](TFrmSetup& d) {
        auto shows = [&](int interval, bool use, bool path, bool custom, const QString& regEx,
                         const QString& signal, int translate) {
            EXPECT_EQ(d.TabItem1->CbSkypeInterval->Rounded(), interval);
            EXPECT_EQ(d.TabItem1->SwSkype->isChecked(), use);
            EXPECT_EQ(d.TabItem2->RB00->isChecked(), path);
            EXPECT_EQ(d.TabItem2->RB01->isChecked(), !path);
            EXPECT_EQ(d.TabItem2->EdChatFile->isEnabled(), path);
            EXPECT_EQ(d.TabItem2->RB12->isChecked(), custom);
            EXPECT_EQ(d.TabItem2->EdRegEx->isEnabled(), custom);
            EXPECT_EQ(d.TabItem2->EdRegEx->text(), regEx);
            EXPECT_EQ(d.TabItem3->CBTimeSignal->currentText(), signal);
            EXPECT_EQ(d.TabItem2->CbSecondlifelog0->currentIndex(), translate);
        };
        {
            SCOPED_TRACE("opened");
            shows(5, true, false, true, QStringLiteral("^(.+?): (.*)$"),
                  QStringLiteral("every 30 mins"), 2);
        }
        QTest::mouseClick(d.BtDefault, Qt::LeftButton);
        {
            SCOPED_TRACE("default");
            // The defaults: interval 10, reader off, path mode, built-in filter, the default
            // expression, "None" and translation 0.
            shows(10, false, true, false, settings::DefaultChatRegEx(), QStringLiteral("None"), 0);
            // Default only changes the controls; the copy the dialog opened with still holds 5,
            // which is what Restore brings back.
            EXPECT_EQ(d.DSetup.SkypeInterval, 5);
        }
        QTest::mouseClick(d.BtRestore, Qt::LeftButton);
        {
            SCOPED_TRACE("restore");
            shows(5, true, false, true, QStringLiteral("^(.+?): (.*)$"),
                  QStringLiteral("every 30 mins"), 2);
        }
        // Default and then OK stores the defaults, not the values the dialog was opened with.
        QTest::mouseClick(d.BtDefault, Qt::LeftButton);
        Ok(d);
    });
    EXPECT_EQ(s.SkypeInterval, 10);
    EXPECT_EQ(s.ChatType, 0);
    EXPECT_EQ(s.TimeSignal, 0);
    EXPECT_EQ(s.ChatRegEx, settings::DefaultChatRegEx());
}

TEST_F(FrmSetupTest, SkipFollowsTheDeviceChosenInTheDialog) {
    const int bouyomi = DeviceOfType(TSpeechType::stBouyomi);
    const int voiceroid = DeviceOfType(TSpeechType::stVOCALOIDP);
    ASSERT_GE(bouyomi, 0);
    ASSERT_GE(voiceroid, 0);
    settings::IdSetup.SpeechIndex = voiceroid;
    Open();
    struct Case {
        const char* name;
        int device;
        bool skip;
    };
    // One window and dialog serve both cases, so the second opening starts from what the first one
    // stored.
    const Case cases[] = {{"Bouyomi-chan", bouyomi, false}, {"VOICEROID+", voiceroid, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool([&](TFrmSetup& d) {
            d.TabItem3->CbSpDevice->setCurrentIndex(c.device);
            // The program path box is visible only while the stBouyomi device is chosen.
            EXPECT_EQ(!d.TabItem3->EdBouyomiFile->isHidden(), c.device == bouyomi);
            Ok(d);
        });
        EXPECT_EQ(settings::IdSetup.SpeechIndex, c.device);
        EXPECT_EQ(window->FbSkip->isEnabled(), c.skip);
    }
}

TEST_F(FrmSetupTest, AvatarShowsWithBlanksIsStoredByFolderAndStaysChosenAcrossViewers) {
    // Two account folders per viewer, one of them with the same name under both viewers.
    for (const char* path : {".secondlife/first_last", ".secondlife/other_one",
                             ".firestorm/third_one", ".firestorm/first_last"}) {
        MakeFile(
            home.filePath(QString::fromLatin1(path) + QStringLiteral("/settings_per_account.xml")),
            "<llsd><map></map></llsd>");
    }
    settings::TIdSetup& s = settings::IdSetup;
    s.ChatType = 1;
    s.SLViewer = 0;
    s.SLAvatar = QStringLiteral("first_last");
    Open();
    Tool([](TFrmSetup& d) {
        auto* avatar = d.TabItem2->CbSLAvatar;
        // Viewer 0 lists its two accounts, and the folder first_last shows with a blank in place
        // of the underscore.
        EXPECT_EQ(avatar->count(), 2);
        EXPECT_EQ(avatar->currentText(), QStringLiteral("first last"));
        // Viewer 2 has no account folders here, so the list empties.
        d.TabItem2->CbSLViewer->setCurrentIndex(2);  // no accounts
        EXPECT_EQ(avatar->count(), 0);
        // Viewer 1 also has first_last, so the stored avatar is chosen again and OK stores its
        // folder name, underscore included.
        d.TabItem2->CbSLViewer->setCurrentIndex(1);
        EXPECT_EQ(avatar->currentText(), QStringLiteral("first last"));
        Ok(d);
    });
    EXPECT_EQ(s.SLViewer, 1);
    EXPECT_EQ(s.SLAvatar, QStringLiteral("first_last"));
    EXPECT_EQ(Reloaded().SLAvatar, QStringLiteral("first_last"));
}

// A stored account or avatar whose folder is not there now (a disk not mounted) stays chosen,
// shown as not found, and an OK that changed something else stores it back as it was; one
// the user replaces is gone.
TEST_F(FrmSetupTest, StoredChoicesThatAreNotFoundNowSurviveAnOk) {
    MainDb other(home.filePath(QStringLiteral(".Skype/other/main.db")));
    MakeFile(home.filePath(QStringLiteral(".secondlife/first_last/settings_per_account.xml")),
             "<llsd><map></map></llsd>");
    settings::TIdSetup& s = settings::IdSetup;
    s.SkypeUser = QStringLiteral("live:gone");
    s.ChatType = 1;
    s.SLViewer = 0;
    s.SLAvatar = QStringLiteral("away_avatar");
    Open();
    Tool([](TFrmSetup& d) {
        // The missing account is listed with a "(not found)" suffix, while SelectedSkypeUser
        // returns the bare name that OK stores.
        EXPECT_EQ(d.TabItem1->CbSkypeUsers->currentText(), QStringLiteral("live:gone (not found)"));
        EXPECT_EQ(d.TabItem1->SelectedSkypeUser(), QStringLiteral("live:gone"));
        EXPECT_EQ(d.TabItem1->LbContact->count(), 0);
        EXPECT_EQ(d.TabItem2->CbSLAvatar->currentText(), QStringLiteral("away avatar (not found)"));
        // Only an unrelated choice changes, and the missing account and avatar are written back
        // unchanged.
        d.TabItem3->CBTimeSignal->setCurrentIndex(1);  // something else changes
        Ok(d);
    });
    EXPECT_EQ(s.SkypeUser, QStringLiteral("live:gone"));
    EXPECT_EQ(s.SLAvatar, QStringLiteral("away_avatar"));
    EXPECT_EQ(Reloaded().SkypeUser, QStringLiteral("live:gone"));
    EXPECT_EQ(Reloaded().SLAvatar, QStringLiteral("away_avatar"));

    // Chosen away: the kept entries are gone at the next opening.
    Tool([](TFrmSetup& d) {
        // The real account plus the kept missing one.
        EXPECT_EQ(d.TabItem1->CbSkypeUsers->count(), 2);
        d.TabItem1->CbSkypeUsers->setCurrentIndex(
            d.TabItem1->CbSkypeUsers->findText(QStringLiteral("other")));
        d.TabItem2->CbSLAvatar->setCurrentIndex(
            d.TabItem2->CbSLAvatar->findText(QStringLiteral("first last")));
        Ok(d);
    });
    EXPECT_EQ(s.SkypeUser, QStringLiteral("other"));
    EXPECT_EQ(s.SLAvatar, QStringLiteral("first_last"));
    Tool([](TFrmSetup& d) {
        // After real choices were stored, the kept entries are no longer added.
        EXPECT_EQ(d.TabItem1->CbSkypeUsers->count(), 1);
        EXPECT_EQ(d.TabItem2->CbSLAvatar->count(), 1);
        Cancel(d);
    });
}

TEST_F(FrmSetupTest, AStoredDeviceThatIsMissingNowIsKeptAndTheDeviceSpeakingForItKeepsItsLevels) {
    const QString first = speech::SpeechItems.front().Name;
    ASSERT_EQ(speech::SpeechItems.front().SPType, TSpeechType::stSpeechLib);
    // Position 4 with the name of an absent device, an audio output, and levels stored under the
    // first device's name.
    MakeFile(settings::SetupFileName(),
             "[Device]\r\nIndex=4\r\nAudioOut=1\r\nName=voice not installed yet\r\n[" +
                 first.toUtf8() + "]\r\nDeviceVolume=40\r\nDeviceRate=3\r\n");
    settings::SetupLoad();
    settings::TIdSetup& s = settings::IdSetup;
    // Loading keeps the missing name and falls back to position 0, the first device, which speaks
    // in its place.
    ASSERT_EQ(s.SpeechMissing, QStringLiteral("voice not installed yet"));
    ASSERT_EQ(s.SpeechIndex, 0);
    const auto ini = [](const QString& section, const QString& key) {
        return common::IniFile(settings::SetupFileName()).ReadString(section, key, {});
    };
    Open();
    const int devices = static_cast<int>(speech::SpeechItems.size());
    Tool([&](TFrmSetup& d) {
        const auto* page = d.TabItem3;
        EXPECT_EQ(page->CbSpDevice->currentText(),
                  QStringLiteral("voice not installed yet (not found)"));
        // The kept entry is appended after the real devices, so its index equals the device count.
        EXPECT_EQ(page->CbSpDevice->currentIndex(), devices);
        // Nothing of another device is offered for it.
        EXPECT_FALSE(page->CbSpVolume->isEnabled());
        EXPECT_FALSE(page->CBAudioOut->isEnabled());
        EXPECT_TRUE(page->CbAutoStart->isHidden());
        d.TabItem3->CBTimeSignal->setCurrentIndex(1);  // only something else changes
        Ok(d);
    });
    EXPECT_EQ(s.SpeechMissing, QStringLiteral("voice not installed yet"));
    // The name, the output and the first device's levels are all written back exactly as they were
    // read.
    EXPECT_EQ(ini(QStringLiteral("Device"), QStringLiteral("Name")),
              QStringLiteral("voice not installed yet"));
    EXPECT_EQ(ini(QStringLiteral("Device"), QStringLiteral("AudioOut")), QStringLiteral("1"));
    EXPECT_EQ(ini(first, QStringLiteral("DeviceVolume")), QStringLiteral("40"));
    EXPECT_EQ(ini(first, QStringLiteral("DeviceRate")), QStringLiteral("3"));
    EXPECT_EQ(Reloaded().SpeechMissing, QStringLiteral("voice not installed yet"));
    // Entry 1 of the time signal maps to 60 minutes.
    EXPECT_EQ(Reloaded().TimeSignal, 60);

    // Default shows the first device; Restore the kept entry again.
    Tool([&](TFrmSetup& d) {
        QTest::mouseClick(d.BtDefault, Qt::LeftButton);
        // Default drops the kept entry, so the count falls back to the device count, and Restore
        // selects it again.
        EXPECT_EQ(d.TabItem3->CbSpDevice->currentIndex(), 0);
        EXPECT_EQ(d.TabItem3->CbSpDevice->count(), devices);
        QTest::mouseClick(d.BtRestore, Qt::LeftButton);
        EXPECT_EQ(d.TabItem3->CbSpDevice->currentIndex(), devices);
        Cancel(d);
    });

    // Chosen away: the device is the one chosen, and the kept entry is gone next time.
    const int bouyomi = DeviceOfType(TSpeechType::stBouyomi);
    Tool([&](TFrmSetup& d) {
        d.TabItem3->CbSpDevice->setCurrentIndex(bouyomi);
        Ok(d);
    });
    EXPECT_EQ(s.SpeechMissing, QString());
    EXPECT_EQ(s.SpeechIndex, bouyomi);
    // Choosing a real device stores its name and clears the missing one.
    EXPECT_EQ(ini(QStringLiteral("Device"), QStringLiteral("Name")), QStringLiteral("BouyomiChan"));
    Tool([&](TFrmSetup& d) {
        EXPECT_EQ(d.TabItem3->CbSpDevice->count(), devices);
        EXPECT_EQ(d.TabItem3->CbSpDevice->currentIndex(), bouyomi);
        Cancel(d);
    });
}

TEST_F(FrmSetupTest, EmptyDeviceListStoresNoPositionAndTheStoreRepairsIt) {
    speech::SpeechListClear();
    settings::IdSetup.SpeechIndex = 3;
    Open();
    Tool([](TFrmSetup& d) {
        EXPECT_EQ(d.TabItem3->CbSpDevice->count(), 0);
        // No devices, so nothing is selected; OK stores 0, and the next load reads 0.
        EXPECT_EQ(d.TabItem3->CbSpDevice->currentIndex(), -1);
        Ok(d);
    });
    EXPECT_EQ(settings::IdSetup.SpeechIndex, 0);
    EXPECT_EQ(Reloaded().SpeechIndex, 0);
}

TEST_F(FrmSetupTest, ContactsOfTheChosenAccountAreChosenToSpeakAndStoredOnOk) {
    MainDb me(home.filePath(QStringLiteral(".Skype/me/main.db")));
    me.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
    me.AddContact(QStringLiteral("bob"), QStringLiteral("ボブ"));
    MainDb other(home.filePath(QStringLiteral(".Skype/other/main.db")));
    other.AddContact(QStringLiteral("carol"), QStringLiteral("Carol"));
    // The stored "ME" matches the "me" account, and OK stores it in the letter case the list uses.
    settings::IdSetup.SkypeUser = QStringLiteral("ME");  // letter case ignored
    Open();
    Tool([](TFrmSetup& d) {
        EXPECT_EQ(d.TabItem1->SelectedSkypeUser(), QStringLiteral("me"));
        ContactsShown(d);
        auto* list = d.TabItem1->LbContact;
        ASSERT_EQ(list->count(), 2);
        // The display name is shown, not the account name.
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("ボブ"));
        // With no stored flags, every contact starts chosen.
        EXPECT_TRUE(list->item(0)->isSelected() && list->item(1)->isSelected());
        list->item(1)->setSelected(false);
        Ok(d);
    });
    EXPECT_EQ(settings::IdSetup.SkypeUser, QStringLiteral("me"));
    ReaderContactsRead();
    ASSERT_EQ(skypeDB->SkypeContacts.size(), 2u);
    EXPECT_TRUE(skypeDB->SkypeContacts[0].isSpeak);
    EXPECT_FALSE(skypeDB->SkypeContacts[1].isSpeak);
    common::IniFile flags(sources::skype::ContactFlagsFileName());
    // Only the unchosen contact gets a false flag, keyed by its account name.
    EXPECT_FALSE(flags.ReadBool(QStringLiteral("IsSpeak"), QStringLiteral("bob"), true));

    // Another account and Cancel: the settings stay, the reader already follows the choice,
    // and the rows shown stay for the next opening.
    Tool([](TFrmSetup& d) {
        d.TabItem1->CbSkypeUsers->setCurrentIndex(
            d.TabItem1->CbSkypeUsers->findText(QStringLiteral("other")));
        ContactsShown(d);
        EXPECT_EQ(d.TabItem1->LbContact->count(), 1);
        Cancel(d);
    });
    EXPECT_EQ(settings::IdSetup.SkypeUser, QStringLiteral("me"));
    EXPECT_EQ(skypeDB->SkypeDBPath, sources::skype::SkypeDBPathOf(QStringLiteral("other")));
    // Opening again chooses "me" once more, which reads its contacts with the stored flags.
    Tool([](TFrmSetup& d) {
        ContactsShown(d);
        ASSERT_EQ(d.TabItem1->LbContact->count(), 2);
        EXPECT_FALSE(d.TabItem1->LbContact->item(1)->isSelected());
        Cancel(d);
    });
}

// A plain click toggles one contact and leaves every other alone; Ctrl still toggles, the keys
// only move; a contact without a display name shows its Skype name; OK stores the choice.
TEST_F(FrmSetupTest, AClickTogglesOneContactAndNamelessContactsShowTheirSkypeName) {
    MainDb me(home.filePath(QStringLiteral(".Skype/me/main.db")));
    me.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
    // carol has a null display name and erin an empty one, so both show their account names.
    me.AddContact(QStringLiteral("carol"), nullptr);
    me.AddContact(QStringLiteral("dave"), QStringLiteral("Dave"));
    me.AddContact(QStringLiteral("erin"), QString());
    // A stored false flag for dave in the program folder, which is why dave starts unchosen.
    MakeFile(program.filePath(QStringLiteral("SkypeContact.ini")), "[IsSpeak]\r\ndave=0\r\n");
    settings::IdSetup.SkypeUser = QStringLiteral("me");
    Open();
    window->show();
    Tool([](TFrmSetup& d) {
        d.TabControl1->setCurrentIndex(0);
        app::setup::ChoiceList* list = d.TabItem1->LbContact;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        ContactsShown(d);
        ASSERT_EQ(list->count(), 4);
        QStringList shown;
        for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
        EXPECT_EQ(shown, (QStringList{QStringLiteral("Alice"), QStringLiteral("carol"),
                                      QStringLiteral("Dave"), QStringLiteral("erin")}));
        const auto chosen = [&] { return list->Chosen(); };
        EXPECT_EQ(chosen(), (std::vector<bool>{true, true, false, true}));
        const auto click = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                              list->visualItemRect(list->item(row)).center());
        };
        // A plain click toggles only its own row, not the usual single selection that clears the
        // others.
        click(0);
        EXPECT_EQ(chosen(), (std::vector<bool>{false, true, false, true})) << "one row toggled";
        click(2);
        EXPECT_EQ(chosen(), (std::vector<bool>{false, true, true, true}));
        click(2, Qt::ControlModifier);
        EXPECT_EQ(chosen(), (std::vector<bool>{false, true, false, true}));
        // A click below the rows and moving with the keys change nothing; Space toggles.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(5, list->viewport()->height() - 2));
        // Sets the current row without selecting it, so the arrow keys start from row 0.
        list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(list->currentRow(), 2);
        EXPECT_EQ(chosen(), (std::vector<bool>{false, true, false, true}));
        // Space toggles the current row, which is dave after two moves down.
        QTest::keyClick(list, Qt::Key_Space);
        EXPECT_EQ(chosen(), (std::vector<bool>{false, true, true, true}));
        // Toggles carol off, giving alice and carol unspoken, dave and erin spoken.
        click(1);
        Ok(d);
    });
    ReaderContactsRead();
    ASSERT_EQ(skypeDB->SkypeContacts.size(), 4u);
    common::IniFile flags(sources::skype::ContactFlagsFileName());
    const auto spoken = [&](const char* name) {
        return flags.ReadBool(QStringLiteral("IsSpeak"), QString::fromLatin1(name), true);
    };
    EXPECT_FALSE(spoken("alice"));
    EXPECT_FALSE(spoken("carol"));
    EXPECT_TRUE(spoken("dave"));
    EXPECT_TRUE(spoken("erin"));
}

// Each pattern refills the same list, so leftovers from an earlier fill would show up in the
// check.
TEST(ChoiceListTest, FillAndReadBackAnyPatternOfChosenRows) {
    const std::vector<std::vector<bool>> patterns = {
        {},
        {true},
        {false},
        {true, true, true},
        {false, true, false, true, false},
        {true, false, false, true, true, false, true},
        {true, true},  // fewer flags than rows: the rest are not chosen
    };
    app::setup::ChoiceList list;
    for (const std::vector<bool>& pattern : patterns) {
        QStringList texts;
        for (size_t i = 0; i < pattern.size(); ++i) texts << QString::number(i);
        // Only the two-flag pattern gets a third row, and its missing flag must read as unchosen.
        if (pattern.size() == 2) texts << QStringLiteral("extra");
        list.Fill(texts, pattern);
        std::vector<bool> expected = pattern;
        expected.resize(static_cast<size_t>(texts.size()), false);
        EXPECT_EQ(list.Chosen(), expected);
        for (int i = 0; i < list.count(); ++i) {
            EXPECT_EQ(list.item(i)->isSelected(), expected[static_cast<size_t>(i)]);
        }
    }
    // Refilled: nothing of the former choice is left.
    list.Fill({QStringLiteral("a"), QStringLiteral("b")}, {false, false});
    EXPECT_EQ(list.Chosen(), (std::vector<bool>{false, false}));
}

// Only a click, Space or Select All change which contacts are spoken: moving the cursor with
// the keys (Shift and Ctrl included) or typing a name to find it never does.
TEST(ChoiceListTest, MovingTheCursorNeverChangesTheChoice) {
    const QStringList names = {QStringLiteral("Alice"), QStringLiteral("carol"),
                               QStringLiteral("Dave"),  QStringLiteral("erin"),
                               QStringLiteral("frank"), QStringLiteral("gina"),
                               QStringLiteral("hank"),  QStringLiteral("ida")};
    using Step = std::function<void(app::setup::ChoiceList&)>;
    // Each helper returns a step closure, so a case is a plain list of actions run in order on the
    // list.
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = {}) -> Step {
        return [=](app::setup::ChoiceList& l) { QTest::keyClick(&l, k, m); };
    };
    const auto type = [](const char* text) -> Step {
        // Types the text as key clicks, which the list uses to jump to a row by its first letters.
        return [=](app::setup::ChoiceList& l) { QTest::keyClicks(&l, QString::fromLatin1(text)); };
    };
    const auto click = [](int row, Qt::KeyboardModifiers m = {}) -> Step {
        return [=](app::setup::ChoiceList& l) {
            QTest::mouseClick(l.viewport(), Qt::LeftButton, m,
                              l.visualItemRect(l.item(row)).center());
        };
    };
    const auto code = [](int row) -> Step {
        // Moves the current row through the model index, as code would, without any key or mouse
        // input.
        return [=](app::setup::ChoiceList& l) { l.setCurrentIndex(l.model()->index(row, 0)); };
    };
    struct Case {
        const char* name;
        std::vector<bool> before;
        int current;
        std::vector<Step> steps;
        std::vector<bool> after;
        int currentAfter = -1;  // -1: not checked
    };
    const std::vector<bool> mixed = {true, true, false, true, false, true, true, false};
    // Traced: in the first case the click flips row 0 to false, then "e" moves the cursor to erin
    // at row 3 with no change. In the Space case, row 2 turns true, Down moves to row 3, and
    // Shift+Space turns it false. A Shift click from row 1 to row 4 sets rows 1 to 4 and leaves
    // row 7 false.
    const Case cases[] = {
        {"a click, then type-ahead to find erin",
         mixed,
         0,
         {click(0), type("e")},
         {false, true, false, true, false, true, true, false},
         3},
        {"Shift+Down", mixed, 1, {key(Qt::Key_Down, Qt::ShiftModifier)}, mixed, 2},
        {"Shift+End and Shift+Home",
         mixed,
         2,
         {key(Qt::Key_End, Qt::ShiftModifier), key(Qt::Key_Home, Qt::ShiftModifier)},
         mixed,
         0},
        {"Ctrl+Down and PageDown",
         mixed,
         0,
         {key(Qt::Key_Down, Qt::ControlModifier), key(Qt::Key_PageDown)},
         mixed},
        {"the cursor set from code", mixed, 0, {code(4)}, mixed, 4},
        {"Space toggles, Shift+Space too",
         mixed,
         2,
         {key(Qt::Key_Space), key(Qt::Key_Down), key(Qt::Key_Space, Qt::ShiftModifier)},
         {true, true, true, false, false, true, true, false},
         3},
        {"a Shift click adds its range and keeps the rest",
         mixed,
         1,
         {click(4, Qt::ShiftModifier)},
         {true, true, true, true, true, true, true, false}},
        {"Ctrl+A chooses every row",
         mixed,
         0,
         {key(Qt::Key_A, Qt::ControlModifier)},
         std::vector<bool>(8, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::setup::ChoiceList list;
        // A fixed size for the list before it is shown, so click points come from a laid-out view.
        list.resize(200, 400);
        list.Fill(names, c.before);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        list.setFocus();
        // The starting cursor row is set without touching the chosen rows.
        list.setCurrentRow(c.current, QItemSelectionModel::NoUpdate);
        for (const Step& step : c.steps) step(list);
        EXPECT_EQ(list.Chosen(), c.after);
        if (c.currentAfter >= 0) {
            EXPECT_EQ(list.currentRow(), c.currentAfter);
        }
    }
}

TEST_F(FrmSetupTest, ANewUsersChoicesWorkAtOnceAndShowAtTheNextStart) {
    const int bouyomi = DeviceOfType(TSpeechType::stBouyomi);
    ASSERT_GE(bouyomi, 0);
    const QString log = home.filePath(QStringLiteral("chat.txt"));
    MakeFile(log);
    // A new user: no Setup.ini exists before OK.
    ASSERT_FALSE(QFile::exists(settings::SetupFileName()));
    Open();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Tool([&](TFrmSetup& d) {
        d.TabItem3->CbSpDevice->setCurrentIndex(bouyomi);
        d.TabItem2->EdChatFile->setText(log);
        // Turns on watching of the chat log named just above.
        d.TabItem2->SwText->setChecked(true);
        Ok(d);
    });
    ASSERT_TRUE(QFile::exists(settings::SetupFileName()));
    // Start greets through the device just chosen; Stop ends watching.
    window->FbStartClick();
    EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
    const std::vector<QByteArray> told = peer.WaitForConnections(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], speech::bouyomi::BouyomiCommand(speech::MsgConnected()));
    // A line the viewer appends while watching is spoken; after Stop nothing more is.
    const auto append = [&](const QByteArray& line) {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(line), line.size());
    };
    append("[2015/06/01 12:34]  Anna Example (anna.example): Hello from the log\n");
    // Two closed connections, the greeting and the line, mean the appended line has been sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.ClosedConnections() >= 2; }, 5000));
    const std::vector<QByteArray> spoken = peer.WaitForConnections(2);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_TRUE(spoken[1].contains("Hello from the log")) << spoken[1].toStdString();
    window->FbStartClick();
    EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Start"));
    append("[2015/06/01 12:35]  Anna Example (anna.example): Not while stopped\n");
    // Half a second for any unwanted read, after which the count must still be two.
    QTest::qWait(500);
    EXPECT_EQ(peer.ClosedConnections(), 2u);

    // The next start.
    skypeDB.reset();
    window.reset();
    settings::SetupDefault(settings::IdSetup);
    Open();
    Tool([&](TFrmSetup& d) {
        EXPECT_EQ(d.TabItem3->CbSpDevice->currentIndex(), bouyomi);
        EXPECT_EQ(d.TabItem2->EdChatFile->text(), log);
        EXPECT_TRUE(d.TabItem2->SwText->isChecked());
        Cancel(d);
    });
}

}  // namespace
