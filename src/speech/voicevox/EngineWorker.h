#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "speech/Pace.h"
#include "speech/voicevox/EngineAddress.h"
#include "speech/voicevox/EngineApi.h"
#include "speech/voicevox/Voicevox.h"

class QNetworkReply;
class QTcpSocket;

namespace speech::voicevox {

class ClipPlayer;

// A text on its way through an engine, one sentence at a time.
struct EngineText {
    quint64 Id = 0;
    unsigned Purge = 0;
    int Engine = 0;
    qint64 Style = 0;
    EngineManifest Features;  // what the engine can change
    int Volume = 100;
    int Rate = 0;
    QStringList Sentences;
    int Next = 0;  // the sentence to synthesise next
    // Its estimate at the device's pace, and its place in the worker's backlog (set by Queue).
    double Seconds = 0.0;
    Backlog::Ticket Ticket = 0;
    double Speed = 1.0;  // a multiple of the rate's speed, decided as the text begins
    TextOrigin Origin;   // what the backlog tells of it, should a summary leave it out
    // Told when the text is lost on the way (the caller composes them, in the speech language
    // of the moment): the can't-speak line with the text, and the line that says the voice
    // keeps failing.
    QString Lost;
    QString Failing;
};

// Errors in a row, on one voice, that make it a failing voice.
constexpr int kFailingAfter = 3;

// The engines' HTTP side. It lives on a thread of its own with an event loop, never blocks it,
// and sends one sentence at a time: audio_query, then synthesis, then the clip to the player,
// keeping one clip ready behind the one that plays. Every request has a deadline. An engine
// that cannot be reached (refused, gone, or not connected to within ListTimeoutMs after a
// request of it timed out) is marked down, its texts are dropped, and it is asked for its
// version every RetryMs until it answers again; an engine that is connected to but does not
// answer in time, or answers with an error, bad JSON or a bad WAV, only loses that text. Every
// text lost on the way is told through speech::Notices() with its can't-speak line; a voice
// that loses kFailingAfter texts in a row to such answers is told once as failing, until a
// sentence of it is heard again.
// Public functions may be called from any thread: they hand the work to the worker's thread.
class EngineWorker : public QObject {
public:
    EngineWorker(std::vector<EngineAddress> engines, VoicevoxOptions options);
    ~EngineWorker() override;

    // Must be set before the first text: the player that clips go to. The worker owns it, so
    // that it ends on the worker's thread before the worker does (its thread calls Pump).
    void SetPlayer(std::unique_ptr<ClipPlayer> player);
    ClipPlayer* Player() const { return player_.get(); }

    const std::vector<EngineAddress>& Engines() const { return engines_; }
    bool EngineUp(int engine) const { return up_[static_cast<size_t>(engine)].load(); }

    // What an engine said about itself: its talking styles and its manifest, each nothing
    // when it did not answer that well within ListTimeoutMs.
    struct EngineAnswer {
        std::optional<std::vector<EngineStyle>> Styles;
        std::optional<EngineManifest> Manifest;
        bool ManifestReached = false;  // the manifest request had an HTTP answer (404 too)
    };
    using EngineAnswers = std::vector<EngineAnswer>;
    // Asks every engine for its manifest and speakers at once; calls done on the worker's
    // thread with one entry per engine.
    void FetchSpeakers(std::function<void(EngineAnswers)> done);
    // From now on: an engine that gave no speaker list is asked again every WatchMs until it
    // gives one, and one that comes back after it stopped answering is asked again too; each
    // list that comes is handed to appeared, on the worker's thread.
    using Appeared = std::function<void(int engine, EngineAnswer answer)>;
    void WatchEngines(Appeared appeared);

    void Queue(EngineText text);
    // Drops every text not played yet and abandons the request in progress; returns how many
    // chat messages go unread with them. The purge count is the player's; this only clears the
    // worker's side.
    int Purge();
    // Asks a down engine at once whether it is back.
    void CheckEngine(int engine);
    // Sends the next sentence when the player has room for it.
    void Pump();
    bool Busy() const { return pending_.load() > 0 || working_.load(); }
    // Seconds of the texts queued and not begun, at their devices' pace.
    double WaitingSeconds() const { return backlog_.Seconds(); }

private:
    struct Answer {
        bool Reached = false;  // the engine answered with an HTTP status
        int Status = 0;
        QByteArray Body;
        bool TooLarge = false;
        bool TimedOut = false;  // no answer within the request's deadline
    };
    using AnswerHandler = std::function<void(QNetworkReply*, const Answer&)>;

    void Start();
    // Abandons every request and lets go of the connection. Nothing is sent afterwards.
    void Shutdown();
    QNetworkReply* Send(const QUrl& url, const QByteArray* body, int timeoutMs, qsizetype maxBytes,
                        AnswerHandler done);
    void SendQuery();
    void SendSynthesis(const QByteArray& query);
    void Synthesised(const QByteArray& wav);
    // The text in progress had no answer in time: an engine that can be connected to is slow
    // (a CPU-only engine busy with its own editor) and loses only that text; one that cannot
    // is unreachable.
    void TimedOut();
    // The text in progress failed; an unreachable engine also takes its queued texts along (a
    // slow one does not: the next text may well be in time).
    void Failed(bool unreachable);
    void Counted(const EngineText& text, bool failed);
    void MarkDown(int engine);
    void Retry();
    // Asks one engine for its manifest and speakers; done gets them and whether the engine
    // answered the speakers request with an HTTP status.
    void Ask(size_t engine, std::function<void(EngineAnswer, bool reached)> done);
    void Watch();
    void AskAgain(size_t engine);
    void UpdateBusy();
    bool Stale(const EngineText& text) const;

    const std::vector<EngineAddress> engines_;
    const VoicevoxOptions options_;
    std::unique_ptr<std::atomic<bool>[]> up_;
    std::atomic<int> pending_{0};  // texts handed to the worker's thread, not taken yet
    std::atomic<bool> working_{false};
    std::unique_ptr<ClipPlayer> player_;
    Backlog backlog_;

    // The worker thread's own.
    bool shut_ = false;
    QNetworkAccessManager* manager_ = nullptr;
    QTimer* retry_ = nullptr;
    QTimer* watch_ = nullptr;
    Appeared appeared_;
    std::vector<bool> watched_;   // engines that stopped answering while they had texts
    std::vector<bool> checking_;  // a liveness check is under way
    std::vector<bool> listed_;    // gave a speaker list
    std::vector<bool> asking_;    // its manifest and speakers are being asked for
    std::deque<EngineText> texts_;
    std::map<std::pair<int, qint64>, int> errors_;  // errors in a row, by engine and style
    QPointer<QNetworkReply> request_;               // the text's request in flight
    QPointer<QTcpSocket> probe_;  // whether a timed-out text's engine can be connected to
};

}  // namespace speech::voicevox
