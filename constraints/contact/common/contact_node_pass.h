#pragma once
// What the rooms of the node pass share: the worker of the node pass and its records (the partner a
// search found, the contact point built from it, the law's forces, the conductances of a contact,
// the per-node results the pass replays after the join), and the geometry of a contact point that
// more than one room uses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis_data/surface_gap.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_pass_layout.h"
#include "constraints/contact/common/contact_quadrature.h"
#include "constraints/contact/common/contact_set.h"
#include "core/numerics/matrix.h"

namespace vorbix::contact_detail {

// One addition of a contact node's pass to the residual sums: value to unknown `unknown` of node
// `node`, or (unknown -1) one contribution counted at the node.
struct ResidualAddition {
  int32_t node = 0;
  int32_t unknown = -1;
  double value = 0.0;
};

// The residual additions of each contact node, written only by the worker of that node and
// replayed after the join in node order: the sums then do not depend on which worker took which
// node, nor on the number of workers.
struct NodePassArrays {
  std::vector<std::vector<ResidualAddition>> additions;  // per node
  // Per node in contact with friction: the partner's contact set and whether the node slides.
  struct Friction {
    int32_t set = -1;
    bool sliding = false;
    double motion = 0.0;  // the step's tangential motion relative to the partner
    double mu = 0.0;      // the set's friction coefficient
    double normal[3] = {0.0, 0.0, 0.0};  // the partner's normal
    double Fn = 0.0;                     // the normal force
    double Ff = 0.0;                     // the friction force, along -slip
    double slip[3] = {0.0, 0.0, 0.0};    // the slip direction
  };
  std::vector<Friction> friction;
  // Per node: the contact set of the partner its mechanical law met in this pass, or -1.
  std::vector<int32_t> partnerSet;
  // Per node: the contact set of the face it met at the start of the step and has passed through
  // since, or -1 (see NodeWorker::passedThrough).
  std::vector<int32_t> lost;
  // Per node: 1 where a node held closed pulled back at a gap in this pass.
  std::vector<int8_t> pulling;
  // Per node: 1 where the share of a pressed node moved in this pass.
  std::vector<int8_t> shareMoved;
  // Per node: the contact elements of the flow across its contact into partner faces other than
  // the one the node met (see NodeWorker::integrateConduction), written after the join in node
  // order: the node, the face's corners and the element matrix.
  struct ConductionElement {
    int32_t count = 0;
    int32_t nodes[5] = {};
    std::vector<double> matrix;
  };
  std::vector<std::vector<ConductionElement>> conduction;
  // Per node: its sliding coupling of this pass, or none.
  std::vector<std::vector<SlidingCoupling>> sliding;
  // Per node: the turn of its blended normal with the nodes around its face, or none.
  std::vector<std::vector<NormalTurnCoupling>> turns;
  // The contact elements of the pass: each contact node's element goes to its own place above the
  // element list, base + 1 + elementSlot[node] (its rank among the contact nodes), and after the
  // join the elements close up in that order (closeUpContactElements). The equation solution then
  // meets them in node order however the workers shared the nodes, so that a run repeats bit for
  // bit on any number of threads.
  std::vector<int32_t> elementSlot;    // per node, -1 for a node without a contact record
  std::vector<uint8_t> elementWritten;  // per slot
};

// A partner found by the search.
struct Partner {
  bool face = false;
  int32_t code = 0;     // element, or minus the surface index
  int32_t side = 0;
  int32_t set = -1;
  int32_t faceIndex = -1;
  double tol = kGapTolerance;  // the face's tolerance, or that of an analytic surface's gap
  double radius = 0.0;
  double Z[3] = {0.0, 0.0, 0.0};
  double nv[3] = {0.0, 0.0, 0.0};
  double gap = 0.0;
  int32_t corners = 0;
  int32_t cornerNodes[9] = {};
  double w[9] = {};
  // The node lies beyond the face's edge: its contact point stays on the edge as it moves on.
  bool beyondEdge = false;
  // The parameters of a four-corner face's contact point (u, v: w = (1-u)(1-v), u(1-v), (1-u)v,
  // uv) that are held on the face's edges: the node lies off the face's normal through the
  // point, as the nearest point of the bilinear surface lies beyond that edge, and the point
  // moves with the node by the free parameter alone (see NodeWorker::heldOnFaceEdge).
  bool held[2] = {false, false};
  // How the normal turns as the contact point moves over the face (d nv / d Z, symmetric, in
  // the face's plane), where it is blended towards the neighbouring faces' (smoothNormal).
  bool curved = false;
  double curvature[3][3] = {};
  // How far the normal is blended towards the corners' normals (0: the face's own, 1: the
  // blend alone) and the face's own normal at the contact point before the blend.
  double blend = 0.0;
  double faceNv[3] = {0.0, 0.0, 0.0};
};

// One conductance of a face contact: heat, current or magnetic flux across the contact.
struct Conduction {
  bool on;
  double option;
  int32_t variable, start, equation, entry;
  bool frictionHeat;  // the friction heat enters too
  double h = 0.0;  // conductance of the node (per unit area x A)
  double q = 0.0;  // flux into the node
};

// The stabilising damper's share of a velocity v, component i: along the normal nv only with
// friction (across it the friction alone holds the node), else the whole.
struct Stabiliser {
  bool friction = false;
  const double* nv = nullptr;
  int32_t d = 3;
  double operator()(const double* v, int32_t i) const { return friction ? dot(v, nv, d) * nv[i] : v[i]; }
};

// The contact of one node with the partner its search found, built once per node and pass (see
// NodeWorker::applyLaw) and read by the laws and the rows.
struct ContactPoint {
  int32_t node = 0;
  const Partner& p;
  int32_t d = 3;
  double dt = 1.0;
  double g = 0.0;              // the gap along nv (negative: pressed in)
  const double* nv = nullptr;  // the partner's unit normal at the contact point
  double A = 1.0;              // the node's share of the contact area
  double k = 0.0;              // the normal penalty of the node: per unit area x A x its interface share
  double kn = 0.0, kf = 0.0;   // the node's and the face's stiffness over dt
  double cs = 0.0;             // the stabilising damper's factor
};

// What the mechanical law of a contact gives its rows.
struct ContactForces {
  bool mechanical = false;
  bool friction = false;   // mechanical, sliding or sticking
  double C[3][3] = {};     // the stiffness along the normal and the friction's
  double T[3][3] = {};     // the friction part of C
  double Fn = 0.0;         // normal force
  double Ff = 0.0;         // friction force, along -t1
  double t1[3] = {0.0, 0.0, 0.0};  // slip direction
  // d Ff / d(-g) of a node pressed in that slides or begins to slide: how the friction force
  // grows with the penetration (mu k sliding); 0 on the stick line. The symmetric matrix leaves
  // it out (see SlidingCoupling).
  double normalSlope = 0.0;
  int32_t state = 2;       // 2 frictionless, 3 sliding, 4 sticking
  double H = 0.0;          // friction heat of the step
};

// How a blended normal turns with the nodes of the faces at its face's corners: J_q = d nv / d x_q
// at fixed weights (row by row) for each node q (see NodeWorker::normalTurn).
struct NormalTurn {
  std::vector<int32_t> nodes;
  std::vector<std::array<double, 9>> J;
  std::array<double, 9>& at(int32_t node) {
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      if (nodes[k] == node) return J[k];
    }
    nodes.push_back(node);
    J.push_back({});
    return J.back();
  }
};

