#include "speech/voicevox/EngineWorker.h"

#include <QMetaObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <algorithm>
#include <utility>

#include "speech/SpeechNotices.h"
#include "speech/voicevox/ClipPlayer.h"
#include "speech/voicevox/Sentences.h"
#include "speech/voicevox/WavAudio.h"

namespace speech::voicevox {

namespace {

// One clip ready behind the one that plays is enough for the sentences to join without a gap,
// and keeps the engine from working far ahead of a skip.
constexpr size_t kClipsAhead = 1;

// Errors below this are the network's (refused, closed, timed out, cancelled); from here on
// they come with an HTTP answer.
constexpr int kFirstProtocolError = 100;

}  // namespace

EngineWorker::EngineWorker(std::vector<EngineAddress> engines, VoicevoxOptions options)
    : engines_(std::move(engines)),
      options_(std::move(options)),
      up_(std::make_unique<std::atomic<bool>[]>(engines_.size())),
      watched_(engines_.size(), false),
      checking_(engines_.size(), false),
      listed_(engines_.size(), false),
      asking_(engines_.size(), false) {}

EngineWorker::~EngineWorker() {
    // Here on the worker's thread as it ends. The player's thread may still post to this
    // worker until the player has gone; what it posted goes with this object.
    Shutdown();
    player_.reset();
}

void EngineWorker::SetPlayer(std::unique_ptr<ClipPlayer> player) {
    player_ = std::move(player);
}

void EngineWorker::Start() {
    if (manager_ || shut_) return;
    manager_ = new QNetworkAccessManager(this);
    // The engines are on this machine or the user's own network: never through a proxy that
    // the environment may name for the internet.
    manager_->setProxy(QNetworkProxy::NoProxy);
    retry_ = new QTimer(this);
    retry_->setInterval(options_.RetryMs);
    connect(retry_, &QTimer::timeout, this, [this] { Retry(); });
    watch_ = new QTimer(this);
    watch_->setInterval(options_.WatchMs);
    connect(watch_, &QTimer::timeout, this, [this] { Watch(); });
}

QNetworkReply* EngineWorker::Send(const QUrl& url, const QByteArray* body, int timeoutMs,
                                  qsizetype maxBytes, AnswerHandler done) {
    QNetworkRequest request(url);
    // An answer that sends us elsewhere is not an engine's.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (body) {
        // Also on the query's empty body: without a type Qt would call it a form.
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        reply = manager_->post(request, *body);
    } else {
        reply = manager_->get(request);
    }
    auto tooLarge = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    // A deadline for the whole exchange: an engine that trickles bytes cannot hold it either.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline->start(timeoutMs);
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, maxBytes, tooLarge](qint64 received, qint64 total) {
                if (received > maxBytes || total > maxBytes) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
    connect(
        reply, &QNetworkReply::finished, this, [reply, done = std::move(done), tooLarge, timedOut] {
            Answer answer;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const int error = reply->error();
            answer.TooLarge = *tooLarge;
            answer.TimedOut = *timedOut;
            answer.Reached = answer.TooLarge ||
                             (status.isValid() &&
                              (error == QNetworkReply::NoError || error >= kFirstProtocolError));
            answer.Status = status.toInt();
            if (error == QNetworkReply::NoError) answer.Body = reply->readAll();
            reply->deleteLater();
            done(reply, answer);
        });
    return reply;
}

void EngineWorker::Ask(size_t engine, std::function<void(EngineAnswer, bool reached)> done) {
    struct Asked {
        EngineAnswer Answer;
        bool Reached = false;
        int Left = 2;
    };
    auto asked = std::make_shared<Asked>();
    auto finish = [asked, done = std::move(done)] {
        if (--asked->Left == 0) done(std::move(asked->Answer), asked->Reached);
    };
    const QUrl& base = engines_[engine].Base;
    Send(ManifestUrl(base), nullptr, options_.ListTimeoutMs, kMaxJsonBytes,
         [asked, finish](QNetworkReply*, const Answer& answer) {
             asked->Answer.ManifestReached = answer.Reached;
             if (answer.Reached && answer.Status == 200 && !answer.TooLarge) {
                 asked->Answer.Manifest = ParseManifest(answer.Body);
             }
             finish();
         });
    Send(SpeakersUrl(base), nullptr, options_.ListTimeoutMs, kMaxJsonBytes,
         [asked, finish](QNetworkReply*, const Answer& answer) {
             if (answer.Reached && answer.Status == 200 && !answer.TooLarge) {
                 asked->Answer.Styles = ParseSpeakers(answer.Body);
             }
             asked->Reached = answer.Reached;
             finish();
         });
}

