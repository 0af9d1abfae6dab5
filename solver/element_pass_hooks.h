#pragma once
// The passes of the floors below that the run control calls, through one table so that a test
// can put stand-ins in their place: the element pass with its matrix stores and accumulators
// (elements/element_pass.h), the element post-processing after a step (elements/element_failure.h)
// and the removal of the contact elements after the nodal update (constraints/contact/contact.h).
// Installed before a run, read on the analysis thread.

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

// The installed hooks, else the built-in passes.
const ElementPassHooks& elementPassHooks();
// Puts hooks in the place of the built-in passes (tests); null puts those back. The hooks must
// outlive their installation.
void installElementPassHooks(const ElementPassHooks* hooks);

}  // namespace vorbix
