// Adaptive cross approximation, real and complex, through entry functions
// that record every call.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <utility>
#include <vector>

#include "linalg/aca.h"
#include "runtime/mem.h"
#include "tests/support/subprocess.h"

namespace {

using cplx = std::complex<double>;
constexpr double kSentinel = -777.0;

template <typename T>
struct Source {
  int m, n;
  std::vector<T> a;  // column-major
  std::vector<std::pair<int, int>> calls;
  T at(int i, int j) const { return a[i + static_cast<size_t>(j) * m]; }
};

double dEntry(void *ctx, int i, int j) {
  auto *s = static_cast<Source<double> *>(ctx);
  s->calls.push_back({i, j});
  return s->at(i, j);
}

cplx zEntry(void *ctx, int i, int j) {
  auto *s = static_cast<Source<cplx> *>(ctx);
  s->calls.push_back({i, j});
  return s->at(i, j);
}

// Twin-independent calls: T = double or cplx.
int Run(Source<double> &s, int kmax, std::vector<double> &U, std::vector<double> &V, double relTol, double absTol,
        double covTol) {
  return dACA(s.m, s.n, kmax, dEntry, &s, U.data(), V.data(), relTol, absTol, covTol);
}
int Run(Source<cplx> &s, int kmax, std::vector<cplx> &U, std::vector<cplx> &V, double relTol, double absTol,
        double covTol) {
  return zACA(s.m, s.n, kmax, zEntry, &s, reinterpret_cast<double *>(U.data()),
              reinterpret_cast<double *>(V.data()), relTol, absTol, covTol);
}

double Conj(double x) { return x; }
cplx Conj(cplx x) { return std::conj(x); }

// Entry (i, j) of the approximation: U V^T for real data, U V^H for complex.
template <typename T>
T Approx(int m, int n, int k, const std::vector<T> &U, const std::vector<T> &V, int i, int j) {
  T s = 0;
  for (int t = 0; t < k; ++t) s += U[i + t * m] * Conj(V[j + t * n]);
  return s;
}

template <typename T>
double MaxError(const Source<T> &s, int k, const std::vector<T> &U, const std::vector<T> &V) {
  double e = 0;
  for (int j = 0; j < s.n; ++j)
    for (int i = 0; i < s.m; ++i) e = std::max(e, std::abs(s.at(i, j) - Approx(s.m, s.n, k, U, V, i, j)));
  return e;
}

// The pivots read back from the calls. Step k asks for the residual column
// v_k on its m - k unmarked rows, then for the residual row J_k on its
// n - k - 1 unmarked columns other than v_k (every pivot here is non-zero,
// so each step marks a new row).
struct Pivots {
  std::vector<int> rows, cols;
  bool ok = true;
};

Pivots ReadPivots(int m, int n, int steps, const std::vector<std::pair<int, int>> &calls) {
  Pivots p;
  size_t pos = 0;
  for (int k = 0; k < steps; ++k) {
    if (pos + (m - k) + (n - k - 1) > calls.size()) {
      p.ok = false;
      return p;
    }
    const int v = calls[pos].second;
    for (int r = 0; r < m - k; ++r) p.ok = p.ok && calls[pos + r].second == v;
    pos += m - k;
    const int J = n - k - 1 > 0 ? calls[pos].first : -1;
    for (int c = 0; c < n - k - 1; ++c) p.ok = p.ok && calls[pos + c].first == J && calls[pos + c].second != v;
    pos += n - k - 1;
    p.cols.push_back(v);
    p.rows.push_back(J);
  }
  p.ok = p.ok && pos == calls.size();
  return p;
}

// The number of terms held, from the result and the loop bound.
int Terms(int result, int m, int n, int kmax) { return result >= 0 ? result : std::min({m, n, kmax}) - 1; }

template <typename T>
void ExpectOrthonormal(int m, int k, const std::vector<T> &U, const std::vector<bool> &zero = {}) {
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      T dot = 0;
      for (int i = 0; i < m; ++i) dot += Conj(U[i + a * m]) * U[i + b * m];
      const bool az = a < static_cast<int>(zero.size()) && zero[a];
      const double want = a == b && !az ? 1.0 : 0.0;
      EXPECT_NEAR(std::abs(dot - want), 0.0, 1e-12) << "columns " << a << ", " << b;
    }
}

