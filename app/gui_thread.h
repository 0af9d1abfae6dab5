#pragma once
// Hand-over of a call to the thread that owns a Qt object: called at once on that thread, else
// queued to it without waiting. Calls queued from other threads run in the order they were made,
// whatever their owner; the shell queues everything through the main frame, so log lines, status
// texts and progress calls keep their order. A run reports hundreds of such calls; they wait in
// one list, and the main thread is woken once for all the calls that came in while it was busy
// or asleep, not once for each.

#include <QObject>
#include <QThread>
#include <functional>
#include <utility>

namespace vorbix {

// Adds the call to the list the main thread runs, and wakes that thread when the list was empty.
// A call whose owner is gone by then is dropped.
void queueGuiCall(QObject* owner, std::function<void()> call);

// Runs the queued calls that are waiting, in order, now (on the main thread); calls queued
// meanwhile wait for the next wake-up.
void runQueuedGuiCalls();

template <class Call>
void runOnGuiThread(QObject* owner, Call&& call) {
  if (QThread::currentThread() == owner->thread()) {
    call();
  } else {
    queueGuiCall(owner, std::function<void()>(std::forward<Call>(call)));
  }
}

}  // namespace vorbix
