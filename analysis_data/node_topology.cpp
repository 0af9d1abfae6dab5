#include "analysis_data/node_topology.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/face_list.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/rigid_body_lookup.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/parallel/parallel_region.h"
#include "core/paths.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/store/shared_work.h"

namespace vorbix {

namespace {

constexpr int32_t kPartnerBit = 8;

bool tiesPresent() { return constraintHooks().constrainedNodeCount() > 0 || constraintHooks().mlsTyingNodeCount() > 0; }

void appendOnce(std::vector<int32_t>& list, int32_t value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

int32_t fieldBits(const cmaterial& material) {
  int32_t bits = 0;
  for (const int32_t code : materialFieldCodes(material)) {
    switch (absInt(code)) {
      case kKwFlowField: bits |= kNodeFlowBit; break;
      case kKwContinuumField: bits |= kNodeContinuumBit; break;
      case kKwThermalField: bits |= kNodeThermalBit; break;
      case kKwElectricField: bits |= kNodeElectricBit; break;
      case kKwMagneticField: bits |= kNodeMagneticBit; break;
      default: break;
    }
  }
  return bits;
}

// Nodes worked on together in the topology set-up: their neighbour lists, one after another, and
// the widths the lists call for.
constexpr std::size_t kTopologyNodeRun = 2048;

struct NodeRun {
  std::size_t first = 0;       // first node of the run
  std::vector<int64_t> start;  // list of node first + k: table[start[k], start[k + 1])
  std::vector<int32_t> table;
  std::size_t maxNeighbours = 0;
  std::size_t maxElements = 0;
};

// Runs work(0 .. count - 1) on the run's worker pool when it is free (in order on this thread
// otherwise). Each thread hands its own scratch array of scratchSize entries, all -1 at first, to
// every run it works on. The runs write nothing another run reads.
void forEachNodeRun(int32_t count, std::size_t scratchSize,
                    const std::function<void(int32_t, std::vector<int32_t>&)>& work) {
  if (count <= 0) return;
  const int32_t last = count - 1;
  const auto runs = [&](void*) -> uint32_t {
    std::vector<int32_t> scratch(scratchSize, -1);
    int32_t r = 0;
    while (nextParallelIndex(&r), r <= last) work(r, scratch);
    return 0;
  };
  if (count < 2 || !storePoolAvailable()) {
    std::vector<int32_t> scratch(scratchSize, -1);
    for (int32_t r = 0; r <= last; ++r) work(r, scratch);
    return;
  }
  runParallel(runs, 0, 0, last, last);
}

// Writes the version-0 records of the databases at every index of `indices` (increasing) with
// write(index, scratch). The writes that grow the tables are made first, on this thread and in
// index order, so that the tables grow as they would with every write in index order; the rest go
// on the worker pool into the tables fixed as they then stand (each index written by one thread).
void writeRecordsInOrder(std::initializer_list<int32_t> databases, const std::vector<int32_t>& indices,
                         const std::function<void(int32_t, std::vector<int32_t>&)>& write) {
  std::vector<uint8_t> grown(indices.size(), 0);
  std::vector<int32_t> scratch;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const int32_t index = indices[k];
    bool grows = false;
    for (const int32_t database : databases) {
      int32_t top = -1;
      mdbTopIndex(database, &top, 0, kAccessRead);
      grows = grows || index > top;
    }
    if (!grows) continue;
    write(index, scratch);
    grown[k] = 1;
  }
  const MdbFixedTables fixed(databases, indices.empty() ? -1 : indices.back());
  const int32_t runs = static_cast<int32_t>((indices.size() + kTopologyNodeRun - 1) / kTopologyNodeRun);
  forEachNodeRun(runs, 0, [&](int32_t r, std::vector<int32_t>& record) {
    const std::size_t first = static_cast<std::size_t>(r) * kTopologyNodeRun;
    const std::size_t end = std::min(indices.size(), first + kTopologyNodeRun);
    for (std::size_t k = first; k < end; ++k) {
      if (grown[k] == 0) write(indices[k], record);
    }
  });
}

[[noreturn]] void missingMaterial(int32_t element) {
  // No body at all from a geometry file that is there: it is empty, or holds other groups only.
  const std::string geometry = nativePath(makeJobPath(L".geo"));
  if (mdbLastIndex(kDbBodyelement, nullptr, 0) < 0 && ::access(geometry.c_str(), F_OK) == 0) {
    logFormat("Error! Element %d has no material: the geometry file %s holds no bodyelement record, which puts the "
              "elements into the bodies that the materials name\n",
              element, geometry.c_str());
    fatalExit(0);
  }
  // The groups of the geometry file that hold the element: where the user looks for the cause.
  struct Kind {
    int32_t database;
    const char* name;
  };
  static constexpr Kind kKinds[] = {{kDbBodyelement, "bodyelement"}, {kDbFaceelement, "faceelement"},
                                    {kDbLineelement, "lineelement"}};
  constexpr int32_t kGroupsShown = 5;
  std::string groups;
  int32_t found = 0;
  for (const Kind& kind : kKinds) {
    const int32_t last = mdbLastIndex(kind.database, nullptr, 0);
    for (int32_t g = 0; g <= last; ++g) {
      const std::span<int32_t> members = mdbIntView(kind.database, g, 0);
      if (std::find(members.begin(), members.end(), element) == members.end()) continue;
      if (found++ < kGroupsShown) groups += (groups.empty() ? "" : ", ") + std::string(kind.name) + " " + std::to_string(g);
    }
  }
  if (found > kGroupsShown) groups += " and " + std::to_string(found - kGroupsShown) + " more";
  const std::string where = found > 0 ? "it is in " + groups + " of the geometry file " + geometry +
                                            ", which no material in use names"
                                      : "no group of the geometry file " + geometry + " holds it";
  logIntValue("Element material property is missing. Elem number is ", element);
  logFormat("Error! Element %d of the mesh file %s has no material: %s; name the element (geometry kind 0 and %d) "
            "or a group that holds it (kind 4 and the number of a bodyelement group, 5 of a faceelement, 11 of a "
            "lineelement group) in a material's <geometry> in the model file, or take the element out of the mesh "
            "file\n",
            element, nativePath(makeJobPath(L".fe")).c_str(), where.c_str(), element);
  fatalExit(0);
}

}  // namespace

// Marks the nodes of the rigid bodies as used.
void markRigidBodyNodes(const AnalysisLayout& a, int32_t v, std::size_t nodeSlots, std::vector<uint8_t>& used) {
  for (int32_t body = 0; body < a.rigidBodyCount; ++body) {
    for (const int32_t node : mdbIntView(kDbRigidBodyNodes, body, 0)) {
      if (node < 0 || static_cast<std::size_t>(node) >= nodeSlots || !mdbHasRecord(kDbNode, node, v)) continue;
      used[static_cast<std::size_t>(node)] = 1;
    }
  }
}

// The elements of every node (increasing, each once) into its part of the element table, the
// node's field bits into its flags; the nodes used by an element, and those whose table sizes
// count for the widths. Elements of rigid materials are left out; largest grows to the longest
// node list.
template <class NodesOf>
void scanElementNodes(const AnalysisLayout& a, int32_t v, int32_t lastElement, std::size_t nodeSlots,
                      const std::vector<uint8_t>& hasNodes, const NodesOf& nodesOf,
                      const std::vector<int64_t>& elementStart, std::vector<int32_t>& elementTable,
                      std::vector<int32_t>& elementCount, std::vector<uint8_t>& used, std::vector<uint8_t>& counted,
                      int32_t& largest) {
  const int32_t materials = modelMaterialCount();
  int32_t cachedMaterial = -1;
  int32_t bits = 0;
  int32_t rigidMaterial = -1;  // the material whose rigid-body property `rigid` tells
  bool rigid = false;
  for (int32_t e = 0; e <= lastElement; ++e) {
    if (!hasNodes[static_cast<std::size_t>(e)]) continue;
    const std::span<const int32_t> list = nodesOf(e);
    largest = std::max(largest, static_cast<int32_t>(list.size()));
    const std::span<int32_t> materialRecord = mdbIntView(kDbElementMaterialtype, e, v);
    if (materialRecord.empty() || materialRecord[0] < 0 || materialRecord[0] >= materials) missingMaterial(e);
    const cmaterial* material = modelMaterial(materialRecord[0]);
    if (material == nullptr) missingMaterial(e);
    if (materialRecord[0] != rigidMaterial) {
      rigidMaterial = materialRecord[0];
      rigid = materialHas(*material, L"prop_rigidbody");
    }
    if (rigid) continue;
    if (materialRecord[0] != cachedMaterial) {
      cachedMaterial = materialRecord[0];
      bits = fieldBits(*material);
    }
    for (const int32_t node : list) {
      if (node < 0 || !mdbHasRecord(kDbNode, node, v)) {
        logIntValue("Error in Element ", e);
        logIntValue("The specified node does not exist, node no=", node);
        fatalExit(0);
      }
      const std::size_t f = static_cast<std::size_t>(node);
      if (f >= nodeSlots) {
        logIntValue("Error! Node beyond the last node record in the topology set-up, node no=", node);
        fatalExit(0);
      }
      used[f] = 1;
      const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, node, 0);
      if (flags.empty()) {
        mdbWriteIntRecord(kDbNodePhysicsFlags, node, &bits, 1);
      } else {
        flags[0] |= bits;
      }
      // Elements in increasing order, each once.
      int32_t* around = elementTable.data() + elementStart[f];
      int32_t& elementFill = elementCount[f];
      if (elementFill == 0 || around[elementFill - 1] != e) around[elementFill++] = e;
      if (node > a.highestNode && nodeRigidBody(node) != 0) continue;
      counted[f] = 1;
    }
  }
}

