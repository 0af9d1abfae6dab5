// Costs of the numeric routines on the element and rigid-body hot paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/numerics/matrix.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/tensor_rotation.h"

namespace vorbix {
namespace {

// Draws n values uniformly from [-1, 1) with a fixed seed, so every run times the same inputs;
// each benchmark passes its own seed to get different data.
std::vector<double> randomValues(int n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = value(generator);
  return v;
}

// B^T D B of an element: 6 by n strain matrix, 6 by 6 material matrix.
void BM_MatrixTripleProduct(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  // b holds the 6 by n strain matrix (6 * n values) and d the 6 by 6 material matrix; r receives
  // the n by n product and work holds the n by 6 intermediate.
  const auto b = randomValues(6 * n, 1);
  const auto d = randomValues(36, 2);
  std::vector<double> r(static_cast<std::size_t>(n) * n), work(static_cast<std::size_t>(n) * 6);
  for (auto _ : state) {
    matrixTripleProduct(b.data(), d.data(), r.data(), work.data(), 6, n);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_MatrixTripleProduct)->Arg(24)->Arg(60);

void BM_InvertMatrix3(benchmark::State& state) {
  auto m = randomValues(9, 3);
  // Adding 2 moves each diagonal entry from [-1, 1) into [1, 3), which pushes the random matrix
  // away from a zero determinant.
  m[0] += 2.0;
  m[4] += 2.0;
  m[8] += 2.0;
  double inverse[9], det;
  for (auto _ : state) {
    // Both the returned value and the inverse go through DoNotOptimize, so the compiler cannot
    // drop the call.
    benchmark::DoNotOptimize(invertMatrix(m.data(), inverse, &det, 3));
    benchmark::DoNotOptimize(inverse);
  }
}
BENCHMARK(BM_InvertMatrix3);

void BM_JacobiEigenvalues(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  auto a = randomValues(n * n, 4);
  for (int32_t i = 0; i < n; ++i) {
    // Copies each entry below the diagonal to its mirror above it, for example (1, 0) into (0, 1),
    // so the matrix is symmetric as an eigenvalue routine of this kind needs.
    for (int32_t j = 0; j < i; ++j) a[j * n + i] = a[i * n + j];
  }
  std::vector<double> work(a.size()), values(static_cast<std::size_t>(n)), vectors(a.size());
  int32_t rotations = 0;
  for (auto _ : state) {
    // Resets work on every iteration, so each call starts from the same symmetric matrix even if
    // the routine changes its argument. The cost of the copy is timed with it.
    work = a;
    jacobiEigenvalues(work.data(), n, values.data(), vectors.data(), &rotations);
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK(BM_JacobiEigenvalues)->Arg(3)->Arg(6)->Arg(10);

void BM_SymmetricEigen3(benchmark::State& state) {
  auto a = randomValues(9, 5);
  // Mirrors the lower triangle into the upper one, as in the Jacobi benchmark, to make a symmetric
  // 3 by 3 input.
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < i; ++j) a[j * 3 + i] = a[i * 3 + j];
  }
  double v[9], d[3];
  for (auto _ : state) {
    symmetricEigen3(a.data(), v, d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_SymmetricEigen3);

// Load-curve look-up: linear scan up to 15 pairs, bisection above.
void BM_InterpolateTable(benchmark::State& state) {
  const auto pairs = static_cast<int32_t>(state.range(0));
  std::vector<double> table(2 * static_cast<std::size_t>(pairs));
  for (int32_t i = 0; i < pairs; ++i) {
    // The table interleaves (x, y) pairs with x = i and y = i * i, so x rises strictly.
    table[2 * i] = i;
    table[2 * i + 1] = i * i;
  }
  double x = 0.0, value = 0.0;
  for (auto _ : state) {
    x += 0.37;
    // x steps by 0.37 and returns to 0 once it passes pairs, so the queries sweep the whole table.
    // Arguments 15 and 16 sit on either side of the switch from scan to bisection.
    if (x > pairs) x = 0.0;
    // The length argument counts doubles, two per pair.
    benchmark::DoNotOptimize(interpolateTable(table.data(), 2 * pairs, x, &value));
  }
}
BENCHMARK(BM_InterpolateTable)->Arg(8)->Arg(15)->Arg(16)->Arg(200);

// The rigid-body assembly: a 12 by 12 matrix times a 12 by 1 matrix, allocation included.
void BM_MatrixMultiply12(benchmark::State& state) {
  Matrix a(12, 12), x(12, 1);
  const auto values = randomValues(144 + 12, 6);
  // The first 144 values fill a and the last 12 fill x.
  for (int32_t k = 0; k < 144; ++k) a.data()[k] = values[k];
  for (int32_t k = 0; k < 12; ++k) x.data()[k] = values[144 + k];
  for (auto _ : state) {
    // Each iteration builds a new result Matrix, so its allocation is included in the time.
    Matrix y = a.multiply(x);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_MatrixMultiply12);

void BM_SvdDecompose(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Matrix a(n, n);
  const auto values = randomValues(n * n, 7);
  for (int32_t k = 0; k < n * n; ++k) a.data()[k] = values[k];
  Vector w;
  Matrix v;
  for (auto _ : state) {
    // u is rebuilt from a inside the loop, so every decomposition starts from the same matrix. The
    // copy is timed with it, while w and v are reused.
    Matrix u(a);
    svdDecompose(u, w, v);
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_SvdDecompose)->Arg(12)->Arg(48);

}  // namespace
}  // namespace vorbix
