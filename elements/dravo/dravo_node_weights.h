#pragma once
// The nodal smoothing weights of the strain-enriched mode (database 268, one double per node,
// version 0): from each node's boundary kind (database 251 bit 0), its element count and the
// edge aspect ratios of the elements around it, between 0.001 and 0.99 to the power d. The
// ordinary element keeps the mean weight of its nodes of the continuum field, the Dravo element
// of node n keeps 1 minus the weight of n.

namespace vorbix {

// Computes database 268 from the mesh and logs the average aspect, the boundary ratio and the
// enrichment ratio.
void computeDravoNodeWeights();

}  // namespace vorbix