// The neighbour lists of the nodes of each run (runCount runs of kTopologyNodeRun nodes), and
// the longest lists of the nodes that count for the widths.
template <class NodesOf>
void findNeighbourRuns(std::size_t nodeSlots, std::size_t runCount, const NodesOf& nodesOf,
                       const std::vector<int64_t>& elementStart, const std::vector<int32_t>& elementTable,
                       const std::vector<int32_t>& elementCount, const std::vector<uint8_t>& counted,
                       std::vector<NodeRun>& runs) {
  forEachNodeRun(static_cast<int32_t>(runCount), nodeSlots, [&](int32_t r, std::vector<int32_t>& lastSeenBy) {
    NodeRun& run = runs[static_cast<std::size_t>(r)];
    run.first = static_cast<std::size_t>(r) * kTopologyNodeRun;
    const std::size_t end = std::min(nodeSlots, run.first + kTopologyNodeRun);
    run.start.assign(end - run.first + 1, 0);
    for (std::size_t f = run.first; f < end; ++f) {
      const std::size_t first = run.table.size();
      const int32_t node = static_cast<int32_t>(f);
      for (int32_t k = 0; k < elementCount[f]; ++k) {
        for (const int32_t other : nodesOf(elementTable[static_cast<std::size_t>(elementStart[f] + k)])) {
          // lastSeenBy[other]: the last node whose list took `other` (the nodes of the elements in
          // the element table were checked above to lie below nodeSlots).
          int32_t& seen = lastSeenBy[static_cast<std::size_t>(other)];
          if (other == node || seen == node) continue;
          seen = node;
          run.table.push_back(other);
        }
      }
      run.start[f - run.first + 1] = static_cast<int64_t>(run.table.size());
      if (counted[f]) {
        run.maxNeighbours = std::max(run.maxNeighbours, run.table.size() - first);
        run.maxElements = std::max(run.maxElements, static_cast<std::size_t>(elementCount[f]));
      }
    }
  });
}

