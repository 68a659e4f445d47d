#pragma once

#include <QString>
#include <QtGlobal>
#include <deque>
#include <mutex>
#include <utility>

namespace speech {

// How a back end keeps up with a busy chat: past SpeedUpAfter seconds of speech waiting
// behind a line, the line is read faster, the more the faster, up to MaxSpeed times the
// device's own pace. Nothing is dropped.
struct PaceOptions {
    bool SpeedUp = true;
    double SpeedUpAfter = 15.0;  // seconds waiting behind a line
    double MaxSpeed = 2.5;       // the ceiling, a multiple of the device's pace
};

// The speed (1 = the device's own pace) for a line with that many seconds waiting behind it
// as it begins: the speed at which what waits would be heard within SpeedUpAfter, never
// below 1 nor above MaxSpeed. Deciding it as the line begins, not as it is queued, lets a
// drained queue come back to the normal pace at once.
double PaceSpeed(const PaceOptions& options, double secondsBehind);

// The options every back end reads as a line begins; set from the settings.
void PaceSet(const PaceOptions& options);
PaceOptions PaceCurrent();

// How fast a back end reads at its normal pace: the estimate of a text is PerText plus its
// characters (blanks not counted) at CharsPerSecond.
struct ReadingSpeed {
    double CharsPerSecond = 14.0;
    double PerText = 0.3;
};

// Seconds the text takes at the reading speed, read pace times faster than the normal pace
// (the device's rate as a multiple of its normal speed).
double EstimateSeconds(const QString& text, const ReadingSpeed& speed, double pace = 1.0);

// The speech a back end holds and has not begun, in queue order, each text with its estimate.
// Safe to use from any thread.
class Backlog {
public:
    using Ticket = quint64;

    // A text joins the end of the queue; its ticket names it from then on.
    Ticket Add(double seconds);
    // The text begins: it leaves the backlog together with every text queued before it
    // (spoken or lost by now). Returns the seconds that still wait behind it.
    double Begin(Ticket ticket);
    // The text is dropped without being spoken.
    void Drop(Ticket ticket);
    void Clear();
    // Seconds waiting, not yet begun.
    double Seconds() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<Ticket, qint64>> texts_;  // estimates in milliseconds: exact sums
    qint64 totalMs_ = 0;
    Ticket last_ = 0;
};

}  // namespace speech
