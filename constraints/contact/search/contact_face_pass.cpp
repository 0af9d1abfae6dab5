// The face pass of a contact pass and the gathering of each contact node's faces.

#include "constraints/contact/search/contact_face_pass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>
#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_pass_layout.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
#include "core/fatal.h"
#include "core/parallel/parallel_region.h"
#include "core/store/mdb.h"

namespace vorbix::contact_detail {

namespace {

// ---- Face pass ----------------------------------------------------------------------------------

struct FacePassArrays {
  std::vector<double> boxes;  // 6 per thread
  // 1 for each face whose geometry record this pass wrote (each worker sets only its own faces).
  std::vector<uint8_t> written;
};

// The nodes of a contact face (the element's local node numbers of the side, and the element's
// node list); false when the face has no element side.
bool contactFaceNodes(int32_t f, int32_t* element, int32_t* type, const int32_t** nodes, int32_t* count,
                      int32_t* side, ElementSideTable* sides) {
  const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
  if (face.size() < 2) return false;
  *element = static_cast<int32_t>(face[kContactFaceElement]);
  *side = static_cast<int32_t>(face[kContactFaceSide]);
  *count = getElementRecord(*element, type, nodes);
  if (*count == 0) return false;
  if (isShellType(*type) && *side >= 1) *side = 0;
  *sides = getElementSides(*type, kShellFaceView);
  return *side < sides->sideCount;
}

// The current shape of an element face: the box of the element's nodes over the increment (start
// and current positions), the element's and the face's centroids, the corners' positions, the
// outward unit normal and the area.
struct FaceShape {
  double lower[3] = {kEmptyBoxCorner, kEmptyBoxCorner, kEmptyBoxCorner};
  double upper[3] = {-kEmptyBoxCorner, -kEmptyBoxCorner, -kEmptyBoxCorner};
  double centroid[3] = {0.0, 0.0, 0.0};
  double faceCentre[3] = {0.0, 0.0, 0.0};
  double x[8][3] = {};
  int32_t m = 0;
  double normal[3] = {0.0, 0.0, 0.0};
  double area = 0.0;
};

FaceShape shapeOfFace(const PassLayout& L, const int32_t* nodes, int32_t count, std::span<const int32_t> faceNodes,
                      std::span<const int32_t> corners) {
  FaceShape f;
  for (int32_t j = 0; j < count; ++j) {
    double x0[3], x1[3];
    if (!positions(nodes[j], L.d, x0, x1)) continue;
    for (int32_t i = 0; i < L.d; ++i) {
      f.lower[i] = std::min({f.lower[i], x0[i], x1[i]});
      f.upper[i] = std::max({f.upper[i], x0[i], x1[i]});
      f.centroid[i] += x1[i];
    }
  }
  for (double& v : f.centroid) v /= count;
  f.m = std::min<int32_t>(static_cast<int32_t>(corners.size()), 8);
  for (int32_t j = 0; j < f.m; ++j) {
    double x0[3];
    positions(nodes[corners[static_cast<std::size_t>(j)]], L.d, x0, f.x[j]);
  }
  for (const int32_t local : faceNodes) {
    double x0[3], x1[3];
    positions(nodes[local], L.d, x0, x1);
    for (int32_t i = 0; i < 3; ++i) f.faceCentre[i] += x1[i];
  }
  for (double& v : f.faceCentre) v /= static_cast<double>(faceNodes.size());
  faceNormalAndArea(L.d, f.m, f.x, f.faceCentre, f.centroid, f.normal, &f.area);
  return f;
}

void contactFaceWorker(const PassLayout& L, FacePassArrays& arrays) {
  ContactState& c = contactState();
  int32_t slot = 0;
  nextLockedCounter(&slot);
  if (slot < 0 || slot >= L.T) fatalExit(99);
  double* box = arrays.boxes.data() + static_cast<std::size_t>(slot) * 6;
  for (int32_t i = 0; i < 3; ++i) box[i] = kEmptyBoxCorner, box[3 + i] = -kEmptyBoxCorner;
  const int32_t width = L.n + kFaceStiffness;
  std::vector<double> record(static_cast<std::size_t>(width), 0.0);
  int32_t f = 0;
  while (nextParallelIndex(&f), f < c.faceCount) {
    int32_t element = 0, type = 0, count = 0, side = 0;
    const int32_t* nodes = nullptr;
    ElementSideTable sides{};
    if (!contactFaceNodes(f, &element, &type, &nodes, &count, &side, &sides)) continue;
    const std::span<const int32_t> faceNodes = sides.side(side);
    const std::span<const int32_t> corners = sides.sideCorners(side);
    std::fill(record.begin(), record.end(), 0.0);
    if (!c.refresh) {
      const std::span<const double> old = mdbRealView(kDbContactFaceGeometry, f, 0);
      std::copy_n(old.begin(), std::min(old.size(), record.size()), record.begin());
    }
    if (c.refresh) {
      for (int32_t k = 0; k < L.n; ++k) {
        double sum = 0.0;
        for (const int32_t local : corners) sum += elementDiagonal(L, nodes[local], k);
        record[static_cast<std::size_t>(kFaceStiffness + k)] = sum / static_cast<double>(corners.size());
      }
    }
    FaceShape shape = shapeOfFace(L, nodes, count, faceNodes, corners);
    double (&lower)[3] = shape.lower;
    double (&upper)[3] = shape.upper;
    const double (&centroid)[3] = shape.centroid;
    const double (&faceCentre)[3] = shape.faceCentre;
    const double (&x)[8][3] = shape.x;
    const int32_t m = shape.m;
    const double (&normal)[3] = shape.normal;
    const double area = shape.area;
    double radius = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      double r2 = 0.0;
      for (int32_t i = 0; i < L.d; ++i) r2 += (x[j][i] - faceCentre[i]) * (x[j][i] - faceCentre[i]);
      radius = std::max(radius, std::sqrt(r2));
    }
    for (int32_t i = 0; i < L.d; ++i) {
      double v = 0.0;
      for (const int32_t local : corners) v += velocityOf(L, nodes[local], i);
      record[static_cast<std::size_t>(kFaceVelocity + i)] = v / static_cast<double>(corners.size());
    }
    double margin[3];
    double mean = 0.0;
    for (int32_t i = 0; i < L.d; ++i) mean += (margin[i] = (upper[i] - lower[i]) * kContactTuning.boxMarginShare) / L.d;
    const double half = isShellType(type) ? 0.5 * shellThicknessOf(element) : 0.0;
    for (int32_t i = 0; i < L.d; ++i) {
      const double g = (margin[i] < kContactTuning.boxMarginFloor ? mean : margin[i]) + half;
      lower[i] -= g;
      upper[i] += g;
      box[i] = std::min(box[i], lower[i]);
      box[3 + i] = std::max(box[3 + i], upper[i]);
    }
    for (int32_t i = 0; i < 3; ++i) {
      record[static_cast<std::size_t>(kFaceLower + i)] = i < L.d ? lower[i] : 0.0;
      record[static_cast<std::size_t>(kFaceUpper + i)] = i < L.d ? upper[i] : 0.0;
      record[static_cast<std::size_t>(kFaceElementCentroid + i)] = centroid[i];
      record[static_cast<std::size_t>(kFaceCentroid + i)] = faceCentre[i];
      record[static_cast<std::size_t>(kFaceNormal + i)] = normal[i];
    }
    record[kFaceRadius] = radius;
    record[kFaceTolerance] = radius * kContactTuning.faceToleranceShare;
    record[kFaceArea] = area;
    int32_t length = width;
    mdbAccessRecord(kDbContactFaceGeometry, f, nullptr, record.data(), &length, 0, kAccessWrite);
    arrays.written[static_cast<std::size_t>(f)] = 1;
  }
}

// The node sums of the face pass (sum of the face normals, face count, area share), added after
// the join face by face in face order, so that they do not depend on which worker took which
// face: normals holds d + 2 values per node.
// A node's share of one of its faces: the node, area / face nodes, the face's unit normal.
struct FaceShare {
  int32_t node = 0;
  std::array<double, 4> share{};
  FaceOfNode face;
};

// The node's place in its face of element nodes `nodes`, side nodes faceNodes and corners.
FaceOfNode faceOfNode(const int32_t* nodes, std::span<const int32_t> faceNodes, std::span<const int32_t> corners,
                      int32_t local) {
  FaceOfNode f;
  if (faceNodes.size() != corners.size() || corners.size() < 2 || corners.size() > 4) return f;
  for (std::size_t j = 0; j < corners.size(); ++j) {
    f.nodes[j] = nodes[corners[j]];
    if (corners[j] == local) f.corner = static_cast<int32_t>(j);
  }
  if (f.corner >= 0) f.m = static_cast<int32_t>(corners.size());
  return f;
}

void sumFaceNormals(const PassLayout& L, const FacePassArrays& arrays, std::vector<double>& normals,
                    std::vector<FaceShare>& shares) {
  const int32_t stride = L.d + 2;
  normals.assign(static_cast<std::size_t>(L.N) * static_cast<std::size_t>(stride), 0.0);
  for (int32_t f = 0; f < static_cast<int32_t>(arrays.written.size()); ++f) {
    if (arrays.written[static_cast<std::size_t>(f)] == 0) continue;
    int32_t element = 0, type = 0, count = 0, side = 0;
    const int32_t* nodes = nullptr;
    ElementSideTable sides{};
    if (!contactFaceNodes(f, &element, &type, &nodes, &count, &side, &sides)) continue;
    const std::span<const int32_t> faceNodes = sides.side(side);
    const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
    if (G.size() <= static_cast<std::size_t>(kFaceArea)) continue;
    const double* normal = &G[kFaceNormal];
    const double area = G[kFaceArea];
    for (const int32_t local : faceNodes) {
      const int32_t node = nodes[local];
      if (node < 0 || node >= L.N) continue;
      double* s = normals.data() + static_cast<std::size_t>(node) * stride;
      for (int32_t i = 0; i < L.d; ++i) s[i] += normal[i];
      s[L.d] += 1.0;
      s[L.d + 1] += area / static_cast<double>(faceNodes.size());
      shares.push_back({node,
                        {area / static_cast<double>(faceNodes.size()), normal[0], normal[1], normal[2]},
                        faceOfNode(nodes, faceNodes, sides.sideCorners(side), local)});
    }
  }
}

// The normals of the faces that made nodes contact nodes without being contact faces, added to
// those nodes' normal sums and face counts (not to their area shares): a node of a set without
// faces of its own then has a surface normal, so it meets only faces that it faces, not the
// face of a master's side that lies flush with its own. Their areas are the nodes' shares of
// the contact area all the same.
void addNodeFaceNormals(const PassLayout& L, std::vector<double>& normals, std::vector<FaceShare>& shares) {
  const int32_t stride = L.d + 2;
  for (const auto& [element, side] : contactState().nodeFaces) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(element, &type, &nodes);
    if (count == 0) continue;
    const ElementSideTable sides = getElementSides(type, kShellFaceView);
    if (side >= sides.sideCount) continue;
    const std::span<const int32_t> faceNodes = sides.side(side);
    const FaceShape shape = shapeOfFace(L, nodes, count, faceNodes, sides.sideCorners(side));
    for (const int32_t local : faceNodes) {
      const int32_t node = nodes[local];
      if (node < 0 || node >= L.N) continue;
      double* n = normals.data() + static_cast<std::size_t>(node) * stride;
      for (int32_t i = 0; i < L.d; ++i) n[i] += shape.normal[i];
      n[L.d] += 1.0;
      shares.push_back({node,
                        {shape.area / static_cast<double>(faceNodes.size()), shape.normal[0], shape.normal[1],
                         shape.normal[2]},
                        faceOfNode(nodes, faceNodes, sides.sideCorners(side), local)});
    }
  }
}

}  // namespace

