// Pivoted QR with a tolerance-chosen rank, its front end for wide matrices,
// and chain compression, real and complex: factors are checked against the
// matrix they came from.
#include <gtest/gtest.h>

#include <cblas.h>

#include <cmath>
#include <set>

#include "linalg/qr.h"
#include "tests/linalg/dense_support.h"

namespace {

// Turns an optional output vector into the interleaved double pointer the routines take; a null
// vector stays null, which is how a test leaves Q or R out.
template <typename T>
double *Ptr(std::vector<T> *v) {
  return v != nullptr ? Raw(*v) : nullptr;
}

// Chooses zQRP or dQRP by element type; complex entries reach the routine as (re, im) pairs of
// doubles, and its rank result is returned unchanged.
template <typename T>
int Qrp(int m, int n, int kmax, std::vector<T> &A, std::vector<T> *Q, std::vector<T> *R, int *perm, double relTol,
        double absTol) {
  if constexpr (kIsComplex<T>)
    return zQRP(m, n, kmax, Raw(A), Ptr(Q), Ptr(R), perm, relTol, absTol);
  else
    return dQRP(m, n, kmax, Raw(A), Ptr(Q), Ptr(R), perm, relTol, absTol);
}

// The same dispatch for the wide-capable front end, which takes no permutation array.
template <typename T>
int Qr(int m, int n, int kmax, std::vector<T> &A, std::vector<T> *Q, std::vector<T> *R, double relTol,
       double absTol) {
  if constexpr (kIsComplex<T>)
    return zQR(m, n, kmax, Raw(A), Ptr(Q), Ptr(R), relTol, absTol);
  else
    return dQR(m, n, kmax, Raw(A), Ptr(Q), Ptr(R), relTol, absTol);
}

// Builds a parallel array of raw factor pointers, keeping null entries as identity factors; L and
// R are reinterpreted as double** so the routine can write its result pointers back into the
// caller's T* variables.
template <typename T>
int Chain(std::vector<int> dims, std::vector<std::vector<T> *> mats, T **L, T **R, double tol) {
  std::vector<double *> raw;
  for (auto *m : mats) raw.push_back(Ptr(m));
  double **l = reinterpret_cast<double **>(L), **r = reinterpret_cast<double **>(R);
  if constexpr (kIsComplex<T>)
    return zChain(static_cast<int>(mats.size()), dims.data(), raw.data(), l, r, tol);
  else
    return dChain(static_cast<int>(mats.size()), dims.data(), raw.data(), l, r, tol);
}

// Square root of the summed squared moduli; for example {3, 4} gives sqrt(9 + 16) = 5. It scales
// the chain tolerance to the size of the product.
template <typename T>
double Frobenius(const std::vector<T> &a) {
  double s = 0;
  for (const T &x : a) s += std::norm(x);
  return std::sqrt(s);
}

// Fill value for outputs that must stay untouched: an entry still equal to it after a call shows
// the routine did not write there.
const double kSentinel = 77;

template <typename T>
class QrTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(QrTest, ElementTypes);

TYPED_TEST(QrTest, CoreFindsTheRankAndFactorsWithoutPermutation) {
  using T = TypeParam;
  // Every scratch block the routine takes comes from this arena, so comparing MemCurUse before and
  // after a call shows whether it gave all of them back.
  ScopedArena arena(4 << 20);
  struct Case {
    int m, n, rank;
  };
  for (const Case &c : {Case{8, 6, 3}, Case{6, 8, 3}, Case{7, 7, 7}, Case{5, 9, 5}, Case{9, 4, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.m << " x " << c.n << " rank " << c.rank);
    // The seed depends on the shape, so each case factors a different matrix.
    const auto a0 = LowRank<T>(c.m, c.n, c.rank, 3 + c.m * c.n);
    auto a = a0;
    std::vector<T> q(static_cast<size_t>(c.m) * c.n), r(static_cast<size_t>(c.m) * c.n);
    // The -5 filler lets the check further down see that only the first k entries of perm are
    // written.
    std::vector<int> perm(c.n, -5);
    const int32_t use = MemCurUse;
    // kmax 0 with relTol 1e-10 and absTol 0; in these calls the returned rank is the full rank of
    // the product.
    const int k = Qrp<T>(c.m, c.n, 0, a, &q, &r, perm.data(), 1e-10, 0);
    EXPECT_EQ(MemCurUse, use);
    ASSERT_EQ(k, c.rank);
    EXPECT_LT(OrthoError(c.m, k, q.data(), c.m), 1e-12);
    // Q is kept with leading dimension m, so its first m*k entries are its k columns; R has
    // leading dimension k, so its first k*n entries are the k x n factor.
    q.resize(static_cast<size_t>(c.m) * k);
    r.resize(static_cast<size_t>(k) * c.n);
    EXPECT_LT(MaxDiff(Mul(c.m, k, c.n, q, r), a0), 1e-12);
    // perm names distinct columns, and R is triangular in pivot order.
    std::set<int> chosen(perm.begin(), perm.begin() + k);
    EXPECT_EQ(chosen.size(), static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) {
      EXPECT_TRUE(perm[i] >= 0 && perm[i] < c.n);
      // R is indexed at leading dimension k with columns in A's order, so column perm[i] must be
      // exactly zero below row i.
      for (int row = i + 1; row < k; ++row) EXPECT_EQ(r[row + perm[i] * k], T(0));
    }
    // When k < n, perm[k] must still hold -5; when k == n, the check compares perm[0] with itself.
    EXPECT_EQ(perm[k < c.n ? k : 0], k < c.n ? -5 : perm[0]) << "perm holds k entries";

    // Q may be A itself or absent, R and perm may be absent: the same factors.
    auto b = a0;
    std::vector<T> r2(static_cast<size_t>(k) * c.n);
    // b serves as both A and Q, so Q overwrites A's storage and its first m*k entries must equal
    // the separate Q.
    EXPECT_EQ(Qrp<T>(c.m, c.n, 0, b, &b, &r2, nullptr, 1e-10, 0), k);
    EXPECT_EQ(std::vector<T>(b.begin(), b.begin() + q.size()), q);
    EXPECT_EQ(r2, r);
    auto d = a0;
    EXPECT_EQ(Qrp<T>(c.m, c.n, 0, d, nullptr, nullptr, nullptr, 1e-10, 0), k);
  }
}

TYPED_TEST(QrTest, AbsoluteToleranceAtTheNorm) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  for (auto [m, n] : {std::pair{4, 3}, std::pair{1, 3}, std::pair{4, 1}}) {
    const auto a0 = RandomMatrix<T>(m, n, 7);
    auto a = a0;
    // nrm2 over the m*n elements is the Frobenius norm of A, which this test uses as absTol.
    const double nrm = kIsComplex<T> ? cblas_dznrm2(m * n, Raw(a), 1) : cblas_dnrm2(m * n, Raw(a), 1);
    std::vector<T> q(m * n, T(kSentinel)), r(m * n, T(kSentinel));
    // A norm equal to absTol passes the check: a single row or column is
    // factored with rank 1; a general matrix goes through the pivoted QR
    // (which then keeps no row, all of them together being within absTol).
    const int k = Qrp<T>(m, n, 0, a, &q, &r, nullptr, 0, nrm);
    if (m == 1 || n == 1) {
      EXPECT_EQ(k, 1);
      EXPECT_NE(r[0], T(kSentinel));
    } else {
      EXPECT_NE(a, a0) << "A was factored";
    }
    a = a0;
    std::vector<T> q2(m * n, T(kSentinel)), r2(m * n, T(kSentinel));
    // nextafter gives the smallest double above nrm, so A falls just within absTol and the rank is
    // 0.
    EXPECT_EQ(Qrp<T>(m, n, 0, a, &q2, &r2, nullptr, 0, std::nextafter(nrm, 10.0)), 0);
    EXPECT_EQ(q2, std::vector<T>(m * n, T(kSentinel))) << "nothing is written";
    EXPECT_EQ(r2, std::vector<T>(m * n, T(kSentinel)));
    EXPECT_EQ(a, a0) << "the check comes before any factorisation";
  }
}

TYPED_TEST(QrTest, ZeroMatricesWithoutTolerance) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  // A zero single row: rank 1, Q = 1, R = the row.
  std::vector<T> row(3, T(0)), q(1, T(kSentinel)), r(3, T(kSentinel));
  int perm[1] = {-1};
  // A zero 1 x 3 row with zero tolerances still gives rank 1, and perm[0] becomes column 0.
  EXPECT_EQ(Qrp<T>(1, 3, 0, row, &q, &r, perm, 0, 0), 1);
  EXPECT_EQ(q[0], T(1));
  EXPECT_EQ(r, std::vector<T>(3, T(0)));
  EXPECT_EQ(perm[0], 0);
  // A zero single column: rank 1, R = 0, Q = the column unchanged.
  std::vector<T> col(4, T(0)), qc(4, T(kSentinel)), rc(1, T(kSentinel));
  EXPECT_EQ(Qrp<T>(4, 1, 0, col, &qc, &rc, perm, 0, 0), 1);
  EXPECT_EQ(rc[0], T(0));
  EXPECT_EQ(qc, std::vector<T>(4, T(0)));
  // Any other zero shape: rank 0 and nothing written.
  std::vector<T> z(6, T(0)), qz(6, T(kSentinel)), rz(6, T(kSentinel));
  EXPECT_EQ(Qrp<T>(3, 2, 0, z, &qz, &rz, nullptr, 0, 0), 0);
  // The same zero buffer read as 2 x 3 through the front end; neither call touches the sentinel
  // outputs.
  EXPECT_EQ(Qr<T>(2, 3, 0, z, &qz, &rz, 0, 0), 0);
  EXPECT_EQ(qz, std::vector<T>(6, T(kSentinel)));
  EXPECT_EQ(rz, std::vector<T>(6, T(kSentinel)));
  // Empty matrices.
  EXPECT_EQ(Qrp<T>(0, 3, 0, z, &qz, &rz, nullptr, 0, 0), 0);
  EXPECT_EQ(Qr<T>(3, 0, 0, z, &qz, &rz, 0, 0), 0);
  EXPECT_EQ(Qr<T>(0, 3, 0, z, &qz, &rz, 0, 0), 0);
}