void EngineWorker::FetchSpeakers(std::function<void(EngineAnswers)> done) {
    QMetaObject::invokeMethod(this, [this, done = std::move(done)] {
        Start();
        if (shut_) return;
        auto answers = std::make_shared<EngineAnswers>(engines_.size());
        auto left = std::make_shared<size_t>(engines_.size());
        if (engines_.empty()) {
            done({});
            return;
        }
        for (size_t i = 0; i < engines_.size(); ++i) {
            Ask(i, [this, i, answers, left, done](EngineAnswer answer, bool reached) {
                up_[i] = reached;
                listed_[i] = answer.Styles.has_value();
                (*answers)[i] = std::move(answer);
                if (--*left == 0) done(std::move(*answers));
            });
        }
    });
}

void EngineWorker::WatchEngines(Appeared appeared) {
    QMetaObject::invokeMethod(this, [this, appeared = std::move(appeared)]() mutable {
        Start();
        if (shut_) return;
        appeared_ = std::move(appeared);
        // The engines were asked just now; the first round comes after WatchMs.
        if (std::find(listed_.begin(), listed_.end(), false) != listed_.end()) watch_->start();
    });
}

void EngineWorker::Watch() {
    if (shut_ || !appeared_) return;
    bool anyUnlisted = false;
    for (size_t i = 0; i < engines_.size(); ++i) {
        if (listed_[i]) continue;
        anyUnlisted = true;
        AskAgain(i);
    }
    if (!anyUnlisted) {
        watch_->stop();
    } else if (!watch_->isActive()) {
        watch_->start();
    }
}

void EngineWorker::AskAgain(size_t engine) {
    if (asking_[engine]) return;
    asking_[engine] = true;
    Ask(engine, [this, engine](EngineAnswer answer, bool reached) {
        asking_[engine] = false;
        if (shut_) return;
        if (reached && !up_[engine].load()) {
            up_[engine] = true;
            watched_[engine] = false;
        }
        if (!answer.Styles) return;
        listed_[engine] = true;
        appeared_(static_cast<int>(engine), std::move(answer));
    });
}

void EngineWorker::Queue(EngineText text) {
    text.Ticket = backlog_.Add(text.Seconds, text.Origin, PaceCurrent());
    ++pending_;
    QMetaObject::invokeMethod(this, [this, text = std::move(text)]() mutable {
        Start();
        if (!shut_) texts_.push_back(std::move(text));
        Pump();
        // Only now: Busy() must not see a gap between the hand-over and the work.
        --pending_;
    });
}

int EngineWorker::Purge() {
    // At once: the texts are dropped from now on, whenever the worker's thread gets to them.
    const int dropped = backlog_.Clear();
    QMetaObject::invokeMethod(this, [this] {
        texts_.clear();
        // Cleared first: the abort reports its answer at once, and it is nobody's now.
        if (QNetworkReply* reply = std::exchange(request_, nullptr)) reply->abort();
        if (QTcpSocket* socket = std::exchange(probe_, nullptr)) socket->deleteLater();
        UpdateBusy();
    });
    return dropped;
}

void EngineWorker::CheckEngine(int engine) {
    QMetaObject::invokeMethod(this, [this, engine] {
        Start();
        // It may have come back since the caller looked.
        if (shut_ || EngineUp(engine)) return;
        MarkDown(engine);
        Retry();
    });
}

bool EngineWorker::Stale(const EngineText& text) const {
    return text.Purge != player_->Purges();
}

void EngineWorker::Shutdown() {
    shut_ = true;
    texts_.clear();
    backlog_.Clear();
    if (QNetworkReply* reply = std::exchange(request_, nullptr)) reply->abort();
    // The requests still open go with the manager; what they report now changes nothing.
    delete manager_;
    manager_ = nullptr;
    delete retry_;
    retry_ = nullptr;
    delete watch_;
    watch_ = nullptr;
    UpdateBusy();
}

void EngineWorker::Pump() {
    // While a timed-out text's engine is probed, the text is still the first.
    if (!player_ || probe_) return;
    while (!request_ && !texts_.empty()) {
        EngineText& text = texts_.front();
        if (Stale(text) || text.Next >= text.Sentences.size()) {
            texts_.pop_front();
            continue;
        }
        if (!EngineUp(text.Engine)) {
            Failed(true);
            continue;
        }
        if (player_->Waiting() >= kClipsAhead) break;
        // The pace is decided as the text begins, from what waits behind it then, and kept
        // for all its sentences. A queue too far behind may have the text left out, or read
        // a summary in its place.
        if (text.Next == 0) {
            const Beginning beginning = backlog_.Begin(text.Ticket, PaceCurrent());
            if (beginning.Skip) {
                texts_.pop_front();
                continue;
            }
            if (!beginning.Summary.isEmpty()) {
                const QStringList summary = SplitSentences(beginning.Summary);
                if (!summary.isEmpty()) text.Sentences = summary;
            }
            text.Speed = beginning.Speed;
        }
        SendQuery();
    }
    UpdateBusy();
}

