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

Backlog::Ticket Backlog::Add(double seconds) {
    const qint64 ms = std::llround(std::max(seconds, 0.0) * 1000.0);
    std::lock_guard lock(mutex_);
    texts_.emplace_back(++last_, ms);
    totalMs_ += ms;
    return last_;
}

double Backlog::Begin(Ticket ticket) {
    std::lock_guard lock(mutex_);
    while (!texts_.empty() && texts_.front().first <= ticket) {
        totalMs_ -= texts_.front().second;
        texts_.pop_front();
    }
    return static_cast<double>(totalMs_) / 1000.0;
}

void Backlog::Drop(Ticket ticket) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(texts_.begin(), texts_.end(),
                                    [ticket](const auto& text) { return text.first == ticket; });
    if (found == texts_.end()) return;
    totalMs_ -= found->second;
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