TYPED_TEST(QrTest, SingleRowAndColumnFactors) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  std::vector<T> row = {T(1), T(-3), T(2)}, q(1), r(3);
  int perm[1] = {-1};
  // relTol 0.5 still keeps a single row, and perm[0] = 1 because |-3| is the largest modulus.
  EXPECT_EQ(Qrp<T>(1, 3, 0, row, &q, &r, perm, 0.5, 0), 1);
  EXPECT_EQ(q[0], T(1));
  EXPECT_EQ(r, (std::vector<T>{T(1), T(-3), T(2)}));
  EXPECT_EQ(perm[0], 1) << "the column of largest modulus";
  std::vector<T> col = {T(3), T(0), T(-4)}, qc(3), rc(1);
  EXPECT_EQ(Qrp<T>(3, 1, 0, col, &qc, &rc, perm, 0.5, 0), 1);
  // The column (3, 0, -4) has norm 5, so Q = column / 5 = (0.6, 0, -0.8).
  EXPECT_NEAR(std::abs(rc[0] - T(5)), 0, 1e-15);
  EXPECT_LT(MaxDiff(qc, std::vector<T>{T(0.6), T(0), T(-0.8)}), 1e-15);
  EXPECT_EQ(perm[0], 0);
}

TYPED_TEST(QrTest, ZeroTolerancesCountEveryNonZeroTail) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  // Rows 3 and 4 of A are zero, so the triangle's last row is exactly zero.
  const int m = 5, n = 4;
  auto a0 = RandomMatrix<T>(m, n, 13);
  // Zeroing rows 3 and 4 leaves three nonzero rows, so the rank is at most 3.
  for (int j = 0; j < n; ++j) a0[3 + j * m] = a0[4 + j * m] = T(0);
  auto a = a0;
  std::vector<T> q(m * n), r(m * n);
  // With both tolerances 0, the rank counts every row of the triangle that is not exactly zero,
  // which gives 3 here.
  EXPECT_EQ(Qrp<T>(m, n, 0, a, &q, &r, nullptr, 0, 0), 3);
  q.resize(m * 3);
  r.resize(3 * n);
  EXPECT_LT(MaxDiff(Mul(m, 3, n, q, r), a0), 1e-13);
  // A full-rank square matrix keeps every row.
  auto b = RandomMatrix<T>(4, 4, 14);
  EXPECT_EQ(Qrp<T>(4, 4, 0, b, nullptr, nullptr, nullptr, 0, 0), 4);
}

