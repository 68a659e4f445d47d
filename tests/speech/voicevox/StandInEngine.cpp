/*
 * Runs a loopback HTTP server that answers the speech engine's REST endpoints with canned JSON and
 * WAV replies for tests. A private Server object lives on its own QThread and owns the listening
 * socket, the client sockets and their read buffers. The StandInEngine methods run on the test's
 * thread and forward to Server, which sets shared settings under a mutex or runs socket work on
 * the server thread through blocking queued calls. Each parsed request is logged, matched to an
 * endpoint, given an answer (normal, error, garbage, truncated or hang) and written back at once,
 * after a delay, or when held syntheses are released.
 */
#include "StandInEngine.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace speech::voicevox::test {

namespace {

using Endpoint = StandInEngine::Endpoint;
using Answer = StandInEngine::Answer;

// Turns '+' into a space before percent-decoding, so "a+b%2B" becomes "a b+". Doing it in the
// other order would turn an encoded plus into a space.
QString FormDecode(QByteArray part) {
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// Splits on '&' and skips empty pairs, as in "a=1&&b=2". A pair without '=' maps its key to an
// empty value. When a key repeats, QMap::insert replaces the value, so the last one wins.
QMap<QString, QString> DecodeQuery(const QByteArray& query) {
    QMap<QString, QString> items;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype equals = pair.indexOf('=');
        items.insert(FormDecode(pair.left(equals < 0 ? pair.size() : equals)),
                     equals < 0 ? QString() : FormDecode(pair.mid(equals + 1)));
    }
    return items;
}

// Needs both the method and the exact path to match, so "GET /synthesis" or "/version/" give
// nullopt, which Handle answers with 404.
std::optional<Endpoint> EndpointOf(const QByteArray& method, const QString& path) {
    if (method == "GET" && path == u"/version") return Endpoint::Version;
    if (method == "GET" && path == u"/speakers") return Endpoint::Speakers;
    if (method == "POST" && path == u"/audio_query") return Endpoint::AudioQuery;
    if (method == "POST" && path == u"/synthesis") return Endpoint::Synthesis;
    if (method == "GET" && path == u"/engine_manifest") return Endpoint::Manifest;
    return std::nullopt;
}

// Builds a complete HTTP/1.1 reply whose Content-Length is the body's byte count. It sends no
// Connection header, and the socket is never closed after writing, so clients can reuse the
// connection. Statuses other than 200, 404 and 422 (such as 500) get the reason "Error".
QByteArray Response(int status, const QByteArray& type, const QByteArray& body) {
    const QByteArray reason = status == 200   ? "OK"
                              : status == 404 ? "Not Found"
                              : status == 422 ? "Unprocessable Entity"
                                              : "Error";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// Builds a 44-byte header for mono 16-bit PCM followed by `samples` copies of `value`. For
// example, 24000 Hz and 100 samples give 200 data bytes, a RIFF size of 236 and 244 bytes in all.
QByteArray StandInEngine::Wav(int sampleRate, int samples, short value) {
    QByteArray wav;
    const auto u32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto u16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    const quint32 data = static_cast<quint32>(samples) * 2;
    wav.append("RIFF");
    // The RIFF size counts everything after this field: 4 for "WAVE", 24 for the fmt chunk and 8
    // for the data chunk header make 36, plus the data bytes.
    u32(36 + data);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<quint32>(sampleRate));
    // Byte rate is the sample rate times 2 bytes per frame (mono, 16 bits), which is why the block
    // align that follows is 2.
    u32(static_cast<quint32>(sampleRate) * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(data);
    // Casting to quint16 keeps the two's-complement bit pattern, so negative values come out as
    // the right little-endian samples.
    for (int i = 0; i < samples; ++i) u16(static_cast<quint16>(value));
    return wav;
}

// Two speakers with two styles each; a style gets a "type" field only when a third argument is
// passed.
QJsonArray StandInEngine::DefaultSpeakers() {
    const auto style = [](const char* name, int id, const char* type = nullptr) {
        QJsonObject object{{QStringLiteral("name"), QString::fromUtf8(name)},
                           {QStringLiteral("id"), id}};
        if (type) object.insert(QStringLiteral("type"), QString::fromUtf8(type));
        return object;
    };
    return QJsonArray{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("春野ひかり")},
                    {QStringLiteral("speaker_uuid"), QStringLiteral("0a1b")},
                    {QStringLiteral("styles"),
                     QJsonArray{style("ノーマル", 2), style("ささやき", 7, "talk")}},
                    {QStringLiteral("version"), QStringLiteral("0.1.0")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Kai")},
                    {QStringLiteral("speaker_uuid"), QStringLiteral("2c3d")},
                    {QStringLiteral("styles"),
                     QJsonArray{style("Normal", 3), style("Humming", 3001, "frame_decode")}},
                    {QStringLiteral("version"), QStringLiteral("0.1.0")}},
    };
}

// Only the speed and volume feature flags, the names and the sampling rate vary. Every other
// supported feature is fixed, so tests can switch off speed or volume adjustment on their own.
QJsonObject StandInEngine::Manifest(const QString& name, const QString& brand, int sampleRate,
                                    bool speed, bool volume) {
    const QJsonObject features{{QStringLiteral("adjust_mora_pitch"), true},
                               {QStringLiteral("adjust_phoneme_length"), true},
                               {QStringLiteral("adjust_speed_scale"), speed},
                               {QStringLiteral("adjust_pitch_scale"), true},
                               {QStringLiteral("adjust_intonation_scale"), true},
                               {QStringLiteral("adjust_volume_scale"), volume},
                               {QStringLiteral("interrogative_upspeak"), true},
                               {QStringLiteral("synthesis_morphing"), false}};
    return QJsonObject{
        {QStringLiteral("manifest_version"), QStringLiteral("0.13.1")},
        {QStringLiteral("name"), name},
        {QStringLiteral("brand_name"), brand},
        {QStringLiteral("uuid"), QStringLiteral("088bd0b2-7e7a-4f5a-9b1e-5d1c2e3f4a5b")},
        {QStringLiteral("url"), QStringLiteral("http://127.0.0.1/")},
        {QStringLiteral("icon"), QString()},
        {QStringLiteral("default_sampling_rate"), sampleRate},
        {QStringLiteral("frame_rate"), 93.75},
        {QStringLiteral("terms_of_service"), QString()},
        {QStringLiteral("update_infos"), QJsonArray()},
        {QStringLiteral("dependency_licenses"), QJsonArray()},
        {QStringLiteral("supported_features"), features}};
}

// Lives on the engine's thread; the test's thread reads and sets its state under the mutex.
class StandInEngine::Server : public QObject {
public:
    // Moves itself to the thread before starting it, then creates the QTcpServer on that thread so
    // its events are delivered there. Port 0 lets the OS pick a free port. If listening fails,
    // port_ stays 0. OnThread blocks, so the port is settled when the constructor returns.
    explicit Server(QJsonArray speakers) : speakers_(std::move(speakers)) {
        thread_.setObjectName(QStringLiteral("StandInEngine"));
        moveToThread(&thread_);
        thread_.start();
        OnThread([this] {
            tcp_ = new QTcpServer(this);
            connect(tcp_, &QTcpServer::newConnection, this, [this] { Accept(); });
            if (tcp_->listen(QHostAddress::LocalHost, 0)) port_ = tcp_->serverPort();
        });
    }
    // Closes the listener and drops the connections on the server thread before quitting it, so no
    // socket is touched from the test thread. wait() makes sure the thread has finished before the
    // members are destroyed.
    ~Server() override {
        OnThread([this] {
            GoAwayHere();
            delete tcp_;
        });
        thread_.quit();
        thread_.wait();
    }

