#include "analysis_data/bc_element_lists.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/face_list.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_conditions.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/node_topology.h"
#include "analysis_data/rigid_body_lookup.h"
#include "core/fatal.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t kFlowBoundaryBit = 4;

// Words that follow the kind of a geometry item.
int32_t itemArguments(int32_t kind) {
  switch (kind) {
    case 1: return 2;
    case 2: return 4;
    case 0: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 15: case 16:
      return 1;
    default:
      return 0;
  }
}

// Calls visit(kind, args) for every whole item of a geometry array; an item whose arguments
// run past the end of the array ends the walk.
template <class Visit>
void walkItems(std::vector<int32_t>& geometry, Visit&& visit) {
  std::size_t p = 0;
  while (p < geometry.size()) {
    const int32_t kind = geometry[p];
    const std::size_t n = static_cast<std::size_t>(itemArguments(kind));
    if (p + n >= geometry.size()) break;
    visit(kind, std::span<int32_t>(geometry.data() + p + 1, n));
    p += 1 + n;
  }
}

std::vector<int32_t> intRecord(int32_t database, int32_t index) {
  const std::span<int32_t> record = mdbIntView(database, index, 0);
  return {record.begin(), record.end()};
}

std::wstring wide(const char* text) {
  std::wstring out;
  for (const char* c = text; *c; ++c) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  return out;
}

bool isGenerated(const cboundary_condition* set) {
  const std::vector<const void*>& sets = generatedConditionSets();
  return std::find(sets.begin(), sets.end(), set) != sets.end();
}

// Drops the sets that the previous set-up generated.
void removeGeneratedSets(cfeamodel& model) {
  for (std::size_t i = model.boundary_condition.size(); i-- > 0;) {
    if (isGenerated(model.boundary_condition[i])) model.boundary_condition.erase(i);
  }
  generatedConditionSets().clear();
}

std::unique_ptr<cboundary_condition> newSet(KeywordCode type) {
  auto set = std::make_unique<cboundary_condition>();
  set->type = std::wstring_view(wide(nameOfCode(type)));
  set->resolvedType = type;
  set->validatedMark = 1;
  generatedConditionSets().push_back(set.get());
  return set;
}

void addVariable(cboundary_condition& set, KeywordCode code) {
  set.type_variables.push_back(wide(nameOfCode(code)));
  set.resolvedVariableCodes.push_back(code);
}

bool timeOnce(const cboundary_condition& set) { return !set.time || set.time->type == 0; }

// --- Totals ------------------------------------------------------------------------------

bool nodalType(KeywordCode type) {
  return type == kKwBcNodeapplied || type == kKwBcNodestiffness || type == kKwBcNodemass || type == kKwBcNodedamping;
}


// The distinct nodes the set's items name (a node named by several items, or twice by one list,
// counts once, as the nodal conditions apply it once).
double nodeEntryCount(cboundary_condition& set) {
  const int32_t d = runState().dimension;
  std::set<int32_t> nodes;
  const auto add = [&](int32_t database, int32_t index) {
    for (const int32_t n : mdbIntView(database, index, 0)) nodes.insert(n);
  };
  walkItems(set.geometry, [&](int32_t kind, std::span<int32_t> args) {
    int32_t type = 0;
    const int32_t* record = nullptr;
    switch (kind) {
      case 0: {
        const int32_t count = getElementRecord(args[0], &type, &record);
        nodes.insert(record, record + count);
        break;
      }
      case 1:
        if (d == 3 && args[1] >= 0 && getElementRecord(args[0], &type, &record) > 0) {
          const ElementSideTable sides = getElementSides(type, kShellFaceView);
          if (args[1] < sides.sideCount) {
            for (const int32_t local : sides.side(args[1])) nodes.insert(record[local]);
          }
        }
        break;
      case 2: nodes.insert(args[1]); nodes.insert(args[2]); break;
      case 3: nodes.insert(args[0]); break;
      case 4:
        if (!mdbHasRecord(kDbBodynodes, args[0], 0)) collectEntityNodes(args[0], kDbBodyelement, kDbBodynodes, 0);
        add(kDbBodynodes, args[0]);
        break;
      case 5:
        if (!mdbHasRecord(kDbFacenodes, args[0], 0)) collectEntityNodes(args[0], kDbFaceelement, kDbFacenodes, 0);
        add(kDbFacenodes, args[0]);
        break;
      case 6: case 7: add(kDbFacenode, args[0]); break;
      case 8: case 9: add(kDbEdgenode, args[0]); break;
      case 10: add(kDbVertexnode, args[0]); break;
      case 11: case 12: add(kDbLinenode, args[0]); break;
      default: break;
    }
  });
  return static_cast<double>(nodes.size());
}