template <typename T>
T Random(std::mt19937 &gen);
template <>
double Random<double>(std::mt19937 &gen) {
  return std::uniform_real_distribution<double>(-1, 1)(gen);
}
template <>
cplx Random<cplx>(std::mt19937 &gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  return {u(gen), u(gen)};
}

template <typename T>
Source<T> LowRank(int m, int n, int rank, unsigned seed) {
  std::mt19937 gen(seed);
  Source<T> s{m, n, std::vector<T>(static_cast<size_t>(m) * n, T(0)), {}};
  for (int r = 0; r < rank; ++r) {
    std::vector<T> x(m), y(n);
    for (auto &e : x) e = Random<T>(gen);
    for (auto &e : y) e = Random<T>(gen);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) s.a[i + j * m] += x[i] * y[j];
  }
  return s;
}

template <typename T>
class ACA : public ::testing::Test {};
using Twins = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(ACA, Twins);

TYPED_TEST(ACA, LoopBound) {
  using T = TypeParam;
  // No step below a bound of 2: kmax <= 1, or a single row or column.
  struct Case {
    int m, n, kmax;
  } none[] = {{4, 5, 1}, {4, 5, 0}, {4, 5, -1}, {4, 5, -7}, {1, 5, 9}, {5, 1, 9}, {0, 3, 9}};
  for (const Case &c : none) {
    Source<T> s = LowRank<T>(std::max(c.m, 1), std::max(c.n, 1), 2, 1);
    s.m = c.m;
    s.n = c.n;
    std::vector<T> U(8, T(kSentinel)), V(8, T(kSentinel));
    EXPECT_EQ(Run(s, c.kmax, U, V, 0.1, 0.0, 0.0), -1) << c.m << " " << c.n << " " << c.kmax;
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(U, std::vector<T>(8, T(kSentinel)));
    EXPECT_EQ(V, std::vector<T>(8, T(kSentinel)));
  }

  // kmax 2 builds one term: the cross of column 0 and the largest row of it.
  Source<T> s = LowRank<T>(5, 4, 3, 2);
  std::vector<T> U(5 + 1, T(kSentinel)), V(4 + 1, T(kSentinel));
  EXPECT_EQ(Run(s, 2, U, V, 0.1, 0.0, 0.0), -1);
  EXPECT_EQ(U[5], T(kSentinel));
  EXPECT_EQ(V[4], T(kSentinel));
  const Pivots p = ReadPivots(5, 4, 1, s.calls);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.cols[0], 0);
  int J = 0;
  for (int i = 1; i < 5; ++i)
    if (std::norm(s.at(i, 0)) > std::norm(s.at(J, 0))) J = i;
  EXPECT_EQ(p.rows[0], J);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(std::abs(Approx(5, 4, 1, U, V, i, j) - s.at(i, 0) * s.at(J, j) / s.at(J, 0)), 0, 1e-14);
  // The pivot column's entry of the row factor was exactly 1 before the
  // scaling by the column's norm, and the column factor is the normalised
  // residual column.
  double norm0 = 0;
  for (int i = 0; i < 5; ++i) norm0 += std::norm(s.at(i, 0));
  norm0 = std::sqrt(norm0);
  EXPECT_NEAR(std::abs(V[0] - T(norm0)), 0, 1e-14);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(std::abs(U[i] - s.at(i, 0) / norm0), 0, 1e-15);
}

