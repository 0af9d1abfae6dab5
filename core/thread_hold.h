#pragma once
// Holding every other thread of the process where it is, for a run that ends from a watch thread
// while its own thread is still inside a step: once the others are held, nothing can make a file
// after the ending thread has removed the run's files.

#include <chrono>

namespace vorbix {

// Sends every other thread of the process a signal whose handler parks it for good, and waits
// (at most `wait`) until each has been parked or has ended, threads they made meanwhile included.
// Returns whether all were in time: a thread with the signal blocked is never parked (one just
// made, still waiting inside its start for a maker that was parked there, can do nothing more). Meant for a process about to end with _exit: after it, the
// caller may take no lock another thread could hold (no allocation either).
bool holdOtherThreads(std::chrono::milliseconds wait);

}  // namespace vorbix
