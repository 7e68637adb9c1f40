// The solve switch: least squares, indefinite and Cholesky solves, real and
// complex, checked by the residuals of the solutions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "linalg/solve.h"
#include "tests/linalg/dense_support.h"
#include "tests/support/subprocess.h"

namespace {

template <typename T>
void Solve(int m, int n, int nrhs, int mode, std::vector<T> &A, int lda, std::vector<T> &B, int ldb) {
  if constexpr (kIsComplex<T>)
    zSolve(m, n, nrhs, mode, Raw(A), lda, Raw(B), ldb);
  else
    dSolve(m, n, nrhs, mode, Raw(A), lda, Raw(B), ldb);
}

template <typename T>
void SolveByRef(int m, int n, int nrhs, int mode, std::vector<T> &A, int lda, std::vector<T> &B, int ldb,
                double extra) {
  if constexpr (kIsComplex<T>)
    zSolve_(&m, &n, &nrhs, &mode, Raw(A), &lda, Raw(B), &ldb, &extra);
  else
    dSolve_(&m, &n, &nrhs, &mode, Raw(A), &lda, Raw(B), &ldb, &extra);
}

// Reference solve of a small square system by Gaussian elimination with
// partial pivoting (nrhs right-hand sides, compact).
template <typename T>
std::vector<T> Gauss(int n, int nrhs, std::vector<T> a, std::vector<T> b) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::abs(a[i + c * n]) > std::abs(a[p + c * n])) p = i;
    for (int j = 0; j < n; ++j) std::swap(a[c + j * n], a[p + j * n]);
    for (int j = 0; j < nrhs; ++j) std::swap(b[c + j * n], b[p + j * n]);
    for (int i = c + 1; i < n; ++i) {
      const T f = a[i + c * n] / a[c + c * n];
      for (int j = c; j < n; ++j) a[i + j * n] -= f * a[c + j * n];
      for (int j = 0; j < nrhs; ++j) b[i + j * n] -= f * b[c + j * n];
    }
  }
  for (int c = n - 1; c >= 0; --c)
    for (int j = 0; j < nrhs; ++j) {
      T s = b[c + j * n];
      for (int l = c + 1; l < n; ++l) s -= a[c + l * n] * b[l + j * n];
      b[c + j * n] = s / a[c + c * n];
    }
  return b;
}

// The leading n x nrhs block of an array with leading dimension ld.
template <typename T>
std::vector<T> Block(int n, int nrhs, const std::vector<T> &X, int ld) {
  std::vector<T> out;
  for (int j = 0; j < nrhs; ++j)
    for (int i = 0; i < n; ++i) out.push_back(X[i + static_cast<size_t>(j) * ld]);
  return out;
}

// The n x n matrix S = M + M^H (indefinite) or M M^H + n I (positive
// definite) stored at leading dimension ld, with only the chosen triangle
// valid and 99 in the other one.
template <typename T>
std::vector<T> OneTriangle(const std::vector<T> &S, int n, int ld, bool upper) {
  std::vector<T> a(static_cast<size_t>(ld) * n, T(99));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (i == j || (i < j) == upper) a[i + static_cast<size_t>(j) * ld] = S[i + j * n];
  return a;
}

template <typename T>
std::vector<T> Indefinite(int n, unsigned seed) {
  auto m = RandomMatrix<T>(n, n, seed);
  auto h = Adjoint(n, n, m);
  for (size_t i = 0; i < m.size(); ++i) m[i] += h[i];
  return m;
}

template <typename T>
std::vector<T> PositiveDefinite(int n, unsigned seed) {
  auto m = RandomMatrix<T>(n, n, seed);
  auto s = Mul(n, n, n, m, Adjoint(n, n, m));
  for (int i = 0; i < n; ++i) s[i + i * n] += T(n);
  return s;
}

template <typename T>
class SolveTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(SolveTest, ElementTypes);

TYPED_TEST(SolveTest, LeastSquaresOverDetermined) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  const int m = 9, n = 4, nrhs = 3, lda = 11, ldb = 10;
  const auto a0 = RandomMatrix<T>(lda, n, 1);
  const auto b0 = RandomMatrix<T>(ldb, nrhs, 2);
  auto a = a0, b = b0;
  const int32_t use = MemCurUse;
  Solve<T>(m, n, nrhs, 0, a, lda, b, ldb);
  EXPECT_EQ(MemCurUse, use);
  // The residual is orthogonal to the columns of A: A^H (A x - b) = 0.
  auto x = Block(n, nrhs, b, ldb);
  auto ax = Mul(m, n, nrhs, a0.data(), lda, x.data(), n);
  auto r = Block(m, nrhs, b0, ldb);
  for (size_t i = 0; i < r.size(); ++i) r[i] = ax[i] - r[i];
  auto g = Mul(n, m, nrhs, Adjoint(m, n, a0.data(), lda).data(), n, r.data(), m);
  EXPECT_LT(MaxDiff(g, std::vector<T>(g.size(), T(0))), 1e-12);
}

