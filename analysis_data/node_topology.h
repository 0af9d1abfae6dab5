#pragma once
// Node-element topology of a mesh: the physics bits of every node (database 251), the node
// neighbour lists (265) and node patch records (266) of the smoothed Dravo elements, the
// extended node lists of elements with tied nodes (274), and the solver's element list (226):
// a copy of the mesh elements, followed in the strain-enriched mode by one Dravo patch element
// (type code 24) per node at the highest mesh element index plus the node number.

#include <cstdint>

namespace vorbix {

// Physics bits of the node flag word.
inline constexpr int32_t kNodeFlowBit = 0x20;
inline constexpr int32_t kNodeContinuumBit = 0x40;
inline constexpr int32_t kNodeThermalBit = 0x80;
inline constexpr int32_t kNodeElectricBit = 0x100;
inline constexpr int32_t kNodeMagneticBit = 0x200;

// Builds everything above from the records of mesh version v; the tie records (271, 274) are
// read and written in tie version t.
void setupNodeElementTopology(int32_t meshVersion, int32_t tieVersion);
// Deletes the record of a node (an element) from every node-group (element-group) database of
// the record store and the paged store that uses the version.
void deleteNodeRecords(int32_t node, int32_t version);
void deleteElementRecords(int32_t element, int32_t version);
// Extends elements first..last (last 0: the database's last index; first 0 also clears 274 of
// the tie version first) by the masters of their constrained nodes. Nothing without ties.
void extendElementsWithTiedNodes(int32_t database, int32_t version, int32_t tieVersion, int32_t first, int32_t last);
// Rewrites database 226 for the elements first..last (last 0: the last index) that have a node
// with an interface partner (bit 8 of database 251): type 24, the nodes and the partners.
void scanFlaggedNodes(int32_t database, int32_t version, int32_t flagVersion, int32_t first, int32_t last);
void buildSolverElementList();
void appendDravoElements();
// Most nodes of a Dravo patch: 600 / u - 1 for u equation variables (u less the rotation
// components with rigid bodies and no shells), at most 599.
int32_t patchNodeLimit();
void mlsEndOfIterationHook();

}  // namespace vorbix
