#pragma once
// What the rooms of the node pass share: the worker of the node pass and its records (the partner a
// search found, the conductances of a contact, the per-node results the pass replays after the
// join), and the geometry of a contact point that more than one room uses.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "constraints/contact/contact.h"
#include "constraints/contact/contact_law.h"
#include "constraints/contact/contact_pass_layout.h"
#include "constraints/contact/contact_quadrature.h"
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
  };
  std::vector<Friction> friction;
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
};

// A partner found by the search.
struct Partner {
  bool face = false;
  int32_t code = 0;     // element, or minus the surface index
  int32_t side = 0;
  int32_t set = -1;
  int32_t faceIndex = -1;
  double tol = 1e-9;
  double radius = 0.0;
  double Z[3] = {0.0, 0.0, 0.0};
  double nv[3] = {0.0, 0.0, 0.0};
  double gap = 0.0;
  int32_t corners = 0;
  int32_t cornerNodes[9] = {};
  double w[9] = {};
  // The node lies beyond the face's edge: its contact point stays on the edge as it moves on.
  bool beyondEdge = false;
  // How the normal turns as the contact point moves over the face (d nv / d Z, symmetric, in
  // the face's plane), where it is blended towards the neighbouring faces' (smoothNormal).
  bool curved = false;
  double curvature[3][3] = {};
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
    pass(node);
  }

 private:
  // The parameters of contact set `set` at the current time, or nullptr where it is no active
  // contact set; the last set asked for is held.
  const ContactSetParameters* parameters(int32_t set);
  bool tryAnalytic(int32_t index, int32_t node, Partner& p);
  bool tryFace(int32_t f, int32_t node, const double* P, Partner& p);
  bool keepFaceOverItsEdge(int32_t node, const double* P, Partner& p);
  bool onOuterEdge(const Partner& p) const;
  bool projectOnShell(int32_t type, const double (*xc)[3], double thickness, double* w, double* normal) const;
  void placeOnShellSide(int32_t element, const double* xr, double te, Partner& p) const;
  bool acceptGap(const Partner& p, const ContactSetParameters& s) const;
  void applyLaw(int32_t node, double* P, const Partner& p, const ContactSetParameters& s);
  bool conductances(int32_t node, double* P, const Partner& p, std::span<const double> G, double A, bool recompute,
                    Conduction (&conduction)[3]);
  void mechanicalLaw(int32_t node, double* P, const Partner& p, const ContactSetParameters& s, int32_t d,
                     const double* nv, double g, double k, double A, double (&C)[3][3], double (&T)[3][3], double& Fn,
                     double& Ff, double (&t1)[3], int32_t& state, double& H);
    void assembleAnalytic(int32_t node, ContactState& c, std::span<double> block, std::size_t flagAt, bool mechanical,
                        bool friction, int32_t d, double dt, double g, const double* nv, double Fn, double Ff,
                        const double* t1, int32_t state, const double (&C)[3][3], const double (&T)[3][3], double cs,
                        double kn, double* velocity, const Stabiliser& stabilised);
    void assembleFaceElement(int32_t node, const Partner& p, ContactState& c, std::span<double> block,
                           std::size_t flagAt, const Conduction (&conduction)[3], bool mechanical, bool friction,
                           int32_t d, double dt, double g, const double* nv, double Fn, double Ff, const double* t1,
                           int32_t state, const double (&C)[3][3], double cs, double kn, double kf, double H,
                           const Stabiliser& stabilised);
  template <class At>
  void addContactPointMotion(const Partner& p, int32_t m, int32_t nodesOfElement, int32_t d, double dt, double g,
                             double Fn, const double* N, const double* nv, const At& at) const;
  void noPartner(int32_t node, double* P, const ContactSetParameters* s);
  int32_t passedThrough(int32_t node) const;
  double contactArea(int32_t node, const double* nv) const;
  double interfaceShare(int32_t node, const Partner& p, double g) const;
  bool integrateConduction(int32_t node, const Partner& p);
  void smoothNormal(Partner& p) const;
  void normalCurvature(Partner& p, const double (*xc)[3], const double* faceNormal) const;
  void pass(int32_t node);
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
  double x0_[3] = {}, x1_[3] = {};
  int32_t stepState_ = 1, lastState_ = 1, stepElement_ = 0, stepSide_ = 0, nodeSet_ = -1;
  double tn_ = 0.0, e_ = 1e-9;
  double lastGap_ = 0.0;  // the gap of the node's last contact (P[16])
  bool openAgain_ = false;
  // The node carries part of a two-sided interface in this pass (its share below 1).
  bool twoSided_ = false;
  // The node has gone from closed to open or back four times in this step (twice round): it
  // stays closed for the rest of the step, keeping its partner and pulling back where it opens,
  // until an iteration converges with it pulling (releasePullingContacts lets it open then).
  bool holdsClosed_ = false;
  bool sameSetOnly_ = false;
  // The search's second chance: the faces of the element the node held, over their edges.
  bool overEdge_ = false;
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
bool weightGradients(int32_t d, int32_t m, const double (*x)[3], const double* w, double (*c)[3]);
// The contact elements of the flow into partner faces other than the one each node met.
void writeConductionElements(const PassLayout& L, NodePassArrays& arrays);
// Sliding of the contact sets in this pass of a static stage.
void trackSliding(const PassLayout& L, const NodePassArrays& arrays, ContactState& c);

}  // namespace vorbix::contact_detail
