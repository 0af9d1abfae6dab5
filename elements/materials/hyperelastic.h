#pragma once
// Hyperelastic laws: strain-energy functions W of the right Cauchy-Green tensor C = F^T F with
// F = I + eps (eps the point's elastic strain as the material update forms it; under the total
// Lagrangian kinematics eps = U - I, U the stretch of the polar decomposition, so C is exact):
// the polynomial Mooney-Rivlin law of prop_mooney_rivlin in the isochoric invariants, the
// Blatz-Ko foam law of prop_blatz_ko, and the user energy of the user-subroutine library
// (prop_user_hyperelasticity).
//
// The Mooney-Rivlin and the user energies describe shape changes only; a volumetric energy
// K/2 ln^2 J (pressure p = K ln J / J) with the bulk modulus of hyperelasticBulkModulus is added
// to them. The Blatz-Ko energy holds its own volumetric part. The law reports the Cauchy stress
// sigma = F S F^T / J of the second Piola-Kirchhoff stress S = 2 dW/dC, and as its tangent the
// spatial tensor c = F F F F : (4 d2W/dC dC) / J, the material part of the linearised internal
// force (the initial-stress part sigma is the element's). The built-in laws are differentiated in
// closed form, the user energy by central differences.
//
// Tensors are nine values row by row; a tangent tensor is 81 values, T(ij, kl) at
// ((3i + j) 3 + k) 3 + l, with both minor symmetries and the major one. kind: 1 the built-in law
// of the material (Mooney-Rivlin, else Blatz-Ko, else no energy), 2 the user law. The user
// routines are called from several worker threads at once.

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

// The bulk modulus K of the volumetric energy K/2 ln^2 J that accompanies the law:
// - Mooney-Rivlin: K = 2 mu (1 + nu) / (3 (1 - 2 nu)) of the initial shear modulus
//   mu = 2 (c10 + c01) and Poisson's ratio nu (prop_poisson_ratio at pointValues, 0.48 without
//   it; taken as 0.4999 from there up, a displacement model needs a finite K), so that the law
//   starts as the linear law of mu and nu;
// - the user law: K of the user bulk routine (called with nu and the number of values the
//   property returned, 0 without it), 0 when the law has no parameters;
// - Blatz-Ko and no law: 0 (Blatz-Ko's energy has its own).
double hyperelasticBulkModulus(const cmaterial& material, const HyperelasticContext& context,
                               const double* pointValues, int32_t kind);

// The energy at C, the volumetric part K/2 ln^2 J of bulkModulus included. A C whose
// determinant is below 1e-15 is taken at 1e-15; a determinant that is not a number gives 0.
// Blatz-Ko takes Poisson's ratio of pointValues (0.49 without prop_poisson_ratio).
double hyperelasticEnergy(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                          const double* C, int32_t kind, double bulkModulus);

// S = 2 dW/dC at C (9 values) and, when L is not null, the material tangent L = 4 d2W/dC dC
// (81 values) of the same energy.
void hyperelasticSecondPiolaKirchhoff(const cmaterial& material, const HyperelasticContext& context,
                                      const double* pointValues, const double* C, int32_t kind, double bulkModulus,
                                      double* S, double* L);

// The Cauchy stress sigma (9 values) at F = I + strain and, when tangentWanted is above 0, the
// spatial tangent T (81 values); made = 1.
void hyperelasticStress(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                        const double* strain, double* sigma, double* T, int32_t tangentWanted, int32_t* made,
                        int32_t kind);

}  // namespace vorbix