// The side of the element's default view whose end nodes are a and b (or, for sides of three
// or more nodes, whose second node is one of them); -1 when none.
int32_t defaultSideByNodes(int32_t element, int32_t a, int32_t b) {
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  const ElementSideTable sides = getElementSides(type, 0);
  for (int32_t j = 0; count > 0 && j < sides.sideCount; ++j) {
    const std::span<const int32_t> s = sides.side(j);
    if (std::any_of(s.begin(), s.end(), [&](int32_t local) { return local >= count; })) continue;
    const int32_t first = nodes[s.front()];
    const int32_t last = nodes[s.back()];
    if ((first == a && last == b) || (first == b && last == a)) return j;
    if (s.size() >= 3 && (nodes[s[1]] == a || nodes[s[1]] == b)) return j;
  }
  return -1;
}

// The sum of the areas (lengths in 2-D) of the distinct sides the set's items name: a side named
// twice, by two items or by an edge's two node orders, is measured once, as it is loaded once.
double sideMeasure(cboundary_condition& set) {
  const int32_t d = runState().dimension;
  const int32_t g = set.geometry_option < 1 ? 0 : set.geometry_option;
  const bool faces = d == 3 && g != 2;
  double sum = 0.0;
  // (element, view, side): the view is 0 for faces and shell surfaces, 1 for edges.
  std::set<std::array<int32_t, 3>> measured;
  const auto measure = [&](int32_t element, int32_t side, int32_t kind) {
    const int32_t view = (kind == 2 || kind == 9) ? 1 : 0;
    if (measured.insert({element, view, side}).second) elementFaceArea(element, side, kind, &sum);
  };
  walkItems(set.geometry, [&](int32_t kind, std::span<int32_t> args) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    switch (kind) {
      case 0:
        if (faces) measure(args[0], 0, 0);
        break;
      case 1:
        if (faces && getElementRecord(args[0], &type, &nodes) > 0) measure(args[0], isShellType(type) ? 0 : args[1], 1);
        break;
      case 5:
        if (faces) {
          for (const int32_t e : intRecord(kDbFaceelement, args[0])) measure(e, 0, 5);
        }
        break;
      case 7:
        // In a 2-D model the pairs of a face group are (element, side), whatever the option.
        if (faces || d == 2) {
          const std::vector<int32_t> pairs = intRecord(kDbFaceelface, args[0]);
          for (std::size_t p = 0; p + 2 <= pairs.size(); p += 2) measure(pairs[p], pairs[p + 1], d == 2 ? 2 : 7);
        }
        break;
      case 2:
        if (args[3] < 0) args[3] = defaultSideByNodes(args[0], args[1], args[2]);
        if (args[3] >= 0) measure(args[0], args[3], 2);
        break;
      case 9: {
        const std::span<int32_t> quads = mdbIntView(kDbEdgeelside, args[0], 0);
        for (std::size_t q = 0; q + 4 <= quads.size(); q += 4) {
          if (quads[q + 3] < 0) {
            int32_t side = -1;
            int32_t found[kMaxSideNodes];
            if (findElementSideByNodes(quads[q], quads[q + 1], quads[q + 2], &side, found) > 0) quads[q + 3] = side;
          }
          if (quads[q + 3] >= 0) measure(quads[q], quads[q + 3], 9);
        }
        break;
      }
      default:
        break;
    }
  });
  return sum;
}

void convertTotals(cboundary_condition& set) {
  const KeywordCode type = set.resolvedType;
  if (set.use_total != 1) return;
  if (!nodalType(type) && type != kKwBcForce && type != kKwBcFlux) return;
  set.use_total = 0;
  double measure = 0.0;
  if (nodalType(type)) {
    measure = nodeEntryCount(set);
  } else {
    if (set.geometry.size() < 2) {
      set.disabled = 1;
      return;
    }
    measure = sideMeasure(set);
  }
  if (!(measure > 0.0)) {
    set.disabled = 1;
    return;
  }
  for (double& v : set.type_values) v /= measure;
  set.type_values.push_back(measure);
}

