#pragma once
// What the element procedures take from an element's material, in one place for the ordinary
// element and the Dravo patches: the material itself, its hyperelastic classification and the
// formulation it leads to.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

struct AnalysisLayout;
struct cfeamodel;
struct cmaterial;

// The material of element (its number from the element's kDbElementMaterialtype record, 0 without
// one, into number); a number without a material ends the run naming the element.
const cmaterial* elementMaterial(const cfeamodel* model, int32_t element, int32_t& number);

// The hyperelastic classification of a continuum material: 0 none, 1 a built-in law (Mooney-Rivlin,
// Blatz-Ko), 2 a user law (which takes the place of a built-in one).
int32_t hyperelasticKindOf(const cmaterial& material);

// The formulation of an element: the run's (linear when it sets none), the compressible flow's
// for an element of a flow material in a run with compressible flow, and the total Lagrangian in
// place of the updated Lagrangian for a hyperelastic material or in a run with joints. Negated,
// as the kernels read it.
KeywordCode elementFormulation(const AnalysisLayout& a, int32_t hyperelasticKind, bool compressibleFlow);

}  // namespace vorbix
