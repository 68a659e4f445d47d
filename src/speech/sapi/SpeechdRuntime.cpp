#include "speech/sapi/SpeechdRuntime.h"

#include <libspeechd.h>

#include <pthread.h>
#include <signal.h>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "common/ListFile.h"
#include "common/OwnedThread.h"
#include "platform/Folders.h"
#include "speech/Pace.h"
#include "speech/audio/SoundServer.h"
#include "speech/sapi/EspeakRuntime.h"
#include "speech/sapi/JapaneseReading.h"

namespace speech::sapi {

namespace {

using Clock = std::chrono::steady_clock;

// One text on its way to the service. The caller waits a while for it to be queued there;
// the worker moves it along. Guarded by the shared mutex.
struct Ticket {
    enum class Stage {
        Waiting,    // in our queue, behind the texts before it
        Sending,    // the worker sends the settings it needs and asks to speak
        Handed,     // its words are on their way: the service has it from here on
        Queued,     // the service queued it
        Refused,    // the service refused it, or the connection broke before it was queued
        Withdrawn,  // given up before its words went out: it is never spoken
    };
    QString Text;
    QString Voice;
    bool Japanese = false;  // the voice's language
    int Volume = 100;
    int Rate = 0;
    unsigned Flags = 0;
    double Seconds = 0.0;  // the estimate at its rate, without any speed-up
    Stage At = Stage::Waiting;