// A face of a contact set as the search sees it, read from its records.
struct SearchFace {
  int32_t element = 0;
  int32_t side = 0;
  int32_t set = -1;
  int32_t kind = 0;  // the multiplicity when 2 or more (an element with several contact faces), else 0
  int32_t type = 0;
  int32_t count = 0;  // nodes of the element
  const int32_t* nodes = nullptr;
  bool shell = false;
  bool allContact = false;  // every node of the element is a contact node
  std::span<const int32_t> corners;  // the element's local nodes of the side
  int32_t m = 0;
  std::span<const double> G;  // ContactFaceGeometry
  double tol = 0.0, rf = 0.0;
  const double* cf = nullptr;  // centroid
  const double* ce = nullptr;  // element centroid
  const double* nf = nullptr;  // unit outward normal
};

// The projection of a contact node onto one face (contact_partner_search.cpp) and a face
// partner's contact element (contact_element_rows.cpp).
struct FaceSearch;
struct FaceElement;

// The node pass of one worker: for each contact node it takes, the partner search and the contact
// law; its member functions stand in the rooms of the contact folder (contact_partner_search.cpp,
// contact_point.cpp, contact_friction.cpp, contact_conductance.cpp, contact_element_rows.cpp,
// contact_step_rules.cpp and contact_pass.cpp).
class NodeWorker {
 public:
  NodeWorker(const PassLayout& L, NodePassArrays& arrays, int32_t slot) : L_(L), arrays_(arrays), slot_(slot) {}