    quint16 Port() const { return port_; }

    // Persists until changed. It indexes answers_ by the enum's integer value, so Endpoint values
    // must stay within its five slots.
    void SetAnswer(Endpoint endpoint, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[static_cast<int>(endpoint)] = answer;
    }
    // An empty pattern switches this off, since Handle skips matching when the pattern is empty.
    // The match is unanchored, so "b" fails any text that contains a b.
    void FailQueries(const QString& pattern) {
        std::lock_guard lock(mutex_);
        failing_ = QRegularExpression(pattern);
    }

    // Used by exactly one later request to that endpoint. Handle applies it after the persistent
    // answer and the failing pattern, so it overrides both; setting it again before a request
    // replaces the pending one.
    void SetOnce(Endpoint endpoint, Answer answer) {
        std::lock_guard lock(mutex_);
        once_[endpoint] = answer;
    }
    void SetDelay(int ms) {
        std::lock_guard lock(mutex_);
        delayMs_ = ms;
    }
    // Synthesis replies are still built, and their request is logged and counted, but they are
    // queued in held_ instead of being written.
    void Hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    // Runs on the server thread because held_ is only touched there. std::exchange empties the
    // queue before writing, and sockets deleted in the meantime are skipped through their
    // QPointer.
    void Release() {
        OnThread([this] {
            {
                std::lock_guard lock(mutex_);
                hold_ = false;
            }
            for (auto& [socket, response] : std::exchange(held_, {})) {
                if (socket) socket->write(response);
            }
        });
    }
    // Affects only outputSamplingRate in audio_query replies; synthesis uses whatever rate the
    // posted query carries.
    void SetRate(int rate) {
        std::lock_guard lock(mutex_);
        rate_ = rate;
    }
    // Once set, clip length follows this model instead of SamplesFor; nothing unsets it.
    void SetClipModel(double baseSeconds, double perCharSeconds) {
        std::lock_guard lock(mutex_);
        clipModel_ = ClipModel{baseSeconds, perCharSeconds};
    }
    void SetManifest(const std::optional<QJsonObject>& manifest) {
        std::lock_guard lock(mutex_);
        manifest_ = manifest;
    }
    void SetSpeakers(const QJsonArray& speakers) {
        std::lock_guard lock(mutex_);
        speakers_ = speakers;
    }
    // Drops every open connection and stops listening; ComeBack can listen again on the same port.
    void GoAway() {
        OnThread([this] { GoAwayHere(); });
    }
    // Refuses new connections but keeps existing ones, which can still send requests.
    void StopListening() {
        OnThread([this] { tcp_->close(); });
    }
    // Relistens on the previous port and returns false if that port is no longer free or the
    // server is still listening.
    bool ComeBack() {
        bool ok = false;
        OnThread([this, &ok] { ok = tcp_->listen(QHostAddress::LocalHost, port_); });
        return ok;
    }
    // Returns copies in arrival order, filtered to one endpoint.
    std::vector<Request> Requests(Endpoint endpoint) const {
        std::lock_guard lock(mutex_);
        std::vector<Request> found;
        for (const auto& [which, request] : requests_) {
            if (which == endpoint) found.push_back(request);
        }
        return found;
    }
    // Clears only the log. Answers, once-answers, held replies and the synthesis counter are kept.
    void Clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    // BlockingQueuedConnection makes the caller wait until `work` has run on the server thread,
    // which is what lets ComeBack capture a local by reference. Calling this from the server
    // thread itself would deadlock, so it is only used from the test's side.
    template <typename F>
    void OnThread(F work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::BlockingQueuedConnection);
    }