    bool Over() const { return At == Stage::Queued || At == Stage::Refused; }
};
using TicketPtr = std::shared_ptr<Ticket>;

// What one connection's texts still have before them, as the service's notifications tell.
// The service speaks one client's texts in the order they came and numbers them in that
// order, so a text that begins (or ends) puts every text handed before it behind us too, spoken
// or dropped. A notification may come before the receipt that tells a text's number: such a
// text is never counted. Safe to use from any thread.
class Tally {
public:
    // A text the service queued under that number; its seconds count until it begins, ends
    // or is cancelled. Without seconds (a text taken back, sent empty) it only moves the
    // count along.
    void Handed(size_t message, std::optional<double> seconds) {
        std::lock_guard lock(mutex_);
        last_ = std::max(last_, message);
        const bool over = message <= begunThrough_ || early_.count(message) > 0;
        early_.erase(early_.begin(), early_.upper_bound(last_));
        if (!seconds || over) return;
        waiting_[message] = backlog_.Add(*seconds);
    }
    void Notified(size_t message, SPDNotificationType type) {
        std::lock_guard lock(mutex_);
        switch (type) {
            case SPD_EVENT_BEGIN:
            case SPD_EVENT_END:
                begunThrough_ = std::max(begunThrough_, message);
                while (!waiting_.empty() && waiting_.begin()->first <= message) {
                    backlog_.Drop(waiting_.begin()->second);
                    waiting_.erase(waiting_.begin());
                }
                break;
            case SPD_EVENT_CANCEL:
                if (const auto found = waiting_.find(message); found != waiting_.end()) {
                    backlog_.Drop(found->second);
                    waiting_.erase(found);
                } else if (message > last_) {
                    early_.insert(message);
                }
                break;
            default:  // pauses and index marks change nothing that waits
                break;
        }
    }
    // Everything handed so far was dropped by the service (a cancel of ours).
    void DropAll() {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        backlog_.Clear();
    }
    double Seconds() const { return backlog_.Seconds(); }

private:
    std::mutex mutex_;
    Backlog backlog_;
    std::map<size_t, Backlog::Ticket> waiting_;  // by the service's number
    size_t last_ = 0;                            // the highest number handed
    size_t begunThrough_ = 0;                    // the highest number begun or ended
    std::set<size_t> early_;  // cancelled before their receipt came: numbers above last_
};

// The client library calls plain functions with no room for a pointer of ours, on a thread
// of its own: each connection's tally is found by the client number the service gave it.
// Never destroyed, as a hung connection's thread may still call in at exit.
struct Listeners {
    std::mutex Mutex;
    std::map<size_t, std::weak_ptr<Tally>> ByClient;
};
Listeners& AllListeners() {
    static auto* listeners = new Listeners;
    return *listeners;
}
void Notified(size_t message, size_t client, SPDNotificationType type) {
    std::shared_ptr<Tally> tally;
    {
        Listeners& listeners = AllListeners();
        std::lock_guard lock(listeners.Mutex);
        const auto found = listeners.ByClient.find(client);
        if (found != listeners.ByClient.end()) tally = found->second.lock();
    }
    if (tally) tally->Notified(message, type);
}
// Null when another live connection has that number (a second service in the same process):
// its notifications could not be told apart.
std::shared_ptr<Tally> Listen(size_t client) {
    Listeners& listeners = AllListeners();
    std::lock_guard lock(listeners.Mutex);
    std::weak_ptr<Tally>& slot = listeners.ByClient[client];
    if (!slot.expired()) return nullptr;
    auto tally = std::make_shared<Tally>();
    slot = tally;
    return tally;
}
void StopListening(size_t client, const std::shared_ptr<Tally>& tally) {
    Listeners& listeners = AllListeners();
    std::lock_guard lock(listeners.Mutex);
    const auto found = listeners.ByClient.find(client);
    if (found != listeners.ByClient.end() && found->second.lock() == tally) {
        listeners.ByClient.erase(found);
    }
}

// What a connection was told so far: every command costs a round trip, and a slow service
// must not be asked again for what it already has.
struct Session {
    SPDConnection* Connection = nullptr;
    bool Broken = false;  // a command failed: its answer may still be on its way
    std::optional<QString> Voice;
    std::optional<int> Volume;
    std::optional<int> Rate;
    std::optional<bool> Markup;
    // The service speaks through its espeak-ng module, which reads kana but no kanji.
    bool ReadsKanaOnly = false;
    // Null when the service sends no notifications.
    std::shared_ptr<Tally> Told;
    size_t Client = 0;  // the service's number for this connection, which they carry
};

// The modules built on espeak-ng (or espeak) read kana but say "Chinese letter" for kanji;
// other modules are taken to read Japanese text themselves.
bool ReadsKanaOnly(const std::string& module) {
    return module.rfind("espeak", 0) == 0;
}

// The value in the service's answer to a question ("251-espeak-ng\r\n251 OK GET RETURNED");
// empty when the answer is an error or missing.
std::string ValueOf(const char* reply) {
    if (!reply || std::strlen(reply) < 4 || reply[0] != '2' || reply[3] != '-') return {};
    const char* value = reply + 4;
    return std::string(value, std::strcspn(value, "\r\n"));
}

VoiceToken MakeToken(const QString& id, const QString& language) {
    // " - <language name>" as in system voice names; it lets the status texts follow an
    // English voice.
    const QString shown = QStringLiteral("Speech Dispatcher - ") + id;
    return {id, shown, shown, language};
}

// The service's volume runs from -100 to 100, and 100 is its normal loudness.
int ServiceVolume(int volume) {
    return std::clamp(volume, 0, 100) * 2 - 100;
}
// The service's rate runs from -100 (its slowest) to 100 (its fastest), 0 normal; like the
// runtime's own rate, each 100 is taken as a factor of three. speed: a multiple of the rate's
// own pace, for a text read faster in a backlog; the service's fastest is the ceiling.
int ServiceRate(int rate, double speed = 1.0) {
    const double steps = std::clamp(rate, -10, 10) * 10.0 + 100.0 * std::log(speed) / std::log(3.0);
    return std::clamp(static_cast<int>(std::lround(steps)), -100, 100);
}

// The message number in the service's receipt ("225-17\r\n225 OK MESSAGE QUEUED"); 0 when it
// has none.
size_t MessageOf(const char* reply) {
    if (!reply || std::strncmp(reply, "225-", 4) != 0) return 0;
    return std::strtoull(reply + 4, nullptr, 10);
}

// A text as the service's message data: lines end in CR LF, a line that begins with a dot
// gets a second one, and the data ends with a line holding a single dot. Anything else
// would let a chat line end the message early and have its remainder read as commands.
std::string MessageData(const QString& text) {
    QString lines = text;
    lines.remove(QChar(0));  // the client library sends up to the first NUL only
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::string data;
    data.reserve(static_cast<size_t>(lines.size()) * 3 + 8);
    for (const QString& line : lines.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('.'))) data += '.';
        data += line.toUtf8().toStdString();
        data += "\r\n";
    }
    data += ".\r\n";
    return data;
}

