/*
 * Decides whether a step's terms stay linear: a material passes when it is not marked nonlinear
 * and every object member it holds is named in one of two lists, and a condition passes when its
 * code is one of the linear kinds.
 */
#include "solver/linear_terms.h"

#include <algorithm>

#include "model/model_classes.h"

namespace vorbix {

namespace {

bool listed(std::span<const std::wstring_view> names, std::wstring_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool materialHoldsOnly(const cmaterial& material, std::span<const std::wstring_view> members,
                       std::span<const std::wstring_view> moreMembers) {
  if (material.nonlinear != 0) return false;
  for (const XBinding& member : material.classInfo().list(XKind::Object).bindings()) {
    // Members that hold nothing are skipped, so only the members actually set are checked against
    // the lists.
    if (!*member.objectMember(const_cast<cmaterial&>(material))) continue;
    const std::wstring_view name(member.name);
    // With both lists empty, any member that is set rejects the material.
    if (!listed(members, name) && !listed(moreMembers, name)) return false;
  }
  return true;
}

bool conditionIsLinear(KeywordCode type) {
  switch (type) {
    case kKwBcNodefixed: case kKwBcNodeapplied: case kKwBcForce: case kKwBcPressure: case kKwBcFlux:
    case kKwBcConvection: case kKwBcNodemass: case kKwBcNodestiffness: case kKwBcNodedamping:
      return true;
    default:
      return false;
  }
}

}  // namespace vorbix
