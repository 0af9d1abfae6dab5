#pragma once
// Contact between deformable faces, and of deformable nodes against rigid analytic surfaces, by
// penalty. The set-up (buildContactSurfaces) turns the contact condition sets into three tables:
//   249  ContactNodeRecord (versions 0 committed, 1 working), per node, 25 doubles:
//        0 set, 1 state of the previous pass, 2 state of this pass (1 none, 2 frictionless,
//        3 sliding, 4 sticking), 3 normal penalty per unit area, 4-6 thermal, electric,
//        magnetic conductance per unit area, 7-9 reference point, 10 node thickness,
//        11 contact code (element x 10 + shell side; -surface x 10 for an analytic surface),
//        12 number of contact faces at the node, 13-15 node surface normal, 16 last gap,
//        17 area share, 18 normal stress, 19-21 stick offset (the node's tangential offset
//        from the anchor where it began to stick, relative to its partner; zero without friction),
//        22-24 contact normal (the partner's unit normal at the contact point; zero in a pass
//        that finds the node no partner)
//   234  ContactFaceRecord, per contact face, 11 doubles: 0 element, 1 side, 2 set,
//        3 multiplicity, 4-6 zero, 7 -1, 8-10 zero
//   286  AnalyticContactSurface, three integers: -database of the geometry object (-204 line,
//        -206 cylinder, -207 sphere, -210 plane), its index, the set
// The contact pass (ContactProc) runs in every Newton iteration after the element pass: the
// face pass refreshes the deformed face geometry (database 236, ContactFaceGeometry), the node
// pass finds at most one partner per contact node and applies the contact law, writing a
// temporary contact element (type kContactElementType in database 226, with its packed matrix) for a
// face partner and adding straight to the node's records for an analytic surface.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis_data/face_list.h"

namespace vorbix {

struct OctantBucketTree;

inline constexpr int32_t kContactNodeWidth = 25;
// First entry of the stick offset in a ContactNodeRecord.
inline constexpr int32_t kStickOffset = 19;
// The first entry of the contact normal in a ContactNodeRecord (the result columns cnormal_x ...
// read it).
inline constexpr int32_t kContactNormal = 22;

// The contact code of a ContactNodeRecord: element x kContactCodeScale + shell side (minus the
// surface index x kContactCodeScale for an analytic surface).
inline constexpr double kContactCodeScale = 10.0;

// The other entries of a ContactNodeRecord (see above).
enum ContactNodeEntry : int32_t {
  kNodeSet = 0,
  kNodeLastState = 1,
  kNodeState = 2,
  kNodePenalty = 3,
  kNodeConductance = 4,  // thermal, electric, magnetic
  kNodeReference = 7,
  kNodeThickness = 10,
  kNodeContactCode = 11,
  kNodeFaceCount = 12,
  kNodeSurfaceNormal = 13,
  kNodeLastGap = 16,
  kNodeAreaShare = 17,
  kNodeNormalStress = 18,
};

// A typed view of one ContactNodeRecord over the store's record (no copy): Value is double for
// the working record (version 1), const double to read the committed one (version 0). A record
// shorter than the width (none: an empty view) answers has() false for the entries it lacks.
template <class Value>
struct ContactNodeView {
  std::span<Value> r;

