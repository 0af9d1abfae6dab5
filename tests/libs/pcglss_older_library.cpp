// A stand-in library file with the seven entry points and without the optional one, as a library
// made before it was added: for the loader test. The entry points do nothing.

#include "libs/pcglss/pcglss_abi.h"

// Exports seven entry points with C linkage and default visibility, so a loader looking them up by
// name in the shared library finds each under its plain, unmangled name. Each one ignores its
// arguments and returns at once, except the solve entry, which reports a fatal status through its
// last pointer. Nothing is kept between calls, so they may be called in any order.
#define STAND_IN extern "C" __attribute__((visibility("default")))

// Takes the callback pointers and keeps none of them, so no later entry can ever call back through
// them.
STAND_IN void initFuncPtrs(pcglss_noop_fn, pcglss_iteration_monitor_fn, pcglss_speedup_options_fn, pcglss_noop_fn,
                           pcglss_noop_fn, pcglss_memory_limit_fn) {}
STAND_IN void initFuncPtrs1(pcglss_preconditioner_selector_fn, pcglss_thread_count_fn, pcglss_noop_fn, pcglss_noop_fn,
                            pcglss_matrix_indefinite_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn) {}
STAND_IN void initInterfaceFuncPtrs(pcglss_element_info_fn, pcglss_element_matrix_fn, pcglss_next_item_fn,
                                    pcglss_next_item_fn, pcglss_pair_count_fn, pcglss_int_query_fn,
                                    pcglss_pair_count_fn, pcglss_int_query_fn, pcglss_job_name_fn, pcglss_message_fn,
                                    pcglss_message_fn, pcglss_dummy_value_fn, pcglss_noop_fn, pcglss_noop_fn,
                                    pcglss_int_query_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_double_query_fn,
                                    pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn,
                                    pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_int_query_fn,
                                    pcglss_int_query_fn, pcglss_next_material_fn, pcglss_noop_fn) {}
// None of the array arguments is read or written; only the status pointer is touched.
STAND_IN void pcglssViaFuncs(int32_t*, int32_t*, int32_t*, int32_t*, double*, double*, int32_t*, int32_t*, int32_t*,
                             double*, double*, double*, double*, void*, void*, void*, int32_t*, int32_t* status) {
  // Writes the status only when a pointer is given, so a caller passing null gets no result and no
  // crash.
  if (status != nullptr) *status = PCGLSS_STATUS_FATAL;
}
STAND_IN void initFuncPtrs2(pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn,
                            pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn) {}
STAND_IN void initInterfaceFuncPtrs2(pcglss_eigen_parameters_fn, pcglss_element_mass_fn, pcglss_next_density_fn,
                                     pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn,
                                     pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn,
                                     pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn) {}
// Returns at once; the four pointers are neither read nor freed.
STAND_IN void abortpcg(void*, void*, void*, void*) {}
