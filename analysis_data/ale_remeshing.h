#pragma once
// ALE remeshing: every given number of steps the motion of the mesh nodes (nodes whose
// displacement is held, flag 2 in database 253) is smoothed towards the centres of their
// neighbours (database 265), their values are interpolated at their new places, nodes on
// sliding walls (database 251 bit 2, unit normals in database 252) move along the wall only,
// and a push away from each neighbour guards against folding. Mesh nodes on the boundary of
// the mesh without a sliding wall stay where they are.
//
// Analysis thread only, between steps.

#include <cstdint>

namespace vorbix {

// Smooths the mesh when the system has sys_mesh_remesh (value 1 the interval in steps, value 2
// the blending factor, 0.3 when absent or not above 0). The result goes into `version` of
// database 254 and into version 1. `committed` is left as it is.
void remeshAle(int32_t version, int32_t* committed);
// The step counter and the first-remeshing flag back to their start, at the start of every run.
void resetAleRemeshing();

}  // namespace vorbix
