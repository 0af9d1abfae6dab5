// Set-up of the rigid bodies from the rigid-body materials and the parts of the rigid-body
// condition sets: node and element lists, master nodes and mass properties.

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_types.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/rigid_body_lookup.h"
#include "constraints/rigid_bodies/joint.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "constraints/rigid_bodies/rigid_body_records.h"
#include "constraints/rigid_bodies/rigid_body_setup.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "elements/kinematics/element_kinematics.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Geometry item kinds of material and condition geometry lists.
constexpr int32_t kKindElement = 0;
constexpr int32_t kKindBodyElements = 4;
constexpr int32_t kKindFaceElements = 5;
constexpr int32_t kKindLineElements = 11;
constexpr int32_t kKindRigidBody = 17;

// An unset field never counts as positive, whatever the unset marker's value, so an unset flag
// such as disabled or grouped reads as off.
bool positive(int32_t value) { return value != kUnsetInt && value > 0; }

// Copies the record's entries into an owned vector, so the caller walks its own list rather than a
// view into the database.
std::vector<int32_t> intList(int32_t database, int32_t index) {
  const std::span<int32_t> r = mdbIntView(database, index, 0);
  return {r.begin(), r.end()};
}

// Unknown positions (one 253 entry per unknown) of a group: first, count.
struct FlagRange {
  int32_t first = -1;
  int32_t count = 0;
};

// groupStart counts values, so dividing by valuesPerVariable gives the first unknown position: a
// start of 12 with 3 values per variable gives first = 4. The max with 1 keeps a zero or negative
// count from dividing by zero. A negative start means the group is absent; the empty range then
// has first -1 and count 0, and every loop over it does nothing.
FlagRange flagRange(int32_t slot, int32_t count) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t start = a.groupStart[slot];
  if (start < 0) return {};
  return {start / std::max(a.valuesPerVariable, 1), count};
}

// The four groups a rigid body moves: displacement, velocity, rotation, rotational velocity.
std::vector<FlagRange> motionFlagRanges() {
  // Displacement and velocity always have three components; the two rotational groups take their
  // count from the layout.
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = 3;
  return {flagRange(kStartDisplacement, d), flagRange(kStartVelocity, d), flagRange(kStartRotation, a.rotationComponents),
          flagRange(kStartRotationalVelocity, a.rotationComponents)};
}

// The flag record written for every master node, the flag record for body nodes that have none
// yet, and the value record for every master node.
struct Templates {
  std::vector<int32_t> masterFlags;
  std::vector<int32_t> nodeFlags;
  std::vector<double> masterValues;
};

// All three records are sized from the layout, with negative counts read as zero. Master flags
// start at 1 for every unknown; only when the continuum field is active are the motion unknowns of
// the four groups set to 0. Positions outside the record are skipped.
Templates makeTemplates() {
  const AnalysisLayout& a = analysisLayout();
  const int32_t U = std::max(a.variablesPerNode, 0);
  Templates t;
  t.masterFlags.assign(static_cast<std::size_t>(U), 1);
  t.nodeFlags.assign(static_cast<std::size_t>(U), 0);
  t.masterValues.assign(static_cast<std::size_t>(std::max(a.valuesPerNode, 0)), 0.0);
  if (a.fieldActive[kFieldContinuum] != 0) {
    for (const FlagRange& r : motionFlagRanges()) {
      for (int32_t k = 0; k < r.count; ++k) {
        if (r.first + k >= 0 && r.first + k < U) t.masterFlags[static_cast<std::size_t>(r.first + k)] = 0;
      }
    }
  }
  return t;
}

