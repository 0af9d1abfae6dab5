#pragma once
// The call-back tables registered by the caller, held for the life of the loaded library.

#include "libs/pcglss/pcglss_abi.h"

namespace pcglss {

struct Callbacks {
  // initFuncPtrs
  pcglss_noop_fn iterationPoll = nullptr;
  pcglss_iteration_monitor_fn iterationMonitor = nullptr;
  pcglss_speedup_options_fn speedupOptions = nullptr;
  pcglss_memory_limit_fn memoryLimit = nullptr;
  // initFuncPtrs1
  pcglss_preconditioner_selector_fn preconditionerSelector = nullptr;
  pcglss_thread_count_fn threadCount = nullptr;
  pcglss_matrix_indefinite_fn matrixIndefinite = nullptr;
  // initInterfaceFuncPtrs
  pcglss_element_info_fn elementInfo = nullptr;
  pcglss_element_matrix_fn elementMatrix = nullptr;
  pcglss_next_item_fn fixedDof = nullptr;
  pcglss_next_item_fn nodalForce = nullptr;
  pcglss_job_name_fn jobName = nullptr;
  pcglss_message_fn errorMessage = nullptr;
  pcglss_message_fn message = nullptr;
  pcglss_double_query_fn zeroPivot = nullptr;
  pcglss_int_query_fn multiplyMode = nullptr;
  // initInterfaceFuncPtrs2
  pcglss_eigen_parameters_fn eigenParameters = nullptr;
  pcglss_element_mass_fn elementMass = nullptr;
};

}  // namespace pcglss
