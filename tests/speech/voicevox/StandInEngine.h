#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace speech::voicevox::test {

// An engine with the VOICEVOX API on 127.0.0.1 (a free port), on a thread of its own so that
// it answers while the test's thread waits. It records every request, answers audio_query
// with a query that carries the text ("kana"), and synthesis with a 16-bit mono WAV of
// SamplesFor(text) samples at the query's outputSamplingRate, every sample Marker(n) for the
// n-th synthesis it answers. Its queries give 24,000 Hz unless told another rate. It has no
// /engine_manifest (404, as older engines) until one is set. Each endpoint can be made to
// hang, answer garbage, a truncated WAV, HTTP 500 or HTTP 422 (the engines' answer to a
// style id they do not have), synthesis can be slowed down or held, and the engine can go
// away and come back on its port. Its clips can be given the lengths of a real voice's
// instead (SetClipModel).
class StandInEngine {
public:
    enum class Endpoint { Version, Speakers, AudioQuery, Synthesis, Manifest };
    enum class Answer { Normal, Hang, Garbage, Truncated, ServerError, ClientError };

    struct Request {
        QByteArray Method;
        QString Path;
        QMap<QString, QString> Query;  // decoded as the engines decode it ("+" is a blank)
        QByteArray Body;
        std::chrono::steady_clock::time_point At;  // when it came in whole
    };

    explicit StandInEngine(QJsonArray speakers = DefaultSpeakers());
    ~StandInEngine();
    StandInEngine(const StandInEngine&) = delete;
    StandInEngine& operator=(const StandInEngine&) = delete;

    bool Ok() const;
    quint16 Port() const;
    QString Address() const;  // "http://127.0.0.1:<port>"

    void SetAnswer(Endpoint endpoint, Answer answer);
    // Answers HTTP 500 from now on to every audio query whose text the pattern finds in (an
    // empty pattern: none), as an engine does that chokes on one text.
    void FailQueries(const QString& pattern);
    // Answers only the next request of the endpoint so; the ones after it as before.
    void SetAnswerOnce(Endpoint endpoint, Answer answer);
    void SetSynthesisDelayMs(int ms);
    // Keeps every synthesis answer from now on until the release, which sends them in order.
    void HoldSyntheses();
    void ReleaseSyntheses();
    // The outputSamplingRate its queries give (the engine's own rate).
    void SetSampleRate(int rate);
    // From now on a clip lasts baseSeconds plus perCharSeconds a character of its text, divided
    // by the query's speedScale, as a real voice's would, instead of SamplesFor(text).
    void SetClipModel(double baseSeconds, double perCharSeconds);
    // Answers GET /engine_manifest with this object from now on; nothing: 404 again.
    void SetManifest(const std::optional<QJsonObject>& manifest);
    // Answers GET /speakers with this list from now on.
    void SetSpeakers(const QJsonArray& speakers);
    // Stops listening and drops every connection, answered or not.
    void GoAway();
    // Stops listening and keeps the connections it has (a request it holds stays held).
    void StopListening();
    // Listens on the same port again.
    bool ComeBack();

    std::vector<Request> Requests(Endpoint endpoint) const;
    // The texts of the audio queries, in the order they came.
    QStringList QueriedTexts() const;
    void ClearRequests();

    // Two speakers: 春野ひかり with ノーマル (2) and ささやき (7), Kai with Normal (3) and a
    // singing style Humming (3001) that a reader cannot use.
    static QJsonArray DefaultSpeakers();
    static int SamplesFor(const QString& text) { return 240 * static_cast<int>(text.size()); }
    static short Marker(int synthesis) { return static_cast<short>(100 * synthesis); }
    static QByteArray Wav(int sampleRate, int samples, short value);
    // A manifest as the engines publish it, with the name, the default sampling rate and
    // whether speed and volume can be changed.
    static QJsonObject Manifest(const QString& name, const QString& brand, int sampleRate,
                                bool speed, bool volume);

private:
    class Server;
    std::unique_ptr<Server> server_;
};

}  // namespace speech::voicevox::test
