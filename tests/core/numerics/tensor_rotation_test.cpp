/*
 * Checks the tensor and rotation routines against identities that can be verified independently.
 * It covers packing conversions, 3x3 products, two eigen solvers and a closed form for principal
 * values, inverses, right and left polar decompositions, conversions between Euler angles,
 * matrices and quaternions, and slerp. Local helpers build tensors by component name, make
 * reproducible random tensors from fixed Mersenne Twister seeds, and test a matrix for being a
 * proper rotation. A separate quaternion formula lets the conversions be checked against something
 * outside the library. All 3x3 matrices are row-major arrays of nine doubles, and no state is
 * shared between tests.
 */
#include "core/numerics/tensor_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "core/numerics/symmetric_tensor.h"

namespace vorbix {
namespace {

// GimbalLock compares against this with EXPECT_EQ, so matrixToEuler must return this exact double
// at the lock.
constexpr double kHalfPi = 1.570796326794895;

// Parameters follow the SymmetricTensor member order xx, xy, yy, xz, yz, zz, not the row order, so
// callers pass yy before xz.
SymmetricTensor tensor(double xx, double xy, double yy, double xz, double yz, double zz) {
  SymmetricTensor t;
  t.xx = xx;
  t.xy = xy;
  t.yy = yy;
  t.xz = xz;
  t.yz = yz;
  t.zz = zz;
  return t;
}

// A fixed seed always gives the same tensor, with every component drawn from [-1, 1).
SymmetricTensor randomTensor(unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  return tensor(v(generator), v(generator), v(generator), v(generator), v(generator), v(generator));
}

// The tolerance is absolute and applied to each entry, and a failure reports the row-major index 0
// to 8.
void expectMatrixNear(const double* a, const double* b, double tolerance) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a[k], b[k], tolerance) << "entry " << k;
}

// t must be a different array from m, or entries would be overwritten before they are read.
void transpose(const double* m, double* t) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t[3 * j + i] = m[3 * i + j];
  }
}

void expectRotation(const double* R, double tolerance) {
  double rt[9], product[9];
  transpose(R, rt);
  // The output is the middle argument, so this computes product = rt * R.
  multiplyMatrix3x3(rt, product, R);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  expectMatrixNear(product, identity, tolerance);
  // Cofactor expansion along the first row.
  const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                     R[2] * (R[3] * R[7] - R[4] * R[6]);
  EXPECT_NEAR(det, 1.0, tolerance);
}

// The rotation matrix of a unit quaternion (active rotation, q (0, v) q*).
void quaternionMatrix(const Quaternion& q, double* R) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  // Row-major matrix of q, for example q = (cos 0.5, 0, 0, sin 0.5) gives a rotation of 1 radian
  // about z.
  const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                       2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
  std::copy(m, m + 9, R);
}

TEST(SymmetricTensorPackings, EachPackingKeepsItsComponents) {
  const SymmetricTensor s = tensor(1, 2, 3, 4, 5, 6);
  // The member order is the packing.
  const double* raw = &s.xx;
  EXPECT_EQ(raw[2], 3.0);  // yy third
  EXPECT_EQ(raw[3], 4.0);  // xz fourth
  // Repacking keeps each value under its name and only moves it. In the row order xx xy xz yy yz
  // zz, xz (4) lands at index 2.
  const auto row = repackSymmetricTensor<RowPackedSymmetricTensor>(s);
  const double* rowRaw = &row.xx;
  EXPECT_EQ(rowRaw[2], 4.0);  // xz third
  EXPECT_EQ(rowRaw[3], 3.0);  // yy fourth
  const auto voigt = repackSymmetricTensor<VoigtVector>(row);
  const double* voigtRaw = &voigt.xx;
  const double voigtOrder[6] = {1, 3, 6, 2, 4, 5};  // xx yy zz xy xz yz
  for (int k = 0; k < 6; ++k) EXPECT_EQ(voigtRaw[k], voigtOrder[k]);
  const auto back = repackSymmetricTensor<SymmetricTensor>(voigt);
  EXPECT_EQ(back.yz, 5.0);
  EXPECT_EQ(back.zz, 6.0);

  double full[9];
  // The full matrix mirrors each off-diagonal, so xy sits at indices 1 and 3, xz at 2 and 6, and
  // yz at 5 and 7.
  expandToFull(s, full);
  const double expected[9] = {1, 2, 4, 2, 3, 5, 4, 5, 6};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(full[k], expected[k]);
  const auto packed = packUpperTriangle<VoigtVector>(full);
  EXPECT_EQ(packed.xz, 4.0);
  EXPECT_EQ(packed.yy, 3.0);

  // Stored values are read and written in the type's own order.
  const double stored[6] = {1, 2, 3, 4, 5, 6};
  // In row order index 2 is xz, so xz = 3 and yy = 4. Writing in Voigt order then gives xx 1, yy
  // 4, zz 6, xy 2, xz 3, yz 5.
  const auto loaded = loadPacked<RowPackedSymmetricTensor>(stored);
  EXPECT_EQ(loaded.xz, 3.0);
  EXPECT_EQ(loaded.yy, 4.0);
  double written[6];
  storePacked(repackSymmetricTensor<VoigtVector>(loaded), written);
  const double voigtStored[6] = {1, 4, 6, 2, 3, 5};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(written[k], voigtStored[k]);
}

