#pragma once
// Creep and viscoplastic point integration: advances the stress of one integration point over a
// step for a material with a creep law, together with von Mises plasticity when the material
// has a yield stress. The step is divided into sub-steps; in each the creep strain increment is
// found by a generalised-midpoint (theta) iteration with a linearised implicit stress update.
// When the stress of a sub-step leaves the yield surface, the part of the sub-step up to the
// surface stands, and the rest of the step goes on in plastic sub-steps (an even share of the
// sub-steps left each), whose plastic strain increment follows from the consistency of the yield
// function at the theta-weighted stress in every iteration. The sub-step size is held to an
// accuracy bound: the creep (and plastic) strain increment of a sub-step within tolerance_strain
// of the larger of the inelastic strain reached and the elastic strain sigma / 3G (of
// tolerance_strain times it for the explicit update), so that a step that starts from no creep
// needs no more sub-steps than one that goes on creeping.
//
// Six-component vectors are in the order xx, yy, zz, xy, xz, yz (the Voigt order); stresses hold
// tensor shear components, strains engineering shear. The elastic law is the isotropic one of
// the properties, blended between the start and the end of the step by the sub-step's fraction.

#include <array>
#include <cstdint>

namespace vorbix {

struct cmaterial;
struct cmat_creep;

using CreepVector = std::array<double, 6>;

// Creep laws: 1 power law (the c1, c2, c3 of prop_visco_powercreep), 2 exponential (seven
// values; no material input selects it), 10 the user law of the user-subroutine library.
inline constexpr int32_t kCreepPowerLaw = 1;
inline constexpr int32_t kCreepExponentialLaw = 2;
inline constexpr int32_t kCreepUserLaw = 10;

// Values of the creep state of a point: two creep-strain origins of six values, the plastic mark
// (2 once the point has yielded) and the active origin (0 or 1).
inline constexpr int32_t kCreepStateValues = 14;

// The control values of the integration, from mat_creep (unset members take the defaults).
struct CreepControls {
  int32_t followOrigins = 1;   // follow_ornl3: keep the origins across steps (non-zero)
  bool automatic = true;       // timestep_control 2 (or 0, above 2); 1 or negative: equal sub-steps
  int32_t maxSubsteps = 50;    // at least 15
  int32_t maxIterations = 15;  // at least 6
  double theta = 0.5;          // 0 for the user law
  double toleranceStress = 0.005;
  double toleranceStrain = 0.1;
};
CreepControls creepControls(const cmat_creep* creep, int32_t law);

// One point and one step.
struct CreepPoint {
  int32_t element = 0;
  int32_t point = 0;
  const cmaterial* material = nullptr;
  const double* startValues = nullptr;    // point values at the start of the step (version 0)
  const double* currentValues = nullptr;  // current point values (version 1)
  double stepIncrement = 0.0;             // dt
  double stepStartTime = 0.0;             // time at the start of the step (database 245, version 0)
  int32_t law = kCreepPowerLaw;
  int32_t parameterCount = 0;
  const double* parameters = nullptr;     // c1, c2, c3 (power law), or the user law's values
  bool thermal = false;                   // the temperature field is active
  double temperatureStart = 0.0, temperatureEnd = 0.0, referenceTemperature = 0.0;
  bool planeStress = false;
  bool kinematicHardening = false;        // the back-stress group is kept
  bool isotropicHardening = false;        // the equivalent-plastic-strain group is kept

  // In: the state at the start of the step and the total strain at its end. Out: the state at
  // the end (stress, plasticStrain, creepStrain, backStress, equivalentPlasticStrain).
  CreepVector stress{};
  CreepVector totalStrainStart{}, totalStrainEnd{};
  CreepVector plasticStrain{};
  CreepVector creepStrain{};
  CreepVector backStress{};
  double equivalentPlasticStrain = 0.0;
  std::array<double, kCreepStateValues> creepState{};  // in and out

  // Out.
  double yieldValue = 0.0;  // xi:xi - (2/3) sigma_y^2 of the last check, or of the end of a plastic sub-step
  double tangent[36] = {};  // the elastic Voigt matrix of the last sub-step
  int32_t substeps = 0;
};

// Integrates the step. Every failure is a message and the fatal exit.
void integrateCreepStrain(CreepPoint& p);

// Pieces of the integration, for tests.
// sqrt((2/3) sum_normal (a - b)^2 + (1/3) sum_shear (a - b)^2) for engineering-shear strains.
double equivalentStrainDifference(const CreepVector& a, const CreepVector& b);
// Mean, deviator (normal components less the mean, shears as they are) and the equivalent
// stress sqrt(1.5 s:s + 3 tau:tau).
double stressDeviator(const CreepVector& sigma, CreepVector& deviator);
// The equivalent creep rate of a law at the equivalent stress, the effective creep strain at the
// start of the sub-step, the temperature, the time t and the sub-step dtau (law 2 takes
// t + dtau). The power law with c3 other than 1 gives its increment over the sub-step
// (powerLawIncrement) divided by dtau, so that a sub-step of any length at a constant stress
// follows the law exactly.
double creepLawRate(const CreepPoint& p, int32_t law, double sigma, double creepStrain, double temperature, double t,
                    double dtau);
// The effective creep strain increment of the power law eps_c = c1 sigma^c2 t^c3 over a sub-step
// dtau at the constant equivalent stress sigma, from the effective creep strain eps at its start
// (strain hardening): c1 sigma^c2 ((t_eq + dtau)^c3 - t_eq^c3), t_eq the time at which the law
// reaches eps. From eps = 0 it is the time-hardening c1 sigma^c2 dtau^c3, and as dtau shrinks
// it tends to dtau times the strain-hardening rate c3 c1^(1/c3) sigma^(c2/c3) eps^((c3-1)/c3).
// exponent (when given): d ln(increment) / d ln(sigma), which goes from c2 to c2 / c3 as dtau
// shrinks.
double powerLawIncrement(double c1, double c2, double c3, double sigma, double creepStrain, double dtau,
                         double* exponent = nullptr);
// The effective creep strain of a strain from the active origin, switching or moving the origins
// on a reversal of the stress against the creep strain (state values 0..11, 13).
double creepStrainFromOrigin(std::array<double, kCreepStateValues>& state, const CreepVector& creepStrain,
                             const CreepVector& stress);

}  // namespace vorbix
