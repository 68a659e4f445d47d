#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "sources/folderwatch/FolderWatch.h"
#include "sources/skype/SkypeDB.h"
#include "sources/textchat/TextChat.h"

namespace app {

// Watching, without widgets: whether it is on, the Skype poll timer and its pacing, the watch
// on the chat log, and the time-signal timer. The main window's handlers call in here and keep the
// tiles' states; whatever is to be shown leaves through ShowText.
class WatchControl : public QObject {
    Q_OBJECT

public:
    explicit WatchControl(QObject* parent = nullptr);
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
    const folderwatch::TFolderWatch* FolderWatch() const { return FFolderWatch.get(); }
    // The text chat reader: its lists and the options of the Second Life filter.
    const textchat::TTextChat& TextChat() const { return textChat_; }

    // The Skype poll: one tick of TimerSkype.
    void TimerSkypeTimer();

    // The time signal and the Time tile.
    void TimeSignalSchedule();
    void TimeClick();
    void TimerTimeSignalTimer();

    // Off when created; armed by Start when Skype is watched.
    QTimer* TimerSkype = nullptr;
    QTimer* TimerTimeSignal = nullptr;
    // While now has not passed it, the poll keeps its configured interval.
    QDateTime SkypeDateTime;

signals:
    void ShowText(const QString& text);
    // Each poll tick, at its end (also when it found nothing or the timer stays off).
    void SkypePolled();

private:
    void SkypeRead(const sources::skype::TSkypeMsgs& msgs);
    void SkypePollEnd(const QString& lines);
    void ChatWatchStart();
    // The chat-log watch's change handler: reads and speaks what was appended to FileName
    // since old, and says where the next read of that file starts.
    std::optional<qint64> FolderWatchChange(folderwatch::TFolderWatch* Sender,
                                            const QString& FileName, qint64 old);

    QPointer<sources::skype::TSkypeDB> skypeDB_;
    int setupHook_ = 0;
    int chatSetupHook_ = 0;
    textchat::TTextChat textChat_;
    std::unique_ptr<folderwatch::TFolderWatch> FFolderWatch;
    bool watching_ = false;
    bool skypeWatched_ = false;
    bool polling_ = false;
};

}  // namespace app
