#pragma once

// How long the UI thread's event loop goes without turning while something runs: a timer
// ticks every millisecond, and the longest gap between ticks is what a user would see as a
// frozen window.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace benchsupport {

// The longest gap between ticks, the time of the last tick and the time run() ended, in ns.
struct TickGaps {
    qint64 longestNs = 0;
    qint64 lastTickNs = 0;
    qint64 endNs = 0;

    // The longest gap, counting the one from the last tick to the end.
    double LongestMs() const {
        return static_cast<double>(std::max(longestNs, endNs - lastTickNs)) / 1e6;
    }
};

inline TickGaps WatchTicks(const std::function<void()>& run) {
    QElapsedTimer clock;
    TickGaps gaps;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.longestNs = std::max(gaps.longestNs, now - gaps.lastTickNs);
        gaps.lastTickNs = now;
    });
    clock.start();
    tick.start();
    run();
    gaps.endNs = clock.nsecsElapsed();
    return gaps;
}

// The longest gap of the same event loop over ms milliseconds with nothing else to do: what
// the machine's own load costs, to tell it apart from what is measured.
inline double LongestIdleGapMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    return static_cast<double>(WatchTicks([&] { loop.exec(); }).longestNs) / 1e6;
}

}  // namespace benchsupport
