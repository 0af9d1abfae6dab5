#pragma once
// Rate-independent plasticity of the continuum material update: the yield functions (von Mises
// with mixed isotropic and kinematic hardening, Mohr-Coulomb with its apex, and the user yield
// surface of the user-subroutine library) and the plastic correction, which searches the plastic
// strain increment of a step along the numerical normal of the active surface until the yield
// function of the updated stress vanishes. Every trial re-evaluates the point's stress through
// the material update's own stress evaluation, so thermal strains, damage and the plane-stress
// thickness correction act inside each trial.
//
// Tensors are nine doubles row by row. xi is the stress minus the back stress. Hardening:
// K = sigma_y + (1 - beta) H eps_p for the yield radius, back stress rate (2/3) beta H d(eps_p),
// so a uniaxial bar hardens with modulus H whatever the kinematic fraction beta.

#include <atomic>
#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

struct MaterialPointState;

using YieldSurfaceId = int32_t;
inline constexpr YieldSurfaceId kSurfaceVonMises = 99;  // database number of prop_vonmises_yield
inline constexpr YieldSurfaceId kSurfaceMohrCoulomb12 = 5;
inline constexpr YieldSurfaceId kSurfaceMohrCoulomb23 = 6;
inline constexpr YieldSurfaceId kSurfaceMohrCoulomb31 = 7;
inline constexpr YieldSurfaceId kSurfaceMohrCoulombApex = 8;
inline constexpr YieldSurfaceId kSurfaceUser = 133;  // database number of prop_user_plasticity
inline constexpr YieldSurfaceId kSurfaceNone = -kKwNone;
// Yield value of a point that no surface applies to.
inline constexpr double kNoYieldValue = -1e15;

// The yield data of a material and the point context handed to the user surface.
struct PlasticityInput {
  int32_t element = 0;
  int32_t point = 0;
  bool vonMises = false;
  double yieldStress = 0.0;        // sigma_y
  bool isotropicHardening = false;
  double hardening = 0.0;          // H
  double kinematicFraction = 0.0;  // beta (0 without prop_kinematic_hardening)
  bool mohrCoulomb = false;
  double cohesion = 0.0;        // c
  double frictionAngle = 0.0;   // phi, radians
  bool user = false;            // the material holds prop_user_plasticity (and no user material law)
  int32_t parameterCount = 0;
  const double* parameters = nullptr;
  double timeIncrement = 0.0;
  // The equivalent plastic strain of the hardening term: that of the trial being evaluated.
  double equivalentPlasticStrain = 0.0;
  // Arguments passed through to the user surface.
  const double* oldValues = nullptr;
  const double* currentValues = nullptr;
  const double* userVariablesOld = nullptr;
  const double* userVariablesCurrent = nullptr;
  const double* totalStrainOld = nullptr;
  const double* plasticStrainOld = nullptr;
  const double* strainIncrement = nullptr;
  const double* plasticStrainIncrement = nullptr;
  // The first pass of a Newton step. Its iterate holds the step's prescribed motions on the
  // constrained nodes but not yet in the body around them (the predictor continues the last
  // step's motion), so it can put a layer of points far beyond yield that the balanced state
  // leaves elastic; flowing there, they would start Newton's method from the wrong branch. A
  // point that starts the step inside its surfaces (beyond a margin of 1e-6 of its stress, within
  // which a point that flowed ends the last step's iterations) takes the law linearised about
  // that start, its trial stress without flow (with the elastic tangent, as every point of a
  // first pass); when that trial lies outside a surface it sets elasticPassBeyondYieldMark. A
  // point on its surface at the start (it flowed in the last step) flows as in any pass.
  bool elasticPass = false;

  bool anySurface() const { return vonMises || mohrCoulomb || user; }
};

// Set when a point of an elastic pass (PlasticityInput::elasticPass) kept a trial stress beyond
// its yield surface since the last clear: the state of that pass is not the law's, and the
// correction solved from it came from the elastic linearisation. The Newton iteration clears it
// before each pass.
std::atomic<int32_t>& elasticPassBeyondYieldMark();

