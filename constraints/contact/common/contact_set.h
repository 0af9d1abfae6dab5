#pragma once
// The parameters of a contact set, as every room of the contact pass holds them (the law reads
// them from the set's condition).

#include <cstdint>

#include "constraints/contact/common/contact_tuning.h"

namespace vorbix {

struct ContactSetParameters {
  int32_t set = -1;
  bool active = false;
  double loadFactor = 0.0;
  int32_t bits = 0;
  double penalty = 0.0;         // penalty option p
  double friction = 0.0;        // mu (a negative value in the set means -mu x load factor)
  double thermal = 0.0;         // thermal conductance option
  double heatFraction = 0.0;
  double electric = 0.0;
  double magnetic = 0.0;
  double toleranceFactor = kContactTuning.toleranceFactorDefault;  // s
  double openGap = kContactTuning.openGapDefault;                  // only its sign is used
  double stabilisation = 0.0;     // c: > 0 replaces the default, < 0 switches it off
  double auxiliary = 0.0;

  bool mechanical() const { return (bits & 4) != 0; }
  bool thermalContact() const { return (bits & 8) != 0; }
  bool electricContact() const { return (bits & 32) != 0; }
  bool magneticContact() const { return (bits & 64) != 0; }
  bool sameSetOnly() const { return (bits & 128) != 0; }
};

}  // namespace vorbix
