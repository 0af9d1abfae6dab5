#include "analysis_data/geometry_items.h"

#include <algorithm>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/pending_services.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

void appendRecord(int32_t database, int32_t index, std::vector<int32_t>& nodes) {
  const std::span<int32_t> record = mdbIntView(database, index, 0);
  nodes.insert(nodes.end(), record.begin(), record.end());
}

// The rigid body's reference node when the first node of the list belongs to a body.
bool rigidReference(int32_t database, int32_t index, std::vector<int32_t>& nodes) {
  if (analysisLayout().rigidBodyCount <= 0) return false;
  const std::span<int32_t> record = mdbIntView(database, index, 0);
  if (record.empty()) return false;
  const int32_t body = nodeRigidBody(record[0]);
  if (body <= 0) return false;
  nodes.push_back(analysisLayout().highestNode + body);
  return true;
}

}  // namespace

int32_t geometryItemWords(int32_t kind) {
  switch (kind) {
    case 1: return 3;
    case 2: return 5;
    case 0: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 15: case 16:
      return 2;
    default:
      return 1;
  }
}

void walkGeometryItems(std::span<const int32_t> geometry,
                       const std::function<void(int32_t, std::size_t, std::span<const int32_t>)>& visit) {
  std::size_t p = 0;
  while (p + 1 < geometry.size()) {
    const int32_t kind = geometry[p];
    const std::size_t words = static_cast<std::size_t>(geometryItemWords(kind));
    if (p + words > geometry.size()) break;
    visit(kind, p, geometry.subspan(p + 1, words - 1));
    p += words;
  }
}

void geometryItemNodes(int32_t kind, std::span<const int32_t> args, bool rigidBodyRule, std::vector<int32_t>& nodes) {
  int32_t type = 0;
  const int32_t* record = nullptr;
  switch (kind) {
    case 0: {
      const int32_t count = getElementRecord(args[0], &type, &record);
      nodes.insert(nodes.end(), record, record + count);
      break;
    }
    case 1: {
      if (runState().dimension != 3 || args[1] < 0) break;
      const int32_t count = getElementRecord(args[0], &type, &record);
      const ElementSideTable sides = getElementSides(type, kShellFaceView);
      if (count == 0 || args[1] >= sides.sideCount) break;
      for (const int32_t local : sides.side(args[1])) {
        if (local < count) nodes.push_back(record[local]);
      }
      break;
    }
    case 2:
      nodes.push_back(args[1]);
      nodes.push_back(args[2]);
      break;
    case 3:
      nodes.push_back(args[0]);
      break;
    case 4: {
      if (rigidBodyRule && analysisLayout().rigidBodyCount > 0) {
        const std::span<int32_t> elements = mdbIntView(kDbBodyelement, args[0], 0);
        if (!elements.empty() && getElementRecord(elements[0], &type, &record) > 0) {
          const int32_t body = nodeRigidBody(record[0]);
          if (body > 0) {
            nodes.push_back(analysisLayout().highestNode + body);
            break;
          }
        }
      }
      if (!mdbHasRecord(kDbBodynodes, args[0], 0)) collectEntityNodes(args[0], kDbBodyelement, kDbBodynodes, 0);
      appendRecord(kDbBodynodes, args[0], nodes);
      break;
    }
    case 5:
      if (!mdbHasRecord(kDbFaceelement, args[0], 0)) break;
      if (!mdbHasRecord(kDbFacenodes, args[0], 0)) collectEntityNodes(args[0], kDbFaceelement, kDbFacenodes, 0);
      appendRecord(kDbFacenodes, args[0], nodes);
      break;
    case 6:
    case 7:
      if (!(rigidBodyRule && rigidReference(kDbFacenode, args[0], nodes))) appendRecord(kDbFacenode, args[0], nodes);
      break;
    case 8:
    case 9:
      if (!(rigidBodyRule && rigidReference(kDbEdgenode, args[0], nodes))) appendRecord(kDbEdgenode, args[0], nodes);
      break;
    case 10:
      appendRecord(kDbVertexnode, args[0], nodes);
      break;
    case 11:
    case 12:
      appendRecord(kDbLinenode, args[0], nodes);
      break;
    default:
      break;
  }
}

int32_t checkGeometryItems() {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return 1;
  int32_t result = 1;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0) continue;
    const std::string name = set->bc_name ? toNarrowText(std::wstring(set->bc_name.view())) : std::string();
    walkGeometryItems(set->geometry, [&](int32_t kind, std::size_t at, std::span<const int32_t> args) {
      const auto report = [&](const char* what, int32_t value) {
        logFormat("Error! boundary_condition %d (%s) of the model file: geometry item at position %d names %s %d, "
                  "which is not in the mesh\n",
                  static_cast<int32_t>(i), name.c_str(), static_cast<int32_t>(at), what, value);
        result = 0;
      };
      int32_t type = 0;
      const int32_t* record = nullptr;
      if (kind <= 2) {
        const int32_t count = getElementRecord(args[0], &type, &record);
        if (args[0] < 0 || count == 0) {
          report("element", args[0]);
          return;
        }
        // A shell's face word is the side of its surface (0 or 1), not a face number.
        if (kind == 1 && runState().dimension == 3) {
          const ElementSideTable sides = getElementSides(type, kShellFaceView);
          const int32_t faces = isShellType(type) ? 2 : sides.sideCount;
          if (args[1] < 0 || args[1] >= faces) report("face", args[1]);
        }
        // An edge given by its local number may leave its nodes unknown (-1).
        if (kind == 2 && !(args[3] >= 0 && args[1] < 0 && args[2] < 0)) {
          for (int32_t k = 1; k <= 2; ++k) {
            if (std::find(record, record + count, args[static_cast<std::size_t>(k)]) == record + count) {
              report("element node", args[static_cast<std::size_t>(k)]);
            }
          }
        }
      } else if (kind == 3) {
        if (args[0] < 0 || !mdbHasRecord(kDbNode, args[0], 0)) report("node", args[0]);
      }
    });
  }
  return result;
}

}  // namespace vorbix
