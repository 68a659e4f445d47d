#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <deque>
#include <mutex>
#include <vector>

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
// and their speakers' names, each once, in order. A text of no messages is the program's own (a
// time announcement, the typed line, the greeting, a status text): it is always read.
struct TextOrigin {
    int Messages = 0;
    QStringList Speakers;
    bool Japanese = false;  // the language of the voice that reads it
};

// The line read in place of texts left out: "12 more messages from Anna, Bob". Up to three
// names are told; more are "and others". messages counts at least one.
QString SummaryText(int messages, const QStringList& speakers, bool japanese);

// The line that tells how many chat messages a skip dropped before they were read or told.
QString NotReadText(int messages, bool japanese);

// What becomes of a text as it begins.
struct Beginning {
    double Speed = 1.0;  // PaceSpeed for what still waits behind what is read now
    bool Skip = false;   // left out, told by a summary read before it: not read at all
    QString Summary;     // read this instead: it tells this text and those left out with it
};

// The speech a back end holds and has not begun, in queue order, each text with its estimate;
// and the ledger of what a summary tells. Every chat message a back end takes ends as exactly
// one of: read (its text began), told (a summary that stands for it began), or reported by the
// back end (Drop answers whether to, Clear counts what a skip dropped). Safe to use from any
// thread.
class Backlog {
public:
    using Ticket = quint64;

    // A text joins the end of the queue; its ticket names it from then on. With the summary
    // on, once more than options.SummaryAfter seconds wait, the oldest waiting chat texts are
    // left out until no more than that waits: one summary tells them, read where the oldest of
    // them stood. The program's own texts are never left out (their time still counts), nor is
    // the text just added, and a summary stands for two messages or more. Texts left out while
    // that summary still waits are told by it too, so a burst gives one summary, not one per
    // text.
    Ticket Add(double seconds, TextOrigin origin = {}, const PaceOptions& options = {});
    // The text begins: it leaves the backlog together with every text queued before it
    // (spoken or lost by now). It is read as itself, as the summary, or skipped.
    Beginning Begin(Ticket ticket, const PaceOptions& options);
    // The text is lost: dropped before it began, or failed while it was read. True when the
    // back end is to report it; false when a summary that began already told it. A summary
    // whose reading failed tells the texts it stood for once more, read by the next of them to
    // begin, without the one that failed (reported as itself).
    bool Drop(Ticket ticket);
    // Everything waiting is dropped (a skip): the chat messages neither read nor told, which
    // the back end reports as not read.
    int Clear();
    // Seconds waiting, not yet begun.
    double Seconds() const;

private:
    struct Text {
        Ticket Number = 0;
        qint64 Ms = 0;  // estimates in milliseconds: exact sums
        TextOrigin Origin;
    };
    struct Member {
        Ticket Number = 0;
        TextOrigin Origin;
    };
    // Texts left out and told by one line, read by the first of them to begin (Reader).
    struct Summary {
        std::vector<Member> Members;  // in ticket order
        Ticket Reader = 0;            // 0 until the summary is read
    };
    bool LeaveOut(const PaceOptions& options);
    std::deque<Summary>::iterator SummaryOf(Ticket ticket);
    static int MessagesOf(const Summary& summary);

    mutable std::mutex mutex_;
    std::deque<Text> texts_;
    qint64 totalMs_ = 0;
    Ticket last_ = 0;
    // In ticket order; kept until every text they left out has had its turn.
    std::deque<Summary> summaries_;
};

}  // namespace speech