  void run(int32_t node) {
    additions_ = &arrays_.additions[static_cast<std::size_t>(node)];
    additions_->clear();
    arrays_.conduction[static_cast<std::size_t>(node)].clear();
    arrays_.sliding[static_cast<std::size_t>(node)].clear();
    arrays_.turns[static_cast<std::size_t>(node)].clear();
    pass(node);
  }

 private:
  struct ConductionFace;
  // The parameters of contact set `set` at the current time, or nullptr where it is no active
  // contact set; the last set asked for is held.
  const ContactSetParameters* parameters(int32_t set);
  void pass(int32_t node);
  void readNodeState(int32_t node, ContactNodeRecord P, CommittedContactNode committed);

  // Partner search (contact_partner_search.cpp).
  bool findPartner(int32_t node, ContactNodeRecord P, Partner& partner);
  bool tryAnalytic(int32_t index, int32_t node, Partner& p);
  bool tryFace(int32_t f, int32_t node, ContactNodeRecord P, Partner& p);
  const ContactSetParameters* readSearchFace(int32_t f, int32_t node, SearchFace& face);
  bool outOfReach(int32_t node, ContactNodeRecord P, const SearchFace& face) const;
  bool prepareSearch(int32_t node, const SearchFace& face, FaceSearch& search) const;
  bool crossingWeights(const SearchFace& face, const FaceSearch& search, double te, double* w, double* shellNormal) const;
  void holdContactPointOnFace(int32_t m, const FaceSearch& search, const double* nf, double* w) const;
  void fillFacePartner(int32_t f, const SearchFace& face, const FaceSearch& search, double* w, const double* shellNormal,
                       double* faceNormal, Partner& p) const;
  bool keepFaceOverItsEdge(int32_t node, ContactNodeRecord P, Partner& p);
  bool keepFaceAtSeam(int32_t last, int32_t node, ContactNodeRecord P, Partner& p);
  bool tryOtherDiagonal(int32_t f, int32_t node, ContactNodeRecord P, Partner& p);
  bool heldFaceOverItsEdge(int32_t held, int32_t node, ContactNodeRecord P, Partner& p);
  bool onOuterEdge(const Partner& p) const;
  bool projectOnShell(int32_t type, const double (*xc)[3], double thickness, double* w, double* normal) const;
  void placeOnShellSide(int32_t element, const double* xr, double te, Partner& p) const;
  bool acceptGap(const Partner& p, const ContactSetParameters& s) const;
  bool heldInTheDent(const Partner& p, const ContactSetParameters& s) const;
  bool heldLiftingOffTheEdge(const Partner& p, const ContactSetParameters& s) const;

  // The contact point (contact_point.cpp).
  double contactArea(int32_t node, const double* nv) const;
  double interfaceShare(int32_t node, const Partner& p, double g) const;
  void smoothNormal(Partner& p) const;
  void normalCurvature(Partner& p, const double (*xc)[3], const double* faceNormal) const;
  bool normalTurn(const Partner& p, const double (*c)[3], NormalTurn& out) const;

