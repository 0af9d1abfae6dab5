#include "elements/common/constrained_transform.h"

#include <algorithm>
#include <vector>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

struct NodeConstraint {
  int32_t kind = 0;
  bool free = true;
  std::vector<int32_t> masterPositions;  // extended positions of the masters
  std::vector<double> weights;           // W(j, m) = s a_m
  std::vector<int32_t> ownList;          // constrained equations l of the node
  std::vector<std::vector<int32_t>> pairedLists;  // per master, paired with ownList
  double arm[3] = {};                    // rigid-body nodes: r = x - c
  bool tied() const { return !free && kind != kKindRigidBody; }
  bool rigid() const { return !free && kind == kKindRigidBody; }
};

[[noreturn]] void badConstraint(int32_t node) {
  logIntValue("Error! Inconsistent constraint data at node", node);
  fatalExit(0);
}

// The constrained equations of one flag block: equation l when the flag of its variable is -on.
std::vector<int32_t> constrainedEquations(const ConstraintLayout& layout, const int32_t* flags, int32_t blockLength,
                                          int32_t node) {
  std::vector<int32_t> list;
  for (int32_t l = 0; l < layout.equationsPerNode; ++l) {
    const int32_t position = layout.equationVariable[l] * layout.valuesPerVariable;
    if (position < 0 || position >= blockLength) badConstraint(node);
    if (flags[position] == -kKwOn) list.push_back(l);
  }
  return list;
}

// 1. The constraint data of every element node (the master positions follow the c nodes in the
// extended record); oversetCount counts the overset receivers.
std::vector<NodeConstraint> readNodeConstraints(const ConstraintLayout& layout, int32_t n, int32_t c,
                                                const int32_t* nodes, const int32_t* extendedRecord,
                                                int32_t extendedRecordLength, const double* coordinates,
                                                int32_t& oversetCount) {
  const int32_t d = layout.dimension;
  const int32_t V = layout.variablesPerNode;
  const int32_t blockLength = V * layout.valuesPerVariable;
  std::vector<NodeConstraint> data(static_cast<std::size_t>(n));
  int32_t cursor = c;  // master positions follow the c nodes
  for (int32_t j = 0; j < n; ++j) {
    NodeConstraint& nc = data[static_cast<std::size_t>(j)];
    const int32_t node = nodes[j];
    int32_t length = 0;
    const int32_t* record = mdbIntRecordWithLength(kDbConstraintList, node, &length, 1);
    if (!record || length < 3) continue;
    nc.free = false;
    nc.kind = record[length - 1];
    const int32_t k = length - 2;
    if (cursor + k > extendedRecordLength) badConstraint(node);
    for (int32_t m = 0; m < k; ++m) {
      const int32_t position = extendedRecord[cursor + m];
      if (position < 0 || position >= c) badConstraint(node);
      nc.masterPositions.push_back(position);
    }
    cursor += k;
    if (nc.kind == kKindRigidBody) {
      int32_t flagLength = 0;
      const int32_t* fixed = mdbIntRecordWithLength(kDbNodeFixedFlags, node, &flagLength, 0);
      const int32_t p = layout.rigidBodyValuePosition;
      if (!fixed || p < 0 || p >= flagLength || fixed[p] < 1 || !layout.rigidBodyCentre) badConstraint(node);
      const double* centre = layout.rigidBodyCentre(fixed[p] - 1);
      if (!centre) badConstraint(node);
      for (int32_t i = 0; i < d && i < 3; ++i) nc.arm[i] = coordinates[j * d + i] - centre[i];
      continue;
    }
    if (nc.kind == kKindOverset) ++oversetCount;
    int32_t coefficientLength = 0;
    const double* coefficients = mdbRealRecordWithLength(kDbConstraintCoefficients, node, &coefficientLength, 1);
    if (!coefficients || coefficientLength < k + 1) badConstraint(node);
    // The scale is the record's last entry (a constraint equation with a constant keeps the
    // constant before it).
    const double scale = nc.kind == kKindOverset ? 1.0 : coefficients[coefficientLength - 1];
    for (int32_t m = 0; m < k; ++m) nc.weights.push_back(scale * coefficients[m]);
    int32_t flagLength = 0;
    const int32_t* flags = mdbIntRecordWithLength(kDbConstraintFlags, node, &flagLength, 1);
    const int32_t blocks = nc.kind > 0 ? k + 1 : 1;
    if (!flags || flagLength < blocks * blockLength) badConstraint(node);
    nc.ownList = constrainedEquations(layout, flags, blockLength, node);
    for (int32_t m = 0; m < k; ++m) {
      if (nc.kind > 0) {
        nc.pairedLists.push_back(constrainedEquations(layout, flags + (m + 1) * blockLength, blockLength, node));
        if (nc.pairedLists.back().size() != nc.ownList.size()) badConstraint(node);
      } else {
        nc.pairedLists.push_back(nc.ownList);
      }
    }
  }
  return data;
}