// A write to a service that has gone away must fail, not end the program.
void IgnoreBrokenPipes() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace

struct SpeechdRuntime::Shared {
    enum class Phase { Connecting, Ready, Failed };

    SpeechdOptions Options;
    std::mutex Mutex;
    std::condition_variable Changed;
    Phase State = Phase::Connecting;
    bool Listed = false;
    std::vector<VoiceToken> Voices;
    bool Busy = false;             // the worker waits for the service to answer
    Clock::time_point Asked;       // ... since then
    bool Converting = false;       // the worker looks up the readings of a Japanese text
    Clock::time_point Converted;   // when it last finished doing so
    Clock::time_point LastAnswer;  // when the service last answered
    QString Failure;               // why the connection failed, as the client library told
    std::shared_ptr<Tally> Told;   // the connection's, while it has notifications
    bool Closing = false;
    bool Finished = false;
    // The worker's own: touched by the queue's tasks only, one at a time.
    Session Link;

    // The queue's tasks: the connection comes first, then one task per text, and the close
    // last of all.
    static void Connect(const std::shared_ptr<Shared>& shared);
    static void Take(const std::shared_ptr<Shared>& shared, const TicketPtr& ticket);
    void Close();
    static void List(std::shared_ptr<Shared> shared);
    // Sends the settings every text shares, once per connection.
    void Prepare();
    // The connection is let go of: its notifications go nowhere from now on.
    void Forget(Session& session);

    // Worker side: one command to the service on behalf of a ticket. Not sent when the ticket
    // was given up meanwhile; the answer's arrival is noted. Returns whether it went through.
    bool Ask(Session& session, const Ticket* ticket, const std::function<bool()>& command);
    // Caller side: the service owes an answer it has not given for a whole time-out.
    bool Stalled(Clock::time_point now) const;
    Ticket::Stage Deliver(Session& session, const TicketPtr& ticket, const QString& text);
};

namespace {

// The texts' connection is threaded: the client library reads the service's notifications on
// a thread of its own, between the answers to our commands.
SPDConnection* Open(const SpeechdOptions& options, SPDConnectionMode mode,
                    QString* failure = nullptr) {
    QByteArray path = options.SocketPath.toLocal8Bit();
    SPDConnectionAddress address{};
    address.method = SPD_METHOD_UNIX_SOCKET;
    address.unix_socket_name = path.data();
    char* error = nullptr;
    SPDConnection* connection = spd_open2("KOEMORI", "main", nullptr, mode,
                                          options.SocketPath.isEmpty() ? nullptr : &address,
                                          options.Autospawn ? 1 : 0, &error);
    if (failure && error) *failure = QString::fromLocal8Bit(error).trimmed();
    std::free(error);
    return connection;
}

// In the service's own order: the user's language is put first by whoever takes the list,
// the remembered list as well as a fresh one.
std::vector<VoiceToken> ListVoices(SPDConnection* connection) {
    std::vector<VoiceToken> voices;
    SPDVoice** list = spd_list_synthesis_voices(connection);
    if (!list) return voices;
    for (int i = 0; list[i]; ++i) {
        const SPDVoice* voice = list[i];
        // The engines list every variant of every voice (thousands); a person chooses from
        // the plain voices.
        const bool plain =
            !voice->variant || !*voice->variant || qstrcmp(voice->variant, "none") == 0;
        if (!voice->name || !plain) continue;
        voices.push_back(MakeToken(QString::fromUtf8(voice->name),
                                   QString::fromUtf8(voice->language ? voice->language : "")));
    }
    free_spd_voices(list);
    return voices;
}

std::vector<VoiceToken> ReadCache(const QString& file) {
    std::vector<VoiceToken> voices;
    if (file.isEmpty()) return voices;
    const common::ListFileContent content =
        common::ReadListFile(file, SpeechdRuntime::VoiceCacheHeader());
    if (content.status != common::ListFileStatus::Ok) return voices;
    for (const QString& line : content.lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 2 && !fields[0].isEmpty()) {
            voices.push_back(MakeToken(fields[0], fields[1]));
        }
    }
    return voices;
}

