// The SVD driver (divide and conquer with its fallback) and the truncated
// pseudo-inverse, real and complex. Decompositions are checked by their
// defining relations, pseudo-inverses by the Penrose conditions.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "linalg/lapack.h"
#include "linalg/svd.h"
#include "tests/linalg/dense_support.h"
#include "tests/support/subprocess.h"

namespace {

template <typename T>
void Svd(int m, int n, int wantU, std::vector<T> &A, int lda, std::vector<double> &s, T *VT, int ldvt) {
  if constexpr (kIsComplex<T>)
    zSVD(m, n, wantU, Raw(A), lda, s.data(), reinterpret_cast<double *>(VT), ldvt);
  else
    dSVD(m, n, wantU, Raw(A), lda, s.data(), reinterpret_cast<double *>(VT), ldvt);
}

template <typename T>
void Inv(int m, int n, std::vector<T> &A, double tol) {
  if constexpr (kIsComplex<T>)
    zInv(m, n, Raw(A), tol);
  else
    dInv(m, n, Raw(A), tol);
}

template <typename T>
void InvByRef(int m, int n, std::vector<T> &A, double tol) {
  if constexpr (kIsComplex<T>)
    zInv_(&m, &n, Raw(A), &tol);
  else
    dInv_(&m, &n, Raw(A), &tol);
}

int handlerCalls = 0;
int32_t CountingHandler(int32_t *) {
  ++handlerCalls;
  return 0;
}

// Column j of an array with leading dimension ld.
template <typename T>
std::vector<T> Column(int m, const T *A, int ld, int j) {
  return std::vector<T>(A + static_cast<size_t>(j) * ld, A + static_cast<size_t>(j) * ld + m);
}

// |M x - lambda x| for the vector x.
template <typename T>
double EigenResidual(int n, const std::vector<T> &M, const std::vector<T> &x, double lambda) {
  auto y = Mul(n, n, 1, M.data(), n, x.data(), n);
  double e = 0;
  for (int i = 0; i < n; ++i) e = std::max(e, std::abs(y[i] - lambda * x[i]));
  return e;
}

// Checks what the driver returned for the m x n matrix a0: the values, U
// over the first mn columns of a (leading dimension lda) when wantU, and the
// first mn rows of V^H in vt (leading dimension ldvt) when withVT.
template <typename T>
void CheckDecomposition(int m, int n, bool wantU, bool withVT, const std::vector<T> &a0, const std::vector<double> &s,
                        const std::vector<T> &a, int lda, const std::vector<T> &vt, int ldvt) {
  const int mn = std::min(m, n);
  const double tol = 1e-11;
  for (int i = 0; i < mn; ++i) {
    EXPECT_GE(s[i], 0);
    if (i > 0) {
      EXPECT_GE(s[i - 1], s[i]);
    }
  }
  const auto ah = Adjoint(m, n, a0);
  if (wantU) {
    EXPECT_LT(OrthoError(m, mn, a.data(), lda), tol);
    const auto aah = Mul(m, n, m, a0, ah);
    for (int i = 0; i < mn; ++i) EXPECT_LT(EigenResidual(m, aah, Column(m, a.data(), lda, i), s[i] * s[i]), tol);
  }
  if (withVT) {
    const auto v = Adjoint(mn, n, vt.data(), ldvt);  // n x mn
    EXPECT_LT(OrthoError(n, mn, v.data(), n), tol);
    const auto aha = Mul(n, m, n, ah, a0);
    for (int i = 0; i < mn; ++i) EXPECT_LT(EigenResidual(n, aha, Column(n, v.data(), n, i), s[i] * s[i]), tol);
  }
  if (wantU && withVT) {
    std::vector<T> us(static_cast<size_t>(m) * mn);
    for (int j = 0; j < mn; ++j)
      for (int i = 0; i < m; ++i) us[i + j * m] = a[i + static_cast<size_t>(j) * lda] * s[j];
    EXPECT_LT(MaxDiff(Mul(m, mn, n, us.data(), m, vt.data(), ldvt), a0), tol);
  }
}

// One driver call on a copy of a0 with every combination of wanted vectors,
// comparing the values with those of the full decomposition.
template <typename T>
void RunAllJobs(int m, int n, const std::vector<T> &a0) {
  const int mn = std::min(m, n), lda = m + 2, ldvt = std::max(n, 1) + 1;
  std::vector<double> full;
  for (int job = 3; job >= 0; --job) {
    const bool wantU = job & 1, withVT = job & 2;
    std::vector<T> a(static_cast<size_t>(lda) * n, T(7));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) a[i + static_cast<size_t>(j) * lda] = a0[i + j * m];
    std::vector<T> vt(static_cast<size_t>(ldvt) * n, T(7));
    std::vector<double> s(mn);
    handlerCalls = 0;
    MemHandler = CountingHandler;
    const int32_t use = MemCurUse;
    Svd<T>(m, n, wantU, a, lda, s, withVT ? vt.data() : nullptr, withVT ? ldvt : 1);
    EXPECT_EQ(MemHandler, CountingHandler) << "the caller's handler is back";
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(MemCurUse, use);
    SCOPED_TRACE(::testing::Message() << m << " x " << n << " wantU " << wantU << " VT " << withVT);
    CheckDecomposition(m, n, wantU, withVT, a0, s, a, lda, vt, ldvt);
    if (job == 3) full = s;
    for (int i = 0; i < mn; ++i) EXPECT_NEAR(s[i], full[i], 1e-12 * (1 + full[0]));
    if (!withVT) {
      EXPECT_EQ(vt[0], T(7)) << "VT is not touched when absent";
    }
  }
}

