#pragma once
// Where the contact pass finds its unknowns in the nodal records of the current run.

#include <cstdint>

namespace vorbix {

// The most unknowns (and equations) per node that the contact pass reads; the nodal layouts of
// this system have far fewer.
inline constexpr int32_t kMaxContactUnknowns = 64;

struct ContactUnknowns {
  int32_t U = 0;  // unknowns per node
  int32_t n = 0;  // equations per node
  int32_t t = 1;  // values per unknown
  int32_t equationVariable[kMaxContactUnknowns] = {};
  int32_t velocityVariable = -1;
  int32_t velocityStart = -1;
  int32_t temperatureVariable = -1;
  int32_t temperatureStart = -1;
  int32_t stressStart = -1;
};
ContactUnknowns currentContactUnknowns();

}  // namespace vorbix
