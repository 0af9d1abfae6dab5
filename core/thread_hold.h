#pragma once
// Holding every other thread of the process where it is, for a run that ends from a watch thread
// while its own thread is still inside a step: once the others are held, nothing can make a file
// after the ending thread has removed the run's files.

#include <chrono>

namespace vorbix {

// Sends every other thread of the process a signal whose handler parks it for good, and waits
// (at most `wait`) until each has been parked, threads they made meanwhile included. Returns
// whether all were parked in time. Meant for a process about to end with _exit: after it, the
// caller may take no lock another thread could hold (no allocation either).
bool holdOtherThreads(std::chrono::milliseconds wait);

}  // namespace vorbix