// --- Inflow and outflow --------------------------------------------------------------------

struct FlowProfile {
  bool hasPressure = false;
  double pressure = 0.0;
  bool hasSpeed = false;
  double speed = 0.0;
  double fraction = 0.5;
};

FlowProfile scanProfile(const cboundary_condition& set) {
  FlowProfile p;
  for (std::size_t k = 0; k < set.resolvedVariableCodes.size() && k < set.type_values.size(); ++k) {
    const double value = set.type_values[k];
    switch (set.resolvedVariableCodes[k]) {
      case kKwPressure:
        p.hasPressure = true;
        p.pressure = value;
        break;
      case kKwVelx:
      case kKwVely:
      case kKwVelz:
        p.hasSpeed = true;
        p.speed = value;
        break;
      case kKwRatio:
        p.fraction = std::clamp(value, 0.0, 1.0);
        break;
      default:
        break;
    }
  }
  return p;
}

// The fixed-node set of one group of nodes.
std::unique_ptr<cboundary_condition> profileSet(const cboundary_condition& source, const FlowProfile& p,
                                                const std::vector<int32_t>& nodes) {
  const int32_t d = runState().dimension;
  const int32_t u = static_cast<int32_t>(nodes.size());
  double normal[3] = {0.0, 0.0, 0.0};
  double centre[3] = {0.0, 0.0, 0.0};
  for (const int32_t node : nodes) {
    const std::span<double> sum = mdbRealView(kDbNodeNormalSum, node, 0);
    for (std::size_t k = 0; k < 3 && k < sum.size(); ++k) normal[k] += sum[k];
    const std::span<double> x = mdbRealView(kDbNode, node, 0);
    for (std::size_t k = 0; k < 3 && k < x.size(); ++k) centre[k] += x[k];
  }
  normalizeVector(normal, 3);
  if (source.resolvedType == kKwBcInflow) {
    for (double& c : normal) c = -c;
  }
  for (double& c : centre) c /= u;
  std::vector<float> distance;
  std::vector<int32_t> order;
  for (int32_t i = 0; i < u; ++i) {
    const int32_t node = nodes[static_cast<std::size_t>(i)];
    mdbDeleteRecord(kDbNodeNormalSum, node, 0);
    double x[3] = {0.0, 0.0, 0.0};
    const std::span<double> xyz = mdbRealView(kDbNode, node, 0);
    for (std::size_t k = 0; k < 3 && k < xyz.size(); ++k) x[k] = xyz[k];
    double work[3];
    distance.push_back(static_cast<float>(vorbix::distance(x, centre, work, 3)));
    order.push_back(node);
  }
  sortFloatsAscending(distance.data(), order.data(), u);
  const double dmax = u > 0 ? distance.back() : 0.0;
  int32_t fixed = static_cast<int32_t>(std::floor(p.fraction * u));
  if (u - fixed < d) fixed = u - d;
  fixed = std::max(fixed, 0);

  auto set = newSet(kKwBcNodefixed);
  if (source.time) set->time.reset(std::make_unique<ctime_function>(*source.time));
  if (source.activetime) set->activetime.reset(std::make_unique<ctime_function>(*source.activetime));
  if (p.hasPressure) {
    addVariable(*set, kKwPressure);
    set->type_values.push_back(p.pressure);
  }
  if (p.hasSpeed) {
    const KeywordCode velocity[3] = {kKwVelx, kKwVely, kKwVelz};
    for (int32_t k = 0; k < std::min(d, 3); ++k) {
      addVariable(*set, velocity[k]);
      set->type_values.push_back(p.speed * normal[k]);
    }
  }
  for (int32_t i = 0; i < fixed; ++i) {
    set->geometry.push_back(3);
    set->geometry.push_back(order[static_cast<std::size_t>(i)]);
    // All nodes at the centre: a flat profile.
    const double ratio = dmax > 0.0 ? distance[static_cast<std::size_t>(i)] / dmax : 0.0;
    set->type_values.push_back(std::max(0.0, 1.0 - ratio * ratio));
  }
  addVariable(*set, kKwUserVariable);
  return set;
}