// 4. The matrices on the extended nodes in equation order (the stiffness, and the second matrix
// when there is one): every equation pair, the columns and rows of tied nodes at their masters
// too, and the translational blocks of rigid-body nodes at their body masters.
void condenseMatrices(const ConstraintLayout& layout, const std::vector<NodeConstraint>& data, int32_t n, int32_t N,
                      int32_t M, const std::vector<int32_t>& equationOf, bool secondMatrix, const double* stiffness,
                      const double* second, double* stiffnessOut, double* secondOut) {
  const int32_t d = layout.dimension;
  const int32_t q = layout.equationsPerNode;
  const int32_t V = layout.variablesPerNode;
  const double* inputs[2] = {stiffness, second};
  double* outputs[2] = {stiffnessOut, secondOut};
  const int32_t matrices = secondMatrix ? 2 : 1;
  auto in = [&](int32_t which, int32_t row, int32_t column) { return inputs[which][static_cast<std::size_t>(row) * M + column]; };
  auto out = [&](int32_t which, int32_t row, int32_t column) -> double& {
    return outputs[which][static_cast<std::size_t>(row) * N + column];
  };

  // T of a rigid-body node: slave velocity a = master velocity a + sum_b S[a][b] master rotational
  // velocity b, S = -[r]x (in 2-D only the z rotation).
  const int32_t rotations = layout.rotationComponents;
  auto rotationTerm = [&](const NodeConstraint& nc, int32_t a, int32_t b) {
    const double* r = nc.arm;
    const double S[3][3] = {{0.0, r[2], -r[1]}, {-r[2], 0.0, r[0]}, {r[1], -r[0], 0.0}};
    return rotations == 1 ? S[a][2] : S[a][b];
  };
  // Rows (or columns) of a node's translational block: (equation, coefficient) pairs per
  // velocity component a.
  auto translationalMap = [&](int32_t j, int32_t a, std::vector<std::pair<int32_t, double>>& map) {
    map.clear();
    const NodeConstraint& nc = data[static_cast<std::size_t>(j)];
    if (!nc.rigid()) {
      map.emplace_back(j * q + equationOf[static_cast<std::size_t>(layout.velocityVariable + a)], 1.0);
      return;
    }
    const int32_t master = nc.masterPositions[0];
    map.emplace_back(master * q + equationOf[static_cast<std::size_t>(layout.velocityVariable + a)], 1.0);
    for (int32_t b = 0; b < rotations; ++b) {
      const int32_t l = equationOf[static_cast<std::size_t>(layout.rotationalVelocityVariable + b)];
      if (l >= 0) map.emplace_back(master * q + l, rotationTerm(nc, a, b));
    }
  };

  std::vector<std::pair<int32_t, double>> rowMap, columnMap;
  for (int32_t j = 0; j < n; ++j) {
    const NodeConstraint& row = data[static_cast<std::size_t>(j)];
    for (int32_t k = 0; k < n; ++k) {
      const NodeConstraint& column = data[static_cast<std::size_t>(k)];
      for (int32_t w = 0; w < matrices; ++w) {
        // 4.1 Every equation pair; added, so that a master that is itself an element node keeps
        // what the couplings of the other nodes gave it.
        for (int32_t l = 0; l < q; ++l) {
          for (int32_t l2 = 0; l2 < q; ++l2) {
            out(w, j * q + l, k * q + l2) += in(w, j * V + layout.equationVariable[l], k * V + layout.equationVariable[l2]);
          }
        }
        // 4.2 Columns of a constrained node go to its masters as well.
        if (column.tied()) {
          for (std::size_t m = 0; m < column.masterPositions.size(); ++m) {
            const double W = column.weights[m];
            const std::vector<int32_t>& paired = column.pairedLists[m];
            for (std::size_t i = 0; i < column.ownList.size(); ++i) {
              const int32_t l2 = column.ownList[i];
              const int32_t target = column.masterPositions[m] * q + paired[i];
              for (int32_t l = 0; l < q; ++l) {
                out(w, j * q + l, target) += W * in(w, j * V + layout.equationVariable[l], k * V + layout.equationVariable[l2]);
              }
            }
          }
        }
        // 4.3 Rigid-body nodes: the translational block at the body masters, T_j^T K_jk T_k.
        if (row.rigid() || column.rigid()) {
          for (int32_t a = 0; a < d; ++a) {
            translationalMap(j, a, rowMap);
            for (int32_t b = 0; b < d; ++b) {
              const double K = in(w, j * V + layout.velocityVariable + a, k * V + layout.velocityVariable + b);
              if (K == 0.0) continue;
              translationalMap(k, b, columnMap);
              for (const auto& [r, tr] : rowMap) {
                for (const auto& [s, ts] : columnMap) out(w, r, s) += tr * K * ts;
              }
            }
          }
        }
      }
    }
    // 4.4 Rows of a constrained node go to its masters.
    if (row.tied()) {
      for (int32_t w = 0; w < matrices; ++w) {
        for (std::size_t m = 0; m < row.masterPositions.size(); ++m) {
          const double W = row.weights[m];
          for (std::size_t i = 0; i < row.ownList.size(); ++i) {
            const double* source = &out(w, j * q + row.ownList[i], 0);
            double* target = &out(w, row.masterPositions[m] * q + row.pairedLists[m][i], 0);
            for (int32_t col = 0; col < N; ++col) target[col] += W * source[col];
          }
        }
      }
    }
  }
}