    // abort() drops the connection without flushing pending writes. The pointer is checked again
    // before deleteLater. Clearing buffers_ discards any half-received requests.
    void GoAwayHere() {
        tcp_->close();
        for (const QPointer<QTcpSocket>& socket : sockets_) {
            if (socket) socket->abort();
            if (socket) socket->deleteLater();
        }
        sockets_.clear();
        buffers_.clear();
    }

    // Drains every pending connection. Parenting to this ensures sockets not deleted earlier go
    // with the Server. Entries in sockets_ are not removed on disconnect; they become null once
    // deleted, which GoAwayHere tolerates.
    void Accept() {
        while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
            sockets_.push_back(socket);
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                buffers_.erase(socket);
                socket->deleteLater();
            });
        }
    }

    // Appends new bytes, then handles as many complete requests as the buffer holds, so split and
    // pipelined requests both work. It returns as soon as the headers or the body are incomplete.
    // The Content-Length name is matched case-insensitively, and a missing one means an empty
    // body.
    void Read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0) return;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            qsizetype length = 0;
            for (const QByteArray& line : lines) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
                    length = line.mid(colon + 1).trimmed().toLongLong();
                }
            }
            // For example, headers ending at index 100 with Content-Length 20 need at least 124
            // bytes (the 4 are the blank-line CRLFs).
            if (buffer.size() < headerEnd + 4 + length) return;
            const QUrl target(QString::fromLatin1(start.value(1)));
            // Passing the query still fully encoded lets DecodeQuery do the only decoding. The
            // timestamp marks when parsing finished, not when the bytes arrived.
            Request request{start.value(0), target.path(),
                            DecodeQuery(target.query(QUrl::FullyEncoded).toLatin1()),
                            buffer.mid(headerEnd + 4, length), std::chrono::steady_clock::now()};
            buffer.remove(0, headerEnd + 4 + length);
            Handle(socket, std::move(request));
        }
    }

    // Unknown routes get 404 and are not logged. Otherwise the request is logged, then the answer
    // is resolved in order (persistent answer, then failing pattern, then once-answer) and a
    // snapshot of the settings is taken under the lock. The body is built after the lock is
    // released.
    void Handle(QTcpSocket* socket, Request request) {
        const std::optional<Endpoint> endpoint = EndpointOf(request.Method, request.Path);
        if (!endpoint) {
            socket->write(Response(404, "application/json", R"({"detail":"Not Found"})"));
            return;
        }
        Answer answer;
        int delay;
        int synthesis = 0;
        bool held = false;
        State state;
        {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(*endpoint, request);
            answer = answers_[static_cast<int>(*endpoint)];
            if (*endpoint == Endpoint::AudioQuery && !failing_.pattern().isEmpty() &&
                failing_.match(request.Query.value(QStringLiteral("text"))).hasMatch()) {
                answer = Answer::ServerError;
            }
            if (const auto once = once_.find(*endpoint); once != once_.end()) {
                answer = once->second;
                once_.erase(once);
            }
            delay = *endpoint == Endpoint::Synthesis ? delayMs_ : 0;
            // Counts from 1 and is never reset. Every synthesis request is counted, including ones
            // that later hang or error, so Marker values follow arrival order.
            if (*endpoint == Endpoint::Synthesis) synthesis = ++syntheses_;
            held = hold_;
            state = {speakers_, manifest_, rate_, clipModel_};
        }
        // Nothing is written, so the client waits until it times out or the connection is dropped;
        // the request stays logged.
        if (answer == Answer::Hang) return;
        const QByteArray response = Body(*endpoint, answer, request, synthesis, state);
        // synthesis is nonzero only for synthesis requests, so holding never delays other
        // endpoints.
        if (synthesis && held) {
            held_.emplace_back(socket, response);
            return;
        }
        if (delay <= 0) {
            socket->write(response);
            return;
        }
        // The socket is the timer's context, so the write is dropped if the socket is deleted
        // before the delay ends.
        QTimer::singleShot(delay, socket, [socket, response] { socket->write(response); });
    }

    struct ClipModel {
        double BaseSeconds = 0;
        double PerCharSeconds = 0;
    };
    // Copy of the lock-guarded settings taken by Handle, so Body can run without holding the
    // mutex.
    struct State {
        QJsonArray Speakers;
        std::optional<QJsonObject> Manifest;
        int Rate = 24000;
        std::optional<ClipModel> Clips;
    };

    // A real voice reads a faster query in a shorter clip.
    static int Samples(const QJsonObject& query, int rate, const std::optional<ClipModel>& clips) {
        // For example, base 0.5 s, 0.1 s per character, kana "abcde" and speedScale 2 give (0.5 +
        // 0.5) / 2 = 0.5 s, which is 12000 samples at 24000 Hz. A missing or non-positive speed
        // counts as 1.
        const QString text = query.value(u"kana").toString();
        if (!clips) return SamplesFor(text);
        const double speed = query.value(u"speedScale").toDouble(1.0);
        const double seconds =
            (clips->BaseSeconds + clips->PerCharSeconds * static_cast<double>(text.size())) /
            (speed > 0 ? speed : 1.0);
        return static_cast<int>(std::lround(seconds * rate));
    }

    // Error and Garbage answers replace the reply for any endpoint. Truncated only changes
    // synthesis, and Normal or Truncated give the regular reply elsewhere.
    QByteArray Body(Endpoint endpoint, Answer answer, const Request& request, int synthesis,
                    const State& state) {
        if (answer == Answer::ServerError) {
            return Response(500, "application/json", R"({"detail":"Internal Server Error"})");
        }
        if (answer == Answer::ClientError) {
            return Response(
                422, "application/json",
                R"({"detail":[{"loc":["query","speaker"],)"
                R"("msg":"value is not a valid integer","type":"type_error.integer"}]})");
        }
        // Status 200 with JSON cut off mid-array, so only the parse fails.
        if (answer == Answer::Garbage) return Response(200, "application/json", "{\"kana\": [1,");
        switch (endpoint) {
            case Endpoint::Version:
                return Response(200, "application/json", "\"0.1.0\"");
            case Endpoint::Speakers:
                return Response(200, "application/json", QJsonDocument(state.Speakers).toJson());
            case Endpoint::Manifest:
                if (!state.Manifest) {
                    return Response(404, "application/json", R"({"detail":"Not Found"})");
                }
                return Response(200, "application/json", QJsonDocument(*state.Manifest).toJson());
            case Endpoint::AudioQuery: {
                const QJsonObject query{
                    {QStringLiteral("accent_phrases"), QJsonArray()},
                    {QStringLiteral("speedScale"), 1.0},
                    {QStringLiteral("pitchScale"), 0.0},
                    {QStringLiteral("intonationScale"), 1.0},
                    {QStringLiteral("volumeScale"), 1.0},
                    {QStringLiteral("prePhonemeLength"), 0.1},
                    {QStringLiteral("postPhonemeLength"), 0.1},
                    {QStringLiteral("outputSamplingRate"), state.Rate},
                    {QStringLiteral("outputStereo"), false},
                    {QStringLiteral("kana"), request.Query.value(QStringLiteral("text"))}};
                return Response(200, "application/json", QJsonDocument(query).toJson());
            }
            case Endpoint::Synthesis: {
                // A body that is not a JSON object yields an empty object, giving rate 24000 and
                // empty kana.
                const QJsonObject query = QJsonDocument::fromJson(request.Body).object();
                const int rate = query.value(u"outputSamplingRate").toInt(24000);
                QByteArray wav = Wav(rate, Samples(query, rate, state.Clips), Marker(synthesis));
                // Removes the second half of the whole file, header included. Content-Length still
                // matches the shortened body, so the HTTP transfer itself completes normally.
                if (answer == Answer::Truncated) wav.chop(wav.size() / 2);
                return Response(200, "audio/wav", wav);
            }
        }
        // Reached only for an Endpoint value not handled by the switch.
        return Response(404, "application/json", "{}");
    }

    QThread thread_;
    QTcpServer* tcp_ = nullptr;
    // Atomic because the server thread writes it while the test thread reads it through Port().
    std::atomic<quint16> port_{0};
    std::vector<QPointer<QTcpSocket>> sockets_;
    // Bytes of not-yet-complete requests, per socket, owned by the server thread.
    std::map<QTcpSocket*, QByteArray> buffers_;

    // Guards the fields from answers_ through requests_, except held_.
    mutable std::mutex mutex_;
    Answer answers_[5] = {Answer::Normal, Answer::Normal, Answer::Normal, Answer::Normal,
                          Answer::Normal};
    std::map<Endpoint, Answer> once_;
    QJsonArray speakers_;
    std::optional<QJsonObject> manifest_;
    int rate_ = 24000;
    std::optional<ClipModel> clipModel_;
    int delayMs_ = 0;
    QRegularExpression failing_;
    int syntheses_ = 0;
    bool hold_ = false;
    std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;  // the server thread's
    // Every routed request in arrival order, across all endpoints.
    std::vector<std::pair<Endpoint, Request>> requests_;
};

