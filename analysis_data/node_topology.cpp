#include "analysis_data/node_topology.h"

#include <algorithm>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "solver/equation_layout.h"
#include "analysis_data/face_list.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/pending_services.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

constexpr int32_t kPartnerBit = 8;

bool tiesPresent() { return constrainedNodeCount() > 0 || mlsTyingNodeCount() > 0; }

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

[[noreturn]] void missingMaterial(int32_t element) {
  logIntValue("Element material property is missing. Elem number is ", element);
  fatalExit(0);
}

}  // namespace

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
    if (mdbDatabaseGroup(d) == kDb25 && mdbHasVersions(d, version)) mdbDeleteRecord(d, element, version);
  }
  if (!fdbInitialised()) return;
  for (int32_t f = 0; f < kFdbCount; ++f) {
    if (fdbParentDatabase(f) == kDb25 && fdbUsesVersion(f, version)) fdbDeleteRecord(f, element, version);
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
  if (first == 0) mdbClearDatabase(kDb274, tieVersion);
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
      const std::span<int32_t> constraint = mdbIntView(kDb271, node, tieVersion);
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
    mdbAccessRecord(kDb274, e, out.data(), nullptr, &count, tieVersion, kAccessWrite);
    largestElementNodeCount() = std::max(largestElementNodeCount(), static_cast<int32_t>(list.size()));
  }
}

void scanFlaggedNodes(int32_t database, int32_t version, int32_t flagVersion, int32_t first, int32_t last) {
  if (mdbLastIndex(kDb251, nullptr, flagVersion) <= 0) return;
  if (last == 0) last = mdbLastIndex(database, nullptr, version);
  for (int32_t e = std::max(first, 0); e <= last; ++e) {
    const std::span<int32_t> record = mdbIntView(database, e, version);
    if (record.size() < 2) continue;
    const std::vector<int32_t> own(record.begin() + 1, record.end());
    std::vector<int32_t> list = own;
    bool met = false;
    for (const int32_t node : own) {
      const std::span<int32_t> flags = mdbIntView(kDb251, node, flagVersion);
      if (flags.size() < 3 || (flags[0] & kPartnerBit) == 0) continue;
      appendOnce(list, flags[flags.size() - 2]);
      met = true;
    }
    if (!met) continue;
    std::vector<int32_t> out{kDb24};  // type code of extended node lists and Dravo patches
    out.insert(out.end(), list.begin(), list.end());
    mdbWriteIntRecord(kDb226, e, out.data(), static_cast<int32_t>(out.size()));
    largestElementNodeCount() = std::max(largestElementNodeCount(), static_cast<int32_t>(list.size()));
  }
}

void buildSolverElementList() {
  mdbResetDatabase(kDb226, mdbRecordWidth(kDb25));
  const int32_t last = mdbLastIndex(kDb25, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    // The element's record stays where it is while the other database's tables grow.
    const std::span<int32_t> record = mdbIntView(kDb25, e, 0);
    if (record.empty()) continue;
    mdbWriteIntRecord(kDb226, e, record.data(), static_cast<int32_t>(record.size()));
  }
  if (analysisLayout().strainEnrichedFlag != 0) appendDravoElements();
}

void appendDravoElements() {
  const int32_t lastElement = mdbLastIndex(kDb25, nullptr, 0);
  for (int32_t n = analysisLayout().highestNode; n >= 1; --n) {
    const std::span<int32_t> patch = mdbIntView(kDb266, n, 0);
    if (patch.size() < 3) continue;
    const int32_t p = patch[patch.size() - 2];
    const std::size_t words = std::min(patch.size(), static_cast<std::size_t>(std::max(p, 0)) + 1);
    const std::vector<int32_t> element(patch.begin(), patch.begin() + static_cast<std::ptrdiff_t>(words));
    mdbWriteIntRecord(kDb226, lastElement + n, element.data(), static_cast<int32_t>(element.size()));
  }
}

void mlsSetupHook() {}
void mlsEndOfIterationHook() {}