TEST(TensorRotation, MatrixProduct) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  double result[9];
  // The call returns its result pointer, and multiplying by the identity must reproduce b with
  // zero tolerance.
  EXPECT_EQ(multiplyMatrix3x3(identity, result, b), result);
  expectMatrixNear(result, b, 0.0);
  // The same array is passed as both factors, and result[5] = row 1 of b times column 2 of b = 12
  // + 30 + 60 = 102.
  multiplyMatrix3x3(b, result, b);
  EXPECT_EQ(result[0], 1 * 1 + 2 * 4 + 3 * 7);
  EXPECT_EQ(result[5], 4 * 3 + 5 * 6 + 6 * 10);
}

TEST(TensorRotation, SymmetricEigenOfADiagonalMatrix) {
  // Eigenvalues come back ascending in d, and column c of V (V[row*3 + c]) belongs to d[c]. The
  // value 1 sits on the y axis, so column 0 has its unit entry in row 1.
  const double a[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2};
  double V[9], d[3];
  symmetricEigen3(a, V, d);
  EXPECT_NEAR(d[0], 1.0, 1e-15);
  EXPECT_NEAR(d[1], 2.0, 1e-15);
  EXPECT_NEAR(d[2], 3.0, 1e-15);
  // Columns (0,1,0), (0,0,1), (1,0,0) up to sign.
  EXPECT_NEAR(std::fabs(V[1 * 3 + 0]), 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(V[2 * 3 + 1]), 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(V[0 * 3 + 2]), 1.0, 1e-15);
}

TEST(TensorRotation, EigenSolutionsHaveTinyResiduals) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SymmetricTensor t = randomTensor(seed);
    // The tensor here has xx = yy = 2 and xy = 0, giving eigenvalues 2, 2 and 5, so both solvers
    // must still return orthonormal vectors when eigenvalues repeat.
    if (seed == 20) t = tensor(2, 0, 2, 0, 0, 5);  // a repeated eigenvalue
    double full[9];
    expandToFull(t, full);
    // Each eigenvector record holds four doubles, and only the first three are compared.
    // vectors[k] belongs to values[k].
    double values[3], vectors[3][4];
    double jValues[3], jVectors[3][4];
    tensorEigen(t, values, vectors);
    jacobiEigen3(t, jValues, jVectors);
    // Only tensorEigen is required to sort ascending, which is why the Jacobi values are sorted
    // before the spectra are compared.
    EXPECT_LE(values[0], values[1]);
    EXPECT_LE(values[1], values[2]);
    for (const auto* solution : {&values, &jValues}) {
      const double(&val)[3] = *solution;
      // The vector array is chosen by which value array is being checked.
      const double(&vec)[3][4] = solution == &values ? vectors : jVectors;
      for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
          double av = 0.0;
          // Component i of A v, which must equal lambda v_i.
          for (int j = 0; j < 3; ++j) av += full[3 * i + j] * vec[k][j];
          EXPECT_NEAR(av, val[k] * vec[k][i], 1e-13) << "seed " << seed;
        }
        // Every pair of eigenvectors must have dot product 1 with itself and 0 with any other.
        for (int l = 0; l < 3; ++l) {
          const double dot = vec[k][0] * vec[l][0] + vec[k][1] * vec[l][1] + vec[k][2] * vec[l][2];
          EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-13);
        }
      }
    }
    // The same spectrum both ways, and the closed form in descending order.
    std::sort(jValues, jValues + 3);
    double closed[3];
    // The closed form is descending, hence closed[2 - k] against the ascending values[k].
    tensorPrincipalValues(t, closed);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(jValues[k], values[k], 1e-13);
      EXPECT_NEAR(closed[2 - k], values[k], 1e-12);
    }
  }
}

