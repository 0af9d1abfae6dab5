/* Loaded ahead of each private copy of METIS, in the copy's own link map: the signal calls METIS
 * makes resolve here, not in its C library.
 *
 * METIS (through GKlib) sets the process's SIGABRT and SIGTERM handlers at every call, to a
 * handler that jumps back into the call on the thread that set it, and raises SIGABRT when an
 * allocation fails. The handlers of a process are one for all its threads: set from a worker
 * thread, they would take the program's own stop handling away, jump into another thread's
 * stack when a stop signal came, and be put back in the wrong order when several copies run at
 * once. Here a handler set by METIS is the calling thread's alone and never reaches the process;
 * a signal METIS raises goes to the handler its thread set, as a plain call on that thread. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>

#define VISIBLE __attribute__((visibility("default")))

static __thread sighandler_t threadHandler[NSIG];

static sighandler_t setThreadHandler(int sig, sighandler_t handler) {
  if (sig <= 0 || sig >= NSIG || handler == SIG_ERR) return SIG_ERR;
  sighandler_t before = threadHandler[sig];
  threadHandler[sig] = handler;
  return before; /* SIG_DFL (null) until the thread set one */
}

VISIBLE sighandler_t __sysv_signal(int sig, sighandler_t handler) { return setThreadHandler(sig, handler); }
VISIBLE sighandler_t signal(int sig, sighandler_t handler) { return setThreadHandler(sig, handler); }
VISIBLE sighandler_t bsd_signal(int sig, sighandler_t handler) { return setThreadHandler(sig, handler); }

VISIBLE int raise(int sig) {
  if (sig > 0 && sig < NSIG) {
    sighandler_t handler = threadHandler[sig];
    if (handler == SIG_IGN) return 0;
    if (handler != SIG_DFL) {
      handler(sig);
      return 0;
    }
  }
  /* No handler of the thread's: the signal as the C library would raise it. */
  int (*systemRaise)(int) = (int (*)(int))dlsym(RTLD_NEXT, "raise");
  return systemRaise != NULL ? systemRaise(sig) : -1;
}