// Marks the body's nodes, fills body record number `counter`, computes its mass properties and
// writes its master node. In an existing flag record the body position gets counter + 1, so body 0
// is stored as 1 and 0 stays free for "no body". The motion unknowns are also cleared there. A
// node without a flag record gets a copy of the node template carrying only that number.
void addRigidBody(int32_t material, const cprop_rigidbody* property, const Templates& t, int32_t firstMaster,
                  int32_t counter) {
  const int32_t p = rigidBodyFlagPosition();
  const std::vector<int32_t> nodes = intList(kDbRigidBodyNodes, counter);
  for (const int32_t node : nodes) {
    const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
    if (!flags.empty()) {
      if (p >= 0 && p < static_cast<int32_t>(flags.size())) flags[static_cast<std::size_t>(p)] = counter + 1;
      for (const FlagRange& r : motionFlagRanges()) {
        for (int32_t k = 0; k < r.count; ++k) {
          if (r.first + k >= 0 && r.first + k < static_cast<int32_t>(flags.size())) {
            flags[static_cast<std::size_t>(r.first + k)] = 0;
          }
        }
      }
    } else {
      std::vector<int32_t> record = t.nodeFlags;
      if (p >= 0 && p < static_cast<int32_t>(record.size())) record[static_cast<std::size_t>(p)] = counter + 1;
      if (!record.empty()) mdbWriteIntRecord(kDbNodeFixedFlags, node, record.data(), static_cast<int32_t>(record.size()));
    }
  }

  std::vector<RigidBody>& bodies = rigidBodies();
  // The vector only grows here, so a body's number is its index. setupRigidBodies trims it to the
  // final count afterwards.
  if (static_cast<int32_t>(bodies.size()) <= counter) bodies.resize(static_cast<std::size_t>(counter) + 1);
  RigidBody& body = bodies[static_cast<std::size_t>(counter)];
  body.number = counter;
  // One master node per body follows the mesh's highest node: with highestNode 500, body 0 gets
  // node 501 and body 3 gets node 504.
  body.masterNode = firstMaster + counter;
  body.material = material;

  // The user centre is used only with a property whose userdefined_com is positive. An unset
  // coordinate then reads as 0.
  const bool user = property != nullptr && positive(property->userdefined_com);
  const auto coordinate = [](double v) { return v == kUnsetDouble ? 0.0 : v; };
  computeRigidBodyMassProperties(body, user ? 1 : 0, user ? coordinate(property->com_x) : 0.0,
                                 user ? coordinate(property->com_y) : 0.0, user ? coordinate(property->com_z) : 0.0);

  // The master node is placed at referenceCentre, which the mass-property call just above sets, so
  // that call must come first.
  mdbWriteRealRecord(kDbNode, body.masterNode, body.referenceCentre.data(), 3);
  if (!t.masterFlags.empty()) {
    mdbWriteIntRecord(kDbNodeFixedFlags, body.masterNode, t.masterFlags.data(), static_cast<int32_t>(t.masterFlags.size()));
  }
  if (!t.masterValues.empty()) {
    mdbWriteRealRecord(kDbNodeValues, body.masterNode, t.masterValues.data(), static_cast<int32_t>(t.masterValues.size()));
  }
  logFormat("RigidBody %d: %d nodes, mass center = (%f,%f,%f) total volume = %le, total mass = %le\n", counter + 1,
            static_cast<int32_t>(nodes.size()), body.referenceCentre[0], body.referenceCentre[1],
            body.referenceCentre[2], body.volume, body.mass);
}

// Only the four element-based kinds map to a database. Every other kind gives -1, which
// setupRigidBodies skips.
int32_t elementListDatabase(int32_t kind) {
  switch (kind) {
    case kKindElement: return kDbElement;
    case kKindBodyElements: return kDbBodyelement;
    case kKindFaceElements: return kDbFaceelement;
    case kKindLineElements: return kDbLineelement;
    default: return -1;
  }
}

