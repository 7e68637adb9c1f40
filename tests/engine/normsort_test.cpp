// Normalisation and sorting of components, and the evening of a
// decomposition's scale.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/parafac.h"
#include "tests/engine/fit_support.h"

namespace {

void NormSort(TestModel &m, int c) { (m.complex ? zNWDecNormSort : dNWDecNormSort)(&m.dec, c); }

// Two dimensions of extent 2, in the layout the drivers hold (RankPos 1).
TestModel Model2x2(const std::vector<double> &d0, const std::vector<double> &d1, const std::vector<double> &a) {
  TestModel m({2, 2}, static_cast<int>(a.size()), false);
  m.F[0] = d0;
  m.F[1] = d1;
  m.A = a;
  return m;
}

// Value of the whole component r of a model, as (c0, c1) table.
std::vector<cplx> ComponentValues(const TestModel &m, int r) {
  std::vector<cplx> v;
  std::vector<int32_t> c(m.N.size(), 0);
  for (;;) {
    cplx p = m.A[r];
    for (size_t k = 0; k < m.N.size(); ++k) p *= m.At(static_cast<int>(k), r, c[k]);
    v.push_back(p);
    size_t k = 0;
    while (k < m.N.size() && ++c[k] == m.N[k]) c[k++] = 0;
    if (k == m.N.size()) break;
  }
  return v;
}

TEST(NormSort, SignsMoveToTheMostSpreadDimension) {
  struct Case {
    const char *name;
    std::vector<double> d0, d1;  // one component: values at coordinates 0, 1
    double a;
    std::vector<double> e0, e1;  // expected unit columns
    double ea;
  };
  const double s = 1 / std::sqrt(2.0);
  const Case cases[] = {
      // Negative weight, positive profiles: dimension 1 (peak 0.8 < 1) takes the sign.
      {"NegativeWeight", {1, 0}, {0.6, 0.8}, -2, {1, 0}, {-0.6, -0.8}, 2},
      // Largest entries negative in both: both become positive-led, weight keeps its sign.
      {"TwoNegativePeaks", {0, -3}, {-0.8, 0.6}, 2, {0, 1}, {0.8, -0.6}, 6},
      // Equal normalised peaks: the earlier dimension takes the sign.
      {"EqualPeaks", {1, 1}, {2, 2}, -1, {-s, -s}, {s, s}, 4},
      // Weight 0: columns normalised, weight stays 0, no sign moved.
      {"ZeroWeight", {0, -2}, {3, 4}, 0, {0, 1}, {0.6, 0.8}, 0},
      // A column of zeros stays as it is and the weight becomes 0.
      {"ZeroColumn", {0, 0}, {3, -4}, 5, {0, 0}, {-0.6, 0.8}, 0},
  };
  for (const Case &c : cases) {
    TestModel m = Model2x2(c.d0, c.d1, {c.a});
    dNWDecNormSort(&m.dec, 0);
    EXPECT_EQ(DecRankPos(&m.dec), 1) << c.name;
    EXPECT_NEAR(m.A[0], c.ea, 1e-14) << c.name;
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(m.F[0][i], c.e0[i], 1e-14) << c.name;
      EXPECT_NEAR(m.F[1][i], c.e1[i], 1e-14) << c.name;
      EXPECT_TRUE(std::isfinite(m.F[0][i]) && std::isfinite(m.F[1][i])) << c.name;
    }
  }
}

