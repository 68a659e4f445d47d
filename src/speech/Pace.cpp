#include "speech/Pace.h"

#include <algorithm>
#include <cmath>

namespace speech {

namespace {

std::mutex paceMutex;
PaceOptions pace;

}  // namespace

double PaceSpeed(const PaceOptions& options, double secondsBehind) {
    if (!options.SpeedUp || !(options.SpeedUpAfter > 0.0) || !(secondsBehind > 0.0)) return 1.0;
    const double ceiling = std::max(options.MaxSpeed, 1.0);
    return std::clamp(secondsBehind / options.SpeedUpAfter, 1.0, ceiling);
}

void PaceSet(const PaceOptions& options) {
    std::lock_guard lock(paceMutex);
    pace = options;
}

PaceOptions PaceCurrent() {
    std::lock_guard lock(paceMutex);
    return pace;
}

double EstimateSeconds(const QString& text, const ReadingSpeed& speed, double pace) {
    qsizetype characters = 0;
    qsizetype digits = 0;
    for (const QChar c : text) {
        // A surrogate pair is one character; blanks are heard as little more than a pause.
        if (c.isDigit()) {
            ++digits;
        } else if (!c.isSpace() && !c.isLowSurrogate()) {
            ++characters;
        }
    }
    const double read =
        static_cast<double>(characters) + static_cast<double>(digits) * speed.PerDigit;
    const double normal = speed.PerText + read / speed.CharsPerSecond;
    return normal / (pace > 0.0 ? pace : 1.0);
}

QString SummaryText(int messages, const QStringList& speakers, bool japanese) {
    constexpr qsizetype kNamesTold = 3;
    messages = std::max(messages, 1);
    const QStringList told = speakers.mid(0, kNamesTold);
    const bool others = speakers.size() > kNamesTold;
    if (japanese) {
        const QString count = QStringLiteral("ほか%1件のメッセージ").arg(messages);
        if (told.isEmpty()) return count;
        return told.join(u'、') +
               (others ? QStringLiteral("ほかから、") : QStringLiteral("から、")) + count;
    }
    QString text = messages == 1 ? QStringLiteral("1 more message")
                                 : QStringLiteral("%1 more messages").arg(messages);
    if (told.isEmpty()) return text;
    text += QStringLiteral(" from ") + told.join(QStringLiteral(", "));
    if (others) text += QStringLiteral(" and others");
    return text;
}

QString NotReadText(int messages, bool japanese) {
    if (japanese) return QStringLiteral("%1件のメッセージを読みませんでした").arg(messages);
    return messages == 1 ? QStringLiteral("1 message not read")
                         : QStringLiteral("%1 messages not read").arg(messages);
}

Backlog::Ticket Backlog::Add(double seconds, TextOrigin origin, const PaceOptions& options) {
    const qint64 ms = std::llround(std::max(seconds, 0.0) * 1000.0);
    std::lock_guard lock(mutex_);
    const Ticket ticket = ++last_;
    texts_.push_back({ticket, ms, std::move(origin)});
    totalMs_ += ms;
    if (options.Summary && static_cast<double>(totalMs_) > options.SummaryAfter * 1000.0) {
        LeaveOut(options);
    }
    return ticket;
}

bool Backlog::LeaveOut(const PaceOptions& options) {
    // The oldest chat goes first: what is left is the newest of the chat, heard soon. The text
    // just added stays whatever it costs: a long message alone is read faster, not told.
    const double keepMs = std::max(options.SummaryAfter, 0.0) * 1000.0;
    std::vector<size_t> chosen;
    qint64 left = totalMs_;
    int messages = 0;
    size_t i = 0;
    for (; i + 1 < texts_.size() && static_cast<double>(left) > keepMs; ++i) {
        if (texts_[i].Origin.Messages <= 0) continue;
        chosen.push_back(i);
        left -= texts_[i].Ms;
        messages += texts_[i].Origin.Messages;
    }
    if (chosen.empty()) return false;
    // A summary not read yet ends before the oldest chat waiting: it goes on.
    const bool open = !summaries_.empty() && summaries_.back().Reader == 0;
    if (!open && messages < 2) {
        // "1 more message" in place of one is no gain to a listener: tell one more, if there
        // is one besides the newest, or read them all.
        for (; i + 1 < texts_.size(); ++i) {
            if (texts_[i].Origin.Messages <= 0) continue;
            chosen.push_back(i);
            messages += texts_[i].Origin.Messages;
            break;
        }
        if (messages < 2) return false;
    }
    if (!open) summaries_.emplace_back();
    Summary& summary = summaries_.back();
    for (const size_t index : chosen) {
        Text& text = texts_[index];
        summary.Members.push_back({text.Number, std::move(text.Origin)});
        totalMs_ -= text.Ms;
        text.Number = 0;  // marked to go
    }
    std::erase_if(texts_, [](const Text& text) { return text.Number == 0; });
    return true;
}

std::deque<Backlog::Summary>::iterator Backlog::SummaryOf(Ticket ticket) {
    return std::find_if(summaries_.begin(), summaries_.end(), [ticket](const Summary& summary) {
        return std::any_of(summary.Members.begin(), summary.Members.end(),
                           [ticket](const Member& member) { return member.Number == ticket; });
    });
}

int Backlog::MessagesOf(const Summary& summary) {
    int messages = 0;
    for (const Member& member : summary.Members) messages += member.Origin.Messages;
    return messages;
}

Beginning Backlog::Begin(Ticket ticket, const PaceOptions& options) {
    std::lock_guard lock(mutex_);
    while (!texts_.empty() && texts_.front().Number <= ticket) {
        totalMs_ -= texts_.front().Ms;
        texts_.pop_front();
    }
    // A summary whose texts all came before this one has done its work: they began or were
    // lost by now.
    while (!summaries_.empty() && (summaries_.front().Members.empty() ||
                                   summaries_.front().Members.back().Number < ticket)) {
        summaries_.pop_front();
    }
    Beginning beginning;
    const auto summary = SummaryOf(ticket);
    if (summary != summaries_.end()) {
        const auto member = std::find_if(summary->Members.begin(), summary->Members.end(),
                                         [ticket](const Member& m) { return m.Number == ticket; });
        if (summary->Reader == 0 && MessagesOf(*summary) < 2) {
            // The others it told were lost before it was read: this one is read as itself.
            summaries_.erase(summary);
        } else if (summary->Reader == 0 || summary->Reader == ticket) {
            summary->Reader = ticket;
            QStringList speakers;
            for (const Member& told : summary->Members) {
                for (const QString& name : told.Origin.Speakers) {
                    if (!name.isEmpty() && !speakers.contains(name)) speakers.append(name);
                }
            }
            beginning.Summary =
                SummaryText(MessagesOf(*summary), speakers, member->Origin.Japanese);
        } else {
            beginning.Skip = true;
            return beginning;
        }
    }
    beginning.Speed = PaceSpeed(options, static_cast<double>(totalMs_) / 1000.0);
    return beginning;
}

bool Backlog::Drop(Ticket ticket) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(texts_.begin(), texts_.end(),
                                    [ticket](const Text& text) { return text.Number == ticket; });
    if (found != texts_.end()) {
        totalMs_ -= found->Ms;
        texts_.erase(found);
        return true;
    }
    const auto summary = SummaryOf(ticket);
    if (summary == summaries_.end()) return true;
    // Told already by a summary that began: a second word of it would count it twice.
    if (summary->Reader != 0 && summary->Reader != ticket) return false;
    // Not told yet, or the summary's own reading failed: it is reported as itself, and the
    // rest are told by the next of them to begin.
    summary->Reader = 0;
    std::erase_if(summary->Members, [ticket](const Member& m) { return m.Number == ticket; });
    if (summary->Members.empty()) summaries_.erase(summary);
    return true;
}

int Backlog::Clear() {
    std::lock_guard lock(mutex_);
    int dropped = 0;
    for (const Text& text : texts_) dropped += std::max(text.Origin.Messages, 0);
    for (const Summary& summary : summaries_) {
        if (summary.Reader == 0) dropped += MessagesOf(summary);
    }
    texts_.clear();
    totalMs_ = 0;
    summaries_.clear();
    return dropped;
}

double Backlog::Seconds() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(totalMs_) / 1000.0;
}

}  // namespace speech
