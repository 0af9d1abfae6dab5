#include "solver/element_pass_hooks.h"

#include "constraints/contact/contact_removal.h"
#include "elements/pass/element_failure.h"
#include "elements/pass/element_pass.h"

namespace vorbix {

namespace {

constexpr ElementPassHooks kBuiltInHooks = {
    allocateElementMatrixStores, freeElementMatrixStores, releaseElementPassAccumulators,
    elementPassAccumulatorBytes, ElementProc,             computeNodalErrorIndicator,
    processElementFailure,       removeContactElements,
};

}  // namespace

ElementPassHooks& elementPassHooks() {
  static ElementPassHooks hooks = kBuiltInHooks;
  return hooks;
}

void installElementPassHooks() { elementPassHooks() = kBuiltInHooks; }

}  // namespace vorbix