bool CacheIsStale(const SpeechdOptions& options) {
    if (options.VoiceCacheFile.isEmpty()) return true;
    const QFileInfo info(options.VoiceCacheFile);
    return !info.exists() ||
           info.lastModified().addSecs(options.VoiceCacheMaxAgeHours * 3600LL) < platform::Now() ||
           ReadCache(options.VoiceCacheFile).empty();
}

void WriteCache(const QString& file, const std::vector<VoiceToken>& voices) {
    if (file.isEmpty()) return;
    QStringList lines;
    for (const VoiceToken& voice : voices) lines << voice.Id + QLatin1Char('\t') + voice.Language;
    try {
        common::WriteListFile(file, SpeechdRuntime::VoiceCacheHeader(), lines);
    } catch (const std::exception&) {
        // A folder we cannot write to only costs the next start its remembered list.
    }
}

}  // namespace

void SpeechdRuntime::Shared::Forget(Session& session) {
    if (session.Told) StopListening(session.Client, session.Told);
    std::lock_guard lock(Mutex);
    Told.reset();
}

void SpeechdRuntime::Shared::Close() {
    Forget(Link);
    if (Link.Connection) spd_close(Link.Connection);
    Link = Session{};
    std::lock_guard lock(Mutex);
    Finished = true;
    Changed.notify_all();
}

void SpeechdRuntime::Shared::List(std::shared_ptr<Shared> shared) {
    IgnoreBrokenPipes();
    std::vector<VoiceToken> voices;
    if (SPDConnection* connection = Open(shared->Options, SPD_MODE_SINGLE)) {
        voices = ListVoices(connection);
        spd_close(connection);
    }
    if (!voices.empty()) WriteCache(shared->Options.VoiceCacheFile, voices);
    std::lock_guard lock(shared->Mutex);
    shared->Voices = std::move(voices);
    shared->Listed = true;
    shared->Changed.notify_all();
}

bool SpeechdRuntime::Shared::Ask(Session& session, const Ticket* ticket,
                                 const std::function<bool()>& command) {
    {
        std::lock_guard lock(Mutex);
        if (ticket && ticket->At == Ticket::Stage::Withdrawn) return false;
        Asked = Clock::now();
    }
    const bool ok = command();
    if (!ok) session.Broken = true;
    std::lock_guard lock(Mutex);
    LastAnswer = Asked = Clock::now();
    return ok;
}

bool SpeechdRuntime::Shared::Stalled(Clock::time_point now) const {
    return Busy && !Converting &&
           now - Asked >= std::chrono::milliseconds(Options.CommandTimeoutMs);
}

