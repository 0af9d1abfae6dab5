/*
 * Keeps the analysis data that is derived from the mesh in step with the node and element records
 * of the record store. rebuildAfterMeshChange reruns every mesh-dependent set-up in a fixed order;
 * copyRecordVersion calls it at its end, and renumberMeshVersion calls it only for version 0.
 * assignElementMaterials and scaleNodeCoordinates are two of its steps. renumberMeshVersion
 * assembles the new numbering in version 2, copies it back and clears it, while copyRecordVersion
 * writes straight into free indices of the target version. The last four functions are small
 * record helpers that act on version 0 only.
 */
#include "analysis_data/mesh_setup.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/bc_element_lists.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/nodal_flags.h"
#include "analysis_data/node_topology.h"
#include "analysis_data/view_radiation.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Null when the model, its system or its units block is absent, so callers treat a missing scale
// as no scaling at all.
const std::vector<double>* lengthScale() {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr || !model->system || !model->system->sys_units) return nullptr;
  return &model->system->sys_units->length_scale;
}

// Writes the material number j for element e when the element exists.
void nameElement(int32_t element, int32_t material) {
  // A negative index or an element without a record is skipped, so list entries naming deleted
  // elements do nothing.
  if (element < 0 || !mdbHasRecord(kDbElement, element, 0)) return;
  int32_t one = 1;
  // The material number is written as a one-value integer record in version 0 of the element
  // material database.
  mdbAccessRecord(kDbElementMaterialtype, element, &material, nullptr, &one, 0, kAccessWrite);
}

// Copies record i of (d, from) into record e of (d, to), by the database's value type.
void copyAcrossVersions(int32_t d, int32_t i, int32_t from, int32_t e, int32_t to) {
  int32_t length = 0;
  // Databases of type 3 are copied as integer records and every other type as real records.
  if (mdbDatabaseType(d) == 3) {
    const int32_t* values = mdbIntRecordWithLength(d, i, &length, from);
    // A missing or empty source record writes nothing, so the target keeps whatever it held
    // before.
    if (values == nullptr || length < 1) return;
    std::vector<int32_t> copy(values, values + length);
    mdbAccessRecord(d, e, copy.data(), nullptr, &length, to, kAccessWrite);
  } else {
    const double* values = mdbRealRecordWithLength(d, i, &length, from);
    if (values == nullptr || length < 1) return;
    std::vector<double> copy(values, values + length);
    mdbAccessRecord(d, e, nullptr, copy.data(), &length, to, kAccessWrite);
  }
}

// The first index at or above i that holds no record of database d in the version.
int32_t firstFreeIndex(int32_t d, int32_t i, int32_t version) {
  while (mdbHasRecord(d, i, version)) ++i;
  // For example, with target records at 5 and 6 and none at 7, a start of 5 gives 7.
  return i;
}

}  // namespace

// keep is handed to the node-element topology set-up and, when 0, also decides whether node-group
// databases are emptied first.
void rebuildAfterMeshChange(int32_t keep) {
  if (keep == 0) {
    for (int32_t d = 0; d < kDatabaseCount; ++d) {
      // Only version 0 is cleared, and only for node-group databases that keep no version 2.
      if (mdbDatabaseGroup(d) == kDbNode && !mdbHasVersions(d, 2)) mdbClearDatabase(d, 0);
    }
    // The field databases are touched only once their store reports itself initialised.
    if (fdbInitialised()) {
      for (int32_t f = 0; f < kFdbCount; ++f) {
        if (fdbParentDatabase(f) == kDbNode && !fdbUsesVersion(f, 2)) fdbClearDatabase(f, 0);
      }
    }
  }
  // Calling this on every rebuild does not compound the scale: once applied the state is negative
  // and later calls return at once.
  scaleNodeCoordinates(0);
  // The body and face node lists are emptied before the topology set-up, so nothing listed for the
  // previous mesh remains in them.
  mdbClearDatabase(kDbBodynodes, 0);
  mdbClearDatabase(kDbFacenodes, 0);
  assignElementMaterials();
  constraintHooks().setupRigidBodies();
  constraintHooks().setupTieConstraints();
  setupNodeElementTopology(keep, keep);
  validateElementMaterials();
  // A contact set whose item names a group the geometry file does not hold is named for that
  // item, before the contact set-up judges the faces and nodes it found.
  checkModelConditionSets();
  constraintHooks().buildContactSurfaces();
  collectRadiationFacets();
  buildBoundaryNodeLists();
  // The node corrections are zeroed last, so the new mesh starts with no correction values.
  mdbZeroRealDatabase(kDbNodeCorrection, 0);
}