// The neighbour and patch records of the nodes that elements use; the other nodes lose all their
// records. patchNodes and patchElements sum the patches' node and element counts.
template <class NeighboursOf>
void writeNodeRecords(const AnalysisLayout& a, int32_t v, int32_t limit, const std::vector<uint8_t>& used,
                      const NeighboursOf& neighboursOf, const std::vector<int64_t>& elementStart,
                      const std::vector<int32_t>& elementTable, const std::vector<int32_t>& elementCount,
                      int64_t& patchNodes, int64_t& patchElements) {
  std::vector<int32_t> written;
  std::vector<int32_t> unused;
  for (int32_t n = 0; n <= a.highestNode; ++n) {
    if (!mdbHasRecord(kDbNode, n, v)) continue;
    const std::size_t at = static_cast<std::size_t>(n);
    if (at >= used.size() || used[at] == 0) {
      unused.push_back(n);
      continue;
    }
    const std::size_t neighbours = neighboursOf(at).size();
    if (neighbours == 0) continue;
    written.push_back(n);
    patchNodes += std::min(static_cast<int32_t>(neighbours) + 1, limit);
    patchElements += elementCount[at];
  }
  const auto writeNode = [&](int32_t n, std::vector<int32_t>& record) {
    const std::size_t at = static_cast<std::size_t>(n);
    const std::span<const int32_t> list = neighboursOf(at);
    int32_t count = static_cast<int32_t>(list.size());
    mdbAccessRecord(kDbNodeNeighbourList, n, const_cast<int32_t*>(list.data()), nullptr, &count, 0, kAccessWrite);
    const int32_t p = std::min(static_cast<int32_t>(list.size()) + 1, limit);
    const std::span<const int32_t> around(elementTable.data() + elementStart[at], static_cast<std::size_t>(elementCount[at]));
    record.assign({kDbDravoPatch, n});
    record.insert(record.end(), list.begin(), list.begin() + std::max(p - 1, 0));
    record.insert(record.end(), around.begin(), around.end());
    record.push_back(p);
    record.push_back(static_cast<int32_t>(around.size()));
    count = static_cast<int32_t>(record.size());
    mdbAccessRecord(kDbNodePatch, n, record.data(), nullptr, &count, 0, kAccessWrite);
  };
  writeRecordsInOrder({kDbNodeNeighbourList, kDbNodePatch}, written, writeNode);
  for (const int32_t n : unused) deleteNodeRecords(n, v);
}