Ticket::Stage SpeechdRuntime::Shared::Deliver(Session& session, const TicketPtr& ticket,
                                              const QString& text) {
    using Stage = Ticket::Stage;
    Ticket& t = *ticket;  // only its stage changes once it is queued, and only under the lock
    SPDConnection* connection = session.Connection;
    const auto stopped = [&] {
        std::lock_guard lock(Mutex);
        return t.At == Stage::Withdrawn ? Stage::Withdrawn : Stage::Refused;
    };
    // A setting is sent only when this connection does not have it yet.
    const auto apply = [&](auto& known, const auto& wanted, auto&& command) {
        if (known == wanted) return true;
        if (!Ask(session, &t, command)) return false;
        known = wanted;
        return true;
    };

    if (t.Flags & SVSFPurgeBeforeSpeak) {
        if (!Ask(session, &t, [&] { return spd_cancel(connection) == 0; })) return stopped();
        if (session.Told) session.Told->DropAll();
    }
    if (text.isEmpty()) return Stage::Queued;  // nothing to say is said at once
    const QByteArray voice = t.Voice.toUtf8();
    const bool markup = t.Flags & SVSFIsXML;
    // An engine with a queue of its own chooses a text's speed as the text begins, from what
    // waits behind it then. The service has the text from here on and reads it as it is told
    // now: its speed is chosen at the hand-over, from what the service has not begun ahead of
    // it. A queue that drains while the text waits in the service's no longer slows it down.
    const double speed = session.Told ? PaceSpeed(PaceCurrent(), session.Told->Seconds()) : 1.0;
    const int rate = ServiceRate(t.Rate, speed);
    const bool ready =
        (t.Voice.isEmpty() ||
         apply(session.Voice, t.Voice,
               [&] { return spd_set_synthesis_voice(connection, voice.constData()) == 0; })) &&
        apply(session.Volume, ServiceVolume(t.Volume),
              [&] { return spd_set_volume(connection, ServiceVolume(t.Volume)) == 0; }) &&
        apply(session.Rate, rate, [&] { return spd_set_voice_rate(connection, rate) == 0; }) &&
        apply(session.Markup, markup,
              [&] {
                  return spd_set_data_mode(connection, markup ? SPD_DATA_SSML : SPD_DATA_TEXT) == 0;
              }) &&
        Ask(session, &t, [&] { return spd_execute_command(connection, "SPEAK") == 0; });
    if (!ready) return stopped();

    bool wanted;
    {
        std::lock_guard lock(Mutex);
        wanted = t.At != Stage::Withdrawn;
        if (wanted) t.At = Stage::Handed;
        Changed.notify_all();
    }
    // The service now takes whatever comes as the message. A text given up meanwhile goes
    // as an empty message, which says nothing.
    const std::string data = MessageData(wanted ? text : QString());
    size_t message = 0;
    const bool queued = Ask(session, nullptr, [&] {
        char* reply = spd_send_data(connection, data.c_str(), SPD_WAIT_REPLY);
        const bool ok = reply && std::strncmp(reply, "225", 3) == 0;
        message = MessageOf(reply);
        std::free(reply);
        return ok;
    });
    if (queued && message && session.Told) {
        session.Told->Handed(message, wanted ? std::optional(t.Seconds) : std::nullopt);
    }
    if (!wanted) return Stage::Withdrawn;
    return queued ? Stage::Queued : Stage::Refused;
}