TYPED_TEST(QrTest, CapReturnsMinusOneWithThatManyTerms) {
  using T = TypeParam;
  ScopedArena arena(4 << 20);
  for (auto [m, n] : {std::pair{10, 8}, std::pair{8, 10}}) {
    SCOPED_TRACE(::testing::Message() << m << " x " << n);
    const int mn = std::min(m, n);
    const auto a0 = LowRank<T>(m, n, 5, 17);
    auto a = a0;
    // One extra slot beyond m x 2 and 2 x n: if it keeps the sentinel, the capped call wrote
    // exactly two terms.
    std::vector<T> q(m * 2 + 1, T(kSentinel)), r(2 * n + 1, T(kSentinel));
    const int32_t use = MemCurUse;
    EXPECT_EQ(Qr<T>(m, n, 2, a, &q, &r, 1e-10, 0), -1);
    EXPECT_EQ(MemCurUse, use);
    EXPECT_EQ(q.back(), T(kSentinel));
    EXPECT_EQ(r.back(), T(kSentinel));
    q.pop_back();
    r.pop_back();
    if (m >= n) {
      // Orthonormal Q, and R = Q^H A: the projection onto Q's columns.
      EXPECT_LT(OrthoError(m, 2, q.data(), m), 1e-12);
      // Mul(2, m, n, ...) forms Q^H A as a 2 x n matrix for comparison with R.
      EXPECT_LT(MaxDiff(r, Mul(2, m, n, Adjoint(m, 2, q), a0)), 1e-12);
    } else {
      // Orthonormal rows of R, and Q = A R^H.
      const auto rh = Adjoint(2, n, r);
      EXPECT_LT(OrthoError(n, 2, rh.data(), n), 1e-12);
      // For wide input the orthonormal side is R: Q is compared with A R^H, an m x 2 matrix.
      EXPECT_LT(MaxDiff(q, Mul(m, n, 2, a0, rh)), 1e-12);
    }
    // Caps at or above mn never apply.
    for (int kmax : {mn, mn + 3, 5}) {
      auto b = a0;
      EXPECT_EQ(Qr<T>(m, n, kmax, b, nullptr, nullptr, 1e-10, 0), 5) << "kmax " << kmax;
    }
    auto b = a0;
    EXPECT_EQ(Qr<T>(m, n, 4, b, nullptr, nullptr, 1e-10, 0), -1);
  }
}