TEST(TensorRotation, EigenLeavesOutputsAloneForANonNumberTrace) {
  // A NaN in xx makes the trace NaN, and the 7s show that nothing is written in that case.
  const SymmetricTensor t = tensor(std::numeric_limits<double>::quiet_NaN(), 0, 1, 0, 0, 1);
  double values[3] = {7, 7, 7};
  double vectors[3][4] = {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}};
  tensorEigen(t, values, vectors);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(values[k], 7.0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vectors[k][i], 7.0);
  }
  // The fourth double of a record is never written.
  double good[3][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
  tensorEigen(tensor(1, 0, 2, 0, 0, 3), values, good);
  jacobiEigen3(tensor(1, 0.5, 2, 0, 0, 3), values, good);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(good[k][3], -1.0);
  // A null vector array is accepted and the values are still produced, ascending, so values[2] is
  // 3.
  tensorEigen(tensor(1, 0, 2, 0, 0, 3), values, nullptr);
  EXPECT_EQ(values[2], 3.0);
}

TEST(TensorRotation, PrincipalValuesShearAndInverse) {
  double values[3];
  // Principal values come back descending. For equal diagonal entries they must be exactly 5, with
  // no rounding.
  tensorPrincipalValues(tensor(1, 0, 2, 0, 0, 3), values);
  EXPECT_NEAR(values[0], 3.0, 1e-14);
  EXPECT_NEAR(values[1], 2.0, 1e-14);
  EXPECT_NEAR(values[2], 1.0, 1e-14);
  tensorPrincipalValues(tensor(5, 0, 5, 0, 0, 5), values);
  EXPECT_EQ(values[0], 5.0);
  EXPECT_EQ(values[1], 5.0);
  EXPECT_EQ(values[2], 5.0);
  // The maximum shear is half the spread of the extremes: (3 - 1) / 2 = 1, and for pure xy shear
  // the principals are +4 and -4, giving 4.
  EXPECT_NEAR(tensorMaxShear(tensor(1, 0, 2, 0, 0, 3)), 1.0, 1e-14);
  EXPECT_NEAR(tensorMaxShear(tensor(0, 4, 0, 0, 0, 0)), 4.0, 1e-14);  // pure shear: +-4, 0

  SymmetricTensor inverse;
  // Every diagonal entry is a power of two, so exact reciprocals can be compared with EXPECT_EQ.
  tensorInverse(tensor(2, 0, 4, 0, 0, 8), inverse);
  EXPECT_EQ(inverse.xx, 0.5);
  EXPECT_EQ(inverse.xy, 0.0);
  EXPECT_EQ(inverse.yy, 0.25);
  EXPECT_EQ(inverse.xz, 0.0);
  EXPECT_EQ(inverse.yz, 0.0);
  EXPECT_EQ(inverse.zz, 0.125);

  // T T^-1 = I for a general tensor.
  SymmetricTensor t = randomTensor(30);
  // The diagonal entries land in [2, 4) while each row's two off-diagonals sum to less than 2 in
  // magnitude. The tensor is therefore strictly diagonally dominant with a positive diagonal,
  // hence invertible.
  t.xx += 3.0;
  t.yy += 3.0;
  t.zz += 3.0;
  tensorInverse(t, inverse);
  double a[9], b[9], product[9];
  expandToFull(t, a);
  expandToFull(inverse, b);
  multiplyMatrix3x3(a, product, b);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  expectMatrixNear(product, identity, 1e-14);
}