// Every existing element is first reset to -1, so an element that no enabled material names ends
// with -1 rather than a stale number.
void assignElementMaterials() {
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    if (mdbHasRecord(kDbElement, e, 0)) nameElement(e, -1);
  }
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return;
  // Materials run in index order, so where two materials name the same element the number of the
  // later one stays.
  for (std::size_t j = 0; j < model->material.size(); ++j) {
    const cmaterial* material = model->material[j];
    // Null materials, disabled ones (disabled above 0) and those without geometry assign nothing.
    if (material == nullptr || material->disabled > 0 || material->geometry.empty()) continue;
    const int32_t number = static_cast<int32_t>(j);
    const std::vector<int32_t>& items = material->geometry;
    // geometry holds (kind, id) pairs and an odd trailing entry is ignored; for example {0, 7, 5,
    // 2} names element 7 directly and every element in record 2 of kDbFaceelement.
    for (std::size_t p = 0; p + 1 < items.size(); p += 2) {
      const int32_t kind = items[p];
      const int32_t id = items[p + 1];
      int32_t list = -1;
      switch (kind) {
        // Kind 0 names one element; kinds 4, 5 and 11 name a record of an element list database
        // whose entries are element numbers; every other kind is skipped.
        case 0: nameElement(id, number); break;
        case 4: list = kDbBodyelement; break;
        case 5: list = kDbFaceelement; break;
        case 11: list = kDbLineelement; break;
        default: break;
      }
      if (list < 0) continue;
      int32_t length = 0;
      const int32_t* elements = mdbIntRecordWithLength(list, id, &length, 0);
      if (elements == nullptr) continue;
      // The list is copied before the writes begin; each entry goes through nameElement, which
      // skips entries without an element record.
      const std::vector<int32_t> copy(elements, elements + length);
      for (int32_t element : copy) nameElement(element, number);
    }
  }
}

// coordinateScalingState records what was done: it holds -f after a scaling by f and f after an
// undo.
void scaleNodeCoordinates(int32_t undo) {
  const std::vector<double>* scale = lengthScale();
  if (scale == nullptr || scale->empty()) return;
  const double f = (*scale)[0];
  // A one-value length_scale has no offset; x becomes f * x + o, so f = 0.001 and o = 0 turn 2500
  // into 2.5.
  const double o = scale->size() > 1 ? (*scale)[1] : 0.0;
  double& state = coordinateScalingState();
  if (undo == 0) {
    // Already applied: nothing is done a second time.
    if (state < 0.0) return;
    // A factor of 0 collapses the mesh and a negative one mirrors it; neither is a scale.
    if (!(f > 0.0) || !std::isfinite(f) || !std::isfinite(o)) {
      logFormat("Error! length_scale factor %g is not a positive number; the node coordinates cannot be scaled\n",
                f);
      fatalExit(0);
    }
  } else if (!(state < 0.0)) {
    return;
  }
  // With factor 1 and offset 0 the coordinates are left untouched, but the state is still set
  // below.
  if (f != 1.0 || o != 0.0) {
    const int32_t dimension = runState().dimension;
    const int32_t last = mdbLastIndex(kDbNode, nullptr, 0);
    for (int32_t n = 0; n <= last; ++n) {
      int32_t length = 0;
      double* x = mdbRealRecordWithLength(kDbNode, n, &length, 0);
      if (x == nullptr) continue;
      // Only the first dimension components of each node record are scaled; further values of a
      // longer record stay as they are.
      const int32_t count = std::min(length, dimension);
      for (int32_t k = 0; k < count; ++k) x[k] = undo == 0 ? f * x[k] + o : (x[k] - o) / f;
    }
  }
  state = undo == 0 ? -f : f;
}