// Generates the fixed-node sets of an inflow or outflow set; returns how many it inserted
// before index i.
int32_t generateInflow(cfeamodel& model, std::size_t i) {
  cboundary_condition& source = *model.boundary_condition[i];
  const FlowProfile p = scanProfile(source);
  if (p.fraction == 0.0 || (!p.hasPressure && (!p.hasSpeed || std::fabs(p.speed) < 1e-10))) return 0;
  const int32_t d = runState().dimension;
  mdbSetDatabaseType(kDbNodeNormalSum, 4);
  mdbResetDatabase(kDbNodeNormalSum, 4);
  std::vector<std::unique_ptr<cboundary_condition>> made;
  std::vector<int32_t> gathered;
  const auto normals = [&](int32_t element, int32_t side, int32_t* entry) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(element, &type, &nodes);
    if (count == 0) return;
    double normal[3];
    elementFaceNormals(element, side, type, count, nodes, entry, normal, 2);
  };
  walkItems(source.geometry, [&](int32_t kind, std::span<int32_t> args) {
    itemNodeList().clear();
    bool item = false;
    if (kind == 1 && d == 3) {
      normals(args[0], args[1], nullptr);
      item = true;
    } else if (kind == 2 && d == 2) {
      int32_t entry[4] = {args[0], args[1], args[2], args[3]};
      normals(args[0], args[3], entry);
      args[3] = entry[3];
      item = true;
    } else if ((kind == 6 || kind == 7) && d == 3) {
      const std::vector<int32_t> pairs = intRecord(kDbFaceelface, args[0]);
      for (std::size_t q = 0; q + 2 <= pairs.size(); q += 2) normals(pairs[q], pairs[q + 1], nullptr);
      item = true;
    } else if ((kind == 8 || kind == 9) && d == 2) {
      const std::span<int32_t> quads = mdbIntView(kDbEdgeelside, args[0], 0);
      for (std::size_t q = 0; q + 4 <= quads.size(); q += 4) {
        int32_t entry[4] = {quads[q], quads[q + 1], quads[q + 2], quads[q + 3]};
        normals(quads[q], quads[q + 3], entry);
        quads[q + 3] = entry[3];
      }
      item = true;
    }
    if (!item) return;
    const std::vector<int32_t>& nodes = itemNodeList();
    const bool touches = std::any_of(nodes.begin(), nodes.end(), [&](int32_t n) {
      return std::find(gathered.begin(), gathered.end(), n) != gathered.end();
    });
    if (!gathered.empty() && !touches) {
      made.push_back(profileSet(source, p, gathered));
      gathered.clear();
    }
    for (const int32_t n : nodes) {
      if (std::find(gathered.begin(), gathered.end(), n) == gathered.end()) gathered.push_back(n);
    }
  });
  if (!gathered.empty()) made.push_back(profileSet(source, p, gathered));
  const int32_t count = static_cast<int32_t>(made.size());
  for (std::size_t k = 0; k < made.size(); ++k) model.boundary_condition.insert(i + k, std::move(made[k]));
  mdbClearDatabase(kDbNodeNormalSum, 0);
  return count;
}

// --- Interface sets ------------------------------------------------------------------------

