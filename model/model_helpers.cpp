/*
 * Helpers over the model root's material and boundary-condition arrays, {code, name} keyword
 * tables and integer pair lists. The material operations go through materialAt, which turns an
 * out-of-range index into null, so to them an empty slot and a missing index look the same.
 * Geometry lists are read as consecutive pairs through findPairPosition, on which removeFirstPair
 * and removeGeometryFromOtherMaterials build.
 */
#include "model/model_helpers.h"

#include "core/message_sink.h"
#include "model/xml_tree.h"

namespace vorbix {

namespace {

constexpr const wchar_t* kNoRootCondition = L"cfeamodel should not be NULL: pGetExistingOrNewXMDCondition";
constexpr const wchar_t* kNoCondition =
    L"Warning: New/Existing condition does not exist...please report process of getting this message!";
constexpr const wchar_t* kNoRootMaterial = L"cfeamodel should not be NULL. Eventually member function";

// Gives null for a negative index, an index at or past the end, or a slot holding no material.
cmaterial* materialAt(const cfeamodel& root, int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= root.material.size()) return nullptr;
  return root.material[static_cast<std::size_t>(index)];
}

// Removes the first pair (a, b) of the list, the following pairs closing up.
void removeFirstPair(std::vector<int32_t>& list, int32_t a, int32_t b) {
  const int32_t at = findPairPosition(list, a, b);
  // A found position is even and has an element after it, so erasing two entries stays in range.
  if (at >= 0) list.erase(list.begin() + at, list.begin() + at + 2);
}

}  // namespace

int32_t lookupCodeByName(const CodeNameRow* table, const wchar_t* name, int32_t defaultCode) {
  if (!table) return defaultCode;
  // An unset default falls back to the first row's code: for table {3, L"a"}, {5, L"b"}, end, an
  // unset default and name L"c" give 3, while name L"B" gives 5.
  if (isUnset(defaultCode) && table[0].name) defaultCode = table[0].code;
  if (!name) return defaultCode;
  // The first match wins, so a name listed twice keeps its earlier code.
  for (const CodeNameRow* row = table; row->name; ++row) {
    if (equalsIgnoringCase(row->name, name)) return row->code;
  }
  return defaultCode;
}

const wchar_t* lookupNameByCode(const CodeNameRow* table, int32_t code, int32_t flag) {
  if (!table || !table[0].name) return nullptr;
  for (const CodeNameRow* row = table; row->name; ++row) {
    if (row->code == code) return row->name;
  }
  return flag != 0 ? table[0].name : nullptr;
}

cboundary_condition* pGetExistingOrNewXMDCondition(cfeamodel* root, int32_t index) {
  if (!root) {
    traceMessage(kNoRootCondition);
    return nullptr;
  }
  // A negative index gives null without a trace message, unlike an index past the count.
  if (index < 0) return nullptr;
  const std::size_t count = root->boundary_condition.size();
  const auto at = static_cast<std::size_t>(index);
  if (at < count) return root->boundary_condition[at];
  // Only the next free slot can be created: with 2 sets, index 2 appends a third and index 3 gives
  // null with a trace.
  if (at == count) {
    root->boundary_condition.append(std::make_unique<cboundary_condition>());
    return root->boundary_condition[at];
  }
  traceMessage(kNoCondition);
  return nullptr;
}

cboundary_condition* getExistingCondition(cfeamodel* root, int32_t index) {
  // The index is tested before the root, so a negative index with a null root gives null with no
  // message.
  if (index < 0) return nullptr;
  if (!root) {
    traceMessage(kNoRootCondition);
    return nullptr;
  }
  const auto at = static_cast<std::size_t>(index);
  if (at >= root->boundary_condition.size()) {
    traceMessage(kNoCondition);
    return nullptr;
  }
  return root->boundary_condition[at];
}

cmaterial* getOrNewMaterial(cfeamodel* root, int32_t index, int32_t* flag) {
  if (!root) {
    traceMessage(kNoRootMaterial);
    return nullptr;
  }
  if (cmaterial* existing = materialAt(*root, index)) {
    if (flag) *flag = 0;
    return existing;
  }
  if (flag) *flag = 1;
  // release hands the new material to the caller as a raw pointer; root does not hold it.
  return std::make_unique<cmaterial>().release();
}

bool hasMaterialAt(const cfeamodel* root, int32_t index) {
  if (!root) {
    traceMessage(kNoRootMaterial);
    return false;
  }
  return materialAt(*root, index) != nullptr;
}

int32_t lastMaterialIndex(const cfeamodel* root) {
  if (!root) {
    traceMessage(kNoRootMaterial);
    return 0;
  }
  // Scans from the end and skips null slots: slots m0, m1, null give 1.
  for (std::size_t i = root->material.size(); i > 0; --i) {
    if (root->material[i - 1]) return static_cast<int32_t>(i - 1);
  }
  return -1;
}

cmaterial* renewMaterial(cfeamodel* root, int32_t index) {
  if (!root) {
    traceMessage(kNoRootMaterial);
    return nullptr;
  }
  auto renewed = std::make_unique<cmaterial>();
  cmaterial* result = renewed.get();
  if (cmaterial* old = materialAt(*root, index)) {
    // The colour child moves into the new material, so releasing the old material does not release
    // the colour.
    renewed->RGBcolor.reset(old->RGBcolor.release());
    renewed->geometry = old->geometry;
    root->material.replace(static_cast<std::size_t>(index), std::move(renewed));  // the old one is released
  } else {
    root->material.append(std::move(renewed));
  }
  return result;
}

void removeGeometryFromOtherMaterials(cfeamodel* root, int32_t index) {
  if (!root) return;
  const cmaterial* given = materialAt(*root, index);
  if (!given) return;
  for (std::size_t m = 0; m < root->material.size(); ++m) {
    cmaterial* other = root->material[m];
    // Skips the given material itself and materials with an empty geometry list.
    if (!other || other == given || other->geometry.empty()) continue;
    // Each pair of the given list removes at most one matching pair from each other material; an
    // odd trailing entry is ignored.
    for (std::size_t k = 0; k + 1 < given->geometry.size(); k += 2) {
      removeFirstPair(other->geometry, given->geometry[k], given->geometry[k + 1]);
    }
  }
}

std::unique_ptr<ctime_function> newDefaultTimeFunction() {
  auto function = std::make_unique<ctime_function>();
  function->type = 1;
  function->time_values = {0.0, 0.0, 1.0, 1.0};
  return function;
}

// Example: type 1 with the values 0, 0, 1, 1 gives the list 1, 0, 0, 0, 1, 1.
void timeFunctionToList(std::vector<double>& list, const ctime_function* function) {
  list.clear();
  if (!function) return;
  list.push_back(static_cast<double>(function->type));
  list.push_back(0.0);
  list.insert(list.end(), function->time_values.begin(), function->time_values.end());
}

int32_t findPairPosition(const std::vector<int32_t>& list, int32_t first, int32_t second) {
  // Only even positions are tried, so a match that straddles two pairs, such as (2, 3) in 1, 2, 3,
  // 4, is not found.
  for (std::size_t k = 0; k + 1 < list.size(); k += 2) {
    if (list[k] == first && list[k + 1] == second) return static_cast<int32_t>(k);
  }
  return -1;
}

}  // namespace vorbix