// 4.5 The vectors: the tied equations of a tied node go to its masters, the velocity rows of a
// rigid-body node to its body master with their moments.
void condenseVectors(const ConstraintLayout& layout, const std::vector<NodeConstraint>& data, int32_t n,
                     double* residual, double* diagonal) {
  const int32_t d = layout.dimension;
  const int32_t V = layout.variablesPerNode;
  const int32_t rotations = layout.rotationComponents;
  for (int32_t j = 0; j < n; ++j) {
    const NodeConstraint& nc = data[static_cast<std::size_t>(j)];
    if (nc.tied()) {
      // Only the tied equations go over, each to its paired equation of the master (the same
      // one for a plain tie, the master's term for a constraint equation); the node's free
      // equations keep their own values.
      for (std::size_t i = 0; i < nc.ownList.size(); ++i) {
        const int32_t u = layout.equationVariable[nc.ownList[i]];
        const double R = residual[j * V + u];
        const double D = diagonal[j * V + u];
        residual[j * V + u] = 0.0;
        diagonal[j * V + u] = 0.0;
        for (std::size_t m = 0; m < nc.masterPositions.size(); ++m) {
          const int32_t target = layout.equationVariable[nc.pairedLists[m][i]];
          residual[nc.masterPositions[m] * V + target] += nc.weights[m] * R;
          diagonal[nc.masterPositions[m] * V + target] += nc.weights[m] * D;
        }
      }
    } else if (nc.rigid()) {
      double f[3] = {};
      for (int32_t a = 0; a < d; ++a) {
        f[a] = residual[j * V + layout.velocityVariable + a];
        residual[j * V + layout.velocityVariable + a] = 0.0;
        diagonal[j * V + layout.velocityVariable + a] = 0.0;
      }
      const int32_t master = nc.masterPositions[0];
      for (int32_t a = 0; a < d; ++a) residual[master * V + layout.velocityVariable + a] += f[a];
      const double* r = nc.arm;
      const double moment[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
      for (int32_t b = 0; b < rotations; ++b) {
        residual[master * V + layout.rotationalVelocityVariable + b] += rotations == 1 ? moment[2] : moment[b];
      }
    }
  }
}

}  // namespace

void condenseConstrainedDofs(const ConstraintLayout& layout, int32_t n, int32_t* extendedCount,
                             int32_t matrixOrder, bool secondMatrix, const int32_t* nodes,
                             const int32_t* extendedRecord, int32_t extendedRecordLength, int32_t* valueCount,
                             const double* coordinates, const double* stiffness, double* secondOut,
                             double* stiffnessOut, const double* second, double* residual, double* diagonal) {
  const int32_t q = layout.equationsPerNode;
  const int32_t V = layout.variablesPerNode;
  const int32_t c = *extendedCount;
  const int32_t N = c * q;
  const int32_t M = matrixOrder;
  if (c < n || extendedRecordLength < c) badConstraint(nodes[0]);

  // Equation index of each variable position (-1 for a variable that is no equation).
  std::vector<int32_t> equationOf(static_cast<std::size_t>(std::max(V, 1)), -1);
  for (int32_t l = 0; l < q; ++l) equationOf[static_cast<std::size_t>(layout.equationVariable[l])] = l;

  // 1. Constraint data of every element node.
  int32_t oversetCount = 0;
  std::vector<NodeConstraint> data =
      readNodeConstraints(layout, n, c, nodes, extendedRecord, extendedRecordLength, coordinates, oversetCount);

  // 2. An element of overset receivers only passes on nothing.
  if (n > 0 && oversetCount == n) {
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t l = 0; l < q; ++l) residual[j * V + layout.equationVariable[l]] = 0.0;
      std::fill(data[static_cast<std::size_t>(j)].weights.begin(), data[static_cast<std::size_t>(j)].weights.end(), 0.0);
    }
  }

  // 3. Outputs start at zero, and so do the vectors of the added nodes.
  const std::size_t area = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  std::fill(stiffnessOut, stiffnessOut + area, 0.0);
  if (secondMatrix) std::fill(secondOut, secondOut + area, 0.0);
  std::fill(residual + n * V, residual + c * V, 0.0);
  std::fill(diagonal + n * V, diagonal + c * V, 0.0);

  // 4. Matrices.
  condenseMatrices(layout, data, n, N, M, equationOf, secondMatrix, stiffness, second, stiffnessOut, secondOut);

  // 4.5 Vectors.
  condenseVectors(layout, data, n, residual, diagonal);

  // 5. Local nodal frames of the extended nodes.
  if (layout.rotateIntoNodeFrames) {
    layout.rotateIntoNodeFrames(stiffnessOut, N, extendedRecord, c, q);
    if (secondMatrix) layout.rotateIntoNodeFrames(secondOut, N, extendedRecord, c, q);
  }
  *extendedCount = c;
  *valueCount = N * N;
}

}  // namespace vorbix