  bool has(int32_t entry) const { return r.size() > static_cast<std::size_t>(entry); }
  bool complete() const { return r.size() >= static_cast<std::size_t>(kContactNodeWidth); }
  Value& at(int32_t entry) const { return r[static_cast<std::size_t>(entry)]; }
  Value& set() const { return at(kNodeSet); }
  Value& lastState() const { return at(kNodeLastState); }
  Value& state() const { return at(kNodeState); }
  Value& penalty() const { return at(kNodePenalty); }
  Value& conductance(int32_t k) const { return at(kNodeConductance + k); }
  Value* reference() const { return &at(kNodeReference); }
  Value& thickness() const { return at(kNodeThickness); }
  Value& contactCode() const { return at(kNodeContactCode); }
  Value& faceCount() const { return at(kNodeFaceCount); }
  Value* surfaceNormal() const { return &at(kNodeSurfaceNormal); }
  Value& lastGap() const { return at(kNodeLastGap); }
  Value& areaShare() const { return at(kNodeAreaShare); }
  Value& normalStress() const { return at(kNodeNormalStress); }
  Value* stickOffset() const { return &at(kStickOffset); }
  Value* contactNormal() const { return &at(kContactNormal); }
};
using ContactNodeRecord = ContactNodeView<double>;
using CommittedContactNode = ContactNodeView<const double>;
inline constexpr int32_t kContactFaceWidth = 11;
// Entries of a ContactFaceRecord (see above); the others are zero.
enum ContactFaceEntry : int32_t {
  kContactFaceElement = 0,
  kContactFaceSide = 1,
  kContactFaceSet = 2,
  kContactFaceMultiplicity = 3,
  kContactFaceMarker = 7,  // -1 from the set-up on; nothing reads it
};
// Entries of an AnalyticContactSurface record (see above).
enum AnalyticContactSurfaceEntry : int32_t {
  kSurfaceDatabase = 0,  // minus the geometry object's database
  kSurfaceIndex = 1,
  kSurfaceSet = 2,
};
// Above this many contact faces the node pass takes its candidates from a face search tree.
inline constexpr int32_t kFaceTreeThreshold = 512;

// Entries of ContactFaceGeometry (database 236); the face stiffness per equation follows.
enum ContactFaceGeometryEntry : int32_t {
  kFaceLower = 0,
  kFaceUpper = 3,
  kFaceElementCentroid = 6,
  kFaceCentroid = 9,
  kFaceRadius = 12,
  kFaceNormal = 13,
  kFaceVelocity = 16,
  kFaceTolerance = 19,
  kFaceArea = 20,
  kFaceStiffness = 21,
};

// One sliding contact of the last pass, for the part of the derivative of its forces that the
// symmetric matrix leaves out: its friction force along -t1 (mu Fn sliding, a share of it over
// the band where the node begins to slide) grows with the penetration. Over the contact node and its partner face's corners (shape vector N: -1 for the
// node, the corners' weights; the node alone against an analytic surface), in the matrix's own
// measure (velocity unknowns, positions x = x0 + dt v):
//   M_jl = -scale N_j N_l t1 nv^T,  scale = dt x d Ff / d Fn x k  (k the normal spring),
// so that (M du)_j = -scale N_j t1 sum_l N_l (nv . du_l). M is not symmetric: the equation
// solvers take it in by solving with the symmetric matrix and M times the last correction moved
// to the right-hand side (see solver/sliding_contact_solve.h).
struct SlidingCoupling {
  int32_t count = 0;  // nodes: the contact node, then the face's corners
  int32_t nodes[10] = {};
  double N[10] = {};
  int32_t velocityVariable = 0;  // the first velocity unknown of a node's records
  int32_t d = 3;
  double t1[3] = {0.0, 0.0, 0.0};  // the slip direction
  double nv[3] = {0.0, 0.0, 0.0};  // the partner's normal
  double scale = 0.0;
};

// One face contact whose normal is blended from the normals at its face's corners (near the
// face's edge, see the node pass): the normal turns as the nodes of the faces at those corners
// move, and most of them are not nodes of the contact element. The part of the derivative of the
// contact's forces R_j = -Fn nv N_j that follows that turn, over the velocity unknowns:
//   M_jq = N_j B_q,  B_q = dt ((Fn I - k nv (x - Z)^T) J_q + Fn c_q nv^T),
// rows j the contact node and the face's corners (shape vector N), columns q every node the
// blended normal depends on, J_q = d nv / d x_q at fixed weights, k the normal spring, x - Z the
// node's offset from its contact point; the last term takes back the turn of the face's own
// normal (-c_q nv^T over the corners, c_q the weights' surface gradients) that the contact
// element already holds. M is not symmetric: the equation solution takes it in as it takes a
// SlidingCoupling (see solver/sliding_contact_solve.h).
struct NormalTurnCoupling {
  int32_t count = 0;  // rows: the contact node, then the face's corners
  int32_t nodes[10] = {};
  double N[10] = {};
  int32_t velocityVariable = 0;
  int32_t d = 3;
  std::vector<int32_t> columns;  // the nodes q
  std::vector<std::array<double, 9>> B;  // per column, B_q row by row (3 x 3)
};

// The point of a face that a contact node met: the face's corner nodes and their weights (no
// corners where the node met no face), and the partner's normal there.
struct ContactFacePoint {
  int32_t corners = 0;
  int32_t nodes[9] = {};
  double w[9] = {};
  double nv[3] = {0.0, 0.0, 0.0};
};

// The process-wide contact state; reset at the start of every run and by every set-up.
struct ContactState {
  int32_t nodeCount = 0;
  int32_t faceCount = 0;
  int32_t surfaceCount = 0;
  int32_t elementListBase = 0;
  int32_t elementCount = 0;
  int32_t previousElementCount = 0;
  bool assemble = true;
  bool refresh = true;
  // The partner normal of each node's last pass (3 per node; NaN first where the pass wrote no
  // normal stress): refreshContactPressures renews the normal stress along it.
  std::vector<double> pressureNormals;
  // The element faces (element, side) that made nodes contact nodes without being contact faces
  // themselves: they give those nodes their surface normals.
  std::vector<std::pair<int32_t, int32_t>> nodeFaces;
  // Sliding in a static stage (slidingContactSet): the contact set whose every node in contact
  // with friction slid in the last pass, or -1; per set, over the passes of the step in which
  // all its nodes slid, the mean tangential motion of the last such pass and how many such
  // passes in a row it grew by half or more.
  int32_t slidingSet = -1;
  // The first node (by number) that the last pass found gone into or through the face it met at
  // the start of the step, and that face's contact set; -1 when none.
  int32_t lostNode = -1;
  int32_t lostSet = -1;
  std::vector<double> slidingMotion;
  std::vector<int32_t> slidingGrowth;
  // Per set, from the last pass of the step in which all its nodes slid: 1 where the load that
  // the set has to carry (the forces on the sliding side's bodies besides its own) lies beyond
  // mu times the normal load, 0 where friction can hold it.
  std::vector<int8_t> beyondLimit;
  // The first set that slid whole in a pass of the step with its load beyond the limit, or -1:
  // the load does not change over the iterations of a step, and the iterations that follow may
  // throw the sliding body off its face.
  int32_t slidingBeyond = -1;
  // The first set that slid whole in a pass of the step with its load judged beyond the limit in
  // the first pass that judged it (not a body against itself, nor a sliding side left without
  // what presses it on: their sliding alone names them), or -1; per set, 1 once a pass of the step
  // judged its load.
  int32_t loadedBeyond = -1;
  std::vector<int8_t> loadJudged;
  // Per set, how many passes in a row up to the last of the step found it at its friction limit:
  // every node of it pressed into a face sliding, all one way, with friction forces that add up
  // to mu times their normal forces, and nothing holding its sliding side along the slip.
  std::vector<int32_t> atFrictionLimit;
  // Per set, the normal its load is judged along (see judgeSlidingLoads): the median normal of its
  // nodes in contact with friction in the first pass that had any, of the run under small
  // displacements, of the step under nonlinear geometry.
  std::vector<std::array<double, 3>> loadNormals;
  // Per node, over the passes of the step: how often it went from closed to open or back, and
  // from sticking to sliding or back (see the node pass).
  std::vector<int32_t> openSwitches;
  std::vector<int32_t> slipSwitches;
  // Per node, whether its last pass of the step found it closed (1) or open or without a partner
  // (0); -1 before its first.
  std::vector<int8_t> closedBefore;
  // Per node, how its last pass of the step left it on its face's outer edge: kOverTheEdge where
  // its contact point was held on the edge, kHeldOffTheEdge where it was held closed lifting off
  // it (see NodeWorker::heldLiftingOffTheEdge), 0 otherwise.
  std::vector<int8_t> edgeBefore;
  static constexpr int8_t kOverTheEdge = 1;
  static constexpr int8_t kHeldOffTheEdge = 2;
  // The nodes held closed that the last pass found pulling back at a gap.
  std::vector<int32_t> pulling;
  // Per node, the share of its interface it carried when last pressed into a face (see
  // interfaceShare), and whether the last pass moved a pressed node's share.
  std::vector<double> shareLast;
  // Per node, how many passes of the step pressed it into a face: from its second on, its share
  // stays as that pass left it for the rest of the step (see the node pass).
  std::vector<int8_t> sharePasses;
  bool sharesMoved = false;
  // Per contact node, closed (1) or not (0) at the start of this step and of the step before,
  // and the time this step starts from (the last accepted one), which every attempt shares.
  std::vector<int8_t> closedAtStepStart;
  std::vector<int8_t> closedAtLastStepStart;
  double stepStart = 0.0;
  bool stepStartKnown = false;
  // Per contact node, from the last assembling pass: whether it touched a partner (pressed into
  // it, or open within its gap tolerance), and the face point it met. Taken at the start of each
  // step for that step and the step before; the run's first step takes them from its first pass
  // (until then the start is pending).
  std::vector<int8_t> touching;
  std::vector<ContactFacePoint> facePoints;
  std::vector<int8_t> touchingAtStepStart;
  std::vector<int8_t> touchingAtLastStepStart;
  std::vector<ContactFacePoint> facePointsAtStepStart;
  std::vector<ContactFacePoint> facePointsAtLastStepStart;
  bool stepStartPending = false;
  // The sliding contacts of the last assembling pass, in node order (see SlidingCoupling).
  std::vector<SlidingCoupling> slidingCouplings;
  // The normal turns of the last assembling pass, in node order (see NormalTurnCoupling).
  std::vector<NormalTurnCoupling> normalTurnCouplings;
};

// The couplings between the velocity components of a node that the node pass left in its nodal
// matrix block (database 259) for an analytic partner: pairs of the node's equations (indices
// of EquationDofMap, the first the smaller) with the matrix value that couples them, written to
// out (room for 3). None unless the coupling switch is on and the block's contact-terms flag is
// set. The equation solvers add them to the global matrix beside the diagonal additions.
struct ContactCoupling {
  int32_t first = 0;
  int32_t second = 0;
  double value = 0.0;
};

}  // namespace vorbix
