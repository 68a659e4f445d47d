#pragma once

// What every soak mode shares: Bouyomi-chan as a loopback peer that records each utterance
// with the time it arrived, a ledger of the markers written and heard, and the program set up
// as the window would run it (a Japanese system, its own program and home folders, Bouyomi-chan
// as the speech device) for an app::WatchControl.

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "JapaneseSystem.h"
#include "TcpPeer.h"

namespace soak {

using Clock = std::chrono::steady_clock;

// Bouyomi-chan on 127.0.0.1: takes every read command (one connection each) and keeps its
// text with the moment the command was complete.
class RecordingPeer {
public:
    std::uint16_t Port() const { return peer_.Port(); }

    struct Utterance {
        QString Text;
        Clock::time_point At;
    };
    // The utterances that arrived since the last call.
    std::vector<Utterance> Take();

private:
    TcpPeer peer_;
    size_t taken_ = 0;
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
    // marker is no longer expected: the source had it when it stopped reading (written after
    // the last read before a Stop, or while stopped). Hearing it afterwards is a failure.
    void Withdraw(const QString& marker);
    // Whether every expected marker has been heard at least once.
    bool AllHeard();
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
        Clock::time_point First;
        bool Withdrawn = false;
    };
    std::mutex mutex_;
    std::map<QString, Entry> entries_;
    int highestHeard_ = -1;
    int outOfOrder_ = 0;
    int unknown_ = 0;
};

// The marker of message i: "M000123".
QString Marker(int i);

// The program as a soak runs it: fresh program and home folders, a Japanese system (so
// Bouyomi-chan is listed), the default settings with Bouyomi-chan (the peer) as the device,
// watching nothing yet. Back to the real system when it goes.
class SoakProgram {
public:
    SoakProgram();
    ~SoakProgram();
    SoakProgram(const SoakProgram&) = delete;
    SoakProgram& operator=(const SoakProgram&) = delete;

    bool Valid() const { return program_.isValid() && home_.isValid(); }
    QString Home() const { return home_.path(); }
    RecordingPeer& Peer() { return peer_; }
    // Hands every utterance that has arrived to the ledger.
    void HearInto(Ledger& ledger);

private:
    QTemporaryDir program_;
    QTemporaryDir home_;
    testsupport::JapaneseSystem system_{program_.path(), home_.path()};
    RecordingPeer peer_;
};

// Runs the event loop and calls hear every 20 ms until, once written is set, every marker of
// the ledger has been heard or grace has passed.
void ListenUntilHeard(Ledger& ledger, const std::atomic<bool>& written,
                      const std::function<void()>& hear, Clock::duration grace);

// The options every mode understands: --messages N.
struct SoakOptions {
    int Messages = 1000;
};

}  // namespace soak
