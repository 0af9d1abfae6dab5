#pragma once
// A typed, non-owning view of one integration point's values in the pass layout: each state
// group of a continuum point (stress, strains, back stress, damage, equivalent plastic strain,
// user variables, the creep law's state) by name. PointStateView reads a point's values (its
// nodal-layout values or its state record); WritablePointStateView also writes the point's new
// state record. A group the layout does not keep is never touched.

#include <cstdint>
#include <type_traits>

#include "elements/common/element_context.h"
#include "elements/materials/elastic_matrices.h"

namespace vorbix {

// The first values of a point's variable groups in its record (-1 for a group the layout does
// not have).
struct PointGroups {
  int32_t velocity = -1, temperature = -1;
  int32_t stressStart = -1, elasticStart = -1, plasticStart = -1, creepStart = -1, totalStart = -1, backStart = -1;
  int32_t damageStart = -1, epsPlasticStart = -1, yieldStart = -1, userStart = -1, voidStart = -1, energyStart = -1;
  int32_t creepStateStart = -1;
  int32_t userCount = 0;  // the user variables kept
  int32_t leastSquaresStart = -1;
  bool leastSquaresStress = false;
};

// The groups of the layout; userVariableCount user variables are kept where the layout has them.
inline PointGroups pointStateGroups(const ElementPassLayout& layout, int32_t userVariableCount) {
  PointGroups groups;
  groups.velocity = layout.groupStart(kGroupVelocity);
  groups.temperature = layout.groupStart(kGroupTemperature);
  groups.stressStart = layout.groupStart(kGroupStress);
  groups.elasticStart = layout.groupStart(kGroupElasticStrain);
  groups.plasticStart = layout.groupStart(kGroupPlasticStrain);
  groups.creepStart = layout.groupStart(kGroupCreepStrain);
  groups.totalStart = layout.groupStart(kGroupTotalStrain);
  groups.backStart = layout.groupStart(kGroupBackStress);
  groups.damageStart = layout.groupStart(kGroupDamage);
  groups.epsPlasticStart = layout.groupStart(kGroupEquivalentPlasticStrain);
  groups.yieldStart = layout.groupStart(kGroupYield);
  groups.userStart = layout.groupStart(kGroupUserVariables);
  groups.voidStart = layout.groupStart(kGroupVoidRatio);
  groups.energyStart = layout.groupStart(kGroupEnergy);
  groups.creepStateStart = layout.groupStart(kGroupCreepState);
  groups.userCount = groups.userStart >= 0 ? userVariableCount : 0;
  groups.leastSquaresStart = layout.groupStart(kGroupLeastSquaresStress);
  groups.leastSquaresStress = groups.leastSquaresStart >= 0;
  return groups;
}

// Value is const double for a view that reads, double for one that writes too. Tensors are
// nine values row by row; a tensor is read only where its group is kept (an absent one leaves
// the nine values as they are) and an absent scalar reads 0.
template <class Value>
class BasicPointStateView {
  static constexpr bool kWrites = !std::is_const_v<Value>;

 public:
  BasicPointStateView(Value* values, const PointGroups& groups, int32_t valuesPerVariable)
      : values_(values), groups_(groups), t_(valuesPerVariable) {}

  // The stress: the least-squares unknowns where the least-squares form keeps them, else the
  // stress group.
  void stress(bool leastSquares, double* S9) const {
    if (leastSquares && groups_.leastSquaresStress) {
      readPresentSymmetricTensorGroup(values_, groups_.leastSquaresStart, 1, S9);
    } else {
      tensor(groups_.stressStart, S9);
    }
  }
  void elasticStrain(double* E9) const { tensor(groups_.elasticStart, E9); }
  void totalStrain(double* E9) const { tensor(groups_.totalStart, E9); }
  void plasticStrain(double* E9) const { tensor(groups_.plasticStart, E9); }
  void creepStrain(double* E9) const { tensor(groups_.creepStart, E9); }
  void backStress(double* S9) const { tensor(groups_.backStart, S9); }
  double damage() const { return scalar(groups_.damageStart); }
  double equivalentPlasticStrain() const { return scalar(groups_.epsPlasticStart); }
  // User variable k (k below the kept count).
  double userVariable(int32_t k) const { return values_[groups_.userStart + k]; }
  // Value k of the creep law's own state (the group is kept).
  double creepState(int32_t k) const { return values_[groups_.creepStateStart + k * t_]; }

  // The new state (a view that writes). The stress group (not the least-squares unknowns).
  void setStress(const double* S9) const requires kWrites { setTensor(groups_.stressStart, S9); }
  void setElasticStrain(const double* E9) const requires kWrites { setTensor(groups_.elasticStart, E9); }
  void setPlasticStrain(const double* E9) const requires kWrites { setTensor(groups_.plasticStart, E9); }
  void setCreepStrain(const double* E9) const requires kWrites { setTensor(groups_.creepStart, E9); }
  void setTotalStrain(const double* E9) const requires kWrites { setTensor(groups_.totalStart, E9); }
  void setBackStress(const double* S9) const requires kWrites { setTensor(groups_.backStart, S9); }
  void setDamage(double value) const requires kWrites { setScalar(groups_.damageStart, value); }
  void setEquivalentPlasticStrain(double value) const requires kWrites { setScalar(groups_.epsPlasticStart, value); }
  void setYieldValue(double value) const requires kWrites { setScalar(groups_.yieldStart, value); }
  void setVoidRatio(double value) const requires kWrites { setScalar(groups_.voidStart, value); }
  void setEnergy(double value) const requires kWrites { setScalar(groups_.energyStart, value); }
  // Heat added to the temperature the record already holds.
  void addHeat(double value) const requires kWrites {
    if (groups_.temperature >= 0) values_[groups_.temperature] += value;
  }
  void setUserVariable(int32_t k, double value) const requires kWrites { values_[groups_.userStart + k] = value; }
  void setCreepState(int32_t k, double value) const requires kWrites {
    values_[groups_.creepStateStart + k * t_] = value;
  }

 private:
  void tensor(int32_t start, double* out9) const {
    if (start >= 0) readPresentSymmetricTensorGroup(values_, start, t_, out9);
  }
  double scalar(int32_t start) const { return start >= 0 ? values_[start] : 0.0; }
  void setTensor(int32_t start, const double* tensor9) const requires kWrites {
    writeSymmetricTensorGroup(values_, start, t_, tensor9);
  }
  void setScalar(int32_t start, double value) const requires kWrites {
    if (start >= 0) values_[start] = value;
  }

  Value* values_;
  const PointGroups& groups_;
  int32_t t_;
};

using PointStateView = BasicPointStateView<const double>;
using WritablePointStateView = BasicPointStateView<double>;

}  // namespace vorbix