template <typename T>
class SvdTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(SvdTest, ElementTypes);

TYPED_TEST(SvdTest, DivideAndConquerForEveryShapeAndJob) {
  using T = TypeParam;
  ScopedArena arena(16 << 20);
  const std::pair<int, int> shapes[] = {{6, 4}, {4, 6}, {5, 5}, {1, 4}, {4, 1}, {7, 3}, {3, 7}, {34, 20}};
  for (auto [m, n] : shapes) RunAllJobs<T>(m, n, RandomMatrix<T>(m, n, 100 + m * n));
  RunAllJobs<T>(6, 5, LowRank<T>(6, 5, 2, 7));  // repeated zero values
}

TYPED_TEST(SvdTest, SystemHeapWithoutHandler) {
  using T = TypeParam;
  ASSERT_EQ(MemTop, nullptr);  // allocations come from malloc
  for (auto [m, n] : {std::pair{9, 5}, std::pair{5, 9}}) RunAllJobs<T>(m, n, RandomMatrix<T>(m, n, 3));
  MemInitHandler(nullptr);
}

// The bytes of the work array that a LAPACK routine asks for in a query.
template <typename T>
long QueryBytes(bool divideAndConquer, int m, int n) {
  const int mn = std::min(m, n);
  std::vector<T> a(static_cast<size_t>(m) * n), u(static_cast<size_t>(m) * m), vt(static_cast<size_t>(n) * n);
  std::vector<double> s(mn), rwork(5 * mn * (mn + 1) + 7 * mn + 1);
  std::vector<int> iwork(8 * mn);
  T q[1] = {T(0)};
  int lwork = -1, info = 0, ldu = m, ldvt = n;
  T *U = m < n ? u.data() : a.data();
  if constexpr (kIsComplex<T>) {
    if (divideAndConquer)
      zgesdd_("O", &m, &n, a.data(), &m, s.data(), U, &ldu, vt.data(), &ldvt, q, &lwork, rwork.data(), iwork.data(),
              &info, 1);
    else
      zgesvd_("O", "S", &m, &n, a.data(), &m, s.data(), a.data(), &m, vt.data(), &ldvt, q, &lwork, rwork.data(),
              &info, 1, 1);
  } else {
    if (divideAndConquer)
      dgesdd_("O", &m, &n, a.data(), &m, s.data(), U, &ldu, vt.data(), &ldvt, q, &lwork, iwork.data(), &info, 1);
    else
      dgesvd_("O", "S", &m, &n, a.data(), &m, s.data(), a.data(), &m, vt.data(), &ldvt, q, &lwork, &info, 1, 1);
  }
  return static_cast<long>(std::real(q[0])) * static_cast<long>(sizeof(T));
}

// The bytes of the copy of an m x n matrix that the complex driver works on,
// with its room for the reads past the end (none for real data).
template <typename T>
long CopyBytes(int m, int n) {
  return kIsComplex<T> ? static_cast<long>(sizeof(T)) * (m * n + std::min(m, n)) + 32 : 0;
}

