#include "app/WatchControl.h"

#include "platform/Folders.h"
#include "settings/Setup.h"
#include "speech/Speech.h"

namespace app {

namespace {

constexpr int kQuietInterval = 5000;

}  // namespace

WatchControl::WatchControl(QObject* parent) : QObject(parent) {
    TimerSkype = new QTimer(this);
    TimerSkype->setInterval(10000);
    connect(TimerSkype, &QTimer::timeout, this, &WatchControl::TimerSkypeTimer);
    TimerTimeSignal = new QTimer(this);
    connect(TimerTimeSignal, &QTimer::timeout, this, &WatchControl::TimerTimeSignalTimer);
}

WatchControl::~WatchControl() {
    if (setupHook_) settings::SetupHookRemove(setupHook_);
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
    // The chat-log watch starts here when the settings ask for it.
    watching_ = true;
    return QString();
}

void WatchControl::Stop() {
    TimerSkype->stop();
    // The chat-log watch stops here.
    watching_ = false;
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

bool WatchControl::ToolClick(const std::function<bool()>& execute) {
    speech::SpeechAutoClose(settings::IdSetup.SpeechIndex, settings::IdSetup.SpAutoClose);
    // A dialog that fails (Setup.ini cannot be written) must not leave the device released
    // until the next Tool click: prepare it again, then let the failure be reported.
    auto prepare = [] {
        const settings::TIdSetup& s = settings::IdSetup;
        speech::SpeechSetAudioOut(s.SpeechIndex, s.AudioOut);
        speech::SpeechAutoStart(s.SpeechIndex, s.SpAutoStart, s.BouyomiFile);
    };
    bool confirmed = false;
    try {
        confirmed = execute();
    } catch (...) {
        prepare();
        throw;
    }
    prepare();
    return confirmed;
}

}  // namespace app
