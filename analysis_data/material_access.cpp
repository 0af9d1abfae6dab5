/*
 * Reaches a model object's child objects and double members by element name through its class's
 * binding lists, and gives references to the values the model check derives for materials and
 * Mooney-Rivlin objects. Each derived-value accessor picks at compile time between the class's own
 * member of that name and an entry in one static table keyed by the object's address. A table
 * entry is made with the DerivedMembers defaults on first access and lasts until
 * resetDerivedMaterialMembers clears the table or removeChildByName erases the removed child's
 * entry.
 */
#include "analysis_data/material_access.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "analysis_data/analysis_layout.h"
#include "core/store/keyword_code.h"

namespace vorbix {

// Declared only so that it can be named as the template argument below, where the member test
// looks for highestCoefficient on this type.
struct cprop_mooney_rivlin;

namespace {

// The values an object reads before anything is written for it: no field codes, kKwDefault, mark 0
// and highest coefficient -1.
struct DerivedMembers {
  std::vector<int32_t> fieldCodes;
  int32_t integrationKeyword = kKwDefault;
  int32_t validatedMark = 0;
  int32_t highestCoefficient = -1;
};

// A function-local static, built on first use.
std::unordered_map<const cXNorm*, DerivedMembers>& derivedTable() {
  static std::unordered_map<const cXNorm*, DerivedMembers> table;
  return table;
}

// operator[] inserts a default entry, so even a read of a value never set adds the object to the
// table.
DerivedMembers& derived(const cXNorm& object) { return derivedTable()[&object]; }

const XBinding* binding(const cXNorm& object, XKind kind, std::wstring_view name) {
  return object.classInfo().list(kind).find(name);
}

}  // namespace

cXNorm* childByName(const cXNorm& object, std::wstring_view name) {
  const XBinding* b = binding(object, XKind::Object, name);
  if (b == nullptr) return nullptr;
  // objectMember takes a non-const object, hence the cast.
  return b->objectMember(const_cast<cXNorm&>(object))->getBase();
}

bool removeChildByName(cXNorm& object, std::wstring_view name) {
  const XBinding* b = binding(object, XKind::Object, name);
  if (b == nullptr) return false;
  XChildBase* child = b->objectMember(object);
  if (!*child) return false;
  // The derived values are dropped while the child's address is still known, before the member is
  // emptied.
  derivedTable().erase(child->getBase());
  child->resetBase(nullptr);
  return true;
}

double* doubleByName(cXNorm& object, std::wstring_view name) {
  const XBinding* b = binding(object, XKind::Double, name);
  return b ? b->doubleMember(object) : nullptr;
}

// The class's own member when it declares one under the name, else the value kept here.
template <class M>
std::vector<int32_t>& fieldCodesOf(M& m) {
  // The requires-expression decides at compile time, so only one branch is compiled for each
  // class.
  if constexpr (requires { m.resolvedFieldCodes; }) {
    return m.resolvedFieldCodes;
  } else {
    return derived(m).fieldCodes;
  }
}
template <class M>
int32_t& integrationKeywordOf(M& m) {
  if constexpr (requires { m.integrationKeyword; }) {
    return m.integrationKeyword;
  } else {
    return derived(m).integrationKeyword;
  }
}
template <class M>
int32_t& validatedMarkOf(M& m) {
  if constexpr (requires { m.validatedMark; }) {
    return m.validatedMark;
  } else {
    return derived(m).validatedMark;
  }
}

std::vector<int32_t>& materialFieldCodes(cmaterial& material) { return fieldCodesOf(material); }

const std::vector<int32_t>& materialFieldCodes(const cmaterial& material) {
  // Shares the non-const lookup, so a const read can still add a default table entry.
  return fieldCodesOf(const_cast<cmaterial&>(material));
}

int32_t& materialIntegrationKeyword(cmaterial& material) { return integrationKeywordOf(material); }

int32_t& materialValidatedMark(cmaterial& material) { return validatedMarkOf(material); }

// The Mooney-Rivlin class's own member once the class declares it.
template <class T>
int32_t& highestCoefficientOf(cXNorm& object) {
  if constexpr (requires(T& t) { t.highestCoefficient; }) {
    // The caller must pass an object of class T; the cast is not checked.
    return static_cast<T&>(object).highestCoefficient;
  } else {
    return derived(object).highestCoefficient;
  }
}

int32_t& mooneyRivlinHighestCoefficient(cXNorm& mooneyRivlin) {
  return highestCoefficientOf<cprop_mooney_rivlin>(mooneyRivlin);
}

bool materialHasField(const cmaterial& material, KeywordCode field) {
  const std::vector<int32_t>& codes = materialFieldCodes(material);
  // Linear search; an empty code list gives false.
  return std::find(codes.begin(), codes.end(), field) != codes.end();
}

cmaterial* modelMaterial(int32_t number) {
  const cfeamodel* model = analysisLayout().model;
  // With three materials, numbers 0 to 2 index the table, while -1 or 3 give null; no model also
  // gives null.
  if (model == nullptr || number < 0 || static_cast<std::size_t>(number) >= model->material.size()) return nullptr;
  return model->material[static_cast<std::size_t>(number)];
}

void resetDerivedMaterialMembers() { derivedTable().clear(); }

}  // namespace vorbix
