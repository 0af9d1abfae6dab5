#pragma once
// The arc-length control as the stage driver calls it. Only the entry points exist so far:
// initArcLength stops a run whose model asks for the control (it is not available in this
// build), so the other routines are never reached with an effect.

#include <cstdint>

namespace vorbix {

// Arc-length state of a run (load factor in arcLengthControl()).
struct ArcLengthState {
  double loadIncrement = 0.0;     // the last load-factor increment
  double savedLoadFactor = 0.0;   // load factor at the start of the target interval or step
  double scale = 1.0;             // arc scale of the target interval
  double minDecrease = 0.001;     // smallest magnitude of a load-factor increment
  double radius = 0.0;            // step radius R (0 until the first predictor)
  double smallestRadius = 0.0;    // Rmin
  double largestRadius = 0.0;     // Rmax
};
ArcLengthState& arcLengthState();
void resetArcLengthState();

// 1 while arc-length control is on.
int32_t arcLengthOn();
void switchArcLengthOff();

void initArcLength();
void beginArcLengthStep(int32_t mode);
// One load-factor correction; 2 when no solution exists, else 0 or 1.
int32_t updateArcLength(int32_t iteration);
void applyLoadIncrement(double increment, int32_t mode);
// Radius adaptation after a step; returns the factor.
double adaptArcLengthRadius(int32_t iterations, int32_t limit, double tolerance, double errorNorm, int32_t converged);

}  // namespace vorbix
