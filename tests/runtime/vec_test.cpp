/*
 * Tests the fill kernels dSet and zSet and the multiply kernels dMul and zMul, each through its
 * value-argument form, its underscore form that takes every argument by pointer, and, for the
 * fills, its l-prefixed form. Table rows give a count, increments and the whole expected array, so
 * cells the call must not write are checked too. A separate test maps sparse memory to reach
 * 64-bit positions.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "runtime/vec.h"

namespace {

using DVec = std::vector<double>;
// U marks cells a call must leave alone.
constexpr double U = -9;  // untouched

TEST(dSet, IncrementsTable) {
  struct Case {
    int n, inc;
    DVec expect;
  };
  // Only positive counts with positive increments write: n=2, inc=3 fills positions 0 and 3. Zero
  // or negative n or inc writes nothing.
  const Case cases[] = {
      {3, 1, {2, 2, 2, U, U, U}}, {3, 2, {2, U, 2, U, 2, U}}, {2, 3, {2, U, U, 2, U, U}},
      {0, 1, {U, U, U, U, U, U}}, {-1, 1, {U, U, U, U, U, U}}, {-1, 2, {U, U, U, U, U, U}},
      {3, 0, {U, U, U, U, U, U}}, {3, -1, {U, U, U, U, U, U}}, {-1, -1, {U, U, U, U, U, U}},
      {-3, -2, {U, U, U, U, U, U}},
  };
  for (const auto &c : cases) {
    DVec x(6, U), y(6, U);
    // The plain, underscore and l-prefixed forms must give the same array for every row.
    dSet(c.n, 2, x.data(), c.inc);
    EXPECT_EQ(x, c.expect) << "n=" << c.n << " inc=" << c.inc;
    int n = c.n, inc = c.inc;
    double alpha = 2;
    dSet_(&n, &alpha, y.data(), &inc);
    EXPECT_EQ(y, c.expect);
    DVec l(6, U);
    ldSet(c.n, 2, l.data(), c.inc);
    EXPECT_EQ(l, c.expect);
  }
}

TEST(zSet, IncrementsCountComplexElements) {
  struct Case {
    int n, inc;
    DVec expect;
  };
  // A complex element is a pair of doubles, and the increment counts pairs: inc 2 writes doubles
  // 0-1 and 4-5.
  const Case cases[] = {
      {2, 1, {1, -3, 1, -3, U, U, U, U}},
      {2, 2, {1, -3, U, U, 1, -3, U, U}},
      {0, 1, {U, U, U, U, U, U, U, U}},
      {2, 0, {U, U, U, U, U, U, U, U}},
      {2, -1, {U, U, U, U, U, U, U, U}},
      {-2, -1, {U, U, U, U, U, U, U, U}},
  };
  for (const auto &c : cases) {
    DVec x(8, U), y(8, U);
    zSet(c.n, 1, -3, x.data(), c.inc);
    EXPECT_EQ(x, c.expect) << "n=" << c.n << " inc=" << c.inc;
    int n = c.n, inc = c.inc;
    double value[2] = {1, -3};
    zSet_(&n, value, y.data(), &inc);
    EXPECT_EQ(y, c.expect);
    DVec l(8, U);
    lzSet(c.n, 1, -3, l.data(), c.inc);
    EXPECT_EQ(l, c.expect);
  }
}

// The 64-bit fills reach positions beyond 32 bits: three elements 2^31
// apart, in reserved address space of which only their pages are touched.
TEST(ldSet, PositionsBeyond32Bits) {
  const int64_t step = int64_t{1} << 31;
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx ? "lzSet" : "ldSet");
    const int el = cx ? 2 : 1;
    // The mapping spans 2*2^31+1 elements of 8*el bytes, tens of gigabytes. MAP_NORESERVE means
    // only the pages actually touched are backed by memory.
    const size_t bytes = static_cast<size_t>(2 * step + 1) * 8 * el;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    double *x = static_cast<double *>(p);
    if (cx)
      lzSet(3, 1, -3, x, step);
    else
      ldSet(3, 2, x, step);
    for (int64_t i : {int64_t{0}, step, 2 * step}) {
      EXPECT_EQ(x[el * i], cx ? 1 : 2) << i;
      if (cx) EXPECT_EQ(x[2 * i + 1], -3) << i;
      // Fresh anonymous pages read as zero, so a 0 here means the element after was not written.
      EXPECT_EQ(x[el * i + el], 0) << i;  // the element after stays untouched
    }
    munmap(p, bytes);
  }
}

TEST(dMul, IncrementsTable) {
  const DVec x = {2, 3, 4, 5};
  struct Case {
    int n, incX, incY;
    DVec expect;
  };
  // Y is multiplied elementwise by X, starting from all ones. incX 2 uses x values 2 and 4, and
  // incY 3 writes y[0] and y[3]. A zero or negative count, or a zero or negative incX, leaves Y
  // unchanged.
  const Case cases[] = {
      {3, 1, 1, {2, 3, 4, 1, 1, 1}}, {2, 2, 1, {2, 4, 1, 1, 1, 1}},
      {2, 1, 3, {2, 1, 1, 3, 1, 1}}, {3, 0, 1, {1, 1, 1, 1, 1, 1}},
      {3, -1, 1, {1, 1, 1, 1, 1, 1}}, {0, 1, 1, {1, 1, 1, 1, 1, 1}},
      {-2, 1, 1, {1, 1, 1, 1, 1, 1}}, {-2, -1, 1, {1, 1, 1, 1, 1, 1}},
      {-2, -1, -1, {1, 1, 1, 1, 1, 1}},
  };
  for (const auto &c : cases) {
    DVec y(6, 1), z(6, 1);
    dMul(c.n, x.data(), c.incX, y.data(), c.incY);
    EXPECT_EQ(y, c.expect) << c.n << " " << c.incX << " " << c.incY;
    int n = c.n, incX = c.incX, incY = c.incY;
    dMul_(&n, x.data(), &incX, z.data(), &incY);
    EXPECT_EQ(z, c.expect);
  }
}

// With X and Y the same array, each element is squared in place.
TEST(dMul, SameArraySquares) {
  DVec x = {1, -2, 3, 0.5};
  dMul(4, x.data(), 1, x.data(), 1);
  EXPECT_EQ(x, (DVec{1, 4, 9, 0.25}));
}

TEST(zMul, ProductsAndIncrements) {
  // (1, 2) * (3, 4) = (-5, 10); (0, 1) * (0, 1) = (-1, 0).
  {
    DVec x = {3, 4, 0, 1}, y = {1, 2, 0, 1};
    zMul(2, x.data(), 1, y.data(), 1);
    EXPECT_EQ(y, (DVec{-5, 10, -1, 0}));
  }
  {
    // Strided: X elements 0 and 2, Y elements 0 and 1.
    DVec x = {3, 4, 9, 9, 0, 2}, y = {1, 2, 1, 1, U, U};
    int n = 2, incX = 2, incY = 1;
    zMul_(&n, x.data(), &incX, y.data(), &incY);
    EXPECT_EQ(y, (DVec{-5, 10, -2, 2, U, U}));
  }
  {
    DVec x = {3, 4}, y = {1, 2};
    // incX 0 leaves y as it was, as does a count of 0.
    zMul(1, x.data(), 0, y.data(), 1);
    EXPECT_EQ(y, (DVec{1, 2}));
    zMul(0, x.data(), 1, y.data(), 1);
    EXPECT_EQ(y, (DVec{1, 2}));
    // A negative count writes nothing, whatever the signs of the increments.
    for (int incX : {1, -1})
      for (int incY : {1, -1}) {
        zMul(-2, x.data(), incX, y.data(), incY);
        EXPECT_EQ(y, (DVec{1, 2})) << incX << " " << incY;
      }
  }
  {
    // Same array: (1, 2)^2 = (-3, 4).
    DVec z = {1, 2};
    zMul(1, z.data(), 1, z.data(), 1);
    EXPECT_EQ(z, (DVec{-3, 4}));
  }
}

}  // namespace
