#pragma once
// Hand-over of a call to the thread that owns a Qt object: called at once on that thread, else
// queued to it without waiting. Calls queued to one object from one thread run in the order
// they were made; the shell queues everything through the main frame, so log lines, status
// texts and progress calls keep their order.

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

namespace vorbix {

template <class Call>
void runOnGuiThread(QObject* owner, Call&& call) {
  if (QThread::currentThread() == owner->thread()) {
    call();
  } else {
    QMetaObject::invokeMethod(owner, std::forward<Call>(call), Qt::QueuedConnection);
  }
}

}  // namespace vorbix