// Nodes are copied before elements because the element node numbers are rewritten through the node
// map the first loop builds.
void copyRecordVersion(int32_t fromVersion, int32_t toVersion) {
  // Nodes: every record goes to the first free node index at or above its own.
  std::vector<int32_t> newNode;
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, fromVersion);
  // newNode maps a source node index to its target index, with -1 for indices that hold no node.
  if (lastNode >= 0) newNode.assign(static_cast<std::size_t>(lastNode) + 1, -1);
  for (int32_t i = 0; i <= lastNode; ++i) {
    if (!mdbHasRecord(kDbNode, i, fromVersion)) continue;
    // For example, node 3 lands on 5 when the target version already holds nodes 3 and 4.
    const int32_t e = firstFreeIndex(kDbNode, i, toVersion);
    newNode[static_cast<std::size_t>(i)] = e;
    for (int32_t d = 0; d < kDatabaseCount; ++d) {
      // Only node-group databases that exist in both versions are copied.
      if (mdbDatabaseGroup(d) != kDbNode || !mdbHasVersions(d, fromVersion) || !mdbHasVersions(d, toVersion)) continue;
      if (mdbHasRecord(d, i, fromVersion)) copyAcrossVersions(d, i, fromVersion, e, toVersion);
    }
  }
  // Elements, with their node numbers renumbered.
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, fromVersion);
  for (int32_t i = 0; i <= lastElement; ++i) {
    if (!mdbHasRecord(kDbElement, i, fromVersion)) continue;
    const int32_t e = firstFreeIndex(kDbElement, i, toVersion);
    for (int32_t d = 0; d < kDatabaseCount; ++d) {
      // kDbElement itself is skipped here and written last, with its renumbered node numbers.
      if (d == kDbElement || mdbDatabaseGroup(d) != kDbElement) continue;
      if (!mdbHasVersions(d, fromVersion) || !mdbHasVersions(d, toVersion)) continue;
      if (mdbHasRecord(d, i, fromVersion)) copyAcrossVersions(d, i, fromVersion, e, toVersion);
    }
    int32_t length = 0;
    const int32_t* record = mdbIntRecordWithLength(kDbElement, i, &length, fromVersion);
    std::vector<int32_t> copy(record, record + length);
    // Position 0 of an element record is left as it is; from position 1 each entry is a node
    // number, replaced when that node was copied and kept otherwise.
    for (std::size_t k = 1; k < copy.size(); ++k) {
      const int32_t node = copy[k];
      if (node >= 0 && static_cast<std::size_t>(node) < newNode.size() && newNode[static_cast<std::size_t>(node)] >= 0) {
        copy[k] = newNode[static_cast<std::size_t>(node)];
      }
    }
    mdbAccessRecord(kDbElement, e, copy.data(), nullptr, &length, toVersion, kAccessWrite);
  }
  // The source version is emptied in full, and the rebuild then runs with keep set to the target
  // version.
  mdbClearAllDatabases(fromVersion);
  rebuildAfterMeshChange(toVersion);
}