// mode 1 (select): with surface kSurfaceNone every applicable surface is evaluated, the largest
// value wins and surface becomes the winner (it stays kSurfaceNone when none applies); with a
// given surface only that one is evaluated. mode 2 (evaluate): the given surface only. value
// and yieldValue receive the yield value (kNoYieldValue when no surface applies).
void evaluatePlasticity(const PlasticityInput& in, int32_t mode, YieldSurfaceId& surface, const double* xi,
                        double& value, double& yieldValue);

// The stress of the point for a trial plastic strain increment: writes the state's
// plasticStrainIncrement, stressOut, elastic strains and damage (the material update's stress
// evaluation).
class PlasticTrialStress {
 public:
  virtual void evaluate(const double* plasticStrainIncrement) = 0;

 protected:
  ~PlasticTrialStress() = default;
};

// What the correction of one call did.
struct PlasticCorrection {
  int32_t trials = 0;
  int32_t normals = 0;                  // fresh normals computed
  YieldSurfaceId surface = kSurfaceNone;  // surface of the last selection
  bool plastic = false;                 // the point flowed
  // The von Mises data of the accepted state, for the consistent tangent: the multiplier
  // d(eps_p) of the flow, the trial equivalent stress and the unit normal of the trial deviator.
  double equivalentIncrement = 0.0;
  double trialEquivalentStress = 0.0;
  double trialNormal[9] = {};
  bool singleVonMisesFlow = false;  // one flow direction, along the von Mises normal
};

// The plastic correction of one call. keepsEquivalentPlasticStrain / keepsBackStress: the layout
// stores eps_plastic / the back stress. twoTrials: the layout's switch kGroupTwoTrialCorrection (at most two
// trials). Writes the state's equivalentPlasticStrain, backStressNew and yieldValue; the last
// trial's stress stands. A trial whose yield value overflows stops the run. The flow of a pass
// follows the normal of the state it starts from: exact for an isotropic point whose stress is
// linear in the plastic strain (the von Mises normal does not turn on the way back), first order
// in the step where the normal turns (a plane-stress point, damage, anisotropy).
PlasticCorrection correctPlasticStrain(MaterialPointState& s, PlasticityInput& in, PlasticTrialStress& stress,
                                       bool keepsEquivalentPlasticStrain, bool keepsBackStress, bool twoTrials);

// Closed-form return of an isotropic elastic point to the Mohr-Coulomb surface in principal
// stresses (main plane, either edge, or the apex), for a stress that is linear in the plastic
// strain with the isotropic law of shear modulus G and Lame constant lambda: sigma =
// trialStress - C : dEp. Writes the plastic strain increment (nine values) and returns the
// number of active planes (0 elastic, 1 plane, 2 edge, 3 apex).
int32_t mohrCoulombReturn(const double* trialStress, double cohesion, double frictionAngle, double shearModulus,
                          double lameLambda, double* plasticStrainIncrement);

// The plastic correction of a Mohr-Coulomb point whose stress is linear in the plastic strain
// with the isotropic law (shear modulus G, Lame constant lambda) and no hardening: the elastic
// check of the selection, then mohrCoulombReturn and one stress evaluation. The correction's
// normals count holds the number of active planes (3 for the apex).
PlasticCorrection returnToMohrCoulomb(MaterialPointState& s, PlasticityInput& in, PlasticTrialStress& stress,
                                      double shearModulus, double lameLambda, bool keepsEquivalentPlasticStrain,
                                      bool keepsBackStress);

// The consistent tangent of the von Mises return of an isotropic elastic point, written to the
// tangent tensor C (81 values): C - 6G^2/(3G + H) n n - (6G^2 dEp / q) (I_dev - n n), H the
// uniaxial plastic modulus (isotropic and kinematic parts together).
void vonMisesConsistentTangent(double youngModulus, double poissonRatio, double hardening,
                               const PlasticCorrection& correction, double* C);

}  // namespace vorbix
