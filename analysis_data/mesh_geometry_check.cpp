#include "analysis_data/mesh_geometry_check.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_hooks.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

bool axisymmetricModel() {
  const cfeamodel* model = analysisLayout().model;
  const csystem* system = model != nullptr ? model->system.get() : nullptr;
  return system != nullptr && system->opt_axisymmetric > 0 && !isUnset(system->opt_axisymmetric);
}

// An axisymmetric section lies at x >= 0, x the radius: a plane element with a node at a negative
// radius would turn about the axis with a negative circumference (its stiffness and loads of the
// wrong sign), so the run stops naming the first such node. Round-off of a node drawn on the axis
// (a billionth of the section's size) is no negative radius.
void checkAxisymmetricRadii() {
  if (runState().dimension != 2 || !axisymmetricModel()) return;
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, 0);
  double size = 0.0;
  for (int32_t n = 0; n <= lastNode; ++n) {
    const std::span<double> x = mdbRealView(kDbNode, n, 0);
    for (std::size_t k = 0; k < 2 && k < x.size(); ++k) size = std::max(size, std::fabs(x[k]));
  }
  const double tolerance = 1e-9 * size;
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= lastElement; ++e) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(e, &type, &nodes);
    if (count == 0 || !isPlaneType(type)) continue;
    for (int32_t k = 0; k < count; ++k) {
      const std::span<double> x = mdbRealView(kDbNode, nodes[k], 0);
      if (x.empty() || !(x[0] < -tolerance)) continue;
      const std::string mesh = toNarrowText(makeJobPath(L".fe"));
      logFormat("Error! Node %d of the mesh file %s lies at the radius x = %g, below 0, in an axisymmetric model "
                "(opt_axisymmetric): x is the radius, 0 on the axis, and the section turns about the axis at every "
                "radius it covers (element %d reaches the node); draw the section at x >= 0, its axis along y at x = "
                "0\n",
                nodes[k], mesh.c_str(), x[0], e);
      fatalExit(0);
    }
  }
}

}  // namespace

ElementHooks& elementHooks() {
  static ElementHooks hooks;
  return hooks;
}

void checkMeshElementGeometry() {
  checkAxisymmetricRadii();
  const auto check = elementHooks().checkMeshGeometry;
  if (check == nullptr) {
    logMessage("Error! checkMeshElementGeometry: no mesh geometry check is registered.\n");
    fatalExit(99);
  }
  check();
}

}  // namespace vorbix
