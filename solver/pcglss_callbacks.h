#pragma once
// The problem call-backs through which the PCGLSS library pulls the problem: elements with their
// node lists and packed matrices, fixed values, loads, materials and eigen parameters. List
// call-backs are cursors: each call hands out the next item, and after the end the cursor starts
// again. All run on the analysis thread, inside pcglssViaFuncs.
//
// Global DOF numbers handed to the library: variable k of node v is (v - 1) x n + k + 1, the
// same numbering for stiffness, mass, fixed values, loads and the solution.

#include <cstdint>
#include <vector>

namespace vorbix {

// Resets every cursor and the near-zero count and sets every node's pending flag (the start of
// every solution).
void beginPcglssProblem();
// Whether this solution's read of the element stiffness matrices is the last before the next
// element pass makes them anew (false from beginPcglssProblem on): then, where the store's pages
// leave memory while the library factorises, the stiffness values go without being saved.
void setStiffnessReadOnce(bool once);
// Frees the pending flags.
void endPcglssProblem();

// The library's element type of a solver element type code (dimension and axisymmetry from the
// run); false for a code without one.
bool pcglssElementType(int32_t typeCode, int32_t* elementType);

// What the library's structure of the next solution follows from, as the element information
// and the fixed-value call-backs will give it: the nodes of elements 1 .. nElems (element e names
// elementNodes[elementStart[e - 1] .. elementStart[e] - 1]) and one flag per global DOF of nodes
// 1 .. nNodes, 1 where a fixed value will be reported. False when the call-backs would place a
// fixed value by the element lists (two variables share a DOF code) or an element has more nodes
// than the library takes.
struct PcglssProblemStructure {
  std::vector<int64_t> elementStart;
  std::vector<int32_t> elementNodes;
  std::vector<int32_t> fixedDofs;
};
bool pcglssProblemStructure(int32_t nNodes, int32_t nElems, PcglssProblemStructure& out);

void pcglssElementInfo(int32_t* elemNo, int32_t* elemType, int32_t* nNodesElem, int32_t* nDofPerNodeElem,
                       int32_t* doflist, int32_t* materialId, int32_t* nodesOnElem);
void pcglssElementMatrix(int32_t* elemNo, int32_t* order, int32_t* doflist, double* packedStiffness,
                         double* second);
void pcglssElementMass(int32_t* elemNo, int32_t* order, int32_t* doflist, double* packedMass);
int32_t pcglssFixedDof(int32_t* bcNode, int32_t* bcDof, double* bcValue);
int32_t pcglssNodalForce(int32_t* rhsNode, int32_t* rhsDof, double* rhsValue);
void pcglssNextMaterial(int32_t* materialType, int32_t* materialNumber, double* constants);
void pcglssNextMaterialDensity(int32_t* materialNumber, double* density);
void pcglssEigenParameters(int32_t* block1, int32_t* block2, int32_t* block3);

}  // namespace vorbix