void runFacePass(PassLayout& L, NodeFaceTables& t) {
  ContactState& c = contactState();
  std::vector<int32_t>& faceStart = t.faceStart;
  std::vector<std::array<double, 4>>& faceShares = t.faceShares;
  std::vector<FaceOfNode>& facesOfNodes = t.facesOfNodes;
  double* lower = t.lower;
  double* upper = t.upper;
  std::vector<double> normals;
  std::vector<FaceShare> shares;
  if (c.faceCount > 0) {
    FacePassArrays arrays;
    arrays.boxes.assign(static_cast<std::size_t>(L.T) * 6, 0.0);
    arrays.written.assign(static_cast<std::size_t>(c.faceCount), 0);
    if (mdbRecordWidth(kDbContactFaceGeometry) < L.n + kFaceStiffness) mdbResetDatabase(kDbContactFaceGeometry, L.n + kFaceStiffness);
    mdbReserve(kDbContactFaceGeometry, c.faceCount, 0, kGrowMinimum, 0, 0);
    runParallel([&](void*) -> uint32_t {
      contactFaceWorker(L, arrays);
      return 0;
    }, 0, 0, kLastParallelIndex, c.faceCount);
    for (int32_t thread = 0; thread < L.T; ++thread) {
      const double* box = arrays.boxes.data() + static_cast<std::size_t>(thread) * 6;
      for (int32_t i = 0; i < L.d; ++i) {
        lower[i] = std::min(lower[i], box[i]);
        upper[i] = std::max(upper[i], box[3 + i]);
      }
    }
    sumFaceNormals(L, arrays, normals, shares);
  }
  // The nodes' faces, their area shares and normals: from the contact faces and from the faces
  // that made nodes contact nodes without being contact faces, whichever of the two a model
  // has (a node set against an analytic surface has only the latter).
  if (c.faceCount > 0 || !c.nodeFaces.empty()) {
    const int32_t stride = L.d + 2;
    if (normals.empty()) normals.assign(static_cast<std::size_t>(L.N) * static_cast<std::size_t>(stride), 0.0);
    addNodeFaceNormals(L, normals, shares);
    // The face shares by node, in the order they were listed.
    faceStart.assign(static_cast<std::size_t>(L.N) + 1, 0);
    for (const FaceShare& f : shares) ++faceStart[static_cast<std::size_t>(f.node) + 1];
    for (std::size_t j = 1; j < faceStart.size(); ++j) faceStart[j] += faceStart[j - 1];
    faceShares.resize(shares.size());
    facesOfNodes.resize(shares.size());
    {
      std::vector<int32_t> next(faceStart.begin(), faceStart.end() - 1);
      for (const FaceShare& f : shares) {
        const std::size_t at = static_cast<std::size_t>(next[static_cast<std::size_t>(f.node)]++);
        faceShares[at] = f.share;
        facesOfNodes[at] = f.face;
      }
    }
    L.faceStart = &faceStart;
    L.faceShares = &faceShares;
    L.faceOfNode = &facesOfNodes;
    for (int32_t node = 0; node < L.N; ++node) {
      const ContactNodeRecord P{mdbRealView(kDbContactNode, node, 1)};
      if (!P.complete()) continue;
      const double* s = normals.data() + static_cast<std::size_t>(node) * stride;
      P.areaShare() = s[L.d + 1];
      P.faceCount() = s[L.d];
      double length = 0.0;
      for (int32_t i = 0; i < L.d; ++i) length += s[i] * s[i];
      length = std::sqrt(length);
      for (int32_t i = 0; i < L.d; ++i) P.surfaceNormal()[i] = s[L.d] > 1.0 && length > 0.0 ? s[i] / length : s[i];
    }
  }
}

}  // namespace vorbix::contact_detail
