#include "app/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <mutex>
#include <vector>

namespace vorbix {

namespace {

struct QueuedCall {
  QPointer<QObject> owner;
  std::function<void()> call;
};

struct GuiCallList {
  std::mutex mutex;
  std::vector<QueuedCall> calls;
  // The application the list's wake-up was posted to (null: none is pending). A wake-up posted to
  // an application that has gone since does not count.
  QCoreApplication* wokenApplication = nullptr;
};

GuiCallList& guiCallList() {
  static GuiCallList list;
  return list;
}

}  // namespace

void runQueuedGuiCalls() {
  GuiCallList& list = guiCallList();
  std::vector<QueuedCall> calls;
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    calls.swap(list.calls);
    list.wokenApplication = nullptr;
  }
  for (QueuedCall& queued : calls) {
    if (!queued.owner.isNull()) queued.call();
  }
}

void queueGuiCall(QObject* owner, std::function<void()> call) {
  GuiCallList& list = guiCallList();
  QCoreApplication* application = QCoreApplication::instance();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    list.calls.push_back(QueuedCall{QPointer<QObject>(owner), std::move(call)});
    if (application != nullptr && list.wokenApplication != application) {
      list.wokenApplication = application;
      wake = true;
    }
  }
  if (wake) QMetaObject::invokeMethod(application, runQueuedGuiCalls, Qt::QueuedConnection);
}

}  // namespace vorbix
