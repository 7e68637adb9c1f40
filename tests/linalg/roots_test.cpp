// Complex polynomial roots: the zeros of p(-x) through a companion-type
// matrix, in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "linalg/roots.h"
#include "runtime/mem.h"
#include "tests/support/subprocess.h"

namespace {

using cplx = std::complex<double>;

double *D(std::vector<cplx> &v) { return reinterpret_cast<double *>(v.data()); }

// Pushes a block arena (kind 1) or a double-ended arena (kind 0) over a
// static buffer for the lifetime of the object.
struct ScopedArena {
  explicit ScopedArena(int kind, int cells = 1 << 14) : buf(cells) {
    MemInit(buf.data(), static_cast<int>(buf.size() * sizeof(MemCell)), kind);
  }
  ~ScopedArena() { MemInit(nullptr, 0, -1); }
  std::vector<MemCell> buf;
};

// True when got[0 .. want.size()-1] is a permutation of want, each within tol.
bool SameRoots(const std::vector<cplx> &got, std::vector<cplx> want, double tol) {
  for (size_t i = 0; i < want.size(); ++i) {
    auto it = std::find_if(want.begin(), want.end(), [&](const cplx &w) { return std::abs(w - got[i]) < tol; });
    if (it == want.end()) return false;
    want.erase(it);
  }
  return true;
}

TEST(Roots, SmallPolynomials) {
  ScopedArena arena(1);
  {
    // a - b x, written as c = (a, b): the zero of p(-x) is a / b.
    const cplx a(3, -1), b(0.5, 2);
    std::vector<cplx> c = {a, b};
    zRoots(1, D(c));
    EXPECT_NEAR(std::abs(c[0] - a / b), 0, 1e-15);
    EXPECT_EQ(c[1], cplx(0));
  }
  {
    std::vector<cplx> c = {-1, 0, 1};  // x^2 - 1
    zRoots(2, D(c));
    EXPECT_TRUE(SameRoots(c, {1, -1}, 1e-14)) << c[0] << c[1];
    EXPECT_EQ(c[2], cplx(0));
  }
  {
    std::vector<cplx> c = {6, -5, 1};  // (x - 2)(x - 3)
    zRoots(2, D(c));
    EXPECT_TRUE(SameRoots(c, {-2, -3}, 1e-13)) << c[0] << c[1];
    EXPECT_EQ(c[2], cplx(0));
  }
  {
    // Zero leading coefficients are stripped: degree 2.
    std::vector<cplx> c = {6, -5, 1, 0, 0};
    zRoots(4, D(c));
    EXPECT_TRUE(SameRoots(c, {-2, -3}, 1e-13)) << c[0] << c[1];
    EXPECT_EQ(c[2], cplx(0));
    EXPECT_EQ(c[3], cplx(0));
    EXPECT_EQ(c[4], cplx(0));
  }
  {
    // x^2 + 1 over complex coefficients: i and -i; (x - i)(x - 2) gives
    // the negated zeros -i and -2.
    std::vector<cplx> c = {1, 0, 1};
    zRoots(2, D(c));
    EXPECT_TRUE(SameRoots(c, {cplx(0, 1), cplx(0, -1)}, 1e-14));
    std::vector<cplx> e = {cplx(0, 2), cplx(-2, -1), 1};
    zRoots(2, D(e));
    EXPECT_TRUE(SameRoots(e, {cplx(0, -1), -2}, 1e-13)) << e[0] << e[1];
  }
}

TEST(Roots, NothingOrConstant) {
  ScopedArena arena(1);
  int before = -2;
  MemStat(&before);
  // All zero, or a negative degree: nothing changes.
  std::vector<cplx> z(4, cplx(0));
  zRoots(3, D(z));
  EXPECT_EQ(z, std::vector<cplx>(4, cplx(0)));
  std::vector<cplx> k = {cplx(7, 1)};
  zRoots(-1, D(k));
  EXPECT_EQ(k[0], cplx(7, 1));
  // A constant has no zeros: its coefficient, c[d] with d = 0, becomes 0.
  zRoots(0, D(k));
  EXPECT_EQ(k[0], cplx(0));
  std::vector<cplx> k2 = {cplx(5, -2), 0, 0};
  zRoots(2, D(k2));
  EXPECT_EQ(k2, std::vector<cplx>(3, cplx(0)));
  int after = -2;
  MemStat(&after);
  EXPECT_EQ(after, before);
}

TEST(Roots, RandomPolynomialZeros) {
  ScopedArena arena(1);
  int before = -2;
  MemStat(&before);
  std::mt19937 gen(21);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n : {3, 7, 12}) {
    std::vector<cplx> c(n + 1);
    for (auto &e : c) e = cplx(u(gen), u(gen));
    std::vector<cplx> r = c;
    zRoots(n, D(r));
    EXPECT_EQ(r[n], cplx(0));
    for (int i = 0; i < n; ++i) {
      // p(-z) relative to the size of its terms.
      const cplx x = -r[i];
      cplx p = 0, xi = 1;
      double scale = 0;
      for (int j = 0; j <= n; ++j) {
        p += c[j] * xi;
        scale += std::abs(c[j] * xi);
        xi *= x;
      }
      EXPECT_LT(std::abs(p), 1e-11 * scale) << "degree " << n << " root " << r[i];
    }
    // The product of the zeros of p(-x) is c[0] / c[n].
    cplx prod = 1;
    for (int i = 0; i < n; ++i) prod *= r[i];
    EXPECT_NEAR(std::abs(prod - c[0] / c[n]), 0, 1e-10 * std::abs(c[0] / c[n]));
  }
  int after = -2;
  MemStat(&after);
  EXPECT_EQ(after, before);
}

TEST(Roots, DoubleEndedArena) {
  // The matrix and the work arrays go back newest first, which a
  // double-ended arena requires.
  ChildResult r = RunInChild([] {
    ScopedArena arena(0);
    std::vector<cplx> c = {6, -5, 1};
    zRoots(2, D(c));
    zRoots(2, D(c));  // the arena is usable again
    std::printf("%d\n", c[2] == cplx(0) ? 1 : 0);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "1\n");
}

TEST(Roots, WorkThatDoesNotFit) {
  // An arena that holds the matrix (16 cells for degree 4) and the real work
  // array (4 cells) but leaves less than the 8 complex elements the solver
  // needs: exactly those are requested, and the exhausted arena ends the
  // program like any other request.
  ChildResult r = RunInChild([] {
    ScopedArena arena(0, 32);
    std::vector<cplx> c = {1, 2, 3, 4, 5};
    zRoots(4, D(c));
    std::printf("returned\n");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "MEM: Cannot allocate 128 bytes of memory\nTerminated\n");
}

}  // namespace
