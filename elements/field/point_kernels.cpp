/*
 * Maps each field keyword to its point kernel through one table, whose order the static assertion
 * ties to the keywords. It also holds one atomic flag, set by the solver and read by the workers,
 * that leaves out the continuum kernels.
 */
#include "elements/field/point_kernels.h"

#include <atomic>

#include "elements/field/electric_kernel.h"
#include "elements/field/field_kernel.h"
#include "elements/field/flow_kernel.h"
#include "elements/field/magnetic_kernel.h"
#include "elements/solid/solid_kernel.h"

namespace vorbix {

namespace {

std::atomic<bool> motionLeftOut{false};

void continuumPoint(const ElementPointContext& c, const FieldKernelSetting&) {
  // Without a strain operator, or while the motion is held, neither the field terms nor the
  // continuum point run.
  if (c.B == nullptr || motionLeftOut.load(std::memory_order_relaxed)) return;
  fieldPointKernel(c, -kKwContinuumField);
  solidPointKernel(c);
}

void thermalPoint(const ElementPointContext& c, const FieldKernelSetting&) { fieldPointKernel(c, -kKwThermalField); }

void flowPoint(const ElementPointContext& c, const FieldKernelSetting& setting) {
  // Compressible flow without a strain operator runs nothing.
  if (!setting.compressibleFlow) {
    flowPointKernel(c);
  } else if (c.B != nullptr) {
    solidPointKernel(c);
  }
}

void electricPoint(const ElementPointContext& c, const FieldKernelSetting& setting) {
  fieldPointKernel(c, -kKwElectricField);
  electricPointKernel(c, setting.thermalMaterial);
}

void magneticPoint(const ElementPointContext& c, const FieldKernelSetting&) { magneticFieldKernel(c); }

// In the order of the field keywords, from kKwContinuumField.
constexpr FieldPointKernel kFieldPointKernels[] = {continuumPoint, thermalPoint, flowPoint, electricPoint,
                                                   magneticPoint};
// A field keyword moved out of this order fails to compile.
static_assert(kKwThermalField == kKwContinuumField + 1 && kKwFlowField == kKwContinuumField + 2 &&
              kKwElectricField == kKwContinuumField + 3 && kKwMagneticField == kKwContinuumField + 4);

}  // namespace

// The index is the keyword's offset from kKwContinuumField: kKwFlowField gives 2, which is
// flowPoint.
FieldPointKernel fieldPointKernels(KeywordCode field) { return kFieldPointKernels[field - kKwContinuumField]; }

void setMotionKernelsLeftOut(bool leftOut) { motionLeftOut.store(leftOut, std::memory_order_relaxed); }

bool motionKernelsLeftOut() { return motionLeftOut.load(std::memory_order_relaxed); }

}  // namespace vorbix