TYPED_TEST(SolveTest, LeastSquaresUnderDeterminedGivesMinimumNorm) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  const int m = 3, n = 6, nrhs = 2, ldb = 6;
  const auto a0 = RandomMatrix<T>(m, n, 3);
  auto b = RandomMatrix<T>(ldb, nrhs, 4);
  // Minimum-norm reference: x = A^H (A A^H)^-1 b.
  const auto ah = Adjoint(m, n, a0);
  const auto y = Gauss(m, nrhs, Mul(m, n, m, a0, ah), Block(m, nrhs, b, ldb));
  const auto ref = Mul(n, m, nrhs, ah, y);
  auto a = a0;
  Solve<T>(m, n, nrhs, 0, a, m, b, ldb);
  EXPECT_LT(MaxDiff(Block(n, nrhs, b, ldb), ref), 1e-12);
}

TYPED_TEST(SolveTest, IndefiniteUsesTheTriangleOfTheModeAndIgnoresM) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  const int n = 5, nrhs = 2, lda = 7, ldb = 6;
  const auto s = Indefinite<T>(n, 5);
  const auto b0 = RandomMatrix<T>(ldb, nrhs, 6);
  const auto ref = Gauss(n, nrhs, s, Block(n, nrhs, b0, ldb));
  for (int mode : {1, -1})
    for (int m : {n, 7, 0}) {
      auto a = OneTriangle(s, n, lda, mode > 0);
      auto b = b0;
      const int32_t use = MemCurUse;
      Solve<T>(m, n, nrhs, mode, a, lda, b, ldb);
      EXPECT_EQ(MemCurUse, use);
      EXPECT_LT(MaxDiff(Block(n, nrhs, b, ldb), ref), 1e-11) << "mode " << mode << " m " << m;
      EXPECT_EQ(b[n], b0[n]) << "row n of B is not part of the system";
    }
}

TYPED_TEST(SolveTest, CholeskyUpperForPositiveModesLowerForNegative) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  const int n = 6, nrhs = 3, lda = 8, ldb = 7;
  const auto s = PositiveDefinite<T>(n, 7);
  const auto b0 = RandomMatrix<T>(ldb, nrhs, 8);
  const auto ref = Gauss(n, nrhs, s, Block(n, nrhs, b0, ldb));
  for (int mode : {2, 3, 1000, -2, -7}) {
    auto a = OneTriangle(s, n, lda, mode > 0);
    auto b = b0;
    const int32_t use = MemCurUse;
    Solve<T>(n, 1, nrhs, mode, a, lda, b, ldb);  // n has no effect here
    EXPECT_EQ(MemCurUse, use);
    EXPECT_LT(MaxDiff(Block(n, nrhs, b, ldb), ref), 1e-12) << "mode " << mode;
  }
}

TYPED_TEST(SolveTest, NotPositiveDefiniteIsNotReported) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  std::vector<T> a = {T(1), T(2), T(2), T(1)}, b = {T(1), T(1)};
  Solve<T>(2, 2, 1, 2, a, 2, b, 2);
  // The factorisation stops at the second pivot: B keeps its right-hand side
  // and A the partial factor; the call returns normally.
  EXPECT_EQ(b, (std::vector<T>{T(1), T(1)}));
  EXPECT_EQ(a[0], T(1));
}

TYPED_TEST(SolveTest, CholeskyArgumentsTheInterfaceRejectsEndTheRun) {
  // The Cholesky interface names itself and the position of the argument in
  // its own list: order 3, count 4, leading dimensions of A 6 and of B 8.
  using T = TypeParam;
  const char *routine = kIsComplex<T> ? "clapack_zposv" : "clapack_dposv";
  struct Case {
    int m, nrhs, lda, ldb;
    int position;
  };
  const Case cases[] = {{-1, 1, 1, 1, 3}, {2, -1, 2, 2, 4}, {3, 1, 2, 3, 6},
                        {3, 1, 3, 2, 8},  {0, 1, 0, 1, 6},  {0, 0, 1, 0, 8}};
  for (const Case &c : cases) {
    for (int mode : {2, -2}) {
      SCOPED_TRACE(::testing::Message() << "m " << c.m << " nrhs " << c.nrhs << " lda " << c.lda << " ldb "
                                        << c.ldb << " mode " << mode);
      ChildResult r = RunInChild([&c, mode] {
        ScopedArena arena(1 << 20);
        std::vector<T> a(16, T(1)), b(16, T(1));
        Solve<T>(c.m, c.m, c.nrhs, mode, a, c.lda, b, c.ldb);
      });
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      const std::string first = "Parameter " + std::to_string(c.position) + " to routine " + routine +
                                " was incorrect\n";
      EXPECT_EQ(r.err.substr(0, first.size()), first);
    }
  }
}

TYPED_TEST(SolveTest, ByReferenceTwinIgnoresItsNinthArgument) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  const int n = 4, nrhs = 2;
  const auto s = Indefinite<T>(n, 9);
  const auto b0 = RandomMatrix<T>(n, nrhs, 10);
  const auto spd = PositiveDefinite<T>(n, 11);
  for (int mode : {0, 1, -1, 2, -2}) {
    const auto &a0 = (mode == 2 || mode == -2) ? spd : s;
    auto a1 = a0, b1 = b0;
    Solve<T>(n, n, nrhs, mode, a1, n, b1, n);
    for (double extra : {0.0, -1e300, std::nan("")}) {
      auto a2 = a0, b2 = b0;
      SolveByRef<T>(n, n, nrhs, mode, a2, n, b2, n, extra);
      EXPECT_EQ(b2, b1) << "mode " << mode;
      EXPECT_EQ(a2, a1) << "mode " << mode;
    }
  }
}

}  // namespace
