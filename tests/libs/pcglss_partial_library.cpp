// A stand-in library file that has only the first two entry points, for the loader test.

#include "libs/pcglss/pcglss_abi.h"

extern "C" __attribute__((visibility("default"))) void initFuncPtrs(pcglss_noop_fn, pcglss_iteration_monitor_fn,
                                                                    pcglss_speedup_options_fn, pcglss_noop_fn,
                                                                    pcglss_noop_fn, pcglss_memory_limit_fn) {}
extern "C" __attribute__((visibility("default"))) void initFuncPtrs1(pcglss_preconditioner_selector_fn,
                                                                     pcglss_thread_count_fn, pcglss_noop_fn,
                                                                     pcglss_noop_fn, pcglss_matrix_indefinite_fn,
                                                                     pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn) {}