void EngineWorker::SendQuery() {
    const EngineText& text = texts_.front();
    const QUrl url = AudioQueryUrl(engines_[static_cast<size_t>(text.Engine)].Base, text.Style,
                                   text.Sentences[text.Next]);
    const QByteArray none;
    request_ = Send(url, &none, options_.QueryTimeoutMs, kMaxJsonBytes,
                    [this](QNetworkReply* reply, const Answer& answer) {
                        if (reply != request_) return;
                        request_ = nullptr;
                        if (answer.TimedOut) return TimedOut();
                        if (!answer.Reached) return Failed(true);
                        const EngineText& text = texts_.front();
                        const std::optional<QByteArray> query =
                            answer.Status == 200 && !answer.TooLarge
                                ? AdjustQuery(answer.Body, text.Volume, text.Rate, text.Features,
                                              text.Speed)
                                : std::nullopt;
                        if (!query) return Failed(false);
                        SendSynthesis(*query);
                    });
    UpdateBusy();
}

void EngineWorker::SendSynthesis(const QByteArray& query) {
    const EngineText& text = texts_.front();
    const QUrl url = SynthesisUrl(engines_[static_cast<size_t>(text.Engine)].Base, text.Style);
    request_ = Send(url, &query, options_.SynthesisTimeoutMs, kMaxWavBytes,
                    [this](QNetworkReply* reply, const Answer& answer) {
                        if (reply != request_) return;
                        request_ = nullptr;
                        if (answer.TimedOut) return TimedOut();
                        if (!answer.Reached) return Failed(true);
                        if (answer.Status != 200 || answer.TooLarge) return Failed(false);
                        Synthesised(answer.Body);
                    });
    UpdateBusy();
}

void EngineWorker::Synthesised(const QByteArray& wav) {
    std::optional<WavAudio> audio = ParseWav(wav);
    if (!audio) return Failed(false);
    EngineText& text = texts_.front();
    Counted(text, false);
    player_->Queue({std::move(audio->Samples), audio->SampleRate, text.Id, text.Purge});
    ++text.Next;
    Pump();
}

void EngineWorker::TimedOut() {
    const EngineAddress& engine = engines_[static_cast<size_t>(texts_.front().Engine)];
    const int defaultPort =
        engine.Base.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80;
    // Owned by the manager: it goes with the connection at the shutdown.
    auto* socket = new QTcpSocket(manager_);
    socket->setProxy(QNetworkProxy::NoProxy);
    probe_ = socket;
    const auto settle = [this, socket](bool connected) {
        // Purged or shut down meanwhile: the text is nobody's now.
        if (probe_ != socket) return;
        probe_ = nullptr;
        socket->deleteLater();
        Failed(!connected);
    };
    connect(socket, &QTcpSocket::connected, this, [settle] { settle(true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [settle] { settle(false); });
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [settle] { settle(false); });
    deadline->start(options_.ListTimeoutMs);
    socket->connectToHost(engine.Base.host(), static_cast<quint16>(engine.Base.port(defaultPort)));
    UpdateBusy();
}

void EngineWorker::Failed(bool unreachable) {
    const EngineText text = std::move(texts_.front());
    texts_.pop_front();
    // It may not have begun (its engine was down), or it was reading a summary: the backlog
    // says whether it is still to be told of, so that no message is reported twice or never.
    if (backlog_.Drop(text.Ticket)) Notices().Notice(text.Lost);
    if (unreachable) {
        // Not the voice's fault: the engine is asked until it is back, and says so meanwhile.
        MarkDown(text.Engine);
        std::erase_if(texts_, [this, &text](const EngineText& queued) {
            if (queued.Engine != text.Engine) return false;
            if (backlog_.Drop(queued.Ticket)) Notices().Notice(queued.Lost);
            return true;
        });
    } else {
        Counted(text, true);
    }
    Pump();
}

void EngineWorker::Counted(const EngineText& text, bool failed) {
    const std::pair voice{text.Engine, text.Style};
    if (!failed) {
        errors_.erase(voice);
        return;
    }
    if (++errors_[voice] == kFailingAfter) Notices().Notice(text.Failing);
}

void EngineWorker::MarkDown(int engine) {
    up_[static_cast<size_t>(engine)] = false;
    watched_[static_cast<size_t>(engine)] = true;
    if (retry_ && !retry_->isActive()) retry_->start();
}

void EngineWorker::Retry() {
    if (shut_) return;
    bool anyDown = false;
    for (size_t i = 0; i < engines_.size(); ++i) {
        if (up_[i].load() || !watched_[i]) continue;
        anyDown = true;
        if (checking_[i]) continue;
        checking_[i] = true;
        Send(VersionUrl(engines_[i].Base), nullptr, options_.ListTimeoutMs, kMaxJsonBytes,
             [this, i](QNetworkReply*, const Answer& answer) {
                 checking_[i] = false;
                 if (answer.Reached && answer.Status == 200) {
                     up_[i] = true;
                     watched_[i] = false;
                     // Its voices may have changed while it was away (a model installed).
                     if (appeared_) AskAgain(i);
                 }
             });
    }
    if (!anyDown) retry_->stop();
}

void EngineWorker::UpdateBusy() {
    working_ = request_ || probe_ || !texts_.empty();
}

}  // namespace speech::voicevox
