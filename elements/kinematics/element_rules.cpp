/*
 * Builds an element's integration settings, keeps per thread the rule they select, computes the
 * signed reference volume of a tetrahedron, and ends the run with a logged report for mesh
 * elements that are inverted, flat or folded. integrationRuleOf compares each field that selects a
 * rule with the thread's kept copy and selects again only on a difference. The returned reference
 * stays valid until the same thread's next call. Both fatal reports end with a node-order hint
 * chosen from the element's type in its store record.
 */
#include "elements/kinematics/element_rules.h"

#include "core/fatal.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/vector_ops.h"
#include "core/store/mdb.h"
#include "core/text.h"

namespace vorbix {

namespace {

// What to look at in an element that is inverted in the mesh: for corner-only quadrilaterals
// and hexahedra, whose corners a mesher often lists around each face, the node order; else the
// mid-side nodes and the order.
std::string nodeOrderHint(int32_t element) {
  int32_t length = 0;
  // A negative element number, or a missing or empty record, yields type 0 instead of a read past
  // the record.
  const int32_t* record = element >= 0 ? mdbIntRecordWithLength(kDbElement, element, &length, 0) : nullptr;
  const int32_t type = record != nullptr && length > 0 ? record[0] : 0;
  if (type == kDbHexa8) {
    return "check its node order: a hexa8 lists the corners of its face z = -1 in the order (-1,-1), (1,-1), "
           "(-1,1), (1,1), not around the face, then those of its face z = +1 in the same order (a mesher's order "
           "around each face has the third and fourth corner of each face swapped)";
  }
  if (type == kDbQuad4 || type == kDbShell4) {
    return "check its node order: a quadrilateral lists its corners in the order (-1,-1), (1,-1), (-1,1), (1,1), "
           "not around the element (a mesher's order around it has the third and fourth corner swapped)";
  }
  return "check the places of its nodes (a mid-side node belongs near the middle of its edge) and their order";
}

}  // namespace

IntegrationSettings integrationSettingsOf(const ElementKinematicsInput& in) {
  IntegrationSettings settings;
  settings.element = in.element;
  settings.type = in.type;
  settings.keyword = in.integrationKeyword;
  settings.dimension = in.dimension;
  settings.axisymmetric = in.axisymmetric;
  settings.strainEnriched = in.strainEnriched;
  settings.velocitySwitch = in.velocitySwitch;
  settings.shellFlag = in.shellFlag;
  settings.shellRotationFlag = in.shellRotationFlag;
  settings.flatShellFlag = in.flatShellFlag;
  // Both node-repetition flags come from the node list, so two elements of one type and keyword
  // can still need different rules.
  settings.lastTwoNodesEqual = lastTwoNodesEqual(in);
  settings.wedgeBrick = hexa8WithRepeatedNode(in);
  return settings;
}

const IntegrationRule& integrationRuleOf(const IntegrationSettings& settings, bool countOnly) {
  struct KeptRule {
    bool valid = false;
    bool countOnly = false;
    IntegrationSettings settings;
    IntegrationRule rule;
  };
  thread_local KeptRule kept;
  const IntegrationSettings& k = kept.settings;
  // The element number is left out of the comparison, so consecutive elements with equal settings
  // share one selection. countOnly is compared too, so a rule selected only for counting is not
  // handed to a full request, or the other way round.
  if (kept.valid && kept.countOnly == countOnly && k.type == settings.type && k.keyword == settings.keyword &&
      k.dimension == settings.dimension && k.axisymmetric == settings.axisymmetric &&
      k.strainEnriched == settings.strainEnriched && k.velocitySwitch == settings.velocitySwitch &&
      k.shellFlag == settings.shellFlag && k.shellRotationFlag == settings.shellRotationFlag &&
      k.flatShellFlag == settings.flatShellFlag && k.lastTwoNodesEqual == settings.lastTwoNodesEqual &&
      k.wedgeBrick == settings.wedgeBrick) {
    return kept.rule;
  }
  // Cleared first, so the kept rule is never marked valid while selectIntegrationRule is filling
  // it.
  kept.valid = false;
  selectIntegrationRule(settings, countOnly, kept.rule);
  kept.settings = settings;
  kept.countOnly = countOnly;
  kept.valid = true;
  return kept.rule;
}

double referenceTetrahedronVolume(const ElementKinematicsInput& in) {
  double X[4][3];
  // The stride is 3, so the reference coordinates must hold three values per node here.
  for (int32_t k = 0; k < 4; ++k) point3(in.referenceCoordinates, k, 3, X[k]);
  double a[3], b[3], c[3], axb[3];
  subtractVectors(X[1], X[0], a, 3);
  subtractVectors(X[2], X[0], b, 3);
  subtractVectors(X[3], X[0], c, 3);
  crossProduct(a, b, axb);
  // The triple product (X1-X0)x(X2-X0)·(X3-X0) is six times the signed volume. For example,
  // corners at the origin and the three unit axes give 1/6, and swapping two corners flips the
  // sign.
  return dotProduct(axb, c, 3) / 6.0;
}

[[noreturn]] void unusableMeshElement(int32_t element, int32_t points, double first) {
  // The first point's determinant is reported, so an exactly flat element (0) can be told apart
  // from an inverted one (negative).
  logFormat("Error! Element %d is inverted or flat in the mesh: its Jacobian determinant is not above 0 at any of its "
            "%d integration points (%g at the first); %s\n",
            element, points, first, nodeOrderHint(element).c_str());
  fatalExit(99);
}

// A mesh element whose map is inverted in a part of it: at the named place its Jacobian
// determinant is below 0 while other places see a positive volume.
[[noreturn]] void foldedMeshElement(int32_t element, const std::string& place, double det) {
  // The mesh file is named as the job path with the .fe extension, narrowed for the log.
  const std::string mesh = toNarrowText(makeJobPath(L".fe"));
  logFormat("Error! Element %d of the mesh file %s folds over itself: its Jacobian determinant is %g at its %s, "
            "above 0 at other points; %s\n",
            element, mesh.c_str(), det, place.c_str(), nodeOrderHint(element).c_str());
  fatalExit(99);
}

}  // namespace vorbix
