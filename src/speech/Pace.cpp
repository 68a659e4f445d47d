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

Backlog::Ticket Backlog::Add(double seconds, TextOrigin origin, const PaceOptions& options) {
    const qint64 ms = std::llround(std::max(seconds, 0.0) * 1000.0);
    std::lock_guard lock(mutex_);
    const Ticket ticket = ++last_;
    texts_.push_back({ticket, ms, std::move(origin)});
    totalMs_ += ms;
    if (!options.Summary || !(static_cast<double>(totalMs_) > options.SummaryAfter * 1000.0)) {
        return ticket;
    }
    // The oldest go first: what is left is the newest of the chat, heard soon.
    const double keepMs = std::max(options.SummaryAfter, 0.0) * 1000.0;
    while (!texts_.empty() && static_cast<double>(totalMs_) > keepMs) {
        Text& text = texts_.front();
        // A summary not read yet ends right before the oldest text waiting: it goes on.
        if (summaries_.empty() || summaries_.back().Read) {
            summaries_.emplace_back();
            summaries_.back().Reader = text.Number;
            summaries_.back().Japanese = text.Origin.Japanese;
        }
        Summary& summary = summaries_.back();
        summary.Through = text.Number;
        summary.Messages += std::max(text.Origin.Messages, 1);
        for (const QString& name : text.Origin.Speakers) {
            if (name.isEmpty() || summary.Told.contains(name)) continue;
            summary.Told.insert(name);
            summary.Speakers.append(name);
        }
        totalMs_ -= text.Ms;
        texts_.pop_front();
    }
    return ticket;
}

Beginning Backlog::Begin(Ticket ticket, const PaceOptions& options) {
    std::lock_guard lock(mutex_);
    while (!texts_.empty() && texts_.front().Number <= ticket) {
        totalMs_ -= texts_.front().Ms;
        texts_.pop_front();
    }
    while (!summaries_.empty() && summaries_.front().Through < ticket) summaries_.pop_front();
    Beginning beginning;
    if (!summaries_.empty() && ticket >= summaries_.front().Reader) {
        Summary& summary = summaries_.front();
        if (!summary.Read) {
            summary.Read = true;
            beginning.Summary = SummaryText(summary.Messages, summary.Speakers, summary.Japanese);
        } else if (ticket != summary.Reader) {
            beginning.Skip = true;
            return beginning;
        }
    }
    beginning.Speed = PaceSpeed(options, static_cast<double>(totalMs_) / 1000.0);
    return beginning;
}

void Backlog::Drop(Ticket ticket) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(texts_.begin(), texts_.end(),
                                    [ticket](const Text& text) { return text.Number == ticket; });
    if (found == texts_.end()) return;
    totalMs_ -= found->Ms;
    texts_.erase(found);
}

void Backlog::Clear() {
    std::lock_guard lock(mutex_);
    texts_.clear();
    totalMs_ = 0;
    summaries_.clear();
}

double Backlog::Seconds() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(totalMs_) / 1000.0;
}

}  // namespace speech