TEST(NormSort, SortsFixedAndFreeGroupsApart) {
  // Five components, unit columns with positive peaks, weights 1 5 3 4 2.
  TestModel m({2, 1}, 5, false);
  for (int r = 0; r < 5; ++r) {
    m.Set(0, r, 0, 0.6);
    m.Set(0, r, 1, r == 0 ? 0.8 : (r % 2 ? 0.8 : -0.8));
    m.Set(1, r, 0, 1.0);
  }
  m.A = {1, 5, 3, 4, 2};
  // Tag the components by their second entry's sign pattern through weights.
  dNWDecNormSort(&m.dec, 2);
  EXPECT_EQ(m.A, (std::vector<double>{5, 1, 4, 3, 2}));
  // Columns moved with their weights: old component 1 (0.8) first, old 0 second.
  EXPECT_DOUBLE_EQ(m.At(0, 0, 1).real(), 0.8);
  EXPECT_DOUBLE_EQ(m.At(0, 1, 1).real(), 0.8);
  EXPECT_DOUBLE_EQ(m.At(0, 2, 1).real(), 0.8);   // old 3
  EXPECT_DOUBLE_EQ(m.At(0, 3, 1).real(), -0.8);  // old 2
  EXPECT_DOUBLE_EQ(m.At(0, 4, 1).real(), -0.8);  // old 4

  // Const = Rank sorts all of them as one group; Const 0 as well.
  for (int cst : {0, 5}) {
    TestModel q({2, 1}, 5, false);
    for (int r = 0; r < 5; ++r) q.Set(0, r, 0, 1.0), q.Set(1, r, 0, 1.0);
    q.A = {1, 5, 3, 4, 2};
    dNWDecNormSort(&q.dec, cst);
    EXPECT_EQ(q.A, (std::vector<double>{5, 4, 3, 2, 1})) << cst;
  }
}

TEST(NormSort, KeepsEveryComponentsValue) {
  std::mt19937_64 rng(3);
  for (bool cx : {false, true}) {
    TestModel m({4, 3, 5}, 4, cx);
    m.Randomise(rng);
    m.A[2] = -m.A[2];
    std::vector<std::vector<cplx>> before;
    for (int r = 0; r < 4; ++r) before.push_back(ComponentValues(m, r));
    NormSort(m, 1);
    std::vector<bool> used(4, false);
    for (int r = 0; r < 4; ++r) {
      EXPECT_GE(m.A[r], 0.0);
      if (r > 1) {
        EXPECT_GE(m.A[r - 1], m.A[r]) << cx;
      }
      for (int k = 0; k < 3; ++k) {
        double n = 0;
        for (int c = 0; c < m.N[k]; ++c) n += std::norm(m.At(k, r, c));
        EXPECT_NEAR(n, 1.0, 1e-13);
      }
      // The same component value appears among the originals (groups sort apart).
      const auto now = ComponentValues(m, r);
      bool found = false;
      for (int q = 0; q < 4; ++q)
        if (!used[q] && (q == 0) == (r == 0) && RelDiff(now, before[q]) < 1e-12) used[q] = found = true;
      EXPECT_TRUE(found) << cx << " component " << r;
    }
  }
}

TEST(NormSort, ComplexPhaseGoesToOneDimension) {
  TestModel m({2, 2}, 1, true);
  const cplx ph = std::polar(1.0, 0.7);
  m.Set(0, 0, 0, 3.0 * ph);  // peak carries a phase
  m.Set(0, 0, 1, 0.0);
  m.Set(1, 0, 0, 0.6);
  m.Set(1, 0, 1, 0.8);
  m.A[0] = 2.0;
  NormSort(m, 0);
  EXPECT_NEAR(m.A[0], 6.0, 1e-14);
  // Dimension 1 (peak 0.8) carries the phase, dimension 0 is positive-led.
  EXPECT_NEAR(std::abs(m.At(0, 0, 0) - 1.0), 0.0, 1e-14);
  EXPECT_NEAR(std::abs(m.At(1, 0, 1) - 0.8 * ph), 0.0, 1e-14);
  EXPECT_NEAR(std::abs(m.At(1, 0, 0) - 0.6 * ph), 0.0, 1e-14);
}

TEST(NormSort, ZeroColumnLeavesModelFinite) {
  // Complex twin of the zero-column case: no not-a-number anywhere.
  TestModel m({3, 2}, 2, true);
  m.Set(0, 0, 0, cplx(1, 1));
  m.Set(1, 0, 0, cplx(0, 2));
  m.Set(1, 1, 1, 1.0);  // component 1 is zero in dimension 0
  m.A = {1.0, 4.0};
  NormSort(m, 0);
  for (auto &f : m.F)
    for (double v : f) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(m.A[0], 2 * std::sqrt(2.0), 1e-14);
  EXPECT_EQ(m.A[1], 0.0);
}

}  // namespace

