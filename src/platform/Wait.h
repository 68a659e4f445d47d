#pragma once

namespace platform {

// Runs the program's own event queue once: every pending event is handled, so timers and
// clicks can run inside a long hand-over to another program.
void ProcessMessages();

// Blocks the calling thread for ms milliseconds.
void WaitMs(int ms);

}  // namespace platform
