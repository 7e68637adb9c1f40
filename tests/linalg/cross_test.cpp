// Cross approximation with full pivoting, real and complex.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "linalg/cross.h"

namespace {

using cplx = std::complex<double>;
constexpr double kSentinel = -777.0;

double *D(std::vector<cplx> &v) { return reinterpret_cast<double *>(v.data()); }

// sum over terms t < k of Q_t R_t^T (plain transpose), m x n column-major.
template <typename T>
std::vector<T> Product(int m, int n, int k, const std::vector<T> &Q, const std::vector<T> &R) {
  std::vector<T> P(static_cast<size_t>(m) * n, T(0));
  for (int t = 0; t < k; ++t)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) P[i + j * m] += Q[i + t * m] * R[j + t * n];
  return P;
}

template <typename T>
double MaxDiff(const std::vector<T> &a, const std::vector<T> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

template <typename T>
double ColumnNorm(const std::vector<T> &Q, int m, int t) {
  double s = 0;
  for (int i = 0; i < m; ++i) s += std::norm(Q[i + t * m]);
  return std::sqrt(s);
}

std::vector<double> RandomLowRank(int m, int n, int rank, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> A(static_cast<size_t>(m) * n, 0.0);
  for (int r = 0; r < rank; ++r) {
    std::vector<double> x(m), y(n);
    for (auto &e : x) e = u(gen);
    for (auto &e : y) e = u(gen);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) A[i + j * m] += x[i] * y[j];
  }
  return A;
}

TEST(Cross, NothingToDo) {
  // m or n zero, or a norm below absTol: 0 and nothing written.
  struct Case {
    int m, n;
    double absTol;
  } cases[] = {{0, 3, 0.0}, {3, 0, 0.0}, {2, 2, 10.0}, {1, 3, 10.0}, {3, 1, 10.0}};
  for (const Case &c : cases) {
    std::vector<double> A = {1, 2, 3, 4}, Q(8, kSentinel), R(8, kSentinel);
    const std::vector<double> A0 = A;
    EXPECT_EQ(dCross(c.m, c.n, 0, A.data(), Q.data(), R.data(), 0.1, c.absTol), 0) << c.m << "x" << c.n;
    EXPECT_EQ(A, A0);
    EXPECT_EQ(Q, std::vector<double>(8, kSentinel));
    EXPECT_EQ(R, std::vector<double>(8, kSentinel));

    std::vector<cplx> Z = {{1, 1}, 2, 3, 4}, ZQ(8, kSentinel), ZR(8, kSentinel);
    EXPECT_EQ(zCross(c.m, c.n, 0, D(Z), D(ZQ), D(ZR), 0.1, c.absTol), 0);
    EXPECT_EQ(ZQ, std::vector<cplx>(8, kSentinel));
    EXPECT_EQ(ZR, std::vector<cplx>(8, kSentinel));
  }
  // An all-zero matrix with both tolerances 0 has no pivot: nothing is kept.
  std::vector<double> A(6, 0.0), Q(6, kSentinel), R(6, kSentinel);
  EXPECT_EQ(dCross(2, 3, 0, A.data(), Q.data(), R.data(), 0.0, 0.0), 0);
  EXPECT_EQ(Q, std::vector<double>(6, kSentinel));
}

TEST(Cross, SingleRowAndColumn) {
  {
    std::vector<double> A = {3, -1, 2, 5}, Q(1, kSentinel), R(4, kSentinel);
    EXPECT_EQ(dCross(1, 4, 0, A.data(), Q.data(), R.data(), 0.5, 0.0), 1);
    EXPECT_EQ(R, A);
    EXPECT_EQ(Q[0], 1.0);
  }
  {
    std::vector<cplx> A = {{3, 1}, {-1, 2}, 2}, Q(1, kSentinel), R(3, kSentinel);
    EXPECT_EQ(zCross(1, 3, 0, D(A), D(Q), D(R), 0.5, 0.0), 1);
    EXPECT_EQ(R, A);
    EXPECT_EQ(Q[0], cplx(1, 0));
  }
  {
    // Q's previous contents play no part.
    std::vector<double> A = {3, 4}, Q(2, kSentinel), R(1, kSentinel);
    EXPECT_EQ(dCross(2, 1, 0, A.data(), Q.data(), R.data(), 0.5, 0.0), 1);
    EXPECT_DOUBLE_EQ(R[0], 5.0);
    EXPECT_DOUBLE_EQ(Q[0], 0.6);
    EXPECT_DOUBLE_EQ(Q[1], 0.8);
    EXPECT_EQ(A, (std::vector<double>{3, 4}));
  }
  {
    std::vector<cplx> A = {{0, 3}, {4, 0}}, Q(2, kSentinel), R(1, kSentinel);
    EXPECT_EQ(zCross(2, 1, 0, D(A), D(Q), D(R), 0.5, 0.0), 1);
    EXPECT_EQ(R[0], cplx(5, 0));
    EXPECT_NEAR(std::abs(Q[0] - cplx(0, 0.6)), 0, 1e-15);
    EXPECT_NEAR(std::abs(Q[1] - cplx(0.8, 0)), 0, 1e-15);
  }
  {
    // A zero column (absTol 0) is copied without scaling.
    std::vector<double> A = {0, 0, 0}, Q(3, kSentinel), R(1, kSentinel);
    EXPECT_EQ(dCross(3, 1, 0, A.data(), Q.data(), R.data(), 0.5, 0.0), 1);
    EXPECT_EQ(R[0], 0.0);
    EXPECT_EQ(Q, A);
  }
}