// Columns whose norm times their largest entry, or whose norm itself, is
// beyond the range of a double, and columns so small that those products
// underflow: every finite model normalises to finite unit columns and the
// weight that keeps its value, also where the weight times the first
// scales passes the range on the way.
TEST(NormSort, ColumnsBeyondTheRangeOfProductsNormaliseToFiniteValues) {
  const double s = 1 / std::sqrt(2.0);
  const double subnormal = 4e-320;
  struct Case {
    const char *name;
    std::vector<double> d0, d1;
    double a;
    std::vector<double> e0, e1;
    double ea;
  } cases[] = {
      {"LargeEntry", {1e200, 1}, {1, 1}, 1, {1, 1e-200}, {s, s}, 1e200 / s},
      {"NormBeyondTheRange", {1.5e308, -1.5e308}, {1e-100, 0}, 2, {s, -s}, {1, 0}, 2 * (1.5e308 * 1e-100) / s},
      {"SmallColumnsLargeWeight", {3e-300, -4e-300}, {1e-20, 0}, 1e300, {0.6, -0.8}, {1, 0}, 5e-20},
      {"SubnormalColumn", {0, subnormal}, {1, 0}, 1e300, {0, 1}, {1, 0}, 1e300 * subnormal},
      // Both largest entries have their signs; the earlier dimension takes the
      // negative product.
      {"SmallWeightLargeColumns", {1e200, 0}, {0, -1e200}, 1e-300, {-1, 0}, {0, 1}, 1e100},
  };
  for (const Case &c : cases) {
    TestModel m = Model2x2(c.d0, c.d1, {c.a});
    dNWDecNormSort(&m.dec, 0);
    EXPECT_NEAR(m.A[0] / c.ea, 1.0, 1e-14) << c.name;
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(m.F[0][i], c.e0[i], 1e-14) << c.name;
      EXPECT_NEAR(m.F[1][i], c.e1[i], 1e-14) << c.name;
    }
  }
  // The complex twin: the phase of the huge entry stays with the component.
  TestModel m({2, 2}, 1, true);
  m.Set(0, 0, 0, cplx(0, 1e308));
  m.Set(0, 0, 1, cplx(1e308, 0));
  m.Set(1, 0, 0, cplx(1e-200, 0));
  m.A[0] = 1.0;
  NormSort(m, 0);
  EXPECT_NEAR(m.A[0] / (std::sqrt(2.0) * 1e108), 1.0, 1e-14);
  for (int d = 0; d < 2; ++d) {
    double n = 0;
    for (int c = 0; c < 2; ++c) n += std::norm(m.At(d, 0, c));
    EXPECT_NEAR(n, 1.0, 1e-14) << d;
  }
  const cplx v00 = m.A[0] * m.At(0, 0, 0) * m.At(1, 0, 0), v10 = m.A[0] * m.At(0, 0, 1) * m.At(1, 0, 0);
  EXPECT_NEAR(std::abs(v00 - cplx(0, 1e108)) / 1e108, 0.0, 1e-14);
  EXPECT_NEAR(std::abs(v10 - cplx(1e108, 0)) / 1e108, 0.0, 1e-14);
}