// Leaves about `bytes` free in the current arena by taking a filler block.
void *LeaveFree(long bytes) {
  const long free = LargestFree();
  EXPECT_GT(free, bytes);
  return MemAlloc(1, static_cast<int>(free - bytes));
}

TYPED_TEST(SvdTest, FallbackWhenDivideAndConquerDoesNotFit) {
  using T = TypeParam;
  for (auto [m, n] : {std::pair{60, 50}, std::pair{50, 60}}) {
    SCOPED_TRACE(::testing::Message() << m << " x " << n);
    const int mn = std::min(m, n);
    const long plain = QueryBytes<T>(false, m, n) + (kIsComplex<T> ? 40L * mn : 0);
    const long room = plain + 2048;
    ASSERT_LT(room, QueryBytes<T>(true, m, n)) << "the divide-and-conquer work must not fit";
    ScopedArena arena(8 << 20);
    void *filler = LeaveFree(room + CopyBytes<T>(m, n));
    EXPECT_LE(LargestFree(), room + CopyBytes<T>(m, n));
    const int32_t use = MemCurUse;
    RunAllJobs<T>(m, n, RandomMatrix<T>(m, n, 11));
    EXPECT_EQ(MemCurUse, use);
    MemFree(filler);
  }
}

TYPED_TEST(SvdTest, OnlyUOfATallMatrixNeedsNoVT) {
  // The divide-and-conquer routine writes V^H for a tall matrix even when
  // only U is wanted; the driver gives it a place of its own.
  using T = TypeParam;
  const int m = 8, n = 5;
  const auto a0 = RandomMatrix<T>(m, n, 21);
  for (int ldvt : {1, n, n + 3}) {
    ScopedArena arena(4 << 20);
    auto a = a0;
    std::vector<double> s(n);
    Svd<T>(m, n, 1, a, m, s, nullptr, ldvt);
    CheckDecomposition(m, n, true, false, a0, s, a, m, {}, 1);
  }
  // Nothing is refused along the way: LAPACK prints no complaint.
  ChildResult r = RunInChild([&a0] {
    ScopedArena arena(4 << 20);
    auto a = a0;
    std::vector<double> s(n);
    Svd<T>(m, n, 1, a, m, s, nullptr, 1);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

// The Penrose conditions for X = the adjoint of what the pseudo-inverse
// returned for a0.
template <typename T>
void CheckPseudoInverse(int m, int n, const std::vector<T> &a0, const std::vector<T> &result, double tol = 1e-10) {
  const auto x = Adjoint(m, n, result);  // n x m
  const auto ax = Mul(m, n, m, a0, x), xa = Mul(n, m, n, x, a0);
  EXPECT_LT(MaxDiff(Mul(m, m, n, ax, a0), a0), tol);
  EXPECT_LT(MaxDiff(Mul(n, n, m, xa, x), x), tol);
  EXPECT_LT(MaxDiff(Adjoint(m, m, ax), ax), tol);
  EXPECT_LT(MaxDiff(Adjoint(n, n, xa), xa), tol);
}

TYPED_TEST(SvdTest, PseudoInverseOfFullAndDeficientRank) {
  using T = TypeParam;
  ScopedArena arena(16 << 20);
  struct Case {
    int m, n, rank;
    double tol;
  };
  const Case cases[] = {{5, 5, 5, 0}, {7, 4, 4, 1e-12}, {4, 7, 4, 1e-12}, {8, 6, 3, 1e-9},
                        {6, 8, 3, 1e-9}, {1, 5, 1, 0}, {5, 1, 1, 0}, {1, 1, 1, 0.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m << " x " << c.n << " rank " << c.rank);
    const auto a0 = LowRank<T>(c.m, c.n, c.rank, 31 + c.m);
    auto a = a0;
    const int32_t use = MemCurUse;
    Inv<T>(c.m, c.n, a, c.tol);
    EXPECT_EQ(MemCurUse, use);
    CheckPseudoInverse(c.m, c.n, a0, a);
  }
}

TYPED_TEST(SvdTest, SquareMatrixGivesTheAdjointOfItsInverse) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  std::vector<T> a = {T(2), T(1), T(1), T(3)};  // inverse [[3, -1], [-1, 2]] / 5
  if constexpr (kIsComplex<T>) a[2] = T(1, 1);  // [[2, 1+i], [1, 3]]
  const auto a0 = a;
  Inv<T>(2, 2, a, 0);
  // result^H A = I.
  EXPECT_LT(MaxDiff(Mul(2, 2, 2, Adjoint(2, 2, a), a0), std::vector<T>{T(1), T(0), T(0), T(1)}), 1e-14);
  if constexpr (!kIsComplex<T>) {
    const std::vector<double> transposedInverse = {0.6, -0.2, -0.2, 0.4};
    EXPECT_LT(MaxDiff(a, transposedInverse), 1e-14);
  }
}

TYPED_TEST(SvdTest, ToleranceOneOrMoreZeroesEverything) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  for (auto [m, n] : {std::pair{5, 3}, std::pair{3, 5}}) {
    for (double tol : {1.0, 7.0}) {
      auto a = RandomMatrix<T>(m, n, 41);
      Inv<T>(m, n, a, tol);
      EXPECT_EQ(a, std::vector<T>(a.size(), T(0)));
    }
    // Just below 1 the largest value is still inverted.
    auto a = RandomMatrix<T>(m, n, 41);
    Inv<T>(m, n, a, 0.999);
    EXPECT_NE(a, std::vector<T>(a.size(), T(0)));
  }
}

TYPED_TEST(SvdTest, ZeroMatrixEndsTheProgram) {
  using T = TypeParam;
  for (auto [m, n] : {std::pair{3, 2}, std::pair{2, 3}}) {
    ChildResult r = RunInChild([m = m, n = n] {
      ScopedArena arena(1 << 20);
      std::vector<T> a(static_cast<size_t>(m) * n, T(0));
      Inv<T>(m, n, a, 0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "INV: ZERO MATRIX\nTerminated\n");
  }
}

TYPED_TEST(SvdTest, EmptyMatrixIsLeftAlone) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  std::vector<T> a(4, T(3));
  const int32_t use = MemCurUse;
  Inv<T>(0, 4, a, 0);
  Inv<T>(4, 0, a, 0);
  EXPECT_EQ(a, std::vector<T>(4, T(3)));
  EXPECT_EQ(MemCurUse, use);

  // The driver gives LAPACK leading dimensions of at least 1, so that no
  // argument is refused, with or without vectors.
  for (auto [m, n] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
    SCOPED_TRACE(::testing::Message() << m << " x " << n);
    ChildResult r = RunInChild([m = m, n = n] {
      ScopedArena arena(1 << 20);
      std::vector<T> a(4, T(3)), vt(4, T(3));
      std::vector<double> s(1);
      for (int job = 0; job < 4; ++job)
        Svd<T>(m, n, job & 1, a, std::max(m, 1), s, job & 2 ? vt.data() : nullptr, std::max(n, 1));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
  }
}

TYPED_TEST(SvdTest, ProductInPiecesEqualsTheOnePieceResult) {
  using T = TypeParam;
  for (auto [m, n] : {std::pair{200, 150}, std::pair{150, 200}}) {
    SCOPED_TRACE(::testing::Message() << m << " x " << n);
    const int k = std::min(m, n);
    const long elem = sizeof(T);
    const auto a0 = RandomMatrix<T>(m, n, 51);
    std::vector<T> whole = a0;
    {
      ScopedArena big(64 << 20);
      Inv<T>(m, n, whole, 1e-12);
    }
    CheckPseudoInverse(m, n, a0, whole, 1e-8);

    // Room for W and the plain SVD's work, but far less than the m x n
    // product. The complex driver needs room for its copy of A as well,
    // which is free again when the product is formed: the complex product
    // runs in one piece here (its pieces are covered on the system heap,
    // below).
    const long w = elem * k * k;
    const long room = w + QueryBytes<T>(false, m, n) + 64 * 1024 + CopyBytes<T>(m, n);
    if (!kIsComplex<T>) {
      ASSERT_LT(room - w, elem * m * n) << "at least two pieces";
    }
    ScopedArena arena(8 << 20);
    void *filler = LeaveFree(room);
    auto pieces = a0;
    Inv<T>(m, n, pieces, 1e-12);
    MemFree(filler);
    EXPECT_LT(MaxDiff(pieces, whole), 1e-10);
  }
}

TYPED_TEST(SvdTest, WithoutLargestBlockTheProductGoesRowByRow) {
  // The system heap has no largest block: with no handler to end the run,
  // the product advances one row (or column) at a time.
  using T = TypeParam;
  ASSERT_EQ(MemTop, nullptr);
  for (auto [m, n] : {std::pair{9, 4}, std::pair{4, 9}}) {
    const auto a0 = RandomMatrix<T>(m, n, 61);
    auto a = a0;
    MemSetHandler(nullptr);
    Inv<T>(m, n, a, 0);
    MemInitHandler(nullptr);
    CheckPseudoInverse(m, n, a0, a);
  }
}

// A column-major m x n array whose last element sits right before a page
// that cannot be read: a read past the end of the array faults.
template <typename T>
struct GuardedMatrix {
  char *base = nullptr;
  size_t span = 0;
  T *a = nullptr;
  size_t count;
  GuardedMatrix(int m, int n, const std::vector<T> &values) : count(static_cast<size_t>(m) * n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = count * sizeof(T);
    span = (bytes + page - 1) / page * page + page;
    void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    base = static_cast<char *>(p);
    EXPECT_EQ(mprotect(base + span - page, page, PROT_NONE), 0);
    a = reinterpret_cast<T *>(base + span - page - bytes);
    std::copy(values.begin(), values.end(), a);
  }
  ~GuardedMatrix() { munmap(base, span); }
  GuardedMatrix(const GuardedMatrix &) = delete;
  GuardedMatrix &operator=(const GuardedMatrix &) = delete;
  double *Raw() { return reinterpret_cast<double *>(a); }
  std::vector<T> Values() const { return std::vector<T>(a, a + count); }
};

TYPED_TEST(SvdTest, NothingIsReadPastTheEndOfTheMatrix) {
  using T = TypeParam;
  ScopedArena arena(16 << 20);
  struct Case {
    int m, n;
    bool wantU, withVT;
  };
  const Case cases[] = {{40, 25, false, false}, {40, 25, true, true}, {25, 40, true, true},
                        {25, 40, false, false}, {30, 30, true, false}, {30, 30, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m << " x " << c.n << " wantU " << c.wantU << " VT " << c.withVT);
    const int mn = std::min(c.m, c.n);
    const auto a0 = RandomMatrix<T>(c.m, c.n, 81 + c.m);
    GuardedMatrix<T> g(c.m, c.n, a0);
    std::vector<T> vt(static_cast<size_t>(c.n) * c.n);
    std::vector<double> s(mn);
    const int32_t use = MemCurUse;
    auto *VT = c.withVT ? reinterpret_cast<double *>(vt.data()) : nullptr;
    if constexpr (kIsComplex<T>)
      zSVD(c.m, c.n, c.wantU, g.Raw(), c.m, s.data(), VT, c.n);
    else
      dSVD(c.m, c.n, c.wantU, g.Raw(), c.m, s.data(), VT, c.n);
    EXPECT_EQ(MemCurUse, use);
    CheckDecomposition(c.m, c.n, c.wantU, c.withVT, a0, s, g.Values(), c.m, vt, c.n);
  }
  for (auto [m, n] : {std::pair{40, 25}, std::pair{25, 40}, std::pair{30, 30}}) {
    SCOPED_TRACE(::testing::Message() << "pseudo-inverse " << m << " x " << n);
    const auto a0 = RandomMatrix<T>(m, n, 91 + m);
    GuardedMatrix<T> g(m, n, a0);
    if constexpr (kIsComplex<T>)
      zInv(m, n, g.Raw(), 0);
    else
      dInv(m, n, g.Raw(), 0);
    CheckPseudoInverse(m, n, a0, g.Values(), 1e-9);
  }
}

TYPED_TEST(SvdTest, ByReferenceTwinForwards) {
  using T = TypeParam;
  ScopedArena arena(1 << 20);
  const auto a0 = LowRank<T>(6, 4, 2, 71);
  auto a1 = a0, a2 = a0;
  Inv<T>(6, 4, a1, 1e-10);
  InvByRef<T>(6, 4, a2, 1e-10);
  EXPECT_EQ(a1, a2);
}

}  // namespace
