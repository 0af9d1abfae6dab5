#pragma once
// Hyperelastic laws: strain-energy functions W of the right Cauchy-Green tensor C = F^T F with
// F = I + eps (eps the point's elastic strain as the material update forms it): the polynomial
// Mooney-Rivlin law of prop_mooney_rivlin in the isochoric invariants, the Blatz-Ko foam law of
// prop_blatz_ko, and the user energy of the user-subroutine library (prop_user_hyperelasticity).
// The stress S = 2 dW/dC comes from central differences of the energy, its tangent from central
// differences of the stress; a volumetric elastic tensor scaled by |ln J / J| accompanies every
// law.
//
// Tensors are nine values row by row; a tangent tensor is 81 values, T(ij, kl) at
// ((3i + j) 3 + k) 3 + l. kind: 1 the built-in law of the material (Mooney-Rivlin, else
// Blatz-Ko, else no energy), 2 the user law. The user routines are called from several worker
// threads at once.

#include <cstdint>

namespace vorbix {

struct cmaterial;

// What the user routines receive of the point, handed through unchanged.
struct HyperelasticContext {
  int32_t element = 0;
  int32_t point = 0;
  int32_t stage = 0;      // database 222, 0 when absent
  int32_t iteration = 1;  // database 280, 1 when absent
  double time = 0.0;
  double stepIncrement = 0.0;
  const double* rotation = nullptr;                // 9
  const double* strainStart = nullptr;             // 9, total strain at the start of the step
  const double* strain = nullptr;                  // 9, current total strain
  const double* deformationGradientOld = nullptr;  // 9
  const double* deformationGradient = nullptr;     // 9
  const double* oldValues = nullptr;
  const double* currentValues = nullptr;
  const double* userVariablesOld = nullptr;
  const double* userVariablesCurrent = nullptr;
};

// The energy of the built-in law at C (never negative); pointValues for the Poisson ratio of
// Blatz-Ko (0.49 without prop_poisson_ratio).
double hyperelasticEnergy(const cmaterial& material, int32_t element, const double* pointValues, const double* C);

// S = 2 dW/dC at F = I + strain: each entry of the upper triangle of C moved by +-delta alone,
// delta = 0.01 |strain| within [0.001, 0.01] times the smallest principal value of C when that
// is below 1; the lower triangle mirrored.
void hyperelasticStressFromEnergy(const cmaterial& material, const HyperelasticContext& context,
                                  const double* pointValues, const double* strain, int32_t kind, double* S);

// T(lm, jk) = dS_lm / d strain_jk (strain_jk moved alone, l <= m, j <= k), written to both
// T(lm, jk) and T(jk, lm) in the order of the perturbed entries (later ones overwrite the mirrors
// of earlier ones); the diagonal derivatives are never negative. Entries with l > m or j > k are
// left as they are.
void hyperelasticTangent(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                         const double* strain, int32_t kind, double* T);

// made = 1; S, and T when tangentWanted is above 0.
void hyperelasticStress(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                        const double* strain, double* S, double* T, int32_t tangentWanted, int32_t* made,
                        int32_t kind);

// Adds the volumetric tensor to Cv: the isotropic law of modulus Ev |ln J / J| and Poisson ratio
// nu (prop_poisson_ratio at pointValues, 0.48 without it), Ev = 4 (c10 + c01)(1 + nu) for
// Mooney-Rivlin, 2 mu (1 + nu) for Blatz-Ko, 3 K (1 - 2 nu) for the user law (K from the user
// bulk routine; 0 without parameters). planeStress condenses it first.
void hyperelasticBulkStress(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                            const double* strain, double* Cv, bool planeStress, int32_t kind);

}  // namespace vorbix