// The group or element that item `at` of a rigid-body material's geometry names is in the mesh;
// false, with the material and the item logged, when it is not, since the body it should make
// would be lost. Once the run's mesh has changed (failed elements left it) an element that left
// is no fault.
bool rigidPartExists(int32_t index, const cmaterial& material, std::size_t at) {
  const int32_t kind = material.geometry[at];
  const int32_t id = material.geometry[at + 1];
  const int32_t database = elementListDatabase(kind);
  if (kind == kKindElement) {
    if (id >= 0 && mdbHasRecord(kDbElement, id, 0)) return true;
    if (analysisLayout().meshChangeCount > 0) return true;
  } else if (id >= 0 && !mdbIntView(database, id, 0).empty()) {
    return true;
  }
  const char* what = kind == kKindElement         ? "element"
                     : kind == kKindBodyElements  ? "body (bodyelement) group"
                     : kind == kKindFaceElements  ? "surface (faceelement) group"
                                                  : "line (lineelement) group";
  // The material name is wide text. It is narrowed for the log and left empty when the material
  // has none.
  const std::string name = material.name ? toNarrowText(std::wstring(material.name.view())) : std::string();
  logFormat("Error! material %d (%s) of the model file: its prop_rigidbody part at geometry position %d names %s %d, "
            "which is not in the %s\n",
            index, name.c_str(), static_cast<int32_t>(at), what, id,
            kind == kKindElement ? "mesh" : "geometry file or is empty");
  return false;
}

}  // namespace

// Resets volume, mass and inertia, and sets density to 1. A negative material number takes the
// node branch: the centre is the plain average of the body's nodes that have three coordinates, or
// the origin when there are none. Mass, volume and inertia stay zero there. Otherwise the element
// list is integrated.
void computeRigidBodyMassProperties(RigidBody& body, int32_t userCentre, double cx, double cy, double cz) {
  body.volume = 0.0;
  body.mass = 0.0;
  body.inertia = {};
  body.density = 1.0;
  Vector3 centre{};
  if (body.material < 0) {
    const std::vector<int32_t> nodes = intList(kDbRigidBodyNodes, body.number);
    int32_t count = 0;
    for (const int32_t node : nodes) {
      const std::span<double> x = mdbRealView(kDbNode, node, 0);
      if (x.size() < 3) continue;
      for (int i = 0; i < 3; ++i) centre[static_cast<std::size_t>(i)] += x[static_cast<std::size_t>(i)];
      ++count;
    }
    if (count > 0) {
      for (double& c : centre) c /= count;
    }
  } else {
    // Density comes from the material's mass density property and falls back to 1 when the
    // material, the property or its value is missing or unset.
    const cmaterial* material = modelMaterial(body.material);
    double rho = 1.0;
    if (material != nullptr && material->prop_mass_density.get() != nullptr &&
        material->prop_mass_density->value != kUnsetDouble) {
      rho = material->prop_mass_density->value;
    }
    body.density = rho;
    // Bodies exist in three-dimensional analyses only, where no plane-stress thickness applies.
    const double thickness = 1.0;
    double V = 0.0;
    double S[3] = {};
    double J[3][3] = {};
    PointKinematics kin;
    for (const int32_t e : intList(kDbRigidBodyElements, body.number)) {
      int32_t type = 0;
      const int32_t* nodes = nullptr;
      const int32_t n = getElementRecord(e, &type, &nodes);
      if (n <= 0) continue;
      const std::span<int32_t> materialRecord = mdbIntView(kDbElementMaterialtype, e, 0);
      // Each body element's material-type record is set to the body's material. This happens
      // before the shape-function check, so skipped element types are relabelled too.
      if (!materialRecord.empty() && materialRecord[0] != body.material) materialRecord[0] = body.material;
      const ElementTypeInfo* info = elementTypeInfo(type);
      if (info == nullptr || !info->hasShapeFunctions) continue;
      std::vector<double> X(static_cast<std::size_t>(n) * 3, 0.0);
      for (int32_t k = 0; k < n; ++k) {
        const std::span<double> x = mdbRealView(kDbNode, nodes[k], 0);
        // Coordinates the node record lacks stay zero.
        for (std::size_t i = 0; i < 3 && i < x.size(); ++i) X[static_cast<std::size_t>(k) * 3 + i] = x[i];
      }
      ElementKinematicsInput in;
      in.element = e;
      in.material = body.material;
      in.type = type;
      in.solverNodeCount = n;
      in.meshNodeCount = std::min<int32_t>(info->nodeCount > 0 ? info->nodeCount : n, n);
      in.nodes = nodes;
      in.referenceCoordinates = X.data();
      // Reference and current coordinates share one array, so the kinematics see the undeformed
      // shape.
      in.currentCoordinates = X.data();
      applyRunSettings(in);
      // Both fields are set after applyRunSettings, so they keep these values whatever it fills
      // in.
      in.formulation = -kKwLinear;
      in.shellFlag = isShellType(type);
      elementKinematics(in, kin);
      // Each integration point adds its weight w to V, w·x to S and w·x·xᵀ to J, with x the point
      // position interpolated from the shape functions. V is the volume, S/V the centroid and J
      // the second moment about the origin.
      for (int32_t p = 0; p < kin.pointCount; ++p) {
        const double w = kin.weight[static_cast<std::size_t>(p)];
        const double* N = kin.shape(p);
        double x[3] = {};
        for (int32_t k = 0; k < n; ++k) {
          for (int i = 0; i < 3; ++i) x[i] += N[k] * X[static_cast<std::size_t>(k) * 3 + i];
        }
        V += w;
        for (int i = 0; i < 3; ++i) {
          S[i] += w * x[i];
          for (int j = 0; j < 3; ++j) J[i][j] += w * x[i] * x[j];
        }
      }
    }
    body.volume = V * thickness;
    body.mass = rho * V * thickness;
    // With zero volume S is left undivided and the mass is zero.
    if (V != 0.0) {
      for (int i = 0; i < 3; ++i) S[i] /= V;
    }
    const Vector3 g{S[0], S[1], S[2]};
    // A user centre changes only the point the inertia is taken about; the mass and volume stay as
    // integrated.
    centre = userCentre > 0 ? Vector3{cx, cy, cz} : g;
    // Second moments about the centre c: M_ab = rho J_ab - m (c_a g_b + c_b g_a) + m c_a c_b, with
    // g the computed centre; the inertia is I_aa = M_bb + M_cc, I_ab = -M_ab. This is the
    // inertia about c for any c (the computed centre and the origin included).
    double M[3][3];
    const double m = body.mass;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // Only the symmetric part of J is used, so M and the inertia are symmetric.
        const double Jij = 0.5 * (J[i][j] + J[j][i]) * thickness;
        M[i][j] = rho * Jij - m * (centre[static_cast<std::size_t>(i)] * g[static_cast<std::size_t>(j)] +
                                   centre[static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(i)]) +
                  m * centre[static_cast<std::size_t>(i)] * centre[static_cast<std::size_t>(j)];
      }
    }
    // Stored as xx, xy, yy, xz, yz, zz. Unit cube [0,1]³ with rho 1: V = 1, g = 0.5 each, J_aa =
    // 1/3, J_ab = 1/4. About g, M_aa = 1/3 − 0.5 + 0.25 = 1/12 and M_ab = 0, giving I_xx = 1/6 and
    // products zero.
    body.inertia = {M[1][1] + M[2][2], -M[0][1], M[0][0] + M[2][2], -M[0][2], -M[1][2], M[0][0] + M[1][1]};
  }
  body.referenceCentre = centre;
  body.startCentre = centre;
  body.centre = centre;
  body.force = {};
  body.moment = {};
}

