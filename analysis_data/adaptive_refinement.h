#pragma once
// Adaptive refinement at the end of a step: the stage's setting (database 166) is parsed, the
// largest element error (mean of the nodal error indicator over an element's nodes) against the
// target error gives a plan of h divisions and p order, the refined mesh is built
// (refined_mesh.h) with its geometry items (refinement_geometry.h) and written as the model
// files of a new job "<job cut at its last _>_h<n>" (or _p<n>, _hp<n>).

#include <cstdint>
#include <span>
#include <string>

namespace vorbix {

struct csystem;
struct csys_opt_adaptive;

// The parsed setting of a stage.
struct AdaptiveSetting {
  bool hOn = false;
  bool hAutomatic = false;
  bool hUniform = false;
  int32_t hCount = 0;
  bool pOn = false;
  bool pAutomatic = false;
  bool pUniform = false;
  int32_t pCount = 0;
  double target = 0.05;
  bool optimize = false;
};
AdaptiveSetting parseAdaptiveSetting(std::span<const double> items);

// The plan: h division (sub-elements per direction), p order (nodes per direction of the new
// elements, 2 to 4) and per-element divisions from the edge chains (varying).
struct RefinementEstimate {
  int32_t hDivision = 1;
  int32_t pOrder = 2;
  bool varying = false;
};
// Returns 1 when a refinement is planned. last < 0: no error estimate (only a uniform
// refinement may still follow).
int32_t estimateRefinement(int32_t highestElement, int32_t highestNode, int32_t last, const AdaptiveSetting& setting,
                           RefinementEstimate& estimate);
// The same with the error indicator at a given position of the nodes' values (-1: none).
int32_t estimateRefinementAt(int32_t position, int32_t highestElement, int32_t highestNode, int32_t last,
                             const AdaptiveSetting& setting, RefinementEstimate& estimate);
// Hands every element's faces (solids) or the element itself (plane elements, shells) to the
// edge chains.
void registerRefinementFaces(int32_t highestElement);
// The mean over an element's nodes of the value at offset in their nodal values; returns 1.
int32_t elementMeanValue(int32_t element, int32_t version, int32_t offset, double* mean);

// "<base>_h<n>" (_p, _hp). A file name that ends in a refinement's suffix (_h, _p or _hp and a
// number) loses it first ("beam_h1" becomes "beam_h2"), and the same kind of suffix takes at least
// its number plus one, so a refined job never writes over itself; the rest of the name stays
// whole ("my_beam" becomes "my_beam_h1").
std::wstring refinedJobName(const std::wstring& base, bool h, bool p, int32_t number);

// Refuses (fatal exit) an adaptive setting that cannot be meant: h_division outside 1 to 5,
// a target_errornorm that is not above 0, a maxrefinement below 1.
void checkAdaptiveSetting(const csys_opt_adaptive& setting);

// Checks the model's sys_opt_adaptive (checkAdaptiveSetting) and writes the stage records of
// databases 166 (the adaptive setting) and 167 (maximum, restart) from it; a stage that already
// has a record of 166 keeps both.
void writeAdaptiveStageRecords(const csystem& system, int32_t stage);

// Returns 1 when a refined model was written.
int32_t runAdaptiveRefinement(int32_t stage, int32_t restart, int32_t version, int32_t number, int32_t last);

}  // namespace vorbix
