#pragma once
// Small operations over the model tree: getting or creating materials and boundary-condition
// sets, renewing a material, default time functions, pair search in integer lists, and
// translation between keyword codes and names through {code, name} tables.
//
// The operations that take the model root send a missing root (and some an index past the
// end) to the trace hook, which shows nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "model/model_classes.h"

namespace vorbix {

// A {code, name} table ends with a row whose name is null.
struct CodeNameRow {
  int32_t code;
  const wchar_t* name;
};

// The code of the first row whose name equals the given one without regard to case; else the
// default. An unset default becomes the first row's code; a null name gives the default.
int32_t lookupCodeByName(const CodeNameRow* table, const wchar_t* name, int32_t defaultCode);
// The name of the first row with the code; when none has it, the first row's name if the flag
// is non-zero, else null. Null for an empty table.
const wchar_t* lookupNameByCode(const CodeNameRow* table, int32_t code, int32_t flag);

// The set at the index; at index == count a new set appended to the root's array.
cboundary_condition* pGetExistingOrNewXMDCondition(cfeamodel* root, int32_t index);
// The set at the index, or null.
cboundary_condition* getExistingCondition(cfeamodel* root, int32_t index);

// The material at the index when there is one (flag set to 0). Otherwise a new
// default-constructed material that is not put into the model: the caller owns it and the
// flag, when given, is set to 1.
cmaterial* getOrNewMaterial(cfeamodel* root, int32_t index, int32_t* flag = nullptr);
bool hasMaterialAt(const cfeamodel* root, int32_t index);
// Index of the last non-null material; -1 when there is none, 0 without a root.
int32_t lastMaterialIndex(const cfeamodel* root);
// Replaces the material at the index by a new default material that keeps the old one's
// colour child and geometry list; when the index names no material, appends a new default
// material instead. Returns the new material (owned by the root).
cmaterial* renewMaterial(cfeamodel* root, int32_t index);
// Removes every (kind, number) pair of the material's geometry list from the lists of all
// other materials (the first occurrence in each).
void removeGeometryFromOtherMaterials(cfeamodel* root, int32_t index);

// A table time function (type 1) with the values 0, 0, 1, 1.
std::unique_ptr<ctime_function> newDefaultTimeFunction();
// list = type, 0, then the time values; empty for a null time function.
void timeFunctionToList(std::vector<double>& list, const ctime_function* function);
// Reading the list as consecutive pairs: the position of the first int of the first pair equal
// to (first, second), or -1.
int32_t findPairPosition(const std::vector<int32_t>& list, int32_t first, int32_t second);

}  // namespace vorbix
