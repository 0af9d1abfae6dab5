#pragma once
// Helpers shared by the geometry tests: the run's spatial dimension for one test and
// comparisons of small arrays.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/run_state.h"

namespace vorbix::test {

// Sets the run's spatial dimension and puts the old one back.
class DimensionScope {
 public:
  explicit DimensionScope(int32_t dimension) : saved_(runState().dimension) { runState().dimension = dimension; }
  ~DimensionScope() { runState().dimension = saved_; }
  DimensionScope(const DimensionScope&) = delete;
  DimensionScope& operator=(const DimensionScope&) = delete;

 private:
  int32_t saved_;
};

inline void expectValues(const double* actual, const std::vector<double>& expected, double tolerance,
                         const std::string& what) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
  }
}

}  // namespace vorbix::test
