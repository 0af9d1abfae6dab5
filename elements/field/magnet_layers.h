#pragma once
// The magnetisation of a permanent magnet as a field of the mesh. Inside a magnet the coercive
// field f is carried by its nodes; across the first layer of elements along each side whose sheet
// current f x n is not zero it falls to 0 on the side, as the distance from the side over the
// layer's depth. The curl of this interpolated magnetisation M_h = f sum_I g_I N_I is the magnet's
// current spread over that layer: it is the curl of a field of the mesh, so the least-squares
// field H of an element of any type or pattern can follow it, and over the layer it integrates to
// the sheet current of the side.

#include <cstdint>

namespace vorbix {

// Builds the share g of every node of the first layers, material by material, from the magnet
// sides of the run's magnet conditions; a side whose nodes all hold a fixed magnetic value
// carries no current. Runs on the analysis thread before the element pass.
void buildMagnetLayers();

// g of the node in the material's magnet: 1 away from its current-carrying sides (and for a
// material without any), 0 on them.
double magnetLayerShare(int32_t material, int32_t node);

// Whether any node has a share below 1.
bool anyMagnetLayer();

}  // namespace vorbix