TYPED_TEST(QrTest, WideFrontEndMatchesTheTransposedProblem) {
  using T = TypeParam;
  ScopedArena arena(4 << 20);
  const int m = 5, n = 9;
  for (int rank : {5, 3, 1}) {
    const auto a0 = LowRank<T>(m, n, rank, 19 + rank);
    auto a = a0;
    std::vector<T> q(m * m), r(m * n);
    // q is sized m x m because the rank k of a 5 x 9 matrix is at most 5.
    const int k = Qr<T>(m, n, 0, a, &q, &r, 1e-10, 0);
    ASSERT_EQ(k, rank);
    q.resize(m * k);
    r.resize(k * n);
    EXPECT_LT(MaxDiff(Mul(m, k, n, q, r), a0), 1e-12);
    const auto rh = Adjoint(k, n, r);
    EXPECT_LT(OrthoError(n, k, rh.data(), n), 1e-12) << "R has orthonormal rows";
    EXPECT_EQ(a, a0) << "the wide front end works on a transposed copy";
  }
  // One row: Q is the norm, R the normalised row.
  std::vector<T> row = {T(0), T(3), T(4)}, q(1), r(3);
  // The row (0, 3, 4) has norm 5, so Q = 5 and R = (0, 0.6, 0.8).
  EXPECT_EQ(Qr<T>(1, 3, 0, row, &q, &r, 0, 0), 1);
  EXPECT_NEAR(std::abs(q[0] - T(5)), 0, 1e-15);
  EXPECT_LT(MaxDiff(r, std::vector<T>{T(0), T(0.6), T(0.8)}), 1e-15);
}