// The Server constructor returns only after listening has been attempted, so Ok() and Port() are
// usable right away.
StandInEngine::StandInEngine(QJsonArray speakers)
    : server_(std::make_unique<Server>(std::move(speakers))) {}

StandInEngine::~StandInEngine() = default;

// False when listening on the loopback address failed.
bool StandInEngine::Ok() const {
    return server_->Port() != 0;
}

quint16 StandInEngine::Port() const {
    return server_->Port();
}

QString StandInEngine::Address() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(Port());
}

void StandInEngine::SetAnswer(Endpoint endpoint, Answer answer) {
    server_->SetAnswer(endpoint, answer);
}

void StandInEngine::FailQueries(const QString& pattern) {
    server_->FailQueries(pattern);
}

void StandInEngine::SetAnswerOnce(Endpoint endpoint, Answer answer) {
    server_->SetOnce(endpoint, answer);
}

void StandInEngine::SetSynthesisDelayMs(int ms) {
    server_->SetDelay(ms);
}

void StandInEngine::HoldSyntheses() {
    server_->Hold();
}

void StandInEngine::ReleaseSyntheses() {
    server_->Release();
}

void StandInEngine::SetSampleRate(int rate) {
    server_->SetRate(rate);
}

void StandInEngine::SetClipModel(double baseSeconds, double perCharSeconds) {
    server_->SetClipModel(baseSeconds, perCharSeconds);
}

void StandInEngine::SetManifest(const std::optional<QJsonObject>& manifest) {
    server_->SetManifest(manifest);
}

void StandInEngine::SetSpeakers(const QJsonArray& speakers) {
    server_->SetSpeakers(speakers);
}

void StandInEngine::GoAway() {
    server_->GoAway();
}

void StandInEngine::StopListening() {
    server_->StopListening();
}

bool StandInEngine::ComeBack() {
    return server_->ComeBack();
}

std::vector<StandInEngine::Request> StandInEngine::Requests(Endpoint endpoint) const {
    return server_->Requests(endpoint);
}

// "text" parameters of every logged audio_query in arrival order, including ones answered with
// errors or hangs; a missing parameter gives an empty string.
QStringList StandInEngine::QueriedTexts() const {
    QStringList texts;
    for (const Request& request : Requests(Endpoint::AudioQuery)) {
        texts << request.Query.value(QStringLiteral("text"));
    }
    return texts;
}

// Clears only the request log; every answer setting stays in force.
void StandInEngine::ClearRequests() {
    server_->Clear();
}

}  // namespace speech::voicevox::test