void setupNodeElementTopology(int32_t v, int32_t t) {
  AnalysisLayout& a = analysisLayout();
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, v);
  const int32_t lastElement = mdbLastIndex(kDb25, nullptr, v);
  // Every node that has a record lies below nodeSlots.
  const std::size_t nodeSlots = static_cast<std::size_t>(std::max({lastNode, a.highestNode, 0}) + 1);
  std::vector<uint8_t> used(nodeSlots, 0);

  const int32_t limit = patchNodeLimit();
  for (int32_t body = 0; body < a.rigidBodyCount; ++body) {
    for (const int32_t node : mdbIntView(kDb279, body, 0)) {
      if (node < 0 || static_cast<std::size_t>(node) >= nodeSlots || !mdbHasRecord(kDbNode, node, v)) continue;
      used[static_cast<std::size_t>(node)] = 1;
    }
  }
  int32_t& largest = largestElementNodeCount();
  largest = a.jointCount > 0 ? 12 : a.rigidBodyCount > 0 ? 6 : 0;
  extendElementsWithTiedNodes(kDb25, v, t, 0, lastElement);

  const bool ties = tiesPresent();
  // The nodes of element e: its own, or those its ties extend it to.
  std::vector<uint8_t> hasNodes(static_cast<std::size_t>(std::max(lastElement + 1, 0)), 0);
  const auto elementNodes = [&](int32_t e) -> std::span<const int32_t> {
    const std::span<int32_t> record = mdbIntView(kDb25, e, v);
    if (record.size() < 2) return {};
    hasNodes[static_cast<std::size_t>(e)] = 1;
    if (ties) {
      const std::span<int32_t> extended = mdbIntView(kDb274, e, t);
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

  const int32_t materials = modelMaterialCount();
  int32_t cachedMaterial = -1;
  int32_t bits = 0;
  int32_t rigidMaterial = -1;  // the material whose rigid-body property `rigid` tells
  bool rigid = false;
  std::vector<uint8_t> counted(nodeSlots, 0);  // nodes whose table sizes count for the widths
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
      const std::span<int32_t> flags = mdbIntView(kDb251, node, 0);
      if (flags.empty()) {
        mdbWriteIntRecord(kDb251, node, &bits, 1);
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
  // The neighbours of a node in the order they are first met, going through its elements in
  // increasing order.
  std::vector<int64_t> neighbourStart(nodeSlots + 1, 0);
  std::vector<int32_t> neighbourTable;
  neighbourTable.reserve(static_cast<std::size_t>(elementStart.back()) * 4);
  std::size_t maxNeighbours = 0;
  std::size_t maxElements = 0;
  // lastSeenBy[other]: the last node whose list took `other` (the nodes of the elements in the
  // element table were checked above to lie below nodeSlots).
  std::vector<int32_t> lastSeenBy(nodeSlots, -1);
  for (std::size_t f = 0; f < nodeSlots; ++f) {
    const std::size_t first = neighbourTable.size();
    const int32_t node = static_cast<int32_t>(f);
    for (int32_t k = 0; k < elementCount[f]; ++k) {
      for (const int32_t other : nodesOf(elementTable[static_cast<std::size_t>(elementStart[f] + k)])) {
        int32_t& seen = lastSeenBy[static_cast<std::size_t>(other)];
        if (other == node || seen == node) continue;
        seen = node;
        neighbourTable.push_back(other);
      }
    }
    neighbourStart[f + 1] = static_cast<int64_t>(neighbourTable.size());
    if (counted[f]) {
      maxNeighbours = std::max(maxNeighbours, neighbourTable.size() - first);
      maxElements = std::max(maxElements, static_cast<std::size_t>(elementCount[f]));
    }
  }

  const int32_t tWidth = static_cast<int32_t>(maxNeighbours);
  const int32_t eMax = static_cast<int32_t>(maxElements);
  mdbResetDatabase(kDb265, tWidth);
  mdbResetDatabase(kDb266, a.rigidBodyCount + tWidth + 1 + eMax + 4);
  if (a.strainEnrichedFlag != 0) largest = std::max(largest, a.rigidBodyCount + tWidth + 1);
  int64_t patchNodes = 0;
  int64_t patchElements = 0;
  std::vector<int32_t> patch;
  for (int32_t n = 0; n <= a.highestNode; ++n) {
    if (!mdbHasRecord(kDbNode, n, v)) continue;
    const std::size_t at = static_cast<std::size_t>(n);
    if (at < used.size() && used[at] != 0) {
      const std::span<const int32_t> list(neighbourTable.data() + neighbourStart[at],
                                          static_cast<std::size_t>(neighbourStart[at + 1] - neighbourStart[at]));
      if (list.empty()) continue;
      mdbWriteIntRecord(kDb265, n, list.data(), static_cast<int32_t>(list.size()));
      const int32_t p = std::min(static_cast<int32_t>(list.size()) + 1, limit);
      const std::span<const int32_t> around(elementTable.data() + elementStart[at],
                                            static_cast<std::size_t>(elementCount[at]));
      patch.assign({kDb24, n});
      patch.insert(patch.end(), list.begin(), list.begin() + std::max(p - 1, 0));
      patch.insert(patch.end(), around.begin(), around.end());
      patch.push_back(p);
      patch.push_back(static_cast<int32_t>(around.size()));
      mdbWriteIntRecord(kDb266, n, patch.data(), static_cast<int32_t>(patch.size()));
      patchNodes += p;
      patchElements += static_cast<int64_t>(around.size());
    } else {
      deleteNodeRecords(n, v);
    }
  }

  if (a.leastSquaresFlag != 0 || a.strainEnrichedFlag != 0 || a.magneticFieldCopy != 0 ||
      (a.fieldActive[kFieldContinuum] != 0 && a.switchOn(0x4000013F) != 0)) {
    buildFaceNeighbourTables();
  }
  buildSolverElementList();
  const int32_t lastSolver = mdbLastIndex(kDb226, nullptr, 0);
  if (lastSolver > lastElement && ties) extendElementsWithTiedNodes(kDb226, v, t, lastElement + 1, lastSolver);

  if (a.strainEnrichedFlag != 0) {
    const int64_t nodes = std::max(a.highestNode, 1);
    logFormat("Maximum Dravo element size= %d, average=%d. Maximum sub-elements=%d, average=%d\n", largest,
              static_cast<int32_t>(patchNodes / nodes + 1), eMax, static_cast<int32_t>(patchElements / nodes + 1));
    if (limit < largest) {
      logFormat("Info: reduced enrichment performance due to the Dravo element size %d limit=%d\n", largest, limit);
      largest = limit;
      a.strainEnrichedFlag = 0;
    }
  }
  frontalPlanState() = 0;
}

}  // namespace vorbix