// The sizes of the Dravo elements; beyond the patch node limit, the enrichment is switched off.
void reportDravoElementSize(AnalysisLayout& a, int32_t& largest, int32_t limit, int32_t eMax, int64_t patchNodes,
                            int64_t patchElements) {
  const int64_t nodes = std::max(a.highestNode, 1);
  logFormat("Maximum Dravo element size= %d, average=%d. Maximum sub-elements=%d, average=%d\n", largest,
            static_cast<int32_t>(patchNodes / nodes + 1), eMax, static_cast<int32_t>(patchElements / nodes + 1));
  if (limit < largest) {
    logFormat("Info: reduced enrichment performance due to the Dravo element size %d limit=%d\n", largest, limit);
    largest = limit;
    a.strainEnrichedFlag = 0;
  }
}

void deleteNodeRecords(int32_t node, int32_t version) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    if (mdbDatabaseGroup(d) == kDbNode && mdbHasVersions(d, version)) mdbDeleteRecord(d, node, version);
  }
  if (!fdbInitialised()) return;
  for (int32_t f = 0; f < kFdbCount; ++f) {
    if (fdbParentDatabase(f) == kDbNode && fdbUsesVersion(f, version)) fdbDeleteRecord(f, node, version);
  }
}

void deleteElementRecords(int32_t element, int32_t version) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    if (mdbDatabaseGroup(d) == kDbElement && mdbHasVersions(d, version)) mdbDeleteRecord(d, element, version);
  }
  if (!fdbInitialised()) return;
  for (int32_t f = 0; f < kFdbCount; ++f) {
    if (fdbParentDatabase(f) == kDbElement && fdbUsesVersion(f, version)) fdbDeleteRecord(f, element, version);
  }
}

