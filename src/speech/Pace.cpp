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
    for (const QChar c : text) {
        // A surrogate pair is one character; blanks are heard as little more than a pause.
        if (!c.isSpace() && !c.isLowSurrogate()) ++characters;
    }
    const double normal = speed.PerText + static_cast<double>(characters) / speed.CharsPerSecond;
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

Backlog::Ticket Backlog::Add(double seconds, TextOrigin origin) {
    const qint64 ms = std::llround(std::max(seconds, 0.0) * 1000.0);
    std::lock_guard lock(mutex_);
    texts_.push_back({++last_, ms, std::move(origin)});
    totalMs_ += ms;
    return last_;
}

Beginning Backlog::Begin(Ticket ticket, const PaceOptions& options) {
    std::lock_guard lock(mutex_);
    Beginning beginning;
    if (ticket > foldFrom_ && ticket <= foldedThrough_) {
        beginning.Skip = true;
        return beginning;
    }
    TextOrigin own;
    own.Messages = 1;
    while (!texts_.empty() && texts_.front().Number <= ticket) {
        if (texts_.front().Number == ticket) own = std::move(texts_.front().Origin);
        totalMs_ -= texts_.front().Ms;
        texts_.pop_front();
    }
    const auto seconds = [this] { return static_cast<double>(totalMs_) / 1000.0; };
    if (!options.Summary || !(seconds() > options.SummaryAfter)) {
        beginning.Speed = PaceSpeed(options, seconds());
        return beginning;
    }
    // The oldest go first: what is left is the newest of the chat, heard at once.
    const double keep = std::max(std::min(options.SpeedUpAfter, options.SummaryAfter), 0.0);
    int messages = std::max(own.Messages, 1);
    QStringList speakers;
    const auto tell = [&speakers](const QStringList& names) {
        for (const QString& name : names) {
            if (!name.isEmpty() && !speakers.contains(name)) speakers.append(name);
        }
    };
    tell(own.Speakers);
    while (!texts_.empty() && seconds() > keep) {
        Text& text = texts_.front();
        messages += std::max(text.Origin.Messages, 1);
        tell(text.Origin.Speakers);
        foldedThrough_ = text.Number;
        totalMs_ -= text.Ms;
        texts_.pop_front();
    }
    foldFrom_ = ticket;
    beginning.Speed = PaceSpeed(options, seconds());
    beginning.Summary = SummaryText(messages, speakers, own.Japanese);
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
}

double Backlog::Seconds() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(totalMs_) / 1000.0;
}

}  // namespace speech