bool excludedFromLists(KeywordCode type) {
  switch (type) {
    case kKwBcViewRadiation: case kKwBcNodeapplied: case kKwBcNodefixed: case kKwBcNodestiffness:
    case kKwBcNodemass: case kKwBcNodedamping: case kKwBcContact: case kKwBcTie: case kKwBcConstraint:
    case kKwBcUserNodal:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<cboundary_condition> interfaceSet(const cfeamodel& model, KeywordCode type, KeywordCode variable,
                                                  std::vector<int32_t> items) {
  auto set = newSet(type);
  set->geometry = std::move(items);
  addVariable(*set, variable);
  set->type_values.push_back(0.0);
  double start = 0.0;
  double finish = 1.0;
  if (model.system && model.system->sys_timestep) {
    if (!isUnset(model.system->sys_timestep->start_time)) start = model.system->sys_timestep->start_time;
    if (!isUnset(model.system->sys_timestep->finish_time)) finish = model.system->sys_timestep->finish_time;
  }
  auto time = std::make_unique<ctime_function>();
  time->type = 1;
  time->time_values = {start, 1.0, finish, 1.0};
  set->time.reset(std::move(time));
  return set;
}

// Items of one side: 2-D (2, element, first node, last node, side); 3-D (1, element, side),
// for shells the side replaced by the orientation of the face against its first node's normal.
void appendSideItem(std::vector<int32_t>& items, int32_t element, int32_t type, int32_t count, const int32_t* nodes,
                    int32_t side, std::span<const int32_t> sideNodes) {
  if (runState().dimension != 3) {
    items.insert(items.end(), {2, element, sideNodes.front(), sideNodes.back(), side});
    return;
  }
  int32_t value = side;
  if (isShellType(type)) {
    const std::span<double> nodeNormal = mdbRealView(kDbFlowBoundaryNormals, sideNodes.front(), 0);
    double faceNormal[3] = {0.0, 0.0, 0.0};
    if (nodeNormal.size() >= 3 && elementFaceNormals(element, side, type, count, nodes, nullptr, faceNormal, 0) != 0) {
      value = dotProduct(faceNormal, nodeNormal.data(), 3) > 0.0 ? 0 : 1;
    }
  }
  items.insert(items.end(), {1, element, value});
}

bool anyMaterialWith(const cfeamodel& model, KeywordCode field, const wchar_t* property) {
  for (std::size_t m = 0; m < model.material.size(); ++m) {
    const cmaterial* material = model.material[m];
    if (material != nullptr && materialHasField(*material, field) && materialHas(*material, property)) return true;
  }
  return false;
}

}  // namespace

void appendElementLoadSet(int32_t element, int32_t set) {
  std::vector<int32_t> record = intRecord(kDbElementLoadSets, element);
  record.push_back(set);
  mdbWriteIntRecord(kDbElementLoadSets, element, record.data(), static_cast<int32_t>(record.size()));
}

void generateDerivedNodalBcs() {
  cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || set->type_values.empty() || set->geometry.empty() || set->type.isNull()) {
      continue;
    }
    if (set->resolvedType == kKwBcOutflow || set->resolvedType == kKwBcInflow) {
      i += static_cast<std::size_t>(generateInflow(*model, i));
      continue;
    }
    convertTotals(*set);
  }
}

