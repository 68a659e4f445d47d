#pragma once

// What every soak mode shares: the voice that hears the program (Bouyomi-chan as a loopback
// peer, or VOICEROID+ on a simulated desktop), which records each utterance with the time it
// arrived and lets the mode act at random points inside each hand-over; a ledger of the
// markers written, heard and reported; and the program set up as the window would run it (a
// Japanese system, its own program and home folders, that voice as the speech device) for an
// app::WatchControl.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "JapaneseSystem.h"
#include "SimulatedDesktop.h"
#include "TcpPeer.h"

namespace soak {

using Clock = std::chrono::steady_clock;

struct Utterance {
    QString Text;
    Clock::time_point At;
};

// A random point inside a hand-over, on the thread the hand-over runs on there.
using HandOverPoint = std::function<void()>;

// Bouyomi-chan on 127.0.0.1: takes every read command (one connection each) and keeps its
// text with the moment the command was complete. A command whose text did not arrive whole
// is not read, as the reader would not.
class RecordingPeer {
public:
    std::uint16_t Port() const { return peer_.Port(); }

    // The utterances that arrived since the last call.
    std::vector<Utterance> Take();
    // Holds each connection, once its first bytes have come, for a random 0 to 20 ms, calling
    // point before, amid and after the hold (on the peer's thread). Empty: no hold.
    void HoldConnections(HandOverPoint point, unsigned seed);

private:
    TcpPeer peer_;
    size_t taken_ = 0;
};

// VOICEROID+ 結月ゆかり on the simulated desktop: its window and buttons, and the line it
// reads each time its play button is pressed (what the clipboard held then, which it pasted).
// A press of its stop button cuts the line being read, which was heard all the same.
class SimulatedVoiceroid {
public:
    explicit SimulatedVoiceroid(platform::SimulatedDesktop& desktop);

    // The lines it was given since the last call.
    std::vector<Utterance> Take();
    // Called at every message posted to the program (on the window's thread, which handles
    // the program's messages and its own events before the hand-over goes on).
    void SetOnPost(HandOverPoint point);

private:
    platform::SimulatedDesktop& desktop_;
    platform::WindowHandle play_ = 0;
    std::mutex mutex_;
    std::vector<Utterance> heard_;
    HandOverPoint point_;
};

// The markers a soak writes ("M" and six digits, ASCII so that any code page keeps them) and
// what became of each. Expect may be called from the writing thread while Heard runs on
// another.
class Ledger {
public:
    // marker was written now; markers are expected in the order of these calls.
    void Expect(const QString& marker);
    // Takes every marker in a spoken text; texts without one (the greeting) are ignored.
    void Heard(const QString& text, Clock::time_point at);
    // Takes every marker in a text the program showed as not spoken ("Can't speak: ..."):
    // such a marker is accounted for, and hearing it as well counts as twice.
    void Reported(const QString& text);
    // marker is no longer expected: the source had it when it stopped reading (written after
    // the last read before a Stop, or while stopped). Hearing it afterwards is a failure.
    void Withdraw(const QString& marker);
    // marker was written while watching was being stopped or started: it may be heard or
    // not, but never twice.
    void Optional(const QString& marker);
    // Whether every expected marker has been heard (or reported) at least once.
    bool AllHeard();
    // Up to count markers still waited for (AllHeard false because of them).
    QStringList Missing(int count);
    // How often marker has been heard so far.
    int TimesHeard(const QString& marker);
    // Prints sent, spoken, lost, twice, out of order and the latency from writing to speech
    // (median, 99th percentile, worst); true when nothing was lost, twice or out of order.
    bool Report(const QString& name);

private:
    struct Entry {
        int Order = 0;
        Clock::time_point Written;
        int Heard = 0;
        int Reported = 0;
        Clock::time_point First;
        bool Withdrawn = false;
        bool Optional = false;
    };
    // Counts each marker in text as heard (or reported), at at.
    void Count(const QString& text, Clock::time_point at, bool reported);
    std::mutex mutex_;
    std::map<QString, Entry> entries_;
    int highestHeard_ = -1;
    int outOfOrder_ = 0;
    int unknown_ = 0;
};

// The marker of message i: "M000123".
QString Marker(int i);

// The voice a soak hears the program through.
enum class Voice { Bouyomi, Voiceroid };

// The program as a soak runs it: fresh program and home folders, a Japanese system (so
// Bouyomi-chan and VOICEROID+ are listed), the default settings with the voice as the device,
// watching nothing yet. Back to the real system when it goes.
class SoakProgram {
public:
    explicit SoakProgram(Voice voice = Voice::Bouyomi);
    ~SoakProgram();
    SoakProgram(const SoakProgram&) = delete;
    SoakProgram& operator=(const SoakProgram&) = delete;

    bool Valid() const { return program_.isValid() && home_.isValid(); }
    QString Home() const { return home_.path(); }
    // The utterances the voice took since the last call.
    std::vector<Utterance> Take();
    // Hands every utterance that has arrived to the ledger.
    void HearInto(Ledger& ledger);
    // Calls point at random points inside every hand-over to the voice (drawn from seed):
    // while Bouyomi-chan holds a connection, on its thread; at each message posted to
    // VOICEROID+, on the window's thread. Empty: none; to be cleared before whatever point
    // refers to goes.
    void InsideHandOvers(HandOverPoint point, unsigned seed);

private:
    const Voice voice_;
    QTemporaryDir program_;
    QTemporaryDir home_;
    platform::SimulatedDesktop desktop_;
    testsupport::JapaneseSystem system_{program_.path(), home_.path()};
    RecordingPeer peer_;
    std::unique_ptr<SimulatedVoiceroid> voiceroid_;
};

// Runs the event loop and calls hear every 20 ms until, once written is set, every marker of
// the ledger has been heard or grace has passed.
void ListenUntilHeard(Ledger& ledger, const std::atomic<bool>& written,
                      const std::function<void()>& hear, Clock::duration grace);

// The options every mode understands: --messages N, --seed N, --voice bouyomi|voiceroid,
// --trace.
struct SoakOptions {
    int Messages = 1000;
    // Every random choice of a run (its steps, its Stop and Start, the points inside the
    // hand-overs) is drawn from generators seeded with this; printed, so that a failing run
    // can be run again with it.
    unsigned Seed = 27;
    Voice Through = Voice::Bouyomi;
    // Tells, as soon as a line is waited for in vain, which lines and what came before.
    bool Trace = false;
};

// Prints the seed of a run and how to run it again.
void PrintSeed(const QString& name, const SoakOptions& options, const char* mode);

}  // namespace soak
