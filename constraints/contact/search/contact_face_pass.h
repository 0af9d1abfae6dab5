#pragma once
// The face pass of a contact pass: the deformed geometry of every contact face (database 236),
// the box of all faces, and each contact node's faces with their area shares and normals.

#include <array>
#include <cstdint>
#include <vector>

#include "constraints/contact/common/contact_pass_layout.h"

namespace vorbix::contact_detail {

// A box that holds nothing yet starts at this corner (lower) and its negative (upper), so that the
// first point taken in sets both.
inline constexpr double kEmptyBoxCorner = 1e32;

// The nodes' faces of one pass (node j's are faceShares[faceStart[j] .. faceStart[j + 1]), each
// (area / face nodes, unit normal), facesOfNodes the same faces) and the box of all contact faces.
struct NodeFaceTables {
  std::vector<int32_t> faceStart;
  std::vector<std::array<double, 4>> faceShares;
  std::vector<FaceOfNode> facesOfNodes;
  double lower[3] = {kEmptyBoxCorner, kEmptyBoxCorner, kEmptyBoxCorner};
  double upper[3] = {-kEmptyBoxCorner, -kEmptyBoxCorner, -kEmptyBoxCorner};
};

// Runs the face pass when the model has contact faces, and gathers the nodes' faces (contact
// faces and the faces that made nodes contact nodes without being contact faces) into t, with
// each contact node's area share (entry 17), face count (12) and surface normal (13-15); points
// L's face tables at t's.
void runFacePass(PassLayout& L, NodeFaceTables& t);

}  // namespace vorbix::contact_detail
