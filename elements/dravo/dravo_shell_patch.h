#pragma once
// Layered shell patches of the strain-enriched (Dravo) mode: the Dravo elements of nodes whose
// patch holds shells with rotations. Such a patch integrates two layers, one at each of the two
// thickness points of the shells, with the smoothed gradients of each layer, and carries
// rotations and directors at its nodes like a director shell.
//
// Element summary record of a shell with rotations in this mode (database 233, doubles; n the
// element's mesh nodes, layer l taken at the centre evaluation of its thickness point l for
// shell4 and at the first in-plane point of thickness layer l for the other types):
//   0 w0 = V / n   1 w1 = V0 / n   (V, V0 the volume sums of the regular points)
//   2, 3 stiffness- and mass-damping coefficients   4 L_e = 2   5 n
//   6 ..             G1: 2 x 3 x n current-configuration shape derivatives (layer, direction, node)
//   then             G2: 2 x 3 x n reference-configuration shape derivatives
//   then             S1: 2 x n x 9, per layer and node d(zeta N)/dx and the director displacement
//                    t/2 (d - d_reference) of the iteration twice
//   then             S2: 2 x n x 9, per layer and node d(zeta N)/dX, the iteration's director
//                    displacement and the committed one (the iteration's under linear)
//   last 3           the element's normal (the mean of its reference directors)

#include <cstdint>

#include "analysis_data/element_types.h"
#include "core/store/keyword_code.h"

namespace vorbix {

struct ElementWorker;

inline constexpr int32_t kDravoShellLayers = 2;

// Length of the summary record of a shell with rotations of n mesh nodes.
constexpr int32_t dravoShellSummaryLength(int32_t nodes) { return 6 + 2 * 2 * 3 * nodes + 2 * 2 * 9 * nodes + 3; }

// Writes the summary record above from the worker's kinematics and shell scratch of the element
// just integrated (a director shell).
void writeDravoShellSummary(int32_t element, ElementTypeCode type, const ElementWorker& worker, int32_t meshNodeCount,
                            double thickness, KeywordCode formulation, double stiffnessDamping, double massDamping);

// Integrates the Dravo element of a node whose patch is a layered shell patch (a shell with
// rotations among its elements) and stores its results, as dravoElementProcedure does for the
// other patches.
void dravoShellPatchProcedure(int32_t node, int32_t slot, int32_t lastNode, int32_t highestElement,
                              ElementWorker& worker);

}  // namespace vorbix