  // The law (contact_pass.cpp, contact_friction.cpp, contact_conductance.cpp).
  void applyLaw(int32_t node, ContactNodeRecord P, const Partner& p, const ContactSetParameters& s);
  void stiffnesses(int32_t node, const Partner& p, std::span<const double> G, double& kn, double& kf) const;
  double stabilisation(const Partner& p, const ContactSetParameters& s) const;
  double penaltyPerArea(ContactNodeRecord P, const ContactPoint& cp, const ContactSetParameters& s, bool recompute) const;
  double noteShare(int32_t node, const Partner& p, const ContactSetParameters& s, double g, double share);
  void relativeMotion(const ContactPoint& cp, double* moved) const;
  void stickOffset(const ContactPoint& cp, const ContactSetParameters& s, double Fn, const double* moved, double* b) const;
  void mechanicalLaw(const ContactPoint& cp, ContactNodeRecord P, const ContactSetParameters& s, ContactForces& f);
  bool conductances(const ContactPoint& cp, ContactNodeRecord P, std::span<const double> G, double A, bool recompute,
                    Conduction (&conduction)[3]);
  bool integrateConduction(int32_t node, const Partner& p);
  bool gatherConductionPoints(int32_t node, const Partner& p, double& reach);
  bool conductionFace(int32_t f, int32_t node, const Partner& p, double reach, ConductionFace& out) const;
  void gatherConductionFaces(int32_t node, const Partner& p, double reach);
  void groupConductionPoints(const Partner& p, double total);

  // The rows (contact_element_rows.cpp).
  void assembleAnalytic(const ContactPoint& cp, const ContactForces& f);
  void analyticFrictionElement(const ContactPoint& cp, const ContactForces& f);
  void assembleFaceElement(const ContactPoint& cp, const ContactForces& f, const Conduction (&conduction)[3]);
  template <class At>
  void conductionRows(const Conduction (&conduction)[3], double H, const FaceElement& e, const At& at);
  template <class At>
  void mechanicalRows(const ContactPoint& cp, const ContactForces& f, const FaceElement& e, const At& at);
  template <class At>
  void addContactPointMotion(const ContactPoint& cp, double Fn, const double* N, const At& at) const;
  template <class At>
  void addNormalTurn(const ContactPoint& cp, double Fn, const double* N, const At& at) const;
  void otherConductionGroups(int32_t node, const Conduction (&conduction)[3], bool skipFirst);
  void noteSlidingCoupling(const ContactPoint& cp, const ContactForces& f, int32_t count, const int32_t* nodes,
                           const double* N);
  void noteNormalTurn(const ContactPoint& cp, double Fn, const FaceElement& e);
  void noteGapAlongTheFace(const ContactPoint& cp, const FaceElement& e);
  bool heldOnFaceEdge(const ContactPoint& cp, double* apart) const;
  // Writes the contact element of the node (its nodes, then the face's corners, and where
  // matrices are stored matrix_ of the given order) at the node's place above the element list.
  void writeElement(int32_t count, const int32_t* nodes, int32_t order);

  // Step rules (contact_step_rules.cpp).
  void noPartner(int32_t node, ContactNodeRecord P, const ContactSetParameters* s);
  bool approachSpring(int32_t node, ContactNodeRecord P, std::span<double> block);
  int32_t passedThrough(int32_t node) const;
  int32_t crossedIntoAFace(int32_t node);
  // Counts a switch of the node between closed and open (or without a partner) in this step.
  static void noteClosed(int32_t node, bool closed);
  // Adds value to the residual sum of the unknown of the node (a subtraction adds the negated value).
  void add(int32_t node, int32_t unknown, double value) { additions_->push_back({node, unknown, value}); }
  void count(int32_t node) { additions_->push_back({node, -1, 0.0}); }

