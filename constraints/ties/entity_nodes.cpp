// The node lists of body and surface sets.

#include <algorithm>
#include <span>
#include <vector>

#include "analysis_data/element_queries.h"
#include "analysis_data/pending_services.h"
#include "core/store/mdb.h"

namespace vorbix {

// Gathers the distinct nodes of every element in the set's record of elementDatabase and writes
// them as the set's node record in nodeDatabase at the given version. It returns 0 when no node is
// found and nothing is written, otherwise 1.
int32_t collectEntityNodes(int32_t set, int32_t elementDatabase, int32_t nodeDatabase, int32_t version) {
  std::vector<int32_t> nodes;
  const std::span<int32_t> elements = mdbIntView(elementDatabase, set, 0);
  const std::vector<int32_t> copy(elements.begin(), elements.end());
  for (const int32_t e : copy) {
    int32_t type = 0;
    const int32_t* record = nullptr;
    const int32_t count = getElementRecord(e, &type, &record);
    for (int32_t k = 0; k < count; ++k) {
      // A linear search keeps the nodes in first-seen order and drops repeats, so a node shared by
      // several elements appears once.
      if (std::find(nodes.begin(), nodes.end(), record[k]) == nodes.end()) nodes.push_back(record[k]);
    }
  }
  if (nodes.empty()) return 0;
  int32_t count = static_cast<int32_t>(nodes.size());
  mdbAccessRecord(nodeDatabase, set, nodes.data(), nullptr, &count, version, kAccessWrite);
  // The list is also written to version 1 when that version exists. The count is reset first
  // because it is passed by address.
  if (version != 1 && mdbHasVersions(nodeDatabase, 1)) {
    count = static_cast<int32_t>(nodes.size());
    mdbAccessRecord(nodeDatabase, set, nodes.data(), nullptr, &count, 1, kAccessWrite);
  }
  return 1;
}

}  // namespace vorbix