TYPED_TEST(ACA, LowRankConverges) {
  using T = TypeParam;
  const int m = 9, n = 8, kmax = 100;
  Source<T> s = LowRank<T>(m, n, 3, 5);
  std::vector<T> U(m * 8, T(kSentinel)), V(n * 8, T(kSentinel));
  const int k = Run(s, kmax, U, V, 1e-10, 0.0, 0.0);
  // Three terms carry the matrix; the fourth is rounding and stops the steps.
  EXPECT_EQ(k, 4);
  EXPECT_LT(MaxError(s, Terms(k, m, n, kmax), U, V), 1e-12);
  ExpectOrthonormal(m, 3, U);

  const Pivots p = ReadPivots(m, n, k, s.calls);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.cols[0], 0);
  // Every pivot row and column is reproduced by the approximation, and
  // the entry function is never asked for one once it has been a pivot.
  for (int t = 0; t < k; ++t) {
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(std::abs(s.at(p.rows[t], j) - Approx(m, n, k, U, V, p.rows[t], j)), 0, 1e-13);
    for (int i = 0; i < m; ++i)
      EXPECT_NEAR(std::abs(s.at(i, p.cols[t]) - Approx(m, n, k, U, V, i, p.cols[t])), 0, 1e-13);
  }
  size_t pos = 0;
  for (int t = 0; t < k; ++t) {
    const size_t stepCalls = (m - t) + (n - t - 1);
    for (size_t q = pos; q < pos + stepCalls; ++q)
      for (int e = 0; e < t; ++e) {
        EXPECT_NE(s.calls[q].first, p.rows[e]);
        EXPECT_NE(s.calls[q].second, p.cols[e]);
      }
    pos += stepCalls;
  }

  // The full-rank case runs to its bound with every term orthonormal.
  Source<T> f = LowRank<T>(6, 6, 6, 9);
  std::vector<T> FU(36), FV(36);
  EXPECT_EQ(Run(f, 6, FU, FV, 1e-10, 0.0, 0.0), -1);
  ExpectOrthonormal(6, 5, FU);
}

TYPED_TEST(ACA, StopsByRelativeTolerance) {
  using T = TypeParam;
  // relTol >= 1: after the first term its norm equals the estimate Z.
  Source<T> s = LowRank<T>(6, 5, 4, 3);
  std::vector<T> U(30), V(30);
  EXPECT_EQ(Run(s, 3, U, V, 1.0, 0.0, 0.0), 1);
  // absTol above the first term's norm stops it as well.
  s.calls.clear();
  EXPECT_EQ(Run(s, 10, U, V, 0.0, 1e6, 0.0), 1);

  // A rank-one matrix: the second term is zero up to rounding, and the test
  // before the third step stops.
  Source<T> r = LowRank<T>(6, 5, 1, 4);
  EXPECT_EQ(Run(r, 4, U, V, 0.5, 0.0, 0.0), 2);
  double second = 0;
  for (int j = 0; j < 5; ++j) second += std::norm(V[j + 5]);
  EXPECT_LT(std::sqrt(second), 1e-13);
  EXPECT_LT(MaxError(r, 2, U, V), 1e-14);
  // With a bound of 3 the loop ends first.
  EXPECT_EQ(Run(r, 3, U, V, 0.5, 0.0, 0.0), -1);
}

TYPED_TEST(ACA, CoverageFindsMissedBlock) {
  using T = TypeParam;
  // Two rank-one blocks on the diagonal: rows and columns 0-2 and 3-5. The
  // crosses through column 0 never see the second block.
  Source<T> a = LowRank<T>(3, 3, 1, 6), b = LowRank<T>(3, 3, 1, 7);
  Source<T> s{6, 6, std::vector<T>(36, T(0)), {}};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      s.a[i + j * 6] = a.at(i, j);
      s.a[(i + 3) + (j + 3) * 6] = b.at(i, j);
    }
  std::vector<T> U(36), V(36);
  EXPECT_EQ(Run(s, 6, U, V, 1e-8, 0.0, 0.0), 2);
  EXPECT_NEAR(MaxError(s, 2, U, V), [&] {
    double e = 0;
    for (int j = 3; j < 6; ++j)
      for (int i = 3; i < 6; ++i) e = std::max(e, std::abs(s.at(i, j)));
    return e;
  }(), 1e-14);

  // With a coverage tolerance the first column without coverage, column 3,
  // becomes the third pivot column, and the block is found.
  // Whether columns 4 and 5 are covered after that depends on the data.
  s.calls.clear();
  const int k = Run(s, 6, U, V, 1e-8, 0.0, 0.5);
  ASSERT_TRUE(k == -1 || k >= 3) << k;
  const int terms = Terms(k, 6, 6, 6);
  const Pivots p = ReadPivots(6, 6, terms, s.calls);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.cols[2], 3);
  EXPECT_GE(p.rows[2], 3);
  EXPECT_LT(MaxError(s, terms, U, V), 1e-13);
}