void SpeechdRuntime::Shared::Prepare() {
    Session& session = Link;
    SPDConnection* connection = session.Connection;
    Ask(session, nullptr,
        [&] { return spd_execute_command(connection, "SET SELF PRIORITY TEXT") == 0; });
    session.Markup = false;
    if (!Ask(session, nullptr, [&] { return spd_set_data_mode(connection, SPD_DATA_TEXT) == 0; })) {
        session.Markup.reset();
    }
    // A service that cannot tell its module (an error answer) is no broken connection; its
    // texts go as they are. (spd_get_output_module crashes when no answer comes.)
    Ask(session, nullptr, [&] {
        char* reply = nullptr;
        spd_execute_command_with_reply(connection, "GET OUTPUT_MODULE", &reply);
        session.ReadsKanaOnly = ReadsKanaOnly(ValueOf(reply));
        const bool answered = reply != nullptr;
        std::free(reply);
        return answered;
    });
    // What the service still has to say is known only from its notifications, which carry
    // the connection's number; a service that will not send them leaves it unknown.
    connection->callback_begin = connection->callback_end = connection->callback_cancel = Notified;
    // An error answer is no broken connection: the count stays unknown, the texts go on.
    std::string client;
    const auto agreed = [&](const char* command, std::string* value = nullptr) {
        bool yes = false;
        Ask(session, nullptr, [&] {
            char* reply = nullptr;
            spd_execute_command_with_reply(connection, command, &reply);
            yes = reply && reply[0] == '2';
            if (value) *value = ValueOf(reply);
            const bool answered = reply != nullptr;
            std::free(reply);
            return answered;
        });
        return yes;
    };
    const bool notified =
        agreed("SET SELF NOTIFICATION begin on") && agreed("SET SELF NOTIFICATION end on") &&
        agreed("SET SELF NOTIFICATION cancel on") && agreed("HISTORY GET CLIENT_ID", &client) &&
        std::strtoull(client.c_str(), nullptr, 10) > 0;
    if (!notified) return;
    session.Client = std::strtoull(client.c_str(), nullptr, 10);
    session.Told = Listen(session.Client);
    std::lock_guard lock(Mutex);
    Told = session.Told;
}

void SpeechdRuntime::Shared::Connect(const std::shared_ptr<Shared>& shared) {
    IgnoreBrokenPipes();
    QString failure;
    shared->Link.Connection = Open(shared->Options, SPD_MODE_THREADED, &failure);
    const bool connected = shared->Link.Connection != nullptr;
    {
        std::lock_guard lock(shared->Mutex);
        shared->State = connected ? Phase::Ready : Phase::Failed;
        shared->Failure = failure;
        shared->Busy = connected;
        shared->Finished = !connected;
        shared->LastAnswer = shared->Asked = Clock::now();
        shared->Changed.notify_all();
    }
    if (!connected) return;
    if (CacheIsStale(shared->Options)) {
        // On a connection of its own, so that this one is free as soon as the service is.
        common::RunDetached("SpeechdList", [shared] { List(shared); });
    }
    shared->Prepare();
    std::lock_guard lock(shared->Mutex);
    shared->Busy = false;
}

void SpeechdRuntime::Shared::Take(const std::shared_ptr<Shared>& shared, const TicketPtr& ticket) {
    if (shared->Options.BeforeText) shared->Options.BeforeText();
    {
        std::lock_guard lock(shared->Mutex);
        // Given up while it waited: it is never sent.
        if (ticket->At == Ticket::Stage::Withdrawn) return;
        if (shared->State != Phase::Ready) {
            // The connection was lost for good while it waited.
            ticket->At = Ticket::Stage::Refused;
            shared->Changed.notify_all();
            return;
        }
        ticket->At = Ticket::Stage::Sending;
        shared->Busy = true;
        shared->Asked = Clock::now();
    }
    Session& session = shared->Link;
    QString text = ticket->Text;
    if (ticket->Japanese && session.ReadsKanaOnly) {
        // Our own work, not the service's: it does not count against its time-out.
        {
            std::lock_guard lock(shared->Mutex);
            shared->Converting = true;
        }
        const auto stop = [&] {
            std::lock_guard lock(shared->Mutex);
            return ticket->At == Ticket::Stage::Withdrawn || shared->Closing;
        };
        const bool markup = ticket->Flags & SVSFIsXML;
        text = shared->Options.Readings ? shared->Options.Readings(text, markup, stop)
                                        : JapaneseReading::Convert(text, markup, stop);
        std::lock_guard lock(shared->Mutex);
        shared->Converting = false;
        shared->Converted = shared->Asked = Clock::now();
    }
    const Ticket::Stage end = shared->Deliver(session, ticket, text);
    {
        std::lock_guard lock(shared->Mutex);
        ticket->At = end;
        shared->Busy = false;
        shared->Changed.notify_all();
    }
    if (!session.Broken) return;
    // The service may have gone away, or its answers are out of step with our commands: the
    // next text gets a fresh connection. What the old one had handed is no longer told of.
    shared->Forget(session);
    spd_close(session.Connection);
    session = Session{};
    {
        // Opening waits for the service's greeting: the texts that wait now wait on it.
        std::lock_guard lock(shared->Mutex);
        shared->Busy = true;
        shared->Asked = Clock::now();
    }
    session.Connection = Open(shared->Options, SPD_MODE_THREADED);
    if (session.Connection) {
        shared->Prepare();
        std::lock_guard lock(shared->Mutex);
        shared->Busy = false;
        return;
    }
    // The texts that wait are refused as their turn comes.
    std::lock_guard lock(shared->Mutex);
    shared->Busy = false;
    shared->State = Phase::Failed;
    shared->Finished = true;
    shared->Changed.notify_all();
}

