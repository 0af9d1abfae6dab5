#pragma once
// The element pass layout of the flat-shell unit tests: per node, displacement, rotation,
// velocity and rotational velocity (3 each, one value per variable); the element arrays run over
// all 12 variables of each node.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "elements/common/element_context.h"

namespace vorbix::test {

inline constexpr int32_t kValues = 12;
inline constexpr int32_t kDisplacement = 0, kRotation = 3, kVelocity = 6, kRotationalVelocity = 9;

inline ElementPassLayout shellLayout() {
  ElementPassLayout L;
  L.dimension = 3;
  L.variablesPerNode = kValues;
  L.valuesPerNode = kValues;
  L.valuesPerVariable = 1;
  std::fill(std::begin(L.groupStartByCode), std::end(L.groupStartByCode), -1);
  L.groupStartByCode[kGroupDisplacement - kFirstFeatureSwitch] = kDisplacement;
  L.groupStartByCode[kGroupRotation - kFirstFeatureSwitch] = kRotation;
  L.groupStartByCode[kGroupVelocity - kFirstFeatureSwitch] = kVelocity;
  L.groupStartByCode[kGroupRotationalVelocity - kFirstFeatureSwitch] = kRotationalVelocity;
  return L;
}

}  // namespace vorbix::test