TYPED_TEST(ACA, ZeroPivotLeavesZeroTerm) {
  using T = TypeParam;
  // Column 0 is zero: the first term is zero, its column and row still count
  // as pivots.
  Source<T> s = LowRank<T>(5, 5, 2, 8);
  for (int i = 0; i < 5; ++i) s.a[i] = T(0);
  std::vector<T> U(25, T(kSentinel)), V(25, T(kSentinel));
  EXPECT_EQ(Run(s, 5, U, V, 1e-10, 0.0, 0.0), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(U[i], T(0));
  for (int j = 0; j < 5; ++j) EXPECT_EQ(V[j], T(0));
  // The step still evaluated its row, row 0 (the first on ties).
  const Pivots p0 = ReadPivots(5, 5, 1, s.calls);
  ASSERT_TRUE(p0.ok);
  EXPECT_EQ(p0.rows[0], 0);

  // A coverage tolerance carries on with column 1, the first one without
  // coverage; the zero column stays zero and the rest is orthonormal. Row 0
  // counts as a pivot row and is left out from then on.
  s.calls.clear();
  const int k = Run(s, 5, U, V, 1e-10, 0.0, 0.1);
  EXPECT_EQ(k, -1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(U[i], T(0));
  ExpectOrthonormal(5, 4, U, {true});
  for (const auto &call : std::vector<std::pair<int, int>>(s.calls.begin() + 9, s.calls.end())) {
    EXPECT_NE(call.first, 0);
    EXPECT_NE(call.second, 0);
  }
  for (int j = 0; j < 5; ++j)
    for (int i = 1; i < 5; ++i) EXPECT_NEAR(std::abs(s.at(i, j) - Approx(5, 5, 4, U, V, i, j)), 0, 1e-12);
  EXPECT_EQ(s.calls[9].second, 1);
}

TYPED_TEST(ACA, WorkArraysReturnToArena) {
  using T = TypeParam;
  // In a block arena the charge returns to where it was; in a double-ended
  // arena the arrays must come back newest first.
  for (int kind : {1, 0}) {
    ChildResult r = RunInChild([kind] {
      static MemCell arena[4096];
      MemInit(arena, sizeof arena, kind);
      int before = -2;
      MemStat(&before);
      Source<T> s = LowRank<T>(7, 6, 2, 10);
      std::vector<T> U(42), V(42);
      const int k1 = Run(s, 6, U, V, 1e-10, 0.0, 0.0);   // stops by the tolerances
      const int k2 = Run(s, 3, U, V, 1e-10, 0.0, 0.0);   // stops at the loop bound
      const int k3 = Run(s, -5, U, V, 1e-10, 0.0, 0.0);  // no step
      int after = -2;
      MemStat(&after);
      MemInit(nullptr, 0, -1);
      std::printf("%d %d %d %d\n", k1, k2, k3, after - before);
    });
    EXPECT_TRUE(r.exited) << kind;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "3 -1 -1 0\n") << "arena kind " << kind;
  }
}

TYPED_TEST(ACA, NegativeBoundOnTheSystemHeap) {
  using T = TypeParam;
  // Without an arena the system heap has no largest block: a kmax of -5
  // must not ask for one.
  ChildResult r = RunInChild([] {
    Source<T> s = LowRank<T>(4, 4, 2, 12);
    std::vector<T> U(16), V(16);
    std::printf("%d\n", Run(s, -5, U, V, 0.1, 0.0, 0.0));
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "-1\n");
}

}  // namespace
