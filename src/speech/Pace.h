#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <deque>
#include <mutex>

namespace speech {

// How a back end keeps up with a busy chat: past SpeedUpAfter seconds of speech waiting
// behind a line, the line is read faster, the more the faster, up to MaxSpeed times the
// device's own pace. Nothing is dropped, unless Summary is on: no more than SummaryAfter
// seconds ever wait; the oldest waiting texts beyond that are replaced by one line that tells
// how many messages from whom were left out.
struct PaceOptions {
    bool SpeedUp = true;
    double SpeedUpAfter = 15.0;  // seconds waiting behind a line
    double MaxSpeed = 2.5;       // the ceiling, a multiple of the device's pace
    bool Summary = false;
    double SummaryAfter = 30.0;  // seconds waiting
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
// characters (blanks not counted) at CharsPerSecond. A digit counts as PerDigit characters:
// voices read numbers as words, "289" as "two hundred and eighty-nine".
struct ReadingSpeed {
    double CharsPerSecond = 14.0;
    double PerText = 0.3;
    double PerDigit = 1.0;
};

// Seconds the text takes at the reading speed, read pace times faster than the normal pace
// (the device's rate as a multiple of its normal speed).
double EstimateSeconds(const QString& text, const ReadingSpeed& speed, double pace = 1.0);

// What a queued text holds, for the summary that may stand in for it: the chat messages in it
// (none for the program's own texts) and their speakers' names, each once, in order.
struct TextOrigin {
    int Messages = 0;
    QStringList Speakers;
    bool Japanese = false;  // the speech language when it was queued
};

// The line read in place of texts left out: "12 more messages from Anna, Bob". Up to three
// names are told; more are "and others". messages counts at least one.
QString SummaryText(int messages, const QStringList& speakers, bool japanese);

// What becomes of a text as it begins.
struct Beginning {
    double Speed = 1.0;  // PaceSpeed for what still waits behind what is read now
    bool Skip = false;   // left out, told by a summary read before it: not read at all
    QString Summary;     // read this instead: it tells this text and those left out with it
};

// The speech a back end holds and has not begun, in queue order, each text with its estimate.
// Safe to use from any thread.
class Backlog {
public:
    using Ticket = quint64;

    // A text joins the end of the queue; its ticket names it from then on. With the summary
    // on, once more than options.SummaryAfter seconds wait, the oldest waiting texts are left
    // out until no more than that waits: one summary tells them, read where the oldest of
    // them stood. Texts left out while that summary still waits are told by it too, so a
    // burst gives one summary, not one per text.
    Ticket Add(double seconds, TextOrigin origin = {}, const PaceOptions& options = {});
    // The text begins: it leaves the backlog together with every text queued before it
    // (spoken or lost by now). It is read as itself, as the summary, or skipped.
    Beginning Begin(Ticket ticket, const PaceOptions& options);
    // The text is dropped without being spoken.
    void Drop(Ticket ticket);
    void Clear();
    // Seconds waiting, not yet begun.
    double Seconds() const;

private:
    struct Text {
        Ticket Number = 0;
        qint64 Ms = 0;  // estimates in milliseconds: exact sums
        TextOrigin Origin;
    };
    // The texts from Reader through Through are left out and told by one summary, read by the
    // first of them to begin (Reader, unless it was dropped); the others are skipped.
    struct Summary {
        Ticket Reader = 0;
        Ticket Through = 0;
        bool Read = false;  // until it is, texts left out join it
        int Messages = 0;
        QStringList Speakers;
        QSet<QString> Told;
        bool Japanese = false;
    };
    mutable std::mutex mutex_;
    std::deque<Text> texts_;
    qint64 totalMs_ = 0;
    Ticket last_ = 0;
    // In ticket order; kept until every text they left out has had its turn.
    std::deque<Summary> summaries_;
};

}  // namespace speech