  const PassLayout& L_;
  NodePassArrays& arrays_;
  int32_t slot_;
  std::vector<ResidualAddition>* additions_ = nullptr;
  ContactSetParameters held_;
  WorkBuffer words_;
  std::vector<double> matrix_;
  std::vector<void*> candidates_;
  std::vector<std::pair<double, int32_t>> order_;
  // Per node.
  int32_t node_ = -1;
  double x0_[3] = {}, x1_[3] = {};
  int32_t stepState_ = 1, lastState_ = 1, stepElement_ = 0, stepSide_ = 0, nodeSet_ = -1;
  double tn_ = 0.0, e_ = kGapTolerance;  // the node's thickness and gap tolerance (set per node)
  double lastGap_ = 0.0;  // the gap of the node's last contact
  // The smallest gap of the node in front of an analytic surface that its search tried and did
  // not take (HUGE_VAL where none): the node nears the surface (see NodeWorker::noPartner).
  double approachGap_ = 0.0;
  double approachNormal_[3] = {};  // the surface's unit normal there
  bool openAgain_ = false;
  // The node was closed in the last pass (held in its dent or off its face's edge included) and
  // has not been let go for the step (see NodeWorker::heldInTheDent).
  bool closedLastPass_ = false;
  // How the last pass left the node on its face's outer edge (ContactState::edgeBefore), and
  // whether it has been let go for the step (its switches marked so by releasePullingContacts).
  int8_t edgeLastPass_ = 0;
  bool letGo_ = false;
  // The node carries part of a two-sided interface in this pass (its share below 1).
  bool twoSided_ = false;
  // The node has gone from closed to open or back four times in this step (twice round) and had
  // a partner in the last pass: it stays closed for the rest of the step, keeping its partner and
  // pulling back where it opens, until an iteration converges with a held node pulling
  // (releasePullingContacts lets every held node go then).
  bool holdsClosed_ = false;
  bool sameSetOnly_ = false;
  // The search's second chance: the faces of the element the node held, over their edges.
  bool overEdge_ = false;
  // The search's third chance: four-corner faces split along both diagonals (tryOtherDiagonal).
  bool bothDiagonals_ = false;
  // The flow across a face contact integrated over the node's own faces: per partner face that
  // the points of the integral meet, the matrix sum of w N N^T over its points (N = (-1, the
  // corners' weights at the point), w the point's share of the node's area), the partner face
  // of the node first when its points meet it. Empty where the node conducts at its own place.
  struct ConductionGroup {
    int32_t face = -1;
    int32_t m = 0;
    int32_t nodes[4] = {};
    double K[5][5] = {};
  };
  std::vector<ConductionGroup> groups_;
  std::vector<ContactQuadraturePoint> points_;
  struct ConductionFace {
    int32_t face = -1;
    int32_t m = 0;
    int32_t nodes[4] = {};
    double x[4][3] = {};
    double n[3] = {};
    double depth = 0.0;
    double radius = 0.0;
  };
  std::vector<ConductionFace> conductionFaces_;
};

// Where the node pass puts the coupling between velocity components i < l of an analytic contact
// in the nodal matrix block (see contact_element_rows.cpp).
std::size_t couplingEntry(int32_t U, int32_t v, int32_t i, int32_t l);
// The unit normal of the bilinear surface of a four-corner face at the point of weights w (see
// contact_point.cpp).
bool bilinearNormal(const double (*xc)[3], const double* w, const double* nf, double* out);
// The surface gradients of the weights of a face's corners at the contact point (see
// contact_point.cpp).
bool weightGradients(int32_t d, int32_t m, const double (*x)[3], const double* w, double (*c)[3],
                     const bool* held = nullptr);
// The contact elements of the flow into partner faces other than the one each node met.
void writeConductionElements(const PassLayout& L, NodePassArrays& arrays);
// The contact elements of the pass closed up above the element list, in node order.
void closeUpContactElements(const PassLayout& L, const NodePassArrays& arrays, const ContactState& c);
// Sliding of the contact sets in this pass of a static stage.
void trackSliding(const PassLayout& L, const NodePassArrays& arrays, ContactState& c);
// Whether the load on each contact set that slides whole in this pass exceeds its friction limit
// (after the residual additions of the pass).
void judgeSlidingLoads(const PassLayout& L, const NodePassArrays& arrays, ContactState& c);

}  // namespace vorbix::contact_detail