TEST(TensorRotation, PolarDecompositions) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // A pure rotation: R = F, U = V = I.
  double rotation[9];
  const double angles[3] = {0.3, -0.4, 1.1};
  // The output matrix is the first argument and the angles array the second.
  eulerToMatrix(rotation, angles);
  double R[9], full[9];
  SymmetricTensor U, V;
  // Argument order is F, then R, then U.
  rightPolarDecomposition(rotation, R, U);
  expectMatrixNear(R, rotation, 1e-13);
  expandToFull(U, full);
  expectMatrixNear(full, identity, 1e-13);

  // A pure stretch: R = I, U = F.
  const double stretch[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  rightPolarDecomposition(stretch, R, U);
  expectMatrixNear(R, identity, 1e-14);
  expandToFull(U, full);
  expectMatrixNear(full, stretch, 1e-14);

  // General F with a positive determinant: F = R U = V R, R a rotation, U and V positive.
  for (unsigned seed = 40; seed < 45; ++seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> v(-0.4, 0.4);
    double F[9];
    // Indices 0, 4 and 8 are the diagonal, so F is the identity plus perturbations in [-0.4, 0.4).
    for (int k = 0; k < 9; ++k) F[k] = (k % 4 == 0 ? 1.0 : 0.0) + v(generator);
    rightPolarDecomposition(F, R, U);
    expectRotation(R, 1e-12);
    double u[9], ru[9];
    expandToFull(U, u);
    multiplyMatrix3x3(R, ru, u);
    expectMatrixNear(ru, F, 1e-12);
    double eigen[3];
    // The eigenvalues are ascending, so a positive eigen[0] means U is positive definite.
    tensorEigen(U, eigen, nullptr);
    EXPECT_GT(eigen[0], 0.0);

    double leftR[9], vFull[9], vr[9];
    // The left form takes F, V, R, which is a different output order from the right form's F, R,
    // U.
    leftPolarDecomposition(F, V, leftR);
    expectRotation(leftR, 1e-12);
    expectMatrixNear(leftR, R, 1e-12);  // the same rotation
    expandToFull(V, vFull);
    multiplyMatrix3x3(vFull, vr, leftR);
    expectMatrixNear(vr, F, 1e-12);
  }
}

TEST(TensorRotation, EulerAnglesMatricesAndQuaternionsAgree) {
  Quaternion q;
  double roll = 1, pitch = 1, yaw = 1;
  // A default-constructed quaternion yields zero for all three angles, and the return value is the
  // yaw.
  EXPECT_EQ(quaternionToEuler(q, roll, pitch, yaw), 0.0);
  EXPECT_EQ(roll, 0.0);
  EXPECT_EQ(pitch, 0.0);
  EXPECT_EQ(yaw, 0.0);

  std::mt19937 generator(60);
  // Roll and yaw stay within (-3, 3), inside (-pi, pi). Pitch stays clear of plus or minus pi/2,
  // so the round trip must recover the same angles.
  std::uniform_real_distribution<double> angle(-3.0, 3.0), tilt(-1.5, 1.5);
  for (int trial = 0; trial < 50; ++trial) {
    const double angles[3] = {angle(generator), tilt(generator), angle(generator)};
    // The angles array is roll, pitch, yaw, matching the return value (yaw) checked against
    // angles[2].
    eulerToQuaternion(q, angles[0], angles[1], angles[2]);
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-14);
    EXPECT_NEAR(quaternionToEuler(q, roll, pitch, yaw), angles[2], 1e-10);
    EXPECT_NEAR(roll, angles[0], 1e-10);
    EXPECT_NEAR(pitch, angles[1], 1e-10);

    // The matrix of the angles is the rotation of the quaternion.
    double fromAngles[9], fromQuaternion[9];
    eulerToMatrix(fromAngles, angles);
    quaternionMatrix(q, fromQuaternion);
    expectMatrixNear(fromAngles, fromQuaternion, 1e-14);
    expectRotation(fromAngles, 1e-14);

    double back[3];
    matrixToEuler(fromAngles, back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], angles[k], 1e-10);
    quaternionToEulerViaMatrix(q, back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], angles[k], 1e-10);

    // matrixToQuaternion reads the transposed convention: the conjugate comes back.
    Quaternion c;
    matrixToQuaternion(fromQuaternion, c);
    const double sign = c.w * q.w >= 0.0 ? 1.0 : -1.0;  // q and -q are the same rotation
    EXPECT_NEAR(sign * c.w, q.w, 1e-13);
    EXPECT_NEAR(sign * c.x, -q.x, 1e-13);
    EXPECT_NEAR(sign * c.y, -q.y, 1e-13);
    EXPECT_NEAR(sign * c.z, -q.z, 1e-13);
  }

  // A quaternion with half-angle 0.5 about z. The recovered z component has the opposite sign,
  // which shows the conjugate convention in isolation.
  Quaternion half{std::cos(0.5), 0.0, 0.0, std::sin(0.5)};
  double R[9];
  quaternionMatrix(half, R);
  Quaternion c;
  matrixToQuaternion(R, c);
  EXPECT_NEAR(c.w, std::cos(0.5), 1e-15);
  EXPECT_NEAR(c.x, 0.0, 1e-15);
  EXPECT_NEAR(c.y, 0.0, 1e-15);
  EXPECT_NEAR(c.z, -std::sin(0.5), 1e-15);
}