TEST(Cross, PivotIsFirstLargestElement) {
  // Equal magnitudes at (1, 0) and (0, 1): the first in column-major order,
  // row 1 of column 0, wins.
  std::vector<double> A = {1, -5, 5, 1}, Q(4, kSentinel), R(4, kSentinel);
  EXPECT_EQ(dCross(2, 2, 1, A.data(), Q.data(), R.data(), 0.0, 0.0), -1);
  const double g = std::sqrt(26.0);
  EXPECT_NEAR(Q[0], 1 / g, 1e-15);
  EXPECT_NEAR(Q[1], -5 / g, 1e-15);
  EXPECT_NEAR(R[0], -5 * g / -5, 1e-14);
  EXPECT_NEAR(R[1], 1 * g / -5, 1e-14);
  EXPECT_EQ(Q[2], kSentinel);  // one term only
  // The residual has the pivot's row and column zero.
  EXPECT_EQ(A[0], 0.0);
  EXPECT_EQ(A[1], 0.0);
  EXPECT_EQ(A[3], 0.0);
  EXPECT_NEAR(A[2], 5 - 1.0 * 1 / -5, 1e-14);

  // Complex magnitude is |Re| + |Im|: 3 + 3i (6) beats 5 (5) at (1, 1).
  std::vector<cplx> Z = {5, 1, 1, {3, 3}}, ZQ(4, kSentinel), ZR(4, kSentinel);
  EXPECT_EQ(zCross(2, 2, 1, D(Z), D(ZQ), D(ZR), 0.0, 0.0), -1);
  const double gz = std::sqrt(1 + 18.0);
  EXPECT_NEAR(std::abs(ZQ[0] - 1 / gz), 0, 1e-15);
  EXPECT_NEAR(std::abs(ZQ[1] - cplx(3, 3) / gz), 0, 1e-15);
  EXPECT_NEAR(std::abs(ZR[0] - cplx(1) * gz / cplx(3, 3)), 0, 1e-14);
  EXPECT_NEAR(std::abs(ZR[1] - cplx(3, 3) * gz / cplx(3, 3)), 0, 1e-14);
  EXPECT_NEAR(std::abs(Z[0] - (5.0 - 1.0 * 1.0 / cplx(3, 3))), 0, 1e-14);
  EXPECT_EQ(Z[1], cplx(0));
  EXPECT_EQ(Z[2], cplx(0));
  EXPECT_EQ(Z[3], cplx(0));
}

TEST(Cross, RankOneInOneStep) {
  const int m = 4, n = 3;
  {
    const double x[m] = {1, -2, 0.5, 3}, y[n] = {2, 0.25, -1};
    std::vector<double> A(m * n), Q(m * n, kSentinel), R(n * n, kSentinel);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) A[i + j * m] = x[i] * y[j];
    const std::vector<double> A0 = A;
    EXPECT_EQ(dCross(m, n, 0, A.data(), Q.data(), R.data(), 1e-12, 0.0), 1);
    EXPECT_LT(MaxDiff(Product(m, n, 1, Q, R), A0), 1e-14);
    EXPECT_NEAR(ColumnNorm(Q, m, 0), 1.0, 1e-15);
    for (int j = 0; j < n; ++j) EXPECT_EQ(A[3 + j * m], 0.0);  // pivot row 3 (x = 3, y = 2)
    for (int i = 0; i < m; ++i) EXPECT_EQ(A[i], 0.0);          // pivot column 0
  }
  {
    const cplx x[m] = {{1, 1}, -2, {0, 0.5}, {3, -1}}, y[n] = {{2, -1}, 0.25, {0, -1}};
    std::vector<cplx> A(m * n), Q(m * n, kSentinel), R(n * n, kSentinel);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) A[i + j * m] = x[i] * y[j];
    const std::vector<cplx> A0 = A;
    EXPECT_EQ(zCross(m, n, 0, D(A), D(Q), D(R), 1e-12, 0.0), 1);
    EXPECT_LT(MaxDiff(Product(m, n, 1, Q, R), A0), 1e-14);
    EXPECT_NEAR(ColumnNorm(Q, m, 0), 1.0, 1e-15);
    for (int j = 0; j < n; ++j) EXPECT_EQ(A[3 + j * m], cplx(0));  // |3-i| |2-i| has the largest |Re|+|Im|
    for (int i = 0; i < m; ++i) EXPECT_EQ(A[i], cplx(0));
    EXPECT_EQ(Q[m], cplx(kSentinel));  // no second term
  }
}

