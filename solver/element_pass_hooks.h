#pragma once
// The passes of the floors below that the run control calls, through one table so that a test
// can put stand-ins in its fields: the element pass with its matrix stores and accumulators
// (elements/pass/element_pass.h), the element post-processing after a step (elements/pass/element_failure.h)
// and the removal of the contact elements after the nodal update (constraints/contact/contact.h).
// The table starts with the built-in passes; read on the analysis thread.

#include <cstdint>

namespace vorbix {

struct ElementPassHooks {
  void (*allocateMatrixStores)();
  void (*freeMatrixStores)();
  void (*releaseAccumulators)();
  // Bytes the accumulators hold (null: none worth keeping).
  int64_t (*accumulatorBytes)();
  // One element pass; returns its wall-clock milliseconds.
  int64_t (*run)();
  void (*computeErrorIndicator)();
  // time: the end of the step; changed: set to 0 when elements were deleted.
  void (*processFailure)(double time, int32_t* changed);
  void (*removeContactElements)();
};

// The process-wide table.
ElementPassHooks& elementPassHooks();
// Puts the built-in passes (back) into the table.
void installElementPassHooks();

}  // namespace vorbix