std::optional<double> SpeechdRuntime::WaitingSeconds() const {
    std::shared_ptr<Tally> told;
    {
        std::lock_guard lock(shared_->Mutex);
        told = shared_->Told;
    }
    if (!told) return std::nullopt;
    return told->Seconds();
}

ReadingSpeed SpeechdRuntime::ReadingSpeedFor(bool japanese) {
    // The service's usual module is espeak-ng at about the embedded engine's normal pace;
    // other modules read at much the same speed at their normal rate.
    return EspeakRuntime::ReadingSpeedFor(japanese);
}

SpeechdOptions SpeechdRuntime::DefaultOptions() {
    SpeechdOptions options;
    options.VoiceCacheFile = platform::ProgramFolder() + QStringLiteral("/SpeechdVoices.txt");
    return options;
}

QString SpeechdRuntime::VoiceCacheHeader() {
    return QStringLiteral("KOEMORI speech-dispatcher voices");
}

SpeechdRuntime::SpeechdRuntime(SpeechdOptions options)
    : shared_(std::make_shared<Shared>()),
      created_(std::chrono::steady_clock::now()),
      // A hung service can hold the thread forever, and nobody may wait for that. Every task
      // owns a share of the state, so it can outlive this object safely.
      queue_(QStringLiteral("SpeechdService"), {}, common::SerialQueue::Ending::Detached) {
    shared_->Options = std::move(options);
    queue_.Push([shared = shared_](unsigned) { Shared::Connect(shared); });
}

SpeechdRuntime::~SpeechdRuntime() {
    {
        std::lock_guard lock(shared_->Mutex);
        shared_->Closing = true;
    }
    // The text in progress goes on to its end; the connection is closed after it.
    queue_.Stop([shared = shared_] { shared->Close(); });
    std::unique_lock lock(shared_->Mutex);
    // Give a healthy connection a moment to close cleanly; one that never came up, or a
    // hung one, is left behind with its thread.
    if (shared_->State != Shared::Phase::Ready) return;
    shared_->Changed.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return shared_->Finished; });
}

bool SpeechdRuntime::WaitConnected(int timeoutMs) const {
    std::unique_lock lock(shared_->Mutex);
    shared_->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return shared_->State != Shared::Phase::Connecting; });
    return shared_->State == Shared::Phase::Ready;
}