TEST(Cross, StepBound) {
  const int m = 5, n = 4;
  const std::vector<double> A0 = RandomLowRank(m, n, 4, 7);
  // kmax 1 on a matrix of higher rank: -1 with one term.
  std::vector<double> A = A0, Q(m * n, kSentinel), R(n * n, kSentinel);
  EXPECT_EQ(dCross(m, n, 1, A.data(), Q.data(), R.data(), 1e-10, 0.0), -1);
  EXPECT_NE(Q[0], kSentinel);
  EXPECT_EQ(Q[m], kSentinel);
  EXPECT_EQ(R[n], kSentinel);
  // The residual plus the term gives A back.
  std::vector<double> P = Product(m, n, 1, Q, R);
  for (size_t i = 0; i < P.size(); ++i) P[i] += A[i];
  EXPECT_LT(MaxDiff(P, A0), 1e-14);

  // Both tolerances 0 on a full-rank square matrix: every step runs, and the
  // residual is exactly zero since every row was a pivot row.
  const std::vector<double> S0 = RandomLowRank(4, 4, 4, 11);
  std::vector<double> S = S0, SQ(16, kSentinel), SR(16, kSentinel);
  EXPECT_EQ(dCross(4, 4, 0, S.data(), SQ.data(), SR.data(), 0.0, 0.0), -1);
  EXPECT_EQ(S, std::vector<double>(16, 0.0));
  EXPECT_LT(MaxDiff(Product(4, 4, 4, SQ, SR), S0), 1e-13);
  for (int t = 0; t < 4; ++t) EXPECT_NEAR(ColumnNorm(SQ, 4, t), 1.0, 1e-15);

  std::vector<cplx> Z(16), ZQ(16), ZR(16);
  for (int i = 0; i < 16; ++i) Z[i] = cplx(S0[i], S0[(i * 5) % 16]);
  const std::vector<cplx> Z0 = Z;
  EXPECT_EQ(zCross(4, 4, 0, D(Z), D(ZQ), D(ZR), 0.0, 0.0), -1);
  EXPECT_EQ(Z, std::vector<cplx>(16, cplx(0)));
  EXPECT_LT(MaxDiff(Product(4, 4, 4, ZQ, ZR), Z0), 1e-13);
}

TEST(Cross, StopsAtTolerance) {
  const int m = 7, n = 6;
  const std::vector<double> A0 = RandomLowRank(m, n, 3, 3);
  double norm0 = 0;
  for (double a : A0) norm0 += a * a;
  norm0 = std::sqrt(norm0);

  std::vector<double> A = A0, Q(m * n, kSentinel), R(n * n, kSentinel);
  EXPECT_EQ(dCross(m, n, 0, A.data(), Q.data(), R.data(), 1e-10, 0.0), 3);
  EXPECT_LT(MaxDiff(Product(m, n, 3, Q, R), A0), 1e-12);

  // absTol above relTol * norm sets the threshold: fewer terms, and the
  // residual left is below absTol while the one before was not.
  const double absTol = 0.3 * norm0;
  A = A0;
  const int k = dCross(m, n, 0, A.data(), Q.data(), R.data(), 1e-10, absTol);
  ASSERT_GE(k, 1);
  ASSERT_LE(k, 3);
  double res = 0;
  for (double a : A) res += a * a;
  EXPECT_LT(std::sqrt(res), absTol);
  if (k > 1) {
    std::vector<double> P = Product(m, n, k - 1, Q, R);
    double before = 0;
    for (size_t i = 0; i < P.size(); ++i) before += (A0[i] - P[i]) * (A0[i] - P[i]);
    EXPECT_GE(std::sqrt(before), absTol);
  }
}

TEST(Cross, ExactlyZeroResidualWithZeroThreshold) {
  // A rank-one matrix whose first step cancels exactly: with both
  // tolerances 0 the next step finds only zeros and stops with one term
  // instead of dividing zero by zero.
  const int m = 3, n = 3;
  std::vector<double> A = {2, 0, 0, 6, 0, 0, 10, 0, 0}, Q(m * n, kSentinel), R(n * n, kSentinel);
  EXPECT_EQ(dCross(m, n, 0, A.data(), Q.data(), R.data(), 0.0, 0.0), 1);
  EXPECT_EQ(Q[0], 1.0);
  EXPECT_EQ(R[0], 2.0);
  EXPECT_EQ(R[2], 10.0);
  EXPECT_EQ(Q[m], kSentinel);
  EXPECT_EQ(A, std::vector<double>(9, 0.0));

  std::vector<cplx> Z = {{0, 2}, 0, 0, 6, 0, 0, {0, 10}, 0, 0}, ZQ(m * n, kSentinel), ZR(n * n, kSentinel);
  EXPECT_EQ(zCross(m, n, 0, D(Z), D(ZQ), D(ZR), 0.0, 0.0), 1);
  EXPECT_EQ(ZQ[m], cplx(kSentinel));
  for (const cplx &z : ZR) EXPECT_FALSE(std::isnan(z.real()) || std::isnan(z.imag()));
  EXPECT_EQ(Z, std::vector<cplx>(9, cplx(0)));
}

}  // namespace
