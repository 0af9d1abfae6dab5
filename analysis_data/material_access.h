#pragma once
// Access of the analysis to the material members of the model tree.
//
// Property children (prop_rigidbody, prop_mooney_rivlin, ...) and their double members are
// reached through the classes' binding tables by element name, so this code does not depend
// on which property members a class declares. The members that the model check derives
// (resolved field codes, integration keyword, validated mark; the Mooney-Rivlin highest
// coefficient) are the class's own members when it declares them under these names, and
// otherwise kept here beside the object until the run's layout reset.

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/model_classes.h"

namespace vorbix {

// The child object bound under the element name; null when the member is absent or empty.
cXNorm* childByName(const cXNorm& object, std::wstring_view name);
// Deletes that child and clears the member; false when there was none.
bool removeChildByName(cXNorm& object, std::wstring_view name);
// The bound double member of that name; null when the class has none.
double* doubleByName(cXNorm& object, std::wstring_view name);

inline bool materialHas(const cmaterial& material, std::wstring_view property) {
  return childByName(material, property) != nullptr;
}

// Derived members of the model check.
std::vector<int32_t>& materialFieldCodes(cmaterial& material);
const std::vector<int32_t>& materialFieldCodes(const cmaterial& material);
int32_t& materialIntegrationKeyword(cmaterial& material);
int32_t& materialValidatedMark(cmaterial& material);
// Of a prop_mooney_rivlin object: position 1..9 of the last non-zero coefficient, -1 if none.
int32_t& mooneyRivlinHighestCoefficient(cXNorm& mooneyRivlin);

bool materialHasField(const cmaterial& material, KeywordCode field);

// The material of the model's material table, or null for a number outside it or an empty slot.
cmaterial* modelMaterial(int32_t number);

// Forgets the derived values kept beside the objects (run start).
void resetDerivedMaterialMembers();

}  // namespace vorbix