// Does nothing unless the layout already counts bodies or joints. Each enabled rigid material with
// at least one geometry pair collects its pairs' nodes into body `counter`. Ungrouped materials
// get one body per pair; a grouped material gets one body, made at its last pair. Bodies for the
// condition sets are then numbered after the material bodies.
void setupRigidBodies() {
  AnalysisLayout& a = analysisLayout();
  if (a.rigidBodyCount == 0 && a.jointCount == 0) return;
  const Templates t = makeTemplates();
  const int32_t firstMaster = a.highestNode + 1;
  int32_t counter = 0;
  cfeamodel* model = a.model;
  // A new set-up starts the lists again; the records of the bodies keep their motion state.
  for (int32_t b = 0; b <= mdbLastIndex(kDbRigidBodyNodes, nullptr, 0); ++b) mdbDeleteRecord(kDbRigidBodyNodes, b, 0);
  for (int32_t b = 0; b <= mdbLastIndex(kDbRigidBodyElements, nullptr, 0); ++b) mdbDeleteRecord(kDbRigidBodyElements, b, 0);
  if (model != nullptr) {
    for (std::size_t i = 0; i < model->material.size(); ++i) {
      cmaterial* m = model->material[i];
      if (m == nullptr || positive(m->disabled) || m->prop_rigidbody.get() == nullptr || m->geometry.size() < 2) continue;
      cprop_rigidbody* property = m->prop_rigidbody.get();
      // nRB follows the body being built: it is raised after each ungrouped body when more pairs
      // follow.
      property->nRB = counter;
      const bool grouped = positive(property->grouped);
      const std::size_t pairs = m->geometry.size() / 2;
      for (std::size_t k = 0; k < pairs; ++k) {
        const int32_t database = elementListDatabase(m->geometry[2 * k]);
        if (database < 0) continue;
        // A named part absent from the mesh or geometry stops the run.
        if (!rigidPartExists(static_cast<int32_t>(i), *m, 2 * k)) fatalExit(0);
        collectRigidBodyNodes(counter, database, m->geometry[2 * k + 1], 0, nullptr);
        // A grouped material keeps collecting into the same record until its last pair.
        if (grouped && k + 1 < pairs) continue;
        if (mdbRecordLength(kDbRigidBodyNodes, counter, 0) > 0) {
          addRigidBody(static_cast<int32_t>(i), property, t, firstMaster, counter);
          ++counter;
          if (!grouped && k + 1 < pairs) property->nRB = counter;
        } else {
          // No body is made and counter is not raised, so the next pair collects into the same
          // record.
          logFormat("Warning: material %d selected geometry part %d does not contain valid solid body!\n",
                    static_cast<int32_t>(i), static_cast<int32_t>(2 * k + 2));
        }
      }
    }
  }
  a.rigidBodyCount = counter;
  // Starts numbering from rigidBodyCount, so it must be called after the material bodies are
  // counted.
  setupJointConnectionBodies(true);
  rigidBodies().resize(static_cast<std::size_t>(a.rigidBodyCount));
  RigidBodyIntegration& f = rigidBodyIntegration();
  // The step comes from the time increment record, or 1 when there is none. The other three
  // factors are fixed here.
  const std::span<double> dt = mdbRealView(kDbTimeIncrement, 0, 1);
  f.dt = dt.empty() ? 1.0 : dt[0];
  f.alpha = 1.0;
  f.beta = 0.5;
  f.gamma = 1.0;
  logFormat("Total rigid body parts = %d rigid joints = %d\n", a.rigidBodyCount, a.jointCount);
}