std::vector<VoiceToken> SpeechdRuntime::GetVoices() {
    // A fresh list cannot come in time once the service answers, so the remembered one is
    // taken as soon as the service is there.
    std::vector<VoiceToken> remembered = ReadCache(shared_->Options.VoiceCacheFile);
    PreferUserLanguage(remembered);
    const auto deadline = created_ + std::chrono::milliseconds(shared_->Options.ConnectTimeoutMs);
    std::unique_lock lock(shared_->Mutex);
    shared_->Changed.wait_until(lock, deadline, [&] {
        return shared_->Listed || shared_->State == Shared::Phase::Failed ||
               (shared_->State == Shared::Phase::Ready && !remembered.empty());
    });
    if (shared_->State == Shared::Phase::Failed) {
        throw VoiceError(std::string("speech-dispatcher: the service cannot be reached. ") +
                         shared_->Failure.toStdString());
    }
    // A service that is still starting (autospawn takes about a second) offers the voices it
    // had before: the device positions stored in the settings then name the same voices
    // whether or not the service was up when the program started. Texts fail until it is.
    if (shared_->State == Shared::Phase::Connecting) {
        if (remembered.empty()) throw VoiceError("speech-dispatcher: the service is not up yet");
        return remembered;
    }
    if (shared_->Listed && !shared_->Voices.empty()) {
        std::vector<VoiceToken> voices = shared_->Voices;
        PreferUserLanguage(voices);
        return voices;
    }
    if (remembered.empty()) throw VoiceError("speech-dispatcher: no voice list in time");
    return remembered;
}

void SpeechdRuntime::Speak(const QString& text, unsigned flags, const TextOrigin& /*origin*/) {
    const std::chrono::milliseconds timeout(shared_->Options.CommandTimeoutMs);
    {
        std::unique_lock lock(shared_->Mutex);
        // A service that is still coming up gets the same short grace as a text.
        shared_->Changed.wait_for(lock, timeout,
                                  [&] { return shared_->State != Shared::Phase::Connecting; });
        if (shared_->State != Shared::Phase::Ready) {
            throw VoiceError("speech-dispatcher: not connected");
        }
        // It has owed an answer for a whole time-out: hung or gone. A text handed to it now
        // could wait forever.
        if (shared_->Stalled(Clock::now())) {
            throw VoiceError("speech-dispatcher: the service has not answered");
        }
    }
    if (shared_->Options.CheckSoundServer) {
        const audio::SoundServerState server =
            QuerySoundServer(shared_->Options.SoundServer, shared_->Options.ServerTimeoutMs);
        if (!server.HasSink(QString())) throw VoiceError("speech-dispatcher: no sound output");
    }

    auto ticket = std::make_shared<Ticket>();
    ticket->Text = text;
    ticket->Voice = voice_.Id;
    ticket->Japanese = JapaneseReading::IsJapanese(voice_.Language);
    ticket->Volume = volume_;
    ticket->Rate = rate_;
    ticket->Flags = flags;
    ticket->Seconds =
        EstimateSeconds(text, ReadingSpeedFor(ticket->Japanese), std::pow(3.0, rate_ / 10.0));
    // The text's own time starts here: asking the sound server may have taken a while.
    const Clock::time_point start = Clock::now();
    std::unique_lock lock(shared_->Mutex);
    // The texts still waiting here go with those the service holds.
    if (flags & SVSFPurgeBeforeSpeak) queue_.Purge();
    queue_.Push([shared = shared_, ticket](unsigned) { Shared::Take(shared, ticket); });
    shared_->Changed.wait_until(lock, start + timeout, [&] { return ticket->Over(); });
    switch (ticket->At) {
        case Ticket::Stage::Queued:
        case Ticket::Stage::Handed:  // its words went out; only the receipt is late
            return;
        case Ticket::Stage::Refused:
            throw VoiceError("speech-dispatcher: the text was refused");
        default:
            break;
    }
    // Still on its way. A service that answers, only late, gets it in turn, after the texts
    // before it; so does a text held up by our own work on the readings of a long Japanese
    // text, and one whose turn has not come only because the worker has not run yet (a
    // loaded machine): the service owes nothing then. A service that owes an answer and said
    // nothing all this time may never answer: the text is taken back, so that a text reported
    // as failed is never heard.
    if (shared_->State == Shared::Phase::Ready &&
        (!shared_->Busy || shared_->LastAnswer > start || shared_->Converting ||
         shared_->Converted > start)) {
        return;
    }
    ticket->At = Ticket::Stage::Withdrawn;  // its task passes it over
    throw VoiceError("speech-dispatcher: the service did not answer in time");
}

}  // namespace speech::sapi
