#pragma once
// Cross sections of the line elements and the section-point integration of the beam.
//
// Section kinds (the line section's prop_section type + 1) and their property values p0, p1, ...:
//   1 general       p0 area, p1 torsion constant J, p2 I_y, p3 I_z, p4 shear factor (shear on when > 0)
//   2 rectangle     p0 depth along local z, p1 width along local y, p2 shear switch (> 0)
//   3 solid circle  p0 diameter, p2 shear switch
//   4 tube          p0 outer diameter, p1 inner diameter, p2 shear switch
// I_y belongs to bending in the local x-z plane (w), I_z to bending in the x-y plane (v).
//
// A beam is integrated over 3 r l points: 3 stations along the length (Simpson) x r rings (rows)
// across the section x l points per ring. The rectangle takes r = l = 20, two Gauss points in each
// of ten panels of its width and depth; the solid circle and the tube r = 6 Gauss rings through the
// wall with l = 32 points each; the general section the 3 x 9 points of its circle of equal area,
// stretched to its own second moments. The rules are exact for an elastic section and within
// 0.5 % of the elastic-perfectly-plastic moment of the rectangle, circle and tube at any
// curvature, so a plastic section follows its moment-curvature curve to its plastic moment.
// Point (axial a, radial b, angular c) is number (r a + b) l + c. Each point keeps nvals values in the
// beam's element record: [yield value, sigma, tau1, tau2] elasto-plastic (state mode 3), [sigma,
// tau1, tau2] elastic (state mode 2). A negative yield value -Y marks an elastic point of yield
// stress Y; positive, a point that yielded in its last update.
//
// Stiffness and internal forces come from one energy, that of the fibres: the stiffness is the
// derivative of the forces, so a linear beam converges in one iteration. With the shear switch on
// the two internal shear strains are solved for inside the element (their own forces vanish) and
// a fibre carries them times sqrt(A_s / A), which gives the shear energy of the section's shear
// area A_s: Timoshenko's beam.
//
// Local degrees of freedom (14-wide arrays): u1 v1 w1 θx1 θy1 θz1 u2 v2 w2 θx2 θy2 θz2, then the
// two element-internal constant shear strains q12 (x-z) and q13 (x-y) when the shear switch is
// on; they are condensed out.

#include <cstdint>

namespace vorbix {

inline constexpr int32_t kBeamDofs = 12;
inline constexpr int32_t kBeamIntegrationDofs = 14;
inline constexpr int32_t kBeamCondensationValues = 25;

struct SectionProperties {
  double area = 0.0;
  double shearAreaY = 0.0;
  double shearAreaZ = 0.0;
  double torsion = 0.0;   // J
  double inertiaY = 0.0;  // I_y, bending in x-z
  double inertiaZ = 0.0;  // I_z, bending in x-y
};

// The rings (rows) r of the section points of a section kind: 20 for the rectangle, 6 for the
// circle and the tube, 3 for the general section.
int32_t sectionRows(int32_t kind);
// The points l of each ring: 20 for the rectangle, 32 for the circle and the tube, 9 for the
// general section (3 in state mode 1, where it is not integrated).
int32_t sectionPointsPerRing(int32_t kind, int32_t stateMode);

// The section values p0.. (count of them; absent ones count 0). mode below 2 fills the area
// only; 2 all properties. An invalid kind logs "Error ! Invalid beam/rod corss section type"
// with the kind and stops the run.
SectionProperties computeSectionProperties(const double* values, int32_t count, int32_t kind, int32_t mode,
                                           double poisson);
// Value p of the section (0 beyond the list).
double sectionValue(const double* values, int32_t count, int32_t p);
// The shear-deformation switch of a section: p4 > 0 for kind 1, p2 > 0 otherwise.
bool sectionHasShear(const double* values, int32_t count, int32_t kind);

// E, nu and E_t (0 when not plastic), the moduli the integration derives from them and the
// axial thermal strain increment of the update.
struct FibreMaterial {
  double young = 0.0;
  double poisson = 0.0;
  double tangent = 0.0;
  double lambda2G = 0.0;  // E / ((1 + nu)(1 - 2 nu))
  double shear = 0.0;     // G = E / (2 (1 + nu))
  double thermalStrain = 0.0;
};

// One section point's state: Y (yield value) and (sigma, tau1, tau2).
struct FibreState {
  double yield = 0.0;
  double stress[3] = {};
};

// The 3 x 3 tangent relating (sigma, tau1, tau2) to (eps, gamma1, gamma2): diag(E, G, G) when
// elastic; the von Mises tangent with linear hardening condensed to zero transverse normal
// stresses when plastic.
void fibreTangentModulus(const FibreMaterial& m, const FibreState& s, bool plastic, double D[3][3]);

// Updates the point by the strain increments (state mode 2 elastic, 3 elasto-plastic with the
// elastic fraction to the yield surface).
void updateFibreStress(const FibreMaterial& m, int32_t stateMode, const double increment[3], FibreState& s);

struct BeamIntegrationInput {
  double referenceLength = 0.0;  // L0
  double currentLength = 0.0;    // L
  const double* increment = nullptr;  // the step's local increment, 12 values
  FibreMaterial material;
  const double* section = nullptr;
  int32_t sectionCount = 0;
  int32_t kind = 0;
  int32_t valuesPerPoint = 0;  // nvals
  int32_t formulationMode = 1; // 1 small displacements, 2 corotational
  int32_t stateMode = 2;
  // The first pass of a Newton step (elasto-plastic sections): its iterate carries the step's
  // prescribed motions but not yet the body's answer to them, and can put fibres far beyond
  // yield that the balanced state leaves elastic; flowing there, Newton's method would start
  // from the wrong branch (and cycle between tension and compression). A fibre that starts the
  // step inside its yield surface takes its elastic trial in that pass, with the elastic
  // tangent, and sets elasticPassBeyondYieldMark when the trial lies outside the surface.
  bool elasticPass = false;
};

// Integrates the beam over its section points: updates every point in points (3 r l x nvals
// values, starting from the committed ones), returns the local internal forces (12) and the
// local tangent (12 x 12 in a 14-wide array, symmetric), writes the new condensation factors
// (committed ones on entry) and, corotational, the chord strain (the committed one on entry).
void integrateBeamSection(const BeamIntegrationInput& in, double* points, double* condensation,
                          double* chordStrain, double forces[kBeamIntegrationDofs],
                          double stiffness[kBeamIntegrationDofs][kBeamIntegrationDofs]);

// The 12 x 12 local Timoshenko stiffness of a prismatic beam of length L (zero shear areas
// give the Euler-Bernoulli terms), in a 14-wide array.
void timoshenkoStiffness(const SectionProperties& p, double young, double shear, double length,
                         double K[kBeamIntegrationDofs][kBeamIntegrationDofs]);

}  // namespace vorbix