// Resets the joint count and walks the enabled sets of the three rigid-body condition types; a
// joint set failing its check stops the run. For each geometry pair only its first element or
// first node is tested. A part whose first item already belongs to a body counts as found without
// a new body.
void setupJointConnectionBodies(bool enabled) {
  if (!enabled) return;
  AnalysisLayout& a = analysisLayout();
  a.jointCount = 0;
  cfeamodel* model = a.model;
  if (model == nullptr) return;
  const Templates t = makeTemplates();
  const int32_t firstMaster = a.highestNode + 1;
  int32_t counter = a.rigidBodyCount;
  int32_t masslessMaterial = 0;
  bool masslessSet = false;
  const int32_t materials = modelMaterialCount();
  for (std::size_t s = 0; s < model->boundary_condition.size(); ++s) {
    cboundary_condition* set = model->boundary_condition[s];
    if (set == nullptr || positive(set->disabled)) continue;
    const int32_t type = set->resolvedType;
    if (type != kKwBcRigidbodyFixed && type != kKwBcRigidbodyApplied && type != kKwBcRigidbodyJoint) continue;
    if (set->geometry.size() < 2) continue;
    if (type == kKwBcRigidbodyJoint && !checkRigidJointSet(static_cast<int32_t>(s), *set)) fatalExit(0);
    // The loop walks a copy, because new rigid-body items are appended to the set's own geometry
    // inside it. Only the original pairs are visited.
    const std::vector<int32_t> items = set->geometry;
    const std::size_t pairs = items.size() / 2;
    int32_t found = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
      const int32_t kind = items[2 * k];
      const int32_t id = items[2 * k + 1];
      int32_t database = -1;
      int32_t firstElement = -1;
      int32_t firstNode = -1;
      switch (kind) {
        case 0: database = kDbElement; firstElement = id; break;
        case 4: database = kDbBodyelement; break;
        case 5: database = kDbFaceelement; break;
        case 6:
        case 7: database = kDbFacenode; break;
        case 8:
        case 9: database = kDbEdgenode; break;
        case 11:
        case 12: database = kDbLinenode; break;
        default: break;
      }
      if (database < 0) continue;
      if (kind == 4 || kind == 5) {
        const std::span<int32_t> r = mdbIntView(database, id, 0);
        if (!r.empty()) firstElement = r[0];
      } else if (kind != 0) {
        const std::span<int32_t> r = mdbIntView(database, id, 0);
        if (!r.empty()) firstNode = r[0];
      }
      int32_t existing = 0;
      bool inBody = false;
      if (firstElement >= 0) {
        inBody = elementRigidBody(firstElement, &existing, materials, 0, 1);
      } else if (firstNode >= 0) {
        inBody = nodeRigidBody(firstNode) > 0;
      }
      if (inBody) {
        ++found;
        continue;
      }
      int32_t added = 0;
      // A part with no nodes is skipped with a warning and does not count as found.
      if (collectRigidBodyNodes(counter, database, id, 0, &added) <= 0) {
        logFormat("Warning: joint connection %d selected geometry part %d does not contain valid solid body!\n",
                  static_cast<int32_t>(s), static_cast<int32_t>(2 * k + 2));
        continue;
      }
      ++found;
      // A body is made only for the first found part, or for the second when it is the set's last
      // pair. Nodes of any other part stay in record `counter` and join the next body built there.
      if (!(found == 1 || (found == 2 && k + 1 == pairs))) continue;
      a.rigidBodyCount = counter + 1;
      // An element group gets a material of its own. It copies the first element's material when
      // it has one, plus its field codes, and carries a grouped rigid-body property naming this
      // body. It is appended to the model's materials, and its index is the body's material.
      if (kind == kKindBodyElements || kind == kKindFaceElements) {
        const std::span<int32_t> materialRecord = mdbIntView(kDbElementMaterialtype, firstElement, 0);
        const cmaterial* source = materialRecord.empty() ? nullptr : modelMaterial(materialRecord[0]);
        auto copy = source != nullptr ? std::make_unique<cmaterial>(*source) : std::make_unique<cmaterial>();
        if (source != nullptr) materialFieldCodes(*copy) = materialFieldCodes(*source);
        auto property = std::make_unique<cprop_rigidbody>();
        property->grouped = 1;
        property->nRB = counter;
        copy->prop_rigidbody.reset(std::move(property));
        const int32_t index = static_cast<int32_t>(model->material.size());
        const cprop_rigidbody* p = copy->prop_rigidbody.get();
        model->material.append(std::move(copy));
        addRigidBody(index, p, t, firstMaster, counter);
      } else {
        if (!masslessSet) {
          // All other parts share one negative material number, computed once, which makes
          // computeRigidBodyMassProperties use the node-average branch.
          masslessMaterial = -modelMaterialCount();
          masslessSet = true;
        }
        addRigidBody(masslessMaterial, nullptr, t, firstMaster, counter);
      }
      // Except for body-element groups, the set gains a rigid-body item naming the new body.
      if (kind != kKindBodyElements) {
        set->geometry.push_back(kKindRigidBody);
        set->geometry.push_back(counter);
      }
      ++counter;
    }
    if (type == kKwBcRigidbodyJoint) {
      // Each joint set adds one to jointCount, however many parts were found.
      if (found != 2) logFormat("Warning: joint connection %d must have at least two parts!\n", static_cast<int32_t>(s));
      ++a.jointCount;
    }
  }
  // The final count covers the material bodies and the condition-set bodies.
  a.rigidBodyCount = counter;
}

}  // namespace vorbix