TYPED_TEST(QrTest, ColumnsOfRFollowA) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  for (auto [m, n] : {std::pair{6, 4}, std::pair{4, 6}}) {
    auto a0 = RandomMatrix<T>(m, n, 23);
    for (int i = 0; i < m; ++i) a0[i] = T(0);  // first column zero
    auto a = a0;
    std::vector<T> q(m * n), r(m * n, T(kSentinel));
    const int k = Qr<T>(m, n, 0, a, &q, &r, 1e-12, 0);
    // A zero first column drops one rank: 6 x 4 gives 3, and 4 x 6 gives 4.
    ASSERT_EQ(k, std::min(m, n - 1));
    // Exactly zero from the core; for a wide matrix R has orthonormal rows
    // formed from A's transpose, zero up to rounding.
    for (int i = 0; i < k; ++i) {
      if (m >= n)
        EXPECT_EQ(r[i], T(0)) << "row " << i;
      else
        EXPECT_LT(std::abs(r[i]), 1e-15) << "row " << i;
    }
    q.resize(m * k);
    r.resize(k * n);
    EXPECT_LT(MaxDiff(Mul(m, k, n, q, r), a0), 1e-12);
  }
}

// The product of a chain, with NULL factors as identities.
template <typename T>
std::vector<T> ChainProduct(const std::vector<int> &dims, const std::vector<std::vector<T> *> &mats) {
  // Multiplies the present factors left to right and copies the first one; for dims {7, 5, 3, 3,
  // 8} with a null third factor, the product goes 7x5, then 7x3, then 7x8.
  std::vector<T> p;
  int rows = dims[0];
  bool any = false;
  for (size_t i = 0; i < mats.size(); ++i) {
    if (mats[i] == nullptr) continue;
    p = any ? Mul(rows, dims[i], dims[i + 1], p, *mats[i]) : *mats[i];
    rows = dims[0];
    any = true;
  }
  return p;
}

// L R as a dims[0] x dims[N] matrix, NULL standing for the identity.
template <typename T>
std::vector<T> Expand(int rows, int r, int cols, const T *L, const T *R) {
  // L is copied as rows x r and R as r x cols; a null pointer gives an empty vector, and if one
  // side is null the other alone stands for the product.
  std::vector<T> l(L != nullptr ? L : nullptr, L != nullptr ? L + rows * r : nullptr);
  std::vector<T> rr(R != nullptr ? R : nullptr, R != nullptr ? R + r * cols : nullptr);
  if (L == nullptr) return rr;
  if (R == nullptr) return l;
  return Mul(rows, r, cols, l, rr);
}

struct ChainCase {
  const char *name;
  std::vector<int> dims;
  // Given in chain order, with one entry per factor.
  std::vector<int> present;  // 1 = a random factor, 0 = NULL
  int rank;                  // 0: as the dimensions allow, otherwise the rank of the first factor
  // The rank Chain must return; for example, the single wide full-rank 4 x 7 factor gives 4.
  int expected;
  // Whether L must come back null, with R alone holding the compressed product.
  bool leftNull;
};