void buildElementLoadLists() {
  cfeamodel* model = analysisLayout().model;
  mdbClearDatabase(kDbElementLoadSets, 0);
  if (model == nullptr) return;
  removeGeneratedSets(*model);
  generateDerivedNodalBcs();
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = runState().dimension;
  int32_t next = static_cast<int32_t>(model->boundary_condition.size());
  const int32_t fsInterface =
      (a.fieldActive[kFieldContinuum] != 0 && a.switchOn(kGroupVorticity) != 0 && buildAleBoundaryFaces() >= 1) ? next++ : -1;
  const int32_t leastSquares = a.leastSquaresFlag != 0 ? next++ : -1;
  int32_t magnet = -1;
  int32_t permeability = -1;
  if (a.fieldActive[kFieldMagnetic] != 0 && anyMaterialWith(*model, kKwMagneticField, L"prop_magnetic_permeability")) {
    if (anyMaterialWith(*model, kKwMagneticField, L"prop_magnetic_magnet")) magnet = next++;
    permeability = next++;
  }

  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled >= 1 || set->geometry.empty() || set->type.isNull() || timeOnce(*set) ||
        excludedFromLists(set->resolvedType)) {
      continue;
    }
    const int32_t index = static_cast<int32_t>(i);
    const int32_t g = set->geometry_option < 1 ? 0 : set->geometry_option;
    const bool faces = d == 3 && g != 2;
    const auto name = [index](int32_t element) {
      if (element >= 0 && mdbHasRecord(kDbElement, element, 0)) appendElementLoadSet(element, index);
    };
    walkItems(set->geometry, [&](int32_t kind, std::span<int32_t> args) {
      int32_t type = 0;
      const int32_t* nodes = nullptr;
      switch (kind) {
        case 0:
          if (getElementRecord(args[0], &type, &nodes) > 0 && isShellType(type)) name(args[0]);
          break;
        case 1:
          if (faces) name(args[0]);
          break;
        case 2:
          name(args[0]);
          break;
        case 5:
          if (faces) {
            for (const int32_t e : intRecord(kDbFaceelement, args[0])) name(e);
          }
          break;
        case 7:
          // In a 2-D model the pairs of a face group are (element, side): the element's edges.
          if (faces || d == 2) {
            const std::vector<int32_t> pairs = intRecord(kDbFaceelface, args[0]);
            for (std::size_t p = 0; p + 2 <= pairs.size(); p += 2) name(pairs[p]);
          }
          break;
        case 9: {
          const std::vector<int32_t> quads = intRecord(kDbEdgeelside, args[0]);
          for (std::size_t q = 0; q + 4 <= quads.size(); q += 4) name(quads[q]);
          break;
        }
        default:
          break;
      }
    });
  }

  std::vector<int32_t> fsItems;
  std::vector<int32_t> lsItems;
  if (fsInterface >= 0 || leastSquares >= 0) {
    const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
    for (int32_t e = 0; e <= last; ++e) {
      int32_t type = 0;
      const int32_t* nodes = nullptr;
      const int32_t count = getElementRecord(e, &type, &nodes);
      if (count == 0) continue;
      const ElementSideTable sides = getElementSides(type, isShellType(type) ? kShellFaceView : 0);
      if (sides.sideCount == 0) continue;
      const std::span<int32_t> materialRecord = mdbIntView(kDbElementMaterialtype, e, 0);
      const cmaterial* material = modelMaterial(materialRecord.empty() ? -1 : materialRecord[0]);
      if (fsInterface >= 0 && material != nullptr && materialHasField(*material, kKwFlowField)) continue;
      for (int32_t j = 0; j < sides.sideCount; ++j) {
        const std::span<const int32_t> local = sides.side(j);
        if (std::any_of(local.begin(), local.end(), [&](int32_t k) { return k >= count; })) continue;
        std::vector<int32_t> sideNodes;
        for (const int32_t k : local) sideNodes.push_back(nodes[k]);
        if (fsInterface >= 0) {
          const bool onInterface = std::all_of(sideNodes.begin(), sideNodes.end(), [](int32_t n) {
            const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, n, 0);
            return !flags.empty() && (flags[0] & kFlowBoundaryBit) != 0;
          });
          if (onInterface) {
            appendSideItem(fsItems, e, type, count, nodes, j, sideNodes);
            appendElementKeyOnce(e, fsInterface);
          }
        }
        if (leastSquares >= 0) {
          const std::span<int32_t> across = mdbIntView(kDbFaceNeighbour, e, 0);
          const std::size_t at = 2 * static_cast<std::size_t>(j);
          if (at < across.size() && across[at] == 0) {
            appendSideItem(lsItems, e, type, count, nodes, j, sideNodes);
            appendElementKeyOnce(e, leastSquares);
          }
        }
      }
    }
  }
  if (fsInterface >= 0) model->boundary_condition.append(interfaceSet(*model, kKwBcFsinterface, kKwPressure, fsItems));
  if (leastSquares >= 0) model->boundary_condition.append(interfaceSet(*model, kKwBcLeastSquaresTraction, kKwPressure, lsItems));
  if (magnet >= 0) {
    std::vector<int32_t> items;
    collectMagnetBoundaryFaces(kDbPropMagneticMagnet, magnet, items);
    model->boundary_condition.append(interfaceSet(*model, kKwBcEmMagnethc, kKwMintensityX, std::move(items)));
  }
  if (permeability >= 0) {
    std::vector<int32_t> items;
    collectPermeabilityBoundaryFaces(kDbPropMagneticPermeability, permeability, items);
    model->boundary_condition.append(interfaceSet(*model, kKwBcPermeabilityInterface, kKwMintensityX, std::move(items)));
  }
  if (magnet >= 0 || permeability >= 0) scanFlaggedNodes(kDbSolverElement, 0, 0, 0, 0);
}

void checkModelConditionSets() {
  // The model's own sets are checked before any is converted or listed (the generated ones are
  // made anew from them): a set whose items name what does not exist stops the run rather than
  // being disabled for want of nodes.
  if (cfeamodel* model = analysisLayout().model) {
    removeGeneratedSets(*model);
    if (checkConditionSets() == 0) fatalExit(0);
  }
}

void buildBoundaryNodeLists() {
  checkModelConditionSets();
  buildElementLoadLists();
}

}  // namespace vorbix