void renumberMeshVersion(int32_t version, int32_t firstElement, int32_t firstNode) {
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, version);
  // map takes an old node index to its new number, with -1 where the version has no node.
  std::vector<int32_t> map(static_cast<std::size_t>(lastNode + 1), -1);
  int32_t next = firstNode;
  for (int32_t i = 0; i <= lastNode; ++i) {
    if (!mdbHasRecord(kDbNode, i, version)) continue;
    const std::span<double> x = mdbRealView(kDbNode, i, version);
    const std::vector<double> coordinates(x.begin(), x.end());
    std::vector<double> values;
    // Node values are copied only when the layout has values per node; otherwise copyNodeRecords
    // receives null.
    if (analysisLayout().valuesPerNode > 0) {
      const std::span<double> v = mdbRealView(kDbNodeValues, i, version);
      values.assign(v.begin(), v.end());
    }
    // Coordinates and values are taken into local vectors before the write into version 2; for
    // example nodes 2, 5 and 9 with firstNode 1 become 1, 2 and 3.
    copyNodeRecords(i, next, coordinates.data(), values.empty() ? nullptr : values.data(), version, 2);
    map[static_cast<std::size_t>(i)] = next++;
  }
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, version);
  int32_t nextElement = firstElement;
  for (int32_t j = 0; j <= lastElement; ++j) {
    const std::span<int32_t> record = mdbIntView(kDbElement, j, version);
    // Empty element indices are skipped, so elements too are numbered from firstElement without
    // gaps.
    if (record.empty()) continue;
    std::vector<int32_t> translated(record.begin(), record.end());
    for (std::size_t k = 1; k < translated.size(); ++k) {
      const int32_t node = translated[k];
      // An element that names a node index outside the version, or one without a node record, ends
      // the run.
      if (node < 0 || node > lastNode || map[static_cast<std::size_t>(node)] < 0) {
        logIntValue("Error: associated node not found for element ", j);
        fatalExit(0);
      }
      translated[k] = map[static_cast<std::size_t>(node)];
    }
    // Following the node example, an element [type, 5, 9] becomes [type, 2, 3].
    copyElementRecords(j, nextElement++, translated.data(), static_cast<int32_t>(translated.size()), version, 2);
  }
  // A database whose version 2 stayed empty keeps its records.
  mdbCopyAllDatabases(2, version);
  // Version 2 is emptied so that its next use starts from nothing.
  mdbClearAllDatabases(2);
  // Only version 0 triggers the rebuild; renumbering any other version leaves the derived data as
  // it is.
  if (version == 0) rebuildAfterMeshChange(0);
}

void deleteRecordsFrom(int32_t database, int32_t firstIndex) {
  const int32_t last = mdbLastIndex(database, nullptr, 0);
  // A negative first index is treated as 0; every index up to the last record of version 0 is
  // deleted.
  for (int32_t i = std::max(firstIndex, 0); i <= last; ++i) mdbDeleteRecord(database, i, 0);
}

void copyRecordTo(int32_t database, int32_t fromIndex, int32_t toIndex) {
  const int32_t type = mdbDatabaseType(database);
  // A negative target is ignored outright, even when the source is missing.
  if (toIndex < 0) return;
  // Only databases of type 3, 4 or 5 are copied; for any other type, or a missing source, the
  // target record is deleted so that it mirrors the source.
  if ((type != 3 && type != 4 && type != 5) || !mdbHasRecord(database, fromIndex, 0)) {
    mdbDeleteRecord(database, toIndex, 0);
    return;
  }
  // A record copied onto itself is already in place.
  if (fromIndex == toIndex) return;
  copyAcrossVersions(database, fromIndex, 0, toIndex, 0);
}

void copyRecordName(int32_t database, int32_t fromIndex, int32_t toIndex) {
  const char* name = mdbRecordName(database, fromIndex);
  // A source without a name removes the target's name, so the target mirrors the source.
  if (name == nullptr) {
    mdbDeleteRecordName(database, toIndex);
    return;
  }
  // The name is taken into a std::string before it is stored at toIndex.
  const std::string copy = name;
  mdbSetRecordName(database, toIndex, copy.c_str());
}

void moveRecordTo(int32_t database, int32_t fromIndex, int32_t toIndex) {
  // Without this check the record would be copied onto itself and then deleted.
  if (fromIndex == toIndex) return;
  copyRecordTo(database, fromIndex, toIndex);
  mdbDeleteRecord(database, fromIndex, 0);
}

}  // namespace vorbix