TYPED_TEST(QrTest, ChainCompressesTheProduct) {
  using T = TypeParam;
  const ChainCase cases[] = {
      {"one wide full-rank factor: no left product, nothing lost", {4, 7}, {1}, 0, 4, true},
      {"one wide factor of rank 2: L from T1", {5, 8}, {1}, 2, 2, false},
      {"one tall factor: left side and right side", {8, 3}, {1}, 0, 3, false},
      {"one tall factor of rank 2", {8, 5}, {1}, 2, 2, false},
      {"smallest inside, identity in the middle", {7, 5, 3, 3, 8}, {1, 1, 0, 1}, 0, 3, false},
      {"smallest first", {2, 6, 9}, {1, 1}, 0, 2, true},
      {"smallest last", {6, 9, 2}, {1, 1}, 0, 2, false},
      {"identity first", {3, 3, 6}, {0, 1}, 0, 3, true},
      {"rank lost on the right", {4, 6, 8}, {1, 1}, 2, 2, false},
      {"rank lost on the left", {8, 5, 7}, {1, 1}, 2, 2, false},
  };
  for (const ChainCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh arena for each case, so memory use is measured per case.
    ScopedArena arena(4 << 20);
    // store is never resized after this point, so the pointers pushed into mats stay valid.
    std::vector<std::vector<T>> store(c.present.size());
    std::vector<std::vector<T> *> mats;
    for (size_t i = 0; i < c.present.size(); ++i) {
      if (c.present[i]) {
        store[i] = i == 0 && c.rank > 0 ? LowRank<T>(c.dims[0], c.dims[1], c.rank, 29)
                                        : RandomMatrix<T>(c.dims[i], c.dims[i + 1], 30 + i);
        mats.push_back(&store[i]);
      } else {
        mats.push_back(nullptr);
      }
    }
    const auto inputs = store;
    const auto product = ChainProduct(c.dims, mats);
    // L and R start at a non-null address so the checks below can see what Chain wrote into them.
    T *L = reinterpret_cast<T *>(&store), *R = reinterpret_cast<T *>(&store);
    const int32_t use = MemCurUse;
    const int r = Chain<T>(c.dims, mats, &L, &R, 1e-10);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(L == nullptr, c.leftNull);
    ASSERT_NE(R, nullptr);
    // The error bound grows with the product's Frobenius norm, keeping the check relative for
    // large products.
    EXPECT_LT(MaxDiff(Expand(c.dims.front(), r, c.dims.back(), L, R), product), 1e-11 * (1 + Frobenius(product)));
    EXPECT_EQ(store, inputs) << "the inputs are not changed";
    // The caller frees the returned blocks; after that, arena use must match its value before the
    // call.
    MemFree(R);
    MemFree(L);
    EXPECT_EQ(MemCurUse, use) << "only L and R stay with the caller";
  }
}

TYPED_TEST(QrTest, ChainOfIdentitiesAndZeroChains) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  T *L = nullptr, *R = nullptr;
  T dummy[1];
  L = R = dummy;
  // Two identity factors return the full dimension 4 and set both outputs to null.
  EXPECT_EQ(Chain<T>({4, 4, 4}, {nullptr, nullptr}, &L, &R, 1e-10), 4);
  EXPECT_EQ(L, nullptr);
  EXPECT_EQ(R, nullptr);

  // A zero product on the left side, and on the right side.
  std::vector<T> zero(12, T(0)), a = RandomMatrix<T>(3, 4, 37), b = RandomMatrix<T>(4, 2, 38);
  struct Zero {
    std::vector<int> dims;
    std::vector<std::vector<T> *> mats;
  };
  // Zero products on a tall single factor, a wide single factor, and chains with the zero on
  // either side.
  const Zero zeros[] = {{{6, 2}, {&zero}},          {{2, 6}, {&zero}},         {{3, 4, 2}, {&a, &zero}},
                        {{3, 4, 2}, {&zero, &b}}, {{4, 3, 4}, {&zero, &a}}};
  for (const Zero &z : zeros) {
    const int32_t use = MemCurUse;
    L = R = dummy;
    // A zero product returns -1, leaves L and R at dummy, and keeps no arena memory.
    EXPECT_EQ(Chain<T>(z.dims, z.mats, &L, &R, 1e-10), -1);
    EXPECT_EQ(L, dummy);
    EXPECT_EQ(R, dummy);
    EXPECT_EQ(MemCurUse, use);
  }
}

}  // namespace
