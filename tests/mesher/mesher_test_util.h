#pragma once
// Fixture files of the mesher tests and a conversion in a folder of its own.

#include <sstream>
#include <string>

#include "mesher/facet_mesh.h"
#include "support/temp_dir.h"

namespace vorbix::test {

inline std::string mesherFixture(const std::string& name) { return std::string(VORBIX_MESHER_TEST_DATA) + "/" + name; }

// One conversion: its result and what it wrote on the two streams.
struct Conversion {
  int result = -1;
  std::string out;
  std::string err;
};

inline Conversion convert(const std::string& path) {
  std::ostringstream out;
  std::ostringstream err;
  Conversion c;
  c.result = convertFacetFile(path, out, err);
  c.out = out.str();
  c.err = err.str();
  return c;
}

}  // namespace vorbix::test
