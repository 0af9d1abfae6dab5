#pragma once
// What keeps a step's terms linear in the unknowns, shared by the paths that rest on it (a step
// that ends in one solution, a kept factorisation, fields solved apart): the members a material
// may hold, and the conditions whose terms are linear.

#include <span>
#include <string_view>

#include "core/store/keyword_code.h"

namespace vorbix {

struct cmaterial;

// True when the material is not marked nonlinear and holds no member beyond those of the two
// lists.
bool materialHoldsOnly(const cmaterial& material, std::span<const std::wstring_view> members,
                       std::span<const std::wstring_view> moreMembers = {});

// Whether a condition's terms are linear in the unknowns under small strain: prescribed values and
// motions, nodal loads, element forces (body loads), pressures, fluxes, films and nodal springs,
// masses and dampers.
bool conditionIsLinear(KeywordCode type);

}  // namespace vorbix
