#pragma once

#include <functional>

namespace platform {

// Runs the program's own event queue once: every pending event is handled, so timers and
// clicks can run inside a long hand-over to another program.
void ProcessMessages();

// Blocks the calling thread for ms milliseconds.
void WaitMs(int ms);

// Tests only: replace the wait (for example to count it instead of sleeping); empty restores.
void SetWaitForTest(std::function<void(int)> wait);

}  // namespace platform
