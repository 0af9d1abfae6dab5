#include "solver/element_pass_hooks.h"

#include "constraints/contact/contact_removal.h"
#include "elements/element_failure.h"
#include "elements/element_pass.h"

namespace vorbix {

namespace {

constexpr ElementPassHooks kBuiltInHooks = {
    allocateElementMatrixStores, freeElementMatrixStores, releaseElementPassAccumulators,
    elementPassAccumulatorBytes, ElementProc,             computeNodalErrorIndicator,
    processElementFailure,       removeContactElements,
};

const ElementPassHooks*& installedHooks() {
  static const ElementPassHooks* hooks = nullptr;
  return hooks;
}

}  // namespace

const ElementPassHooks& elementPassHooks() {
  const ElementPassHooks* hooks = installedHooks();
  return hooks != nullptr ? *hooks : kBuiltInHooks;
}

void installElementPassHooks(const ElementPassHooks* hooks) { installedHooks() = hooks; }

}  // namespace vorbix