int32_t patchNodeLimit() {
  const AnalysisLayout& a = analysisLayout();
  int32_t u = a.equationVariableCount;
  if (a.rigidBodyCount > 0 && a.shellCount == 0) u -= a.rotationComponents;
  if (u <= 0) return 599;
  return std::min(600 / u - 1, 599);
}

void extendElementsWithTiedNodes(int32_t database, int32_t version, int32_t tieVersion, int32_t first, int32_t last) {
  if (!tiesPresent()) return;
  if (last == 0) last = mdbLastIndex(database, nullptr, version);
  if (first == 0) mdbClearDatabase(kDbElementExtendedNodes, tieVersion);
  const AnalysisLayout& a = analysisLayout();
  const int32_t materials = modelMaterialCount();
  for (int32_t e = std::max(first, 0); e <= last; ++e) {
    const std::span<int32_t> record = mdbIntView(database, e, version);
    if (record.size() < 2) continue;
    if (e <= a.highestElement && elementRigidBody(e, nullptr, materials, 1, 0)) continue;
    const std::vector<int32_t> own(record.begin() + 1, record.end());
    std::vector<int32_t> list = own;
    std::vector<std::vector<int32_t>> masters;
    for (const int32_t node : own) {
      const std::span<int32_t> constraint = mdbIntView(kDbConstraintList, node, tieVersion);
      if (constraint.empty()) continue;
      std::vector<int32_t> m;
      for (std::size_t k = 0; k + 2 < constraint.size(); ++k) {
        appendOnce(list, constraint[k]);
        m.push_back(constraint[k]);
      }
      masters.push_back(std::move(m));
    }
    if (masters.empty()) continue;
    std::vector<int32_t> out;
    out.push_back(static_cast<int32_t>(list.size()));
    out.insert(out.end(), list.begin(), list.end());
    for (const std::vector<int32_t>& m : masters) {
      for (const int32_t master : m) {
        out.push_back(static_cast<int32_t>(std::find(list.begin(), list.end(), master) - list.begin()));
      }
    }
    int32_t count = static_cast<int32_t>(out.size());
    mdbAccessRecord(kDbElementExtendedNodes, e, out.data(), nullptr, &count, tieVersion, kAccessWrite);
    largestElementNodeCount() = std::max(largestElementNodeCount(), static_cast<int32_t>(list.size()));
  }
}

void scanFlaggedNodes(int32_t database, int32_t version, int32_t flagVersion, int32_t first, int32_t last) {
  if (mdbLastIndex(kDbNodePhysicsFlags, nullptr, flagVersion) <= 0) return;
  if (last == 0) last = mdbLastIndex(database, nullptr, version);
  for (int32_t e = std::max(first, 0); e <= last; ++e) {
    const std::span<int32_t> record = mdbIntView(database, e, version);
    if (record.size() < 2) continue;
    const std::vector<int32_t> own(record.begin() + 1, record.end());
    std::vector<int32_t> list = own;
    bool met = false;
    for (const int32_t node : own) {
      const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, node, flagVersion);
      if (flags.size() < 3 || (flags[0] & kPartnerBit) == 0) continue;
      appendOnce(list, flags[flags.size() - 2]);
      met = true;
    }
    if (!met) continue;
    std::vector<int32_t> out{kDbDravoPatch};  // type code of extended node lists and Dravo patches
    out.insert(out.end(), list.begin(), list.end());
    mdbWriteIntRecord(kDbSolverElement, e, out.data(), static_cast<int32_t>(out.size()));
    largestElementNodeCount() = std::max(largestElementNodeCount(), static_cast<int32_t>(list.size()));
  }
}

