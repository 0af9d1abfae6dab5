#pragma once
// Arc-length control: the load factor lambda becomes an unknown of each step. The loads of the
// conditions that carry a bc_arclength are scaled by lambda (arcLengthControl().loadFactor), and
// each step advances along a constraint of given length (the arc radius) in the space of the
// nodal displacement increments and lambda, so that a path is traced through limit points.
//
// Per node the value record holds an arc-length block at the layout's arc-length start: the
// first n values (n equations per node) the solution t for the reference load (solution mode 2),
// the next n the solution r for the residual (mode 1); after a predictor the committed record's
// second part holds the scaled predictor.
//
// The stage driver calls initArcLength once per run, then per step the predictor
// (solution mode 2, beginArcLengthStep, applyLoadIncrement mode 2), per iteration that solves
// updateArcLength, and after each step adaptArcLengthRadius.

#include <cstdint>

namespace vorbix {

// Arc-length state of a run (the flag, constraint type and load factor are arcLengthControl()).
struct ArcLengthState {
  double loadIncrement = 0.0;     // delta lambda of the last correction or predictor
  double savedLoadFactor = 0.0;   // lambda at the start of the target interval or after a converged step
  double scale = 1.0;             // arc scale of the target interval
  double maxIncrease = 3.0;       // largest magnitude of a load-factor increment
  double minDecrease = 0.001;     // smallest magnitude of a load-factor increment
  double initialRadius = 0.0;     // R0, deformation_increment
  double radius = 0.0;            // R, 0 until the first predictor
  double stepRadius = 0.0;        // Rc, the constraint radius of the current step
  double minRadius = 0.0;
  double maxRadius = 0.0;
  double solutionNorm = 0.0;      // N
};
ArcLengthState& arcLengthState();
void resetArcLengthState();

// 1 while arc-length control is on.
int32_t arcLengthOn();
void switchArcLengthOff();

// Reads the settings of the last bc_arclength of the model's conditions.
void initArcLength();
// After the predictor's solution: the step radius, the load increment R / N and the scaled
// predictor.
void beginArcLengthStep(int32_t mode);
// One load-factor correction; 2 when the spherical constraint has no real root, else 0 or 1.
int32_t updateArcLength(int32_t iteration);
// Writes the load increment into the node values: mode 0 adds it times t to the iterate's
// unknowns, mode 1 keeps it as the committed scaled predictor (and clears the unknowns), mode
// 2 puts the scaled predictor into the iterate and integrates its displacements and rotations.
void applyLoadIncrement(double increment, int32_t mode);
// Radius adaptation after a step; returns the factor.
double adaptArcLengthRadius(int32_t iterations, int32_t limit, double tolerance, double errorNorm, int32_t converged);

// Roots of a x^2 + b x + c = 0: status 0 two roots, 1 the one root of the linear case, 2 none.
int32_t solveArcLengthQuadratic(double a, double b, double c, double* root1, double* root2);
// |increment| limited to maxIncrease, keeping its sign. Corrections are not raised to
// minDecrease: a correction that may not fall below it keeps lambda from settling.
double clampLoadIncrement(double increment);

}  // namespace vorbix