// The evening of the scale: each component whose weight can take its scale
// gets columns of norm in [1, 2), multiplied by powers of two only, so
// that every value comes back bit for bit when the power is undone; a
// column is scaled down no further than its smallest value stays normal;
// every other component is left exactly as it was. Real and complex
// values, in the layout the loader gives (RankPos 1).
TEST(EvenScale, MovesEachComponentsScaleIntoItsWeightExactly) {
  const auto Bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    double a;
    std::vector<double> d0, d1, d2;  // extents 3, 2 and 4
    bool moved;
    int held;  // a column that keeps a norm of 2 or more, or -1
  } cases[] = {
      {"weight 1e150, columns 1e-60", 1e150, {1e-60, 2e-60, -3e-60}, {5e-61, 1e-60}, {1e-60, 0, 2e-60, 4e-60}, true,
       -1},
      {"weight 1e-300, columns 1e100", 1e-300, {1e100, -2e100, 3e99}, {4e100, 1e100}, {1e100, 1e100, 0, 1e100}, true,
       -1},
      {"negative weight", -2.5, {1e-100, 3e-100, 1e-100}, {7e-101, 1e-100}, {1e50, 2e50, 3e50, 4e50}, true, -1},
      {"weight that would overflow", 1e300, {1e10, 2e10, 3e10}, {1e10, 1e10}, {1e10, 1e10, 1e10, 1e10}, false, -1},
      {"weight that would underflow", 1e-300, {1e-10, 2e-10, 3e-10}, {1e-10, 1e-10}, {1e-10, 0, 1e-10, 1e-10}, false,
       -1},
      {"zero weight", 0, {1e100, 2e100, 3e100}, {1e100, 1e100}, {1e100, 1e100, 1e100, 1e100}, false, -1},
      {"zero column", 1, {1e100, 2e100, 3e100}, {0, 0}, {1e100, 1e100, 1e100, 1e100}, false, -1},
      {"value not a number", 1, {1e100, nan, 3e100}, {1e100, 1e100}, {1e100, 1e100, 1e100, 1e100}, false, -1},
      // Scaled down, the subnormal value would be rounded: its column keeps
      // its scale.
      {"subnormal value", 1, {8e3, 3e-310, 1e3}, {1e-50, 2e-50}, {1e-50, 1e-50, 1e-50, 1e-50}, true, 0},
      // Scaled down by 2^25 only, where 1e-300 reaches the smallest normal.
      {"tiny value", 1, {1e10, 1e-300, 2e10}, {1e-50, 2e-50}, {1e-50, 1e-50, 1e-50, 1e-50}, true, 0},
  };
  for (bool cx : {false, true}) {
    const int R = static_cast<int>(std::size(cases));
    TestModel m({3, 2, 4}, R, cx);
    for (int r = 0; r < R; ++r) {
      const Case &c = cases[r];
      m.A[r] = c.a;
      const std::vector<double> *cols[3] = {&c.d0, &c.d1, &c.d2};
      for (int i = 0; i < 3; ++i)
        for (int x = 0; x < m.N[i]; ++x) {
          const double v = (*cols[i])[x], t = 0.3 + 0.5 * x;
          m.Set(i, r, x, cx ? cplx(v * std::cos(t), v * std::sin(t)) : cplx(v, 0));
        }
    }
    const TestModel before(m);
    (cx ? zNWDecEvenScale : dNWDecEvenScale)(&m.dec);
    EXPECT_EQ(DecRankPos(&m.dec), 1);
    for (int r = 0; r < R; ++r) {
      const Case &c = cases[r];
      SCOPED_TRACE(std::string(c.name) + (cx ? ", complex" : ""));
      int total = 0;
      for (int i = 0; i < 3; ++i) {
        // The power of two of this column, from its largest part.
        double was = 0, now = 0, norm2 = 0;
        for (int x = 0; x < m.N[i]; ++x) {
          const cplx o = before.At(i, r, x), n = m.At(i, r, x);
          for (const auto &[op, np] : {std::pair(o.real(), n.real()), std::pair(o.imag(), n.imag())})
            if (std::fabs(op) > std::fabs(was)) was = op, now = np;
          norm2 += std::norm(n);
        }
        const int s = std::isfinite(was) && was != 0 ? std::ilogb(was) - std::ilogb(now) : 0;
        total += s;
        for (int x = 0; x < m.N[i]; ++x) {
          const cplx o = before.At(i, r, x), n = m.At(i, r, x);
          EXPECT_EQ(Bits(std::ldexp(n.real(), s)), Bits(o.real())) << "dimension " << i << " value " << x;
          EXPECT_EQ(Bits(std::ldexp(n.imag(), s)), Bits(o.imag())) << "dimension " << i << " value " << x;
        }
        if (!c.moved) {
          EXPECT_EQ(s, 0) << "dimension " << i;
        } else if (i == c.held) {
          EXPECT_GE(std::sqrt(norm2), 2.0) << "dimension " << i;
        } else {
          EXPECT_GE(std::sqrt(norm2), 1.0) << "dimension " << i;
          EXPECT_LT(std::sqrt(norm2), 2.0) << "dimension " << i;
        }
      }
      EXPECT_EQ(m.A[r], std::ldexp(before.A[r], total));
      if (c.moved) {
        EXPECT_NE(total, 0);
      }
    }
  }
}
