/*
 * Tests the store that loads and saves the global TIdSetup named IdSetup to Setup.ini in the
 * program folder. The fixture points the program folder and the machine identity at temporary
 * places, fills the speech device list with eight system voices and two other devices, hands the
 * catalog to the settings, and resets IdSetup. TearDown loads from a folder without Setup.ini to
 * restore the protection key setting, then clears the list. Tests write INI bytes, call SetupLoad,
 * SetupSave, SetupValidate or the per-device get and put functions, and check repaired values,
 * exact byte layout, preserved unknown lines, the protected path and failure handling, some of
 * them inside a child process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "../support/ChildProcess.h"
#include "app/DeviceCatalog.h"
#include "common/IniFile.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "platform/MachineId.h"
#include "settings/Protect.h"
#include "settings/Setup.h"
#include "speech/Speech.h"
#include "speech/sapi/Sapi.h"

namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::string_literals;
using settings::IdSetup;
using settings::TIdSetup;
using speech::TSpeechType;

// Indices into the list SetUp builds, right after the eight system voices at 0 to 7.
constexpr int kVoroid = 8;   // a VOICEROID+ device
constexpr int kBouyomi = 9;  // Bouyomi-chan

// Setup.ini in a folder of the test's own, a machine identity of its own, and a ten-entry
// device list: eight system voices, one VOICEROID+, Bouyomi-chan.
class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // SetupFileName is derived from this folder, so it is set before any helper touches
        // Setup.ini.
        system->ProgramFolder = dir.path();
        SetMachineId("11112222333344445555666677778888");
        system->MachineIdFiles = QStringList{idFile};
        // SpeechItems is global, so it is cleared to drop whatever an earlier test left.
        speech::SpeechItems.clear();
        for (int i = 0; i < 8; ++i) {
            speech::SpeechItems.push_back(
                {u"Voice %1"_s.arg(i), TSpeechType::stSpeechLib, i, true});
        }
        speech::SpeechItems.push_back(
            {u"VOICEROID+ 結月ゆかり"_s, TSpeechType::stVOCALOIDP, 0, true});
        speech::SpeechItems.push_back({u"BouyomiChan"_s, TSpeechType::stBouyomi, 0, true});
        // The device list reaches the settings as the program hands it over.
        settings::DeviceCatalogSet(app::SpeechDeviceCatalog());
        // Reset after the catalog is handed over, so each test starts from the defaults for this
        // device list.
        settings::SetupDefault(IdSetup);
    }
    void TearDown() override {
        // Loading an empty folder also puts the protection key setting back to its default.
        system->ProgramFolder = dir.path();
        QFile::remove(settings::SetupFileName());
        settings::SetupLoad();
        speech::SpeechItems.clear();
        settings::DeviceCatalogSet({});
        settings::SetupDefault(IdSetup);
    }
    void SetMachineId(const QByteArray& id) {
        QFile f(idFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(id);
    }
    void WriteIni(const QByteArray& bytes) {
        QFile f(settings::SetupFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray ReadIni() const {
        QFile f(settings::SetupFileName());
        // A missing or unreadable file reads as empty bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString MakeFile(const QString& name) const {
        const QString path = dir.filePath(name);
        QFile f(path);
        // Creates an empty file; the store keeps a path only while it names an existing file.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }
    static QString Ini(const char* section, const char* key) {
        // Reads through the program's own INI reader, so section and key matching follow its
        // rules; "<missing>" tells an absent key from an empty one.
        return common::IniFile(settings::SetupFileName())
            .ReadString(QString::fromUtf8(section), QString::fromUtf8(key), u"<missing>"_s);
    }

    platform::EnvironmentGuard system;
    QTemporaryDir dir;
    QTemporaryDir idDir;
    // Kept in its own temporary folder, so checks on the program folder's contents never see it.
    const QString idFile = idDir.filePath(u"machine-id"_s);
};

// Compares field by field so a failure names the field; Listener and Live are compared as wholes
// with ==.
void ExpectSame(const TIdSetup& a, const TIdSetup& b) {
    EXPECT_EQ(a.SkypeUser, b.SkypeUser);
    EXPECT_EQ(a.SkypeInterval, b.SkypeInterval);
    EXPECT_EQ(a.SkypeBoost, b.SkypeBoost);
    EXPECT_EQ(a.SkypeUse, b.SkypeUse);
    EXPECT_EQ(a.ChatType, b.ChatType);
    EXPECT_EQ(a.ChatFile, b.ChatFile);
    EXPECT_EQ(a.ChatEncIndex, b.ChatEncIndex);
    EXPECT_EQ(a.ChatInterval, b.ChatInterval);
    EXPECT_EQ(a.ChatFilter, b.ChatFilter);
    EXPECT_EQ(a.ChatRegEx, b.ChatRegEx);
    EXPECT_EQ(a.ChatUse, b.ChatUse);
    EXPECT_EQ(a.SLViewer, b.SLViewer);
    EXPECT_EQ(a.SLAvatar, b.SLAvatar);
    EXPECT_EQ(a.SLTranslate, b.SLTranslate);
    EXPECT_EQ(a.SLReadName, b.SLReadName);
    EXPECT_EQ(a.SLAllChats, b.SLAllChats);
    EXPECT_EQ(a.SpeechIndex, b.SpeechIndex);
    EXPECT_EQ(a.SpeechMissing, b.SpeechMissing);
    EXPECT_EQ(a.SpeechVolume, b.SpeechVolume);
    EXPECT_EQ(a.SpeechRate, b.SpeechRate);
    EXPECT_EQ(a.SpAutoStart, b.SpAutoStart);
    EXPECT_EQ(a.SpAutoClose, b.SpAutoClose);
    EXPECT_EQ(a.BouyomiFile, b.BouyomiFile);
    EXPECT_EQ(a.TimeSignal, b.TimeSignal);
    EXPECT_EQ(a.AudioOut, b.AudioOut);
    EXPECT_TRUE(a.Listener == b.Listener);
    EXPECT_EQ(a.SpeakerVoicesUse, b.SpeakerVoicesUse);
    EXPECT_EQ(a.SpeakerVoicePool, b.SpeakerVoicePool);
    EXPECT_TRUE(a.Live == b.Live);
}

// Starts from non-default values to show that SetupDefault overwrites them instead of filling only
// blank ones.
TEST_F(SetupTest, DefaultsAreThoseOfTheTable) {
    TIdSetup s;
    s.SkypeInterval = 3;
    s.ChatRegEx.clear();
    settings::SetupDefault(s);
    EXPECT_EQ(s.SkypeUser, QString());
    EXPECT_EQ(s.SkypeInterval, 30);
    EXPECT_EQ(s.SkypeBoost, 600);
    EXPECT_EQ(s.ChatInterval, 1);
    EXPECT_EQ(s.ChatRegEx, u"^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\] "_s);
    EXPECT_EQ(s.SpeechVolume, 100);
    EXPECT_EQ(s.SpeechRate, 0);
    EXPECT_EQ(s.AudioOut, -1);
    EXPECT_FALSE(s.SkypeUse || s.ChatUse || s.SLAllChats || s.SpAutoStart || s.SpAutoClose);
    EXPECT_EQ(s.ChatType + s.ChatEncIndex + s.ChatFilter + s.SLViewer + s.SLTranslate +
                  s.SLReadName + s.SpeechIndex + s.TimeSignal,
              0);
    // The settings file sits directly in the program folder as Setup.ini.
    EXPECT_EQ(settings::SetupFileName(), dir.path() + u"/Setup.ini"_s);
    // Every listener rule is on, a URL read as the word, messages cut after 200 characters.
    const listener::Options& l = s.Listener;
    EXPECT_TRUE(l.Urls && l.Paths && l.Codes && l.Repeats && l.Emoji && l.Cut);
    EXPECT_EQ(l.Url, listener::UrlReading::Word);
    EXPECT_EQ(l.CutLength, 200);
    // A backlog past 15 s is read faster, up to two and a half times the device's pace; no
    // line is summed up unless asked to, and then past half a minute.
    EXPECT_TRUE(s.Live == (settings::StayingLive{true, 15, 250, false, 30}));
}

TEST_F(SetupTest, FirstRunKeepsTheDefaultsAndCreatesNoFile) {
    // With no devices and no file, the load leaves a freshly built TIdSetup unchanged.
    speech::SpeechItems.clear();
    settings::SetupLoad();
    ExpectSame(IdSetup, TIdSetup());
    EXPECT_FALSE(QFile::exists(settings::SetupFileName()));
    // Loading writes nothing into the program folder, not even a temporary file.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    // With voices, the first voice's levels come from its voice object.
    speech::SpeechItems.push_back({u"Voice"_s, TSpeechType::stSpeechLib, 0, true});
    settings::SetupLoad();
    EXPECT_EQ(IdSetup.SpeechIndex, 0);
    // With a device present, the first voice's volume and rate replace the defaults of 100 and 0
    // without any file.
    EXPECT_EQ(IdSetup.SpeechVolume, speech::sapi::SapiGetVolume(0));
    EXPECT_EQ(IdSetup.SpeechRate, speech::sapi::SapiGetRate(0));
    EXPECT_FALSE(QFile::exists(settings::SetupFileName()));
}

TEST_F(SetupTest, LoadReadsAndRepairs) {
    struct Case {
        const char* name;
        const char* ini;
        std::function<void(const TIdSetup&)> expect;
    };
    // Each case is a whole Setup.ini. Sections and keys match without case. Numbers are clamped to
    // ranges: Skype interval 1 to 100, chat interval 1 to 10. Hex in 0x or $ form is accepted,
    // unparsable numbers keep the default, and values are trimmed and unquoted. Booleans are true
    // only for nonzero numbers. A device index outside 0 to 9 falls back to 0 instead of being
    // clamped.
    const Case cases[] = {
        {"AllChats under secondlife", "[secondlife]\r\nAllChats=1\r\n",
         [](const TIdSetup& s) { EXPECT_TRUE(s.SLAllChats); }},
        {"AllChats under SecondLife", "[SecondLife]\r\nAllChats=1\r\n",
         [](const TIdSetup& s) { EXPECT_TRUE(s.SLAllChats); }},
        {"AllChats under SECONDLIFE", "[SECONDLIFE]\r\nAllChats=1\r\n",
         [](const TIdSetup& s) { EXPECT_TRUE(s.SLAllChats); }},
        {"Interval 0", "[Skype]\r\nInterval=0\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SkypeInterval, 1); }},
        {"Interval 500", "[Skype]\r\nInterval=500\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SkypeInterval, 100); }},
        {"Interval 0x1E", "[Skype]\r\nInterval=0x1E\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SkypeInterval, 30); }},
        {"Interval $2D", "[skype]\r\ninterval=$2D\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SkypeInterval, 45); }},
        {"Interval garbage", "[Skype]\r\nInterval=thirty\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SkypeInterval, 30); }},
        {"Interval quoted", "[Skype]\r\nInterval = \"45\" \r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SkypeInterval, 45); }},
        {"FileType 1 with Encoding 1", "[TextChat]\r\nFileType=1\r\nEncoding=1\r\n",
         [](const TIdSetup& s) {
             // FileType above 0 counts as 1, a viewer log, and forces encoding 0 whatever the file
             // says.
             EXPECT_EQ(s.ChatType, 1);
             EXPECT_EQ(s.ChatEncIndex, 0);
         }},
        {"FileType 0 with Encoding 1", "[TextChat]\r\nFileType=0\r\nEncoding=1\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.ChatEncIndex, 1); }},
        {"FileType and Encoding out of range", "[TextChat]\r\nFileType=-2\r\nEncoding=7\r\n",
         [](const TIdSetup& s) {
             EXPECT_EQ(s.ChatType, 0);
             // Encoding 7 is clamped to the top of 0 to 3 instead of being reset to 0.
             EXPECT_EQ(s.ChatEncIndex, 3);
         }},
        {"Encoding 2, UTF-16", "[TextChat]\r\nFileType=0\r\nEncoding=2\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.ChatEncIndex, 2); }},
        {"Encoding 3, CP1252", "[TextChat]\r\nFileType=0\r\nEncoding=3\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.ChatEncIndex, 3); }},
        {"FileType above 1 is a viewer log", "[TextChat]\r\nFileType=5\r\nEncoding=1\r\n",
         [](const TIdSetup& s) {
             EXPECT_EQ(s.ChatType, 1);
             EXPECT_EQ(s.ChatEncIndex, 0);
         }},
        {"Device Index 99", "[Device]\r\nIndex=99\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SpeechIndex, 0); }},
        {"Device Index 10, one past the list", "[Device]\r\nIndex=10\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SpeechIndex, 0); }},
        {"Device Index -3", "[Device]\r\nIndex=-3\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SpeechIndex, 0); }},
        {"Device Index 9", "[Device]\r\nIndex=9\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.SpeechIndex, 9); }},
        {"TimeSignal -5", "[TimeSignal]\r\nInterval=-5\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.TimeSignal, 0); }},
        {"TimeSignal 15", "[TimeSignal]\r\nInterval=15\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.TimeSignal, 15); }},
        {"TimeSignal has no upper bound", "[TimeSignal]\r\nInterval=100000\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.TimeSignal, 100000); }},
        {"ranges of the text chat and viewer options",
         "[TextChat]\r\nInterval=11\r\nTexType=3\r\n[SecondLife]\r\nViewer=3\r\nTranslate=-4\r\n"
         "ReadName=2\r\n",
         [](const TIdSetup& s) {
             // Each value is clamped: ChatInterval 11 to 10, TexType 3 to 2, Viewer 3 to 2,
             // Translate -4 to 0, ReadName 2 to 1.
             EXPECT_EQ(s.ChatInterval, 10);
             EXPECT_EQ(s.ChatFilter, 2);
             EXPECT_EQ(s.SLViewer, 2);
             EXPECT_EQ(s.SLTranslate, 0);
             EXPECT_EQ(s.SLReadName, 1);
         }},
        {"lower ends", "[TextChat]\r\nInterval=0\r\nTexType=-1\r\n[SecondLife]\r\nViewer=-1\r\n",
         [](const TIdSetup& s) {
             EXPECT_EQ(s.ChatInterval, 1);
             EXPECT_EQ(s.ChatFilter, 0);
             EXPECT_EQ(s.SLViewer, 0);
         }},
        {"Booleans", "[Skype]\r\nUse=2\r\n[TextChat]\r\nUse=yes\r\n",
         [](const TIdSetup& s) {
             EXPECT_TRUE(s.SkypeUse);
             // "yes" is not a number, so ChatUse keeps its default of false.
             EXPECT_FALSE(s.ChatUse);
         }},
        {"strings trimmed and unquoted",
         "[Skype]\r\nUser=  'live:bob' \r\n[SecondLife]\r\n"
         "Avatar=\"Some Body\"\r\n",
         [](const TIdSetup& s) {
             // Blanks around the value go first, then one pair of single or double quotes.
             EXPECT_EQ(s.SkypeUser, u"live:bob"_s);
             EXPECT_EQ(s.SLAvatar, u"Some Body"_s);
         }},
        {"AudioOut is not repaired", "[Device]\r\nAudioOut=-7\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.AudioOut, -7); }},
        {"path of a missing file emptied", "[TextChat]\r\nTargetFile=/no/such/file.txt\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.ChatFile, QString()); }},
        {"a folder is no file", "[TextChat]\r\nTargetFile=/tmp\r\n",
         [](const TIdSetup& s) { EXPECT_EQ(s.ChatFile, QString()); }},
        {"listener rules switched off one by one", "[Listener]\r\nUrls=0\r\nEmoji=0\r\n",
         [](const TIdSetup& s) {
             EXPECT_FALSE(s.Listener.Urls || s.Listener.Emoji);
             EXPECT_TRUE(s.Listener.Paths && s.Listener.Codes && s.Listener.Repeats &&
                         s.Listener.Cut);
         }},
        {"listener choices below their range", "[Listener]\r\nUrlReading=-1\r\nCutLength=5\r\n",
         [](const TIdSetup& s) {
             EXPECT_EQ(s.Listener.Url, listener::UrlReading::Word);
             // UrlReading clamps to Word below its range and to Host above it; CutLength clamps to
             // listener::kCutLengthMin and kCutLengthMax.
             EXPECT_EQ(s.Listener.CutLength, listener::kCutLengthMin);
         }},
        {"listener choices above their range", "[Listener]\r\nUrlReading=7\r\nCutLength=999999\r\n",
         [](const TIdSetup& s) {
             EXPECT_EQ(s.Listener.Url, listener::UrlReading::Host);
             EXPECT_EQ(s.Listener.CutLength, listener::kCutLengthMax);
         }},
        {"staying live switched off keeps its limits", "[StayingLive]\r\nSpeedUp=0\r\n",
         [](const TIdSetup& s) {
             // SpeedUp=0 switches off only that flag; the three limits keep their defaults.
             EXPECT_TRUE(s.Live == (settings::StayingLive{false, 15, 250, false, 30}));
         }},
        {"the summary switched on, its limit repaired",
         "[StayingLive]\r\nSummary=1\r\nSummaryAfter=1\r\n",
         [](const TIdSetup& s) {
             // SummaryAfter shares the SpeedUpAfter bounds, so 1 rises to kSpeedUpAfterMin.
             EXPECT_TRUE(s.Live ==
                         (settings::StayingLive{true, 15, 250, true, settings::kSpeedUpAfterMin}));
         }},
        {"staying live limits below their range",
         "[StayingLive]\r\nSpeedUpAfter=0\r\nMaxSpeed=50\r\n",
         [](const TIdSetup& s) {
             EXPECT_EQ(s.Live.SpeedUpAfter, settings::kSpeedUpAfterMin);
             EXPECT_EQ(s.Live.MaxSpeed, settings::kMaxSpeedMin);
         }},
        {"staying live limits above their range",
         "[StayingLive]\r\nSpeedUpAfter=99999\r\nMaxSpeed=100000\r\nSummaryAfter=99999\r\n",
         [](const TIdSetup& s) {
             EXPECT_EQ(s.Live.SpeedUpAfter, settings::kSpeedUpAfterMax);
             EXPECT_EQ(s.Live.MaxSpeed, settings::kMaxSpeedMax);
             EXPECT_EQ(s.Live.SummaryAfter, settings::kSpeedUpAfterMax);
         }},
        {"staying live limits that are no numbers keep the defaults",
         "[StayingLive]\r\nSpeedUpAfter=soon\r\nMaxSpeed=fast\r\n",
         [](const TIdSetup& s) {
             EXPECT_TRUE(s.Live == (settings::StayingLive{true, 15, 250, false, 30}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.ini);
        // Reset before each load, so values left by the previous case cannot pass for values read
        // from this file.
        settings::SetupDefault(IdSetup);
        settings::SetupLoad();
        c.expect(IdSetup);
        // SkypeBoost is never taken from the file; every case leaves it at 600.
        EXPECT_EQ(IdSetup.SkypeBoost, 600);
    }
}

TEST_F(SetupTest, SaveWritesTheFixedSectionsInOrder) {
    // With the fixture's defaults, index 0 is chosen, so its name "Voice 0" is saved beside it.
    settings::SetupSave();
    const QByteArray bytes = ReadIni();
    // Split at Path=, because the protected path is different on each save, so only its shape can
    // be matched; even the empty default path is stored as hex.
    const qsizetype path = bytes.indexOf("Path=");
    ASSERT_GE(path, 0);
    // The sections come in a fixed order with CRLF line ends and one blank line after each
    // section, and Name follows AudioOut.
    EXPECT_EQ(bytes.left(path),
              QByteArray("[Skype]\r\nUser=\r\nInterval=30\r\nUse=0\r\n\r\n"
                         "[TextChat]\r\nFileType=0\r\nTargetFile=\r\nEncoding=0\r\nInterval=1\r\n"
                         "TexType=0\r\nRegEx=^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\] \r\n"
                         "Use=0\r\n\r\n"
                         "[SecondLife]\r\nViewer=0\r\nAvatar=\r\nTranslate=0\r\nReadName=0\r\n"
                         "AllChats=0\r\n\r\n"
                         "[Device]\r\nIndex=0\r\nAudioOut=-1\r\nName=Voice 0\r\n\r\n"
                         "[TimeSignal]\r\nInterval=0\r\n\r\n"
                         "[Bouyomi]\r\n"));
    EXPECT_TRUE(QRegularExpression(u"\\APath=(?:[0-9A-F]{2})+\\r\\n\\r\\n"
                                   "\\[Listener\\]\\r\\nUrls=1\\r\\nUrlReading=0\\r\\nPaths=1\\r\\n"
                                   "Codes=1\\r\\nRepeats=1\\r\\nEmoji=1\\r\\nCut=1\\r\\n"
                                   "CutLength=200\\r\\n\\r\\n"
                                   "\\[SpeakerVoices\\]\\r\\nUse=0\\r\\nCount=0\\r\\n\\r\\n"
                                   "\\[StayingLive\\]\\r\\nSpeedUp=1\\r\\nSpeedUpAfter=15\\r\\n"
                                   "MaxSpeed=250\\r\\nSummary=0\\r\\nSummaryAfter=30\\r\\n"
                                   "\\z"_s)
                    .match(QString::fromLatin1(bytes.mid(path)))
                    .hasMatch());
    EXPECT_EQ(bytes.count("ProtectKey"), 0) << "the key setting is never written";
}

TEST_F(SetupTest, SaveAndLoadRoundTrip) {
    TIdSetup& s = IdSetup;
    s.SkypeUser = u"live:ユーザー"_s;
    s.SkypeInterval = 45;
    s.SkypeUse = true;
    s.ChatFile = MakeFile(u"chat log.txt"_s);
    s.ChatEncIndex = 1;
    s.ChatInterval = 5;
    s.ChatFilter = 2;
    s.ChatRegEx = u"^(\\w+): "_s;
    s.ChatUse = true;
    s.SLViewer = 2;
    s.SLAvatar = u"some_body"_s;
    s.SLTranslate = 1;
    s.SLReadName = 1;
    s.SLAllChats = true;
    s.SpeechIndex = kBouyomi;
    s.TimeSignal = 30;
    s.AudioOut = 2;
    s.BouyomiFile = MakeFile(u"Bouyomi Chan 棒読み.exe"_s);
    // Aggregate order is Urls, Url, Paths, Codes, Repeats, Emoji, Cut, CutLength: every rule off
    // and a cut length of 333.
    s.Listener = {false, listener::UrlReading::Host, false, false, false, false, false, 333};
    s.SpeakerVoicesUse = true;
    s.SpeakerVoicePool = {u"Voice 3"_s, u"Alpha 春野ひかり (ささやき)"_s};
    s.Live = {false, 40, 180};
    const TIdSetup saved = s;
    settings::SetupSave();
    // Resetting in between shows that the values come back from the file and not from memory.
    settings::SetupDefault(s);
    settings::SetupLoad();

    TIdSetup expected = saved;
    expected.ChatRegEx = u"^(\\w+):"_s;  // values are read trimmed
    ExpectSame(s, expected);

    // A pool edited by hand: a count far beyond its keys, a voice twice, an empty entry.
    WriteIni(
        "[SpeakerVoices]\r\nUse=1\r\nCount=2000000000\r\nVoice1=a\r\nVoice2=a\r\n"
        "Voice3=\r\nVoice4=b\r\n");
    settings::SetupLoad();
    // The huge Count neither fails the load nor adds entries; the empty entry and the repeated
    // voice are dropped, and first-seen order is kept.
    EXPECT_EQ(s.SpeakerVoicePool, (QStringList{u"a"_s, u"b"_s}));
}

TEST_F(SetupTest, TheDefaultPatternLosesItsBlankAfterARoundTrip) {
    settings::SetupSave();
    settings::SetupLoad();
    // The default pattern ends in a blank, and values are read trimmed, so it comes back without
    // that blank.
    EXPECT_EQ(IdSetup.ChatRegEx, u"^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\]"_s);
}

TEST_F(SetupTest, SaveKeepsWhatItDoesNotName) {
    WriteIni(
        "; written by hand\r\n[skype]\r\nInterval=12\r\nExtra=kept\r\n\r\n"
        "[Voice 3]\r\nDeviceVolume=40\r\nDeviceRate=-2\r\n");
    IdSetup.SkypeInterval = 50;
    settings::SetupSave();
    const QByteArray bytes = ReadIni();
    // Existing lines keep their place and their case: the comment, the lower-case header and Extra
    // stay. Interval is updated in place, missing keys are appended to the end of that section,
    // and the unknown [Voice 3] section stays ahead of the sections the save adds.
    EXPECT_TRUE(bytes.startsWith(
        "; written by hand\r\n[skype]\r\nInterval=50\r\nExtra=kept\r\nUser=\r\nUse=0\r\n\r\n"
        "[Voice 3]\r\nDeviceVolume=40\r\nDeviceRate=-2\r\n\r\n[TextChat]\r\n"))
        << bytes.toStdString();
}

TEST_F(SetupTest, RepairEmptiesMissingPathsAndResetsTheBoost) {
    IdSetup.ChatFile = MakeFile(u"chat.txt"_s);
    IdSetup.BouyomiFile = dir.filePath(u"gone.exe"_s);
    IdSetup.SkypeBoost = 5;
    // SetupValidate alone empties a path whose file is gone, keeps one that exists, and puts
    // SkypeBoost back to 600.
    settings::SetupValidate();
    EXPECT_EQ(IdSetup.ChatFile, dir.filePath(u"chat.txt"_s));
    EXPECT_EQ(IdSetup.BouyomiFile, QString());
    EXPECT_EQ(IdSetup.SkypeBoost, 600);

    // A link to a file is a file; a dangling link is not.
    const QString target = MakeFile(u"target.exe"_s);
    ASSERT_TRUE(QFile::link(target, dir.filePath(u"link.exe"_s)));
    ASSERT_TRUE(QFile::link(dir.filePath(u"none"_s), dir.filePath(u"dangling.exe"_s)));
    IdSetup.BouyomiFile = dir.filePath(u"link.exe"_s);
    IdSetup.ChatFile = dir.filePath(u"dangling.exe"_s);
    settings::SetupValidate();
    EXPECT_EQ(IdSetup.BouyomiFile, dir.filePath(u"link.exe"_s));
    // The file check follows links: the link to a real file is kept, and the dangling link is
    // emptied.
    EXPECT_EQ(IdSetup.ChatFile, QString());
}

TEST_F(SetupTest, ValidateRunsEveryHookWithTheRepairedSettings) {
    std::vector<int> seen;
    // Each hook receives the settings after repair; the pushed values record what each hook saw.
    const int a = settings::SetupHookAdd([&](const TIdSetup& s) { seen.push_back(s.SLTranslate); });
    const int b = settings::SetupHookAdd([&](const TIdSetup& s) { seen.push_back(-s.SLReadName); });
    WriteIni("[SecondLife]\r\nTranslate=9\r\nReadName=5\r\n");
    settings::SetupLoad();
    // SetupLoad runs the hooks in the order they were added: Translate 9 is repaired to 2, and
    // ReadName 5 to 1, pushed negated as -1.
    EXPECT_EQ(seen, (std::vector<int>{2, -1}));
    settings::SetupHookRemove(a);
    settings::SetupValidate();
    // After removing a, SetupValidate runs only b.
    EXPECT_EQ(seen, (std::vector<int>{2, -1, -1}));
    settings::SetupHookRemove(b);
    settings::SetupValidate();
    // With both hooks removed, nothing more is appended.
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(SetupTest, SystemVoiceLevelsComeFromTheVoiceUnlessStored) {
    struct Case {
        const char* name;
        const char* ini;
        int index;
        int volume;  // expected; kFromVoice: what the voice object reports
        int rate;
    };
    // A value no case uses as a level, marking "what the voice reports".
    constexpr int kFromVoice = -1000;
    const Case cases[] = {
        {"no section", "", 2, kFromVoice, kFromVoice},
        {"stored values win", "[Voice 2]\r\nDeviceVolume=40\r\nDeviceRate=-3\r\n", 2, 40, -3},
        {"names match without case", "[VOICE 2]\r\ndevicevolume=41\r\n", 2, 41, kFromVoice},
        {"another voice's section", "[Voice 3]\r\nDeviceVolume=40\r\n", 2, kFromVoice, kFromVoice},
        {"not a number", "[Voice 2]\r\nDeviceVolume=loud\r\n", 2, kFromVoice, kFromVoice},
        {"other devices have no levels", "[BouyomiChan]\r\nDeviceVolume=40\r\n", kBouyomi, 55, 7},
        {"index past the list", "", 10, 55, 7},
        {"negative index", "", -1, 55, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.ini);
        // Seeded with 55 and 7, so cases where DeviceLevelsGet leaves the outputs alone can be
        // told apart.
        int volume = 55;
        int rate = 7;
        // A system voice takes DeviceVolume and DeviceRate from a section named after it, matched
        // without case; a missing or unparsable value comes from SapiGetVolume or SapiGetRate.
        // Other devices and out-of-range indices leave both outputs untouched.
        settings::DeviceLevelsGet(c.index, volume, rate);
        EXPECT_EQ(volume, c.volume == kFromVoice ? speech::sapi::SapiGetVolume(c.index) : c.volume);
        EXPECT_EQ(rate, c.rate == kFromVoice ? speech::sapi::SapiGetRate(c.index) : c.rate);
    }
}

TEST_F(SetupTest, AutoStartAndCloseBelongToSpeechPrograms) {
    struct Case {
        const char* name;
        const char* ini;
        int index;
        bool start;
        bool close;
    };
    const Case cases[] = {
        {"no section keeps the values", "", kVoroid, true, false},
        {"stored values win", "[voiceroid+ 結月ゆかり]\r\nAutoStart=0\r\nAutoClose=1\r\n", kVoroid,
         false, true},
        {"system voices never auto start", "[Voice 1]\r\nAutoStart=1\r\nAutoClose=1\r\n", 1, false,
         false},
        {"index past the list", "[BouyomiChan]\r\nAutoStart=0\r\n", 10, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.ini);
        // Seeded true and false, so an untouched output shows as these values.
        bool start = true;
        bool close = false;
        // Only devices that are not system voices read AutoStart and AutoClose from their own
        // section. A system voice forces both to false, while a missing section or an index past
        // the list leaves the outputs as they were.
        settings::DeviceAutoGet(c.index, start, close);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(close, c.close);
    }
}

TEST_F(SetupTest, PutWritesOnlyTheValuesADeviceHas) {
    settings::DeviceLevelsPut(kBouyomi, 40, 2);
    settings::DeviceAutoPut(3, true, true);
    settings::DeviceLevelsPut(10, 40, 2);
    settings::DeviceAutoPut(-1, true, true);
    // Levels for a non-system device, auto flags for a system voice, and out-of-range indices
    // write nothing, so no file is created.
    EXPECT_FALSE(QFile::exists(settings::SetupFileName()));

    settings::DeviceLevelsPut(3, 40, -2);
    settings::DeviceAutoPut(kBouyomi, true, false);
    settings::DeviceAutoPut(kVoroid, false, true);
    // Each put creates or updates only its device's section, in call order, with just the two keys
    // that kind of device has; the section name is the device name in UTF-8.
    EXPECT_EQ(ReadIni(),
              QByteArray("[Voice 3]\r\nDeviceVolume=40\r\nDeviceRate=-2\r\n\r\n"
                         "[BouyomiChan]\r\nAutoStart=1\r\nAutoClose=0\r\n\r\n") +
                  u"[VOICEROID+ 結月ゆかり]\r\nAutoStart=0\r\nAutoClose=1\r\n"_s.toUtf8());
}

TEST_F(SetupTest, LoadTakesTheChosenDevicesOwnValues) {
    WriteIni(
        "[Device]\r\nIndex=3\r\n[Voice 3]\r\nDeviceVolume=40\r\nDeviceRate=-2\r\n"
        "[BouyomiChan]\r\nAutoStart=1\r\nAutoClose=1\r\n");
    IdSetup.SpAutoStart = true;
    // Index 3 is a system voice: its stored levels apply, and SpAutoStart is forced off, whatever
    // flags another device's section holds.
    settings::SetupLoad();
    EXPECT_EQ(IdSetup.SpeechVolume, 40);
    EXPECT_EQ(IdSetup.SpeechRate, -2);
    EXPECT_FALSE(IdSetup.SpAutoStart);

    WriteIni("[Device]\r\nIndex=9\r\n[BouyomiChan]\r\nAutoStart=1\r\nAutoClose=1\r\n");
    settings::SetupDefault(IdSetup);
    settings::SetupLoad();
    // Volume stays at the default 100 because non-system devices take no stored levels; the auto
    // flags come from the chosen device's own section.
    EXPECT_EQ(IdSetup.SpeechVolume, 100);
    EXPECT_TRUE(IdSetup.SpAutoStart);
    EXPECT_TRUE(IdSetup.SpAutoClose);

    // Without a section of its own a program keeps the values it had.
    WriteIni("[Device]\r\nIndex=8\r\n");
    IdSetup.SpAutoStart = true;
    IdSetup.SpAutoClose = false;
    settings::SetupLoad();
    EXPECT_TRUE(IdSetup.SpAutoStart);
    EXPECT_FALSE(IdSetup.SpAutoClose);
}

TEST_F(SetupTest, TheBouyomiPathIsStoredProtected) {
    const QString exe = MakeFile(u"BouyomiChan.exe"_s);
    IdSetup.BouyomiFile = exe;
    IdSetup.SkypeInterval = 45;
    settings::SetupSave();
    const QString stored = Ini("Bouyomi", "Path");
    // Neither the stored value nor the whole file contains the file name in plain form.
    EXPECT_EQ(stored.indexOf(u"BouyomiChan"_s), -1);
    EXPECT_FALSE(ReadIni().contains("BouyomiChan"));
    // The stored value decodes with the built-in key under the fixture's machine identity.
    EXPECT_EQ(settings::UnprotectText(stored, settings::DefaultPathProtectKey(), QString()), exe);

    settings::SetupDefault(IdSetup);
    settings::SetupLoad();
    EXPECT_EQ(IdSetup.BouyomiFile, exe);

    // Copied to another machine: everything but the path survives.
    SetMachineId("99990000999900009999000099990000");
    settings::SetupDefault(IdSetup);
    settings::SetupLoad();
    // The protected path is bound to the identity, so another identity empties it while the other
    // settings load normally.
    EXPECT_EQ(IdSetup.BouyomiFile, QString());
    EXPECT_EQ(IdSetup.SkypeInterval, 45);
}

TEST_F(SetupTest, WithoutAMachineIdentityThePathIsStoredEmpty) {
    IdSetup.BouyomiFile = MakeFile(u"BouyomiChan.exe"_s);
    // With no identity file, the save stores an empty Path instead of failing.
    system->MachineIdFiles = QStringList{idDir.filePath(u"none"_s)};
    settings::SetupSave();
    // The empty Path is still written in its place, between the surrounding sections.
    EXPECT_TRUE(ReadIni().contains("[Bouyomi]\r\nPath=\r\n\r\n[Listener]"));
    settings::SetupLoad();
    EXPECT_EQ(IdSetup.BouyomiFile, QString());
}

TEST_F(SetupTest, TheProtectionKeyIsASettingThatKeepsOldValuesReadable) {
    const QString exe = MakeFile(u"BouyomiChan.exe"_s);
    // Protected with the built-in key, like a value saved before an installation set its own key.
    const QString oldValue = settings::ProtectText(exe, settings::DefaultPathProtectKey());
    EXPECT_EQ(settings::PathProtectKey(), settings::DefaultPathProtectKey());

    // A value written before the installation chose its own key still loads.
    WriteIni("[Bouyomi]\r\nProtectKey=  OwnKeyOfThisInstallation  \r\nPath=" + oldValue.toLatin1() +
             "\r\n");
    // ProtectKey is read trimmed, and the path protected under the built-in key still decodes, so
    // loading falls back to that key.
    settings::SetupLoad();
    EXPECT_EQ(settings::PathProtectKey(), u"OwnKeyOfThisInstallation"_s);
    EXPECT_EQ(IdSetup.BouyomiFile, exe);

    // Saving uses the key in force and leaves the setting as it is.
    settings::SetupSave();
    const QString stored = Ini("Bouyomi", "Path");
    // The save protects again with the key in force, and the built-in key can no longer open the
    // result.
    EXPECT_EQ(settings::UnprotectText(stored, u"OwnKeyOfThisInstallation"_s, QString()), exe);
    EXPECT_EQ(settings::UnprotectText(stored, settings::DefaultPathProtectKey(), QString()),
              QString());
    EXPECT_EQ(Ini("Bouyomi", "ProtectKey"), u"OwnKeyOfThisInstallation"_s);
    settings::SetupDefault(IdSetup);
    settings::SetupLoad();
    EXPECT_EQ(IdSetup.BouyomiFile, exe);

    // An empty setting is the built-in key.
    WriteIni("[Bouyomi]\r\nProtectKey=\r\nPath=" + oldValue.toLatin1() + "\r\n");
    settings::SetupLoad();
    // An empty ProtectKey means DefaultPathProtectKey.
    EXPECT_EQ(settings::PathProtectKey(), settings::DefaultPathProtectKey());
    EXPECT_EQ(IdSetup.BouyomiFile, exe);
}

TEST_F(SetupTest, ALongPathDoesNotSurviveTheIniLimit) {
    // The protected form of a path this long exceeds what a read returns, so the path loads
    // empty rather than cut short.
    const QString fits = MakeFile(QString(200, u'b') + u".exe"_s);
    IdSetup.BouyomiFile = fits;
    settings::SetupSave();
    settings::SetupLoad();
    EXPECT_EQ(IdSetup.BouyomiFile, fits);

    const QString folder = QString(250, u'c');
    ASSERT_TRUE(QDir(dir.path()).mkdir(folder));
    const QString tooLong = MakeFile(folder + u'/' + QString(250, u'd'));
    // The protected form must exceed kMaxValueLength, or the case below would prove nothing.
    ASSERT_GT(settings::ProtectText(tooLong, settings::PathProtectKey()).size(),
              common::IniFile::kMaxValueLength);
    IdSetup.BouyomiFile = tooLong;
    settings::SetupSave();
    settings::SetupLoad();
    // The read is cut at the limit, the cut value does not decode, and the path loads empty.
    EXPECT_EQ(IdSetup.BouyomiFile, QString());
}

TEST_F(SetupTest, ASaveThatCannotWriteThrowsNamingTheFile) {
    // Root writes into read-only folders, so the folder that fails for everyone lies below a
    // regular file; a read-only folder is tried as well where permissions count.
    const QString blocker = MakeFile(u"blocker"_s);
    const QString readOnly = dir.filePath(u"read-only"_s);
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"read-only"_s));
    // The owner may list and enter the folder but not write into it.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const struct {
        const char* name;
        QString folder;
        bool runs;
    } cases[] = {
        {"below a regular file", blocker + u"/folder"_s, true},
        {"read-only folder", readOnly, geteuid() != 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped for root, which can write into the read-only folder anyway.
        if (!c.runs) continue;
        system->ProgramFolder = c.folder;
        try {
            settings::SetupSave();
            ADD_FAILURE() << "no error";
        } catch (const common::IniWriteError& e) {
            // The error names the settings file both through FileName() and in its message.
            EXPECT_EQ(e.FileName(), settings::SetupFileName());
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf(settings::SetupFileName()), -1);
        }
        // The failed save leaves no Setup.ini behind in that folder.
        EXPECT_FALSE(QFileInfo::exists(settings::SetupFileName()));
    }
    QFile::setPermissions(readOnly,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Run as a user for whom permissions count: in a read-only program folder a writable
// Setup.ini is rewritten in place, and a save that cannot complete (here a file-size limit
// below the file's size) leaves every byte of the old file, wherever it is written.
TEST_F(SetupTest, ASaveThatFailsLeavesTheFileAsItWas) {
    QByteArray old =
        "[Skype]\r\nUser=live:someone\r\nInterval=30\r\nUse=1\r\n\r\n"
        "[TextChat]\r\nFileType=0\r\nTargetFile=\r\nEncoding=0\r\nInterval=1\r\nTexType=0\r\n"
        "RegEx=^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\]\r\nUse=0\r\n\r\n"
        "[SecondLife]\r\nViewer=1\r\nAvatar=some_body\r\nTranslate=0\r\nReadName=0\r\n"
        "AllChats=0\r\n\r\n[Device]\r\nIndex=9\r\nAudioOut=-1\r\n\r\n"
        "[TimeSignal]\r\nInterval=30\r\n\r\n[Bouyomi]\r\nPath=\r\n";
    // Pads with [Voice n] sections until the file reaches 1793 bytes, far above the 300-byte limit
    // of the first two cases.
    for (int i = 0; old.size() < 1793; ++i) {
        old += "\r\n[Voice " + QByteArray::number(i) + "]\r\nDeviceVolume=80\r\nDeviceRate=-2\r\n";
    }
    struct Case {
        const char* name;
        bool folderWritable;
        // nullopt: the child runs without a file-size limit.
        std::optional<rlim_t> limit;
        bool saved;
    };
    const Case cases[] = {
        {"read-only folder, file-size limit of 300 bytes", false, 300, false},
        {"writable folder, file-size limit of 300 bytes", true, 300, false},
        {"read-only folder", false, std::nullopt, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(u"program%1"_s.arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        system->ProgramFolder = folder;
        WriteIni(old);
        // Makes the folder read-only while Setup.ini in it stays writable.
        ASSERT_TRUE(testsupport::MakeReadOnlyFolderWithWritableFile(dir.path(), folder,
                                                                    settings::SetupFileName()));
        // Opens the folder to writing again for the case that may write beside the file.
        if (c.folderWritable) ::chmod(QFile::encodeName(folder).constData(), 0777);
        settings::SetupDefault(IdSetup);
        IdSetup.SkypeInterval = 45;
        IdSetup.SLAvatar = QString(400, u'a');  // the file grows

        // Runs the save in a child without privileges and with the file-size limit, so both apply
        // only there. Exit 0 is a save, 1 is an IniWriteError naming the settings file, and 2 is
        // one naming another file.
        const int code = testsupport::RunInChild(
            [] {
                try {
                    settings::SetupSave();
                    return 0;
                } catch (const common::IniWriteError& e) {
                    return e.FileName() == settings::SetupFileName() ? 1 : 2;
                }
            },
            testsupport::ChildOptions{.unprivileged = true,
                                      .fileSizeLimit = c.limit,
                                      .timeoutSeconds = 10,
                                      .processLimit = {}});
        // Restored before the checks, which read the file and list the folder.
        testsupport::MakeWritable(folder);

        // -1 means the child never ran, so the exit code says nothing.
        ASSERT_NE(code, -1) << "the child did not run";
        EXPECT_EQ(code, c.saved ? 0 : 1);
        if (c.saved) {
            EXPECT_EQ(Ini("Skype", "Interval"), u"45"_s);
            EXPECT_EQ(Ini("SecondLife", "Avatar"), QString(400, u'a'));
            EXPECT_EQ(Ini("Voice 3", "DeviceVolume"), u"80"_s);
        } else {
            // A failed save leaves the old bytes exactly.
            EXPECT_EQ(ReadIni(), old);
        }
        // Only Setup.ini remains, with no temporary or backup file, hidden ones included.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"Setup.ini"_s});
    }
}

TEST_F(SetupTest, ASetupIniThatIsNoRegularFileCountsAsUnreadable) {
    // Encoded for the POSIX calls below.
    const QByteArray ini = QFile::encodeName(settings::SetupFileName());
    const struct {
        const char* name;
        std::function<bool()> make;
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(ini.constData(), 0644) == 0; }},
        {"link to a FIFO",
         [&] {
             const QByteArray fifo = QFile::encodeName(dir.filePath(u"fifo"_s));
             return ::mkfifo(fifo.constData(), 0644) == 0 &&
                    ::symlink("fifo", ini.constData()) == 0;
         }},
        {"link to a device", [&] { return ::symlink("/dev/zero", ini.constData()) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(settings::SetupFileName());
        QFile::remove(dir.filePath(u"fifo"_s));
        ASSERT_TRUE(c.make());
        // In a child with a time limit, as opening a FIFO for reading can wait for ever.
        const int code = testsupport::RunInChild(
            [] {
                settings::SetupDefault(IdSetup);
                IdSetup.SkypeInterval = 45;
                settings::SetupLoad();
                // The load must leave IdSetup as it was; 2 marks a special file that was read into
                // it.
                if (IdSetup.SkypeInterval != 45) return 2;
                try {
                    settings::SetupSave();
                    // 3 marks a save that did not throw; the store must refuse with IniWriteError
                    // instead.
                    return 3;
                } catch (const common::IniWriteError&) {
                    return 0;
                }
            },
            testsupport::ChildOptions{.unprivileged = false,
                                      .fileSizeLimit = {},
                                      .timeoutSeconds = 5,
                                      .processLimit = {}});
        EXPECT_EQ(code, 0);
    }
}

TEST_F(SetupTest, AMissingDeviceIsChosenAgainWhenTheListGrowsWithIt) {
    // Copied so each case starts from the same ten entries, and the list is restored at the end.
    const speech::TSpeechItems items = speech::SpeechItems;
    // The appended device lands at this index, 10.
    const int late = int(items.size());
    const QString name = u"Engine voice (normal)"_s;
    struct Case {
        const char* name;
        QString stored;  // Device / Name
        QString added;   // the device appended
        bool chosen;
    };
    const Case cases[] = {
        {"the missing device comes", name, name, true},
        {"it comes in another case", name, u"engine VOICE (Normal)"_s, true},
        {"another device comes", name, u"Some other voice"_s, false},
        {"nothing was missing", u"BouyomiChan"_s, name, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        speech::SpeechItems = items;
        // Index 4 with a stored name absent from the list: the load falls back and keeps the name
        // in SpeechMissing. The last case stores a name that is present, so nothing is missing.
        // The section named after the missing device holds its levels.
        WriteIni("[Device]\r\nIndex=4\r\nName=" + c.stored.toUtf8() + "\r\n[" + name.toUtf8() +
                 "]\r\nDeviceVolume=40\r\nDeviceRate=3\r\n");
        settings::SetupDefault(IdSetup);
        settings::SetupLoad();
        const int before = IdSetup.SpeechIndex;
        const QString missing = IdSetup.SpeechMissing;
        speech::SpeechItems.push_back({c.added, speech::TSpeechType::stVOICEVOX, 0, true});
        // SetupDevicesAdded chooses the missing device once its name, matched without case,
        // appears in the list, and returns whether it did.
        EXPECT_EQ(settings::SetupDevicesAdded(), c.chosen);
        if (c.chosen) {
            EXPECT_EQ(IdSetup.SpeechIndex, late);
            EXPECT_EQ(IdSetup.SpeechMissing, QString());
            // Its own levels, not those of the device that spoke in its place.
            EXPECT_EQ(IdSetup.SpeechVolume, 40);
            EXPECT_EQ(IdSetup.SpeechRate, 3);
            settings::SetupSave();
            // The save writes the name as the list spells it, not as it was stored.
            EXPECT_EQ(Ini("Device", "Name"), c.added);
        } else {
            EXPECT_EQ(IdSetup.SpeechIndex, before);
            EXPECT_EQ(IdSetup.SpeechMissing, missing);
        }
    }
    speech::SpeechItems = items;
}

TEST_F(SetupTest, TheStoredDeviceIsFoundByNameWhereverItMoved) {
    struct Case {
        const char* name;
        QByteArray ini;
        int index;  // expected SpeechIndex
        QString missing;
    };
    // The name wins over the index: a stored name found anywhere in the list, matched without
    // case, is chosen. An absent or empty name keeps the index, and a name not in the list chooses
    // index 0 and keeps the name in SpeechMissing.
    const Case cases[] = {
        {"name and position agree", "[Device]\r\nIndex=9\r\nName=BouyomiChan\r\n", kBouyomi, {}},
        {"the device moved up", "[Device]\r\nIndex=135\r\nName=BouyomiChan\r\n", kBouyomi, {}},
        {"the device moved down", "[Device]\r\nIndex=2\r\nName=BouyomiChan\r\n", kBouyomi, {}},
        {"name in other case", "[Device]\r\nIndex=0\r\nName=bouyomichan\r\n", kBouyomi, {}},
        {"a file without a name keeps the position", "[Device]\r\nIndex=3\r\n", 3, {}},
        {"an empty name keeps the position", "[Device]\r\nIndex=3\r\nName=\r\n", 3, {}},
        {"a device that is gone: the first one speaks, the name is kept",
         "[Device]\r\nIndex=8\r\nName=speech-dispatcher voice\r\n", 0,
         u"speech-dispatcher voice"_s},
        {"Japanese name", "[Device]\r\nIndex=0\r\nName=VOICEROID+ 結月ゆかり\r\n", kVoroid, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.ini);
        settings::SetupDefault(IdSetup);
        settings::SetupLoad();
        EXPECT_EQ(IdSetup.SpeechIndex, c.index);
        EXPECT_EQ(IdSetup.SpeechMissing, c.missing);
        // Saving what was loaded names the same device again.
        settings::SetupSave();
        // A missing name is saved back, so it is not lost to the device that speaks in its place.
        EXPECT_EQ(Ini("Device", "Name"),
                  c.missing.isEmpty() ? speech::SpeechItems[size_t(c.index)].Name : c.missing);
    }

    // A device missing from an empty list (no voice service at start) is kept all the same.
    const speech::TSpeechItems items = speech::SpeechItems;
    // SpeechListClear empties the list, as at a start with no voice service.
    speech::SpeechListClear();
    WriteIni("[Device]\r\nIndex=2\r\nName=BouyomiChan\r\n");
    settings::SetupDefault(IdSetup);
    settings::SetupLoad();
    EXPECT_EQ(IdSetup.SpeechMissing, u"BouyomiChan"_s);
    // The missing name is saved even though the list is empty.
    settings::SetupSave();
    speech::SpeechItems = items;
    settings::SetupDefault(IdSetup);
    settings::SetupLoad();
    EXPECT_EQ(IdSetup.SpeechIndex, kBouyomi);
    EXPECT_EQ(IdSetup.SpeechMissing, QString());

    // A save stores the name beside the position, and the choice survives a new list order.
    IdSetup.SpeechIndex = kVoroid;
    settings::SetupSave();
    EXPECT_EQ(Ini("Device", "Name"), u"VOICEROID+ 結月ゆかり"_s);
    // Rotating by 7 moves old entry 8 to index 1, so the index stored beside the name is now
    // wrong.
    std::rotate(speech::SpeechItems.begin(), speech::SpeechItems.begin() + 7,
                speech::SpeechItems.end());
    settings::SetupDefault(IdSetup);
    settings::SetupLoad();
    EXPECT_EQ(speech::SpeechItems[size_t(IdSetup.SpeechIndex)].Name, u"VOICEROID+ 結月ゆかり"_s);
    EXPECT_EQ(IdSetup.SpeechIndex, 1);
}

TEST_F(SetupTest, BadFilesLoadWhatTheyCanAndKeepTheRestOnSave) {
    QByteArray randomBytes(4096, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run.
    std::mt19937 rng(20261213);
    for (char& b : randomBytes) b = char(rng() & 0xFF);
    randomBytes[0] = 'R';  // no byte-order mark by chance
    // A single line of 1 << 20 bytes.
    const QByteArray megaLine(1 << 20, 'x');
    struct Case {
        const char* name;
        QByteArray bytes;
        QList<QByteArray> replaced;  // lines the save may rewrite
        std::function<void(const TIdSetup&)> expect;
    };
    const Case cases[] = {
        {"random bytes", randomBytes, {}, [](const TIdSetup& s) { ExpectSame(s, TIdSetup()); }},
        {"a 1 MB line",
         "[Skype]\r\nInterval=45\r\n" + megaLine + "\r\nUse=1\r\n[TextChat]\r\nRegEx=" + megaLine +
             "\r\n",
         {"Interval=45", "Use=1", "RegEx=" + megaLine},
         [](const TIdSetup& s) {
             EXPECT_EQ(s.SkypeInterval, 45);
             EXPECT_TRUE(s.SkypeUse);
             // The RegEx value is read cut to 2047 characters.
             EXPECT_EQ(s.ChatRegEx, QString(2047, u'x'));
         }},
        {"duplicate sections and keys",
         "[Skype]\r\nInterval=40\r\nInterval=50\r\n[SKYPE]\r\nInterval=60\r\nUser=bob\r\n",
         {"Interval=40"},
         [](const TIdSetup& s) {
             // The first Interval in the first matching section wins; keys under the repeated
             // header in other case are not read.
             EXPECT_EQ(s.SkypeInterval, 40);
             EXPECT_EQ(s.SkypeUser, QString());
         }},
        {"a header without ]",
         "[Skype\r\nInterval=40\r\n[TimeSignal]\r\nInterval=5\r\n",
         {"Interval=5"},
         [](const TIdSetup& s) {
             // A header without ] starts no usable section, so its Interval is not taken; the next
             // valid header works again.
             EXPECT_EQ(s.SkypeInterval, 30);
             EXPECT_EQ(s.TimeSignal, 5);
         }},
        {"NUL bytes",
         QByteArray::fromStdString("[Skype]\r\nInter\0val=40\r\nUser=a\0b\r\n[Time\0Signal]\r\n"
                                   "Interval=20\r\n[Device]\r\nIndex=\0\r\n"s),
         {QByteArray::fromStdString("User=a\0b"s), QByteArray::fromStdString("Index=\0"s)},
         [](const TIdSetup& s) {
             // A NUL inside a key or a header keeps it from matching, so SkypeInterval and
             // TimeSignal keep their defaults; Index=\0 is no number, leaving 0.
             EXPECT_EQ(s.SkypeInterval, 30);
             EXPECT_EQ(s.TimeSignal, 0);
             EXPECT_EQ(s.SpeechIndex, 0);
         }},
    };
    speech::SpeechItems.clear();  // no device values in the way of comparing with the defaults
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Appends a known section, so each case also checks that the text after the damage
        // survives the save.
        const QByteArray original = c.bytes + "\r\n[Keep]\r\nMine=1\r\n";
        WriteIni(original);
        settings::SetupDefault(IdSetup);
        settings::SetupLoad();
        c.expect(IdSetup);

        IdSetup.SkypeInterval = 77;
        settings::SetupSave();
        const QByteArray saved = ReadIni();
        // Every original line, without its CR, must appear somewhere in the saved file unless it
        // is listed as one the save may rewrite.
        for (const QByteArray& line : original.split('\n')) {
            const QByteArray bare = line.endsWith('\r') ? line.chopped(1) : line;
            if (c.replaced.contains(bare)) continue;
            EXPECT_TRUE(saved.contains(bare)) << "lost: " << bare.left(60).toStdString();
        }
        EXPECT_EQ(Ini("Keep", "Mine"), u"1"_s);
        settings::SetupDefault(IdSetup);
        settings::SetupLoad();
        // The saved file loads again with the new value, whatever damage came before it.
        EXPECT_EQ(IdSetup.SkypeInterval, 77);
    }
}

}  // namespace