TEST(TensorRotation, GimbalLock) {
  double angles[3];
  // R(2,0) = 1: pitch -pi/2, yaw 0, roll from the first row.
  const double down[9] = {0, 0.6, -0.8, 0, 0.8, 0.6, 1, 0, 0};
  matrixToEuler(down, angles);
  EXPECT_EQ(angles[1], -kHalfPi);
  EXPECT_EQ(angles[2], 0.0);
  EXPECT_EQ(angles[0], std::atan2(-0.6, 0.8));
  const double up[9] = {0, 0.6, 0.8, 0, 0.8, -0.6, -1, 0, 0};
  matrixToEuler(up, angles);
  EXPECT_EQ(angles[1], kHalfPi);
  EXPECT_EQ(angles[2], 0.0);
  EXPECT_EQ(angles[0], std::atan2(0.6, 0.8));
  // The gimbal matrix rebuilt from its angles is the same rotation.
  const double gimbal[3] = {0.4, kHalfPi, 0.0};
  double R[9], rebuilt[9];
  eulerToMatrix(R, gimbal);
  matrixToEuler(R, angles);
  eulerToMatrix(rebuilt, angles);
  expectMatrixNear(rebuilt, R, 1e-12);
}

TEST(TensorRotation, SlerpFollowsTheShorterArc) {
  const Quaternion identity{1, 0, 0, 0};
  const Quaternion quarter{0, 0, 0, 1};
  Quaternion result;
  // Quarter is a rotation of pi about z, so halfway gives w = z = sqrt(1/2).
  quaternionSlerp(result, identity, quarter, 0.5);
  EXPECT_NEAR(result.w, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(result.x, 0.0, 1e-15);
  EXPECT_NEAR(result.y, 0.0, 1e-15);
  EXPECT_NEAR(result.z, std::sqrt(0.5), 1e-15);

  const Quaternion q{0.5, 0.5, -0.5, 0.5};
  // The second quaternion is -q, the same rotation, so following the shorter arc keeps the result
  // at q for any t.
  quaternionSlerp(result, q, Quaternion{-0.5, -0.5, 0.5, -0.5}, 0.3);
  EXPECT_NEAR(result.w, q.w, 1e-15);
  EXPECT_NEAR(result.x, q.x, 1e-15);
  EXPECT_NEAR(result.y, q.y, 1e-15);
  EXPECT_NEAR(result.z, q.z, 1e-15);

  // Far apart: constant angular speed; the ends are reached exactly.
  const double a = 1.2;
  // Far has cos 1.2, about 0.36, with the identity. The result must be (cos(t a), sin(t a)), and t
  // = 0 and 1 must hit the ends.
  const Quaternion far{std::cos(a), std::sin(a), 0, 0};
  for (double t : {0.0, 0.25, 0.8, 1.0}) {
    quaternionSlerp(result, identity, far, t);
    EXPECT_NEAR(result.w, std::cos(t * a), 1e-14);
    EXPECT_NEAR(result.x, std::sin(t * a), 1e-14);
  }
  // Close together: normalised linear interpolation.
  const double small = 0.1;
  const Quaternion near{std::cos(small), 0, std::sin(small), 0};
  quaternionSlerp(result, identity, near, 0.5);
  EXPECT_NEAR(result.w * result.w + result.y * result.y, 1.0, 1e-15);
  // The loose 1e-4 tolerance allows for normalised linear interpolation not moving at exactly
  // constant speed.
  EXPECT_NEAR(std::atan2(result.y, result.w), 0.05, 1e-4);
}

}  // namespace
}  // namespace vorbix
