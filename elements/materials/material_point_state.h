#pragma once
// The record of one integration point that the continuum material update works on (its strains
// in, its stress, strain parts, internal variables and tangent out), and the first value of a
// property at a point: what the laws of this folder share with the update that calls them
// (continuum_material.h).
//
// Tensors are nine doubles row by row. The point tangent is 6 x 6 with rows and columns in the
// row-packed order xx, xy, xz, yy, yz, zz: entry (symmetricIndex(i,j), symmetricIndex(k,l)),
// i <= j, k <= l, holds C(ij, kl).

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

struct cmaterial;
struct ElementPassLayout;

struct MaterialPointState {
  const ElementPassLayout* layout = nullptr;
  const cmaterial* materialData = nullptr;
  int32_t element = 0;
  int32_t material = 0;
  int32_t point = 0;
  const double* coordinates = nullptr;  // 3
  const double* volumeSums = nullptr;   // 2
  const double* oldValues = nullptr;      // V values, version 0
  const double* currentValues = nullptr;  // V values, version 1
  const double* oldRecord = nullptr;      // the point's state, version 0
  double* newRecord = nullptr;            // version 1
  double stressIn[9] = {};
  double stressOut[9] = {};
  double totalStrainOld[9] = {};
  double strainIncrement[9] = {};
  double totalStrainNew[9] = {};
  double elasticStrainIncrement[9] = {};
  double plasticStrainOld[9] = {};
  double plasticStrainIncrement[9] = {};
  double creepStrainOld[9] = {};
  double creepStrainNew[9] = {};
  double backStressOld[9] = {};
  double backStressNew[9] = {};
  const double* userVariablesOld = nullptr;
  double* userVariablesCurrent = nullptr;
  double damageOld = 0.0;
  double damage = 0.0;
  double equivalentPlasticStrainOld = 0.0;
  double equivalentPlasticStrain = 0.0;
  double yieldValue = 0.0;
  const double* oldDeformationGradient = nullptr;  // 9
  const double* deformationGradient = nullptr;     // 9
  const double* rotation = nullptr;                // 9, updated_lagrangian rotation
  double tangent[36] = {};
  double heatGeneration = 0.0;
  const double* normal = nullptr;     // 3
  const double* shellAxes = nullptr;  // 6
  KeywordCode formulation = -kKwLinear;
  bool rotationDofs = false;
  int32_t hyperelasticKind = 0;
  bool localFrame = false;
  double stepIncrement = 1.0;
  // Passes of the stress evaluation in the last call (thickness correction included).
  int32_t stressPasses = 0;
};

// The first value of a property through the property evaluator at a point state; fallback when
// the property is absent or gives no value.
template <class Property>
double firstPropertyValue(const Property* property, int32_t element, const double* pointState, double fallback);

}  // namespace vorbix

#include <vector>

#include "elements/common/property_evaluation.h"

namespace vorbix {

template <class Property>
double firstPropertyValue(const Property* property, int32_t element, const double* pointState, double fallback) {
  if (property == nullptr) return fallback;
  if (property->prop_multiplier.size() == 0) {
    // Without multipliers the evaluator gives the double members as they stand: the first one.
    const std::vector<XBinding>& doubles = property->classInfo().list(XKind::Double).bindings();
    if (doubles.empty()) return fallback;
    return *doubles.front().doubleMember(const_cast<Property&>(*property));
  }
  double values[64];
  int32_t count = 0;
  if (evaluateMaterialProperty(property, property->prop_multiplier, element, pointState, values, &count) == 0 ||
      count < 1) {
    return fallback;
  }
  return values[0];
}

}  // namespace vorbix
