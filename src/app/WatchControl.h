#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "settings/SpeakerVoices.h"
#include "sources/folderwatch/FolderWatch.h"
#include "sources/skype/SkypeDB.h"
#include "sources/textchat/TextChat.h"

namespace app {

// How watching is set up, fixed when the window is made.
struct WatchOptions {
    sources::folderwatch::FolderWatchOptions ChatWatch;
};

// Watching, without widgets: whether it is on, the Skype poll timer and its pacing, the watch
// on the chat log, and the time-signal timer. The main window's handlers call in here and keep the
// tiles' states; whatever is to be shown leaves through ShowText.
class WatchControl : public QObject {
    Q_OBJECT

public:
    explicit WatchControl(QObject* parent = nullptr, const WatchOptions& options = {});
    ~WatchControl() override;

    // The Skype reader, created after the window. From here on it takes its database path
    // from the settings whenever they are repaired, at once included.
    void SetSkypeDB(sources::skype::TSkypeDB* skypeDB);
    sources::skype::TSkypeDB* SkypeDB() const { return skypeDB_; }

    bool Watching() const { return watching_; }

    // Connects the chosen device (it greets) and starts watching: empty on success, else the
    // failure text, and watching stays off.
    QString Start();
    void Stop();

    // Stops the chat-log watch, if one runs; a change it had already handed over is read and
    // spoken first. Stop does this, and so does the window when it goes.
    void ChatWatchStop();
    // The running chat-log watch, or none.
    const sources::folderwatch::TFolderWatch* FolderWatch() const { return FFolderWatch.get(); }
    // The text chat reader: its lists and the options of the Second Life filter.

    // The Skype poll: one tick of TimerSkype.
    void TimerSkypeTimer();

    // The time signal and the Time tile. TimeSignalSchedule arms TimerTimeSignal for half a
    // second after the next whole multiple of the settings' TimeSignal minutes past the hour
    // (at least a second ahead); with no time signal it leaves the timer as it is.
    void TimeSignalSchedule();
    // Shows and speaks the current time.
    void TimeClick();
    // Shows and speaks the time signal while watching, and arms the next one in any case,
    // also when composing or speaking it fails (the failure goes on to the error report).
    void TimerTimeSignalTimer();

    // The Tool tile around the settings dialog: the speech program of the device in use is
    // released before execute runs and the (possibly new) device's prepared after it, whether
    // the dialog was confirmed or not, and also when it fails. Returns what execute returned.
    bool ToolClick(const std::function<bool()>& execute);

    // Off when created; armed by Start when Skype is watched.
    QTimer* TimerSkype = nullptr;
    // Armed by TimeSignalSchedule and after each tick, whether watching or not; a changed
    // TimeSignal setting takes effect as soon as the settings are repaired.
    QTimer* TimerTimeSignal = nullptr;
    // While now has not passed it, the poll keeps its configured interval.
    QDateTime SkypeDateTime;

signals:
    void ShowText(const QString& text);
    // Each poll tick, at its end (also when it found nothing or the timer stays off).
    void SkypePolled();

private:
    // Hands a read's messages to the voice; returns what is shown for them.
    QString SpeakBatch(const sources::MessageBatch& batch) const;
    // The rules a read of the source runs its lines through, with the listener rules in the
    // language of the voice each speaker is read in.
    sources::TextRules Rules(sources::SourceKind source) const;
    sources::BatchSpeaker Speaker() const {
        return [this](const sources::MessageBatch& batch) { return SpeakBatch(batch); };
    }
    void SkypeRead(const sources::skype::TSkypeMsgs& msgs);
    void SkypePollEnd(const QString& lines);
    void TimeSignalTake(int minutes);
    void ChatWatchStart();
    // The chat-log watch's change handler: reads and speaks what was appended to FileName
    // since old, and says where the next read of that file starts.
    std::optional<qint64> FolderWatchChange(sources::folderwatch::TFolderWatch* Sender,
                                            const QString& FileName, qint64 old);

    QPointer<sources::skype::TSkypeDB> skypeDB_;
    int setupHook_ = 0;
    int chatSetupHook_ = 0;
    const WatchOptions options_;
    sources::textchat::TextChat textChat_;
    std::unique_ptr<sources::folderwatch::TFolderWatch> FFolderWatch;
    bool watching_ = false;
    bool skypeWatched_ = false;
    bool polling_ = false;
    int timeSignalHook_ = 0;
    settings::SpeakerPins speakerPins_;
    // The TimeSignal minutes the timer was last armed for; 0 while it is not armed.
    int timeSignalMinutes_ = 0;
};

}  // namespace app