void buildSolverElementList() {
  mdbResetDatabase(kDbSolverElement, mdbRecordWidth(kDbElement));
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  std::vector<int32_t> elements;
  for (int32_t e = 0; e <= last; ++e) {
    if (!mdbIntView(kDbElement, e, 0).empty()) elements.push_back(e);
  }
  // The element's record stays where it is while the other database's tables grow.
  writeRecordsInOrder({kDbSolverElement}, elements, [](int32_t e, std::vector<int32_t>&) {
    const std::span<int32_t> record = mdbIntView(kDbElement, e, 0);
    int32_t count = static_cast<int32_t>(record.size());
    if (count > 0) mdbAccessRecord(kDbSolverElement, e, record.data(), nullptr, &count, 0, kAccessWrite);
  });
  if (analysisLayout().strainEnrichedFlag != 0) appendDravoElements();
}

void appendDravoElements() {
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t n = analysisLayout().highestNode; n >= 1; --n) {
    const std::span<int32_t> patch = mdbIntView(kDbNodePatch, n, 0);
    if (patch.size() < 3) continue;
    const int32_t p = patch[patch.size() - 2];
    const std::size_t words = std::min(patch.size(), static_cast<std::size_t>(std::max(p, 0)) + 1);
    const std::vector<int32_t> element(patch.begin(), patch.begin() + static_cast<std::ptrdiff_t>(words));
    mdbWriteIntRecord(kDbSolverElement, lastElement + n, element.data(), static_cast<int32_t>(element.size()));
  }
}

void mlsEndOfIterationHook() {}

