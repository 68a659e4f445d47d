#include "app/WatchControl.h"

#include "platform/Folders.h"
#include "settings/Setup.h"
#include "sources/textchat/ViewerDiscovery.h"
#include "speech/Speech.h"

namespace app {

namespace {

constexpr int kQuietInterval = 5000;

// Chat log text goes to the device chosen at the moment it is spoken.
QString Speak(const QString& text) {
    const settings::TIdSetup& s = settings::IdSetup;
    return speech::SpeechSpeak(s.SpeechIndex, s.SpeechVolume, s.SpeechRate, text);
}

void TakeLogOptions(textchat::TTextChat& chat, const settings::TIdSetup& s) {
    chat.SLLogOptions.Translate = s.SLTranslate;
    chat.SLLogOptions.ReadName = s.SLReadName;
}

}  // namespace

WatchControl::WatchControl(QObject* parent) : QObject(parent) {
    TimerSkype = new QTimer(this);
    TimerSkype->setInterval(10000);
    connect(TimerSkype, &QTimer::timeout, this, &WatchControl::TimerSkypeTimer);
    TimerTimeSignal = new QTimer(this);
    connect(TimerTimeSignal, &QTimer::timeout, this, &WatchControl::TimerTimeSignalTimer);
    // The Second Life filter follows the settings whenever they are repaired.
    chatSetupHook_ = settings::SetupHookAdd(
        [this](const settings::TIdSetup& s) { TakeLogOptions(textChat_, s); });
    TakeLogOptions(textChat_, settings::IdSetup);
}

WatchControl::~WatchControl() {
    if (setupHook_) settings::SetupHookRemove(setupHook_);
    settings::SetupHookRemove(chatSetupHook_);
}

void WatchControl::SetSkypeDB(sources::skype::TSkypeDB* skypeDB) {
    if (skypeDB_) disconnect(skypeDB_, nullptr, this, nullptr);
    if (setupHook_) settings::SetupHookRemove(setupHook_);
    setupHook_ = 0;
    polling_ = false;
    skypeDB_ = skypeDB;
    if (!skypeDB) return;
    connect(skypeDB, &sources::skype::TSkypeDB::MessagesRead, this, &WatchControl::SkypeRead);
    QPointer<sources::skype::TSkypeDB> reader = skypeDB;
    setupHook_ = settings::SetupHookAdd([reader](const settings::TIdSetup& s) {
        if (reader) reader->SkypeDBPathTake(s.SkypeUser);
    });
    // The settings were loaded before the reader existed.
    skypeDB->SkypeDBPathTake(settings::IdSetup.SkypeUser);
}

QString WatchControl::Start() {
    const settings::TIdSetup& s = settings::IdSetup;
    const QString failure = speech::SpeechConnect(s.SpeechIndex, s.SpeechVolume, s.SpeechRate);
    if (!failure.isEmpty()) return failure;
    TimerSkype->setInterval(s.SkypeInterval * 1000);
    SkypeDateTime = platform::Now().addMSecs(qint64{s.SkypeBoost} * 1000);
    skypeWatched_ = s.SkypeUse;
    if (skypeWatched_) {
        TimerSkype->start();
    } else {
        TimerSkype->stop();
    }
    if (s.ChatUse) {
        try {
            ChatWatchStart();
        } catch (...) {
            // The window stays stopped: nothing of this Start may go on polling or speaking
            // behind a tile that says "Start".
            TimerSkype->stop();
            skypeWatched_ = false;
            folderwatch::FolderWatchStop(FFolderWatch);
            throw;
        }
    }
    watching_ = true;
    return QString();
}

void WatchControl::Stop() {
    TimerSkype->stop();
    ChatWatchStop();
    watching_ = false;
}

void WatchControl::ChatWatchStart() {
    const settings::TIdSetup& s = settings::IdSetup;
    const QString warning = textChat_.TextChatStart(s.SLViewer, s.SLAvatar, Speak);
    if (!warning.isEmpty()) emit ShowText(warning);
    const textchat::TWatchedPathParts parts = textchat::SplitWatchedPath(
        textchat::WatchedFilePath(s.ChatType, s.SLViewer, s.SLAllChats, s.ChatFile, s.SLAvatar));
    folderwatch::FolderWatchStart(
        FFolderWatch, parts.Folder, parts.Mask,
        [this](folderwatch::TFolderWatch* sender, const QString& fileName, qint64 old) {
            return FolderWatchChange(sender, fileName, old);
        },
        [] {});
}

void WatchControl::ChatWatchStop() {
    folderwatch::FolderWatchStop(FFolderWatch);
}

std::optional<qint64> WatchControl::FolderWatchChange(folderwatch::TFolderWatch* /*Sender*/,
                                                      const QString& FileName, qint64 old) {
    const settings::TIdSetup& s = settings::IdSetup;
    const textchat::TTextChatReadResult result =
        textChat_.TextChatRead(FileName, old, s.ChatEncIndex, s.ChatFilter, s.ChatRegEx, Speak);
    if (!result.Text.isEmpty()) emit ShowText(result.Text);
    return result.Next;
}

void WatchControl::TimerSkypeTimer() {
    TimerSkype->stop();
    // A poll whose copy still runs re-arms the timer when it ends.
    if (polling_) return;
    if (skypeDB_ && skypeDB_->MessagesPoll()) {
        polling_ = true;
        return;
    }
    SkypePollEnd(QString());
}

void WatchControl::SkypeRead(const sources::skype::TSkypeMsgs& msgs) {
    if (!polling_) return;
    // Cleared first: a failure while speaking ends the tick with the timer off, and the next
    // Start must be able to poll again.
    polling_ = false;
    const settings::TIdSetup& s = settings::IdSetup;
    SkypePollEnd(skypeDB_->MessagesTake(msgs, s.SpeechIndex, s.SpeechVolume, s.SpeechRate));
}

void WatchControl::SkypePollEnd(const QString& lines) {
    const settings::TIdSetup& s = settings::IdSetup;
    if (!lines.isEmpty()) {
        emit ShowText(lines);
        SkypeDateTime = platform::Now().addMSecs(qint64{s.SkypeBoost} * 1000);
        TimerSkype->setInterval(s.SkypeInterval * 1000);
    } else if (s.SkypeInterval < 5 && platform::Now() > SkypeDateTime) {
        TimerSkype->setInterval(kQuietInterval);
    }
    // Stop may have come while the copy ran; then the timer stays off.
    if (watching_ && skypeWatched_) TimerSkype->start();
    emit SkypePolled();
}

// The time announcements are not part of the program yet: the signal is never armed and the
// Time tile (enabled only while watching) says nothing.
void WatchControl::TimeSignalSchedule() {}

void WatchControl::TimeClick() {}

void WatchControl::TimerTimeSignalTimer() {
    TimerTimeSignal->stop();
}

}  // namespace app