void setupNodeElementTopology(int32_t v, int32_t t) {
  AnalysisLayout& a = analysisLayout();
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, v);
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, v);
  // Every node that has a record lies below nodeSlots.
  const std::size_t nodeSlots = static_cast<std::size_t>(std::max({lastNode, a.highestNode, 0}) + 1);
  std::vector<uint8_t> used(nodeSlots, 0);

  const int32_t limit = patchNodeLimit();
  markRigidBodyNodes(a, v, nodeSlots, used);
  int32_t& largest = largestElementNodeCount();
  largest = a.jointCount > 0 ? 12 : a.rigidBodyCount > 0 ? 6 : 0;
  extendElementsWithTiedNodes(kDbElement, v, t, 0, lastElement);

  const bool ties = tiesPresent();
  // The nodes of element e: its own, or those its ties extend it to.
  std::vector<uint8_t> hasNodes(static_cast<std::size_t>(std::max(lastElement + 1, 0)), 0);
  const auto elementNodes = [&](int32_t e) -> std::span<const int32_t> {
    const std::span<int32_t> record = mdbIntView(kDbElement, e, v);
    if (record.size() < 2) return {};
    hasNodes[static_cast<std::size_t>(e)] = 1;
    if (ties) {
      const std::span<int32_t> extended = mdbIntView(kDbElementExtendedNodes, e, t);
      if (!extended.empty() && extended[0] >= 0 && static_cast<std::size_t>(extended[0]) < extended.size())
        return extended.subspan(1, static_cast<std::size_t>(extended[0]));
    }
    return record.subspan(1);
  };
  // The node lists of all elements, then the elements of every node (room counted first), in
  // flat tables; the neighbours of a node follow from its elements.
  std::vector<int64_t> listStart(static_cast<std::size_t>(std::max(lastElement + 1, 0)) + 1, 0);
  std::vector<int32_t> listNodes;
  std::size_t listed = 0;
  for (int32_t e = 0; e <= lastElement; ++e) listed += elementNodes(e).size();
  listNodes.reserve(listed);
  std::vector<int64_t> elementStart(nodeSlots + 1, 0);
  for (int32_t e = 0; e <= lastElement; ++e) {
    const std::span<const int32_t> nodes = elementNodes(e);
    listNodes.insert(listNodes.end(), nodes.begin(), nodes.end());
    listStart[static_cast<std::size_t>(e) + 1] = static_cast<int64_t>(listNodes.size());
    for (const int32_t node : nodes) {
      if (node >= 0 && static_cast<std::size_t>(node) < nodeSlots) ++elementStart[static_cast<std::size_t>(node) + 1];
    }
  }
  for (std::size_t n = 0; n < nodeSlots; ++n) elementStart[n + 1] += elementStart[n];
  std::vector<int32_t> elementTable(static_cast<std::size_t>(elementStart.back()));
  std::vector<int32_t> elementCount(nodeSlots, 0);
  const auto nodesOf = [&](int32_t e) {
    return std::span<const int32_t>(listNodes.data() + listStart[static_cast<std::size_t>(e)],
                                    static_cast<std::size_t>(listStart[static_cast<std::size_t>(e) + 1] -
                                                             listStart[static_cast<std::size_t>(e)]));
  };

  std::vector<uint8_t> counted(nodeSlots, 0);  // nodes whose table sizes count for the widths
  scanElementNodes(a, v, lastElement, nodeSlots, hasNodes, nodesOf, elementStart, elementTable, elementCount, used,
                   counted, largest);
  // The neighbours of a node in the order they are first met, going through its elements in
  // increasing order: worked out for runs of nodes side by side, each run on its own.
  const std::size_t runCount = (nodeSlots + kTopologyNodeRun - 1) / kTopologyNodeRun;
  std::vector<NodeRun> runs(runCount);
  findNeighbourRuns(nodeSlots, runCount, nodesOf, elementStart, elementTable, elementCount, counted, runs);
  std::size_t maxNeighbours = 0;
  std::size_t maxElements = 0;
  for (const NodeRun& run : runs) {
    maxNeighbours = std::max(maxNeighbours, run.maxNeighbours);
    maxElements = std::max(maxElements, run.maxElements);
  }
  const auto neighboursOf = [&](std::size_t at) {
    const NodeRun& run = runs[at / kTopologyNodeRun];
    const std::size_t k = at - run.first;
    return std::span<const int32_t>(run.table.data() + run.start[k], static_cast<std::size_t>(run.start[k + 1] - run.start[k]));
  };

  const int32_t tWidth = static_cast<int32_t>(maxNeighbours);
  const int32_t eMax = static_cast<int32_t>(maxElements);
  mdbResetDatabase(kDbNodeNeighbourList, tWidth);
  mdbResetDatabase(kDbNodePatch, a.rigidBodyCount + tWidth + 1 + eMax + 4);
  if (a.strainEnrichedFlag != 0) largest = std::max(largest, a.rigidBodyCount + tWidth + 1);

  // Every node with a record: its neighbour and patch records, or, when no element uses it, none
  // of its records at all.
  int64_t patchNodes = 0;
  int64_t patchElements = 0;
  writeNodeRecords(a, v, limit, used, neighboursOf, elementStart, elementTable, elementCount, patchNodes, patchElements);

  if (a.leastSquaresFlag != 0 || a.strainEnrichedFlag != 0 || a.magneticFieldCopy != 0 ||
      (a.fieldActive[kFieldContinuum] != 0 && a.switchOn(kGroupVorticity) != 0)) {
    buildFaceNeighbourTables();
  }
  buildSolverElementList();
  const int32_t lastSolver = mdbLastIndex(kDbSolverElement, nullptr, 0);
  if (lastSolver > lastElement && ties) extendElementsWithTiedNodes(kDbSolverElement, v, t, lastElement + 1, lastSolver);

  if (a.strainEnrichedFlag != 0) reportDravoElementSize(a, largest, limit, eMax, patchNodes, patchElements);
  frontalPlanState() = 0;
}

}  // namespace vorbix
