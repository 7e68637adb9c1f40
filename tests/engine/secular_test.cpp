// Secular equation solver against roots found by a plain long-double
// bisection, and its edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/secular.h"

namespace {

long double F(const std::vector<double> &q, const std::vector<double> &r, long double x) {
  long double f = 0;
  for (size_t i = 0; i < q.size(); ++i) f += r[i] / ((x + q[i]) * (x + q[i]));
  return f;
}

// Root above -min q: bracket by doubling, then 300 halvings.
long double ReferenceRoot(const std::vector<double> &q, const std::vector<double> &r, double c) {
  long double lo = q[0];
  for (double v : q) lo = std::min<long double>(lo, v);
  lo = -lo;
  long double step = 1, hi = lo + step;
  while (F(q, r, hi) > c) hi = lo + (step *= 2);
  for (int i = 0; i < 300; ++i) {
    const long double mid = (lo + hi) / 2;
    (F(q, r, mid) > c ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(SecularSolve, MatchesReferenceRoots) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> uq(-2, 2), ur(0.1, 3), uc(0.05, 20);
  for (int n : {1, 2, 3, 5, 8, 20})
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> q(n), r(n);
      for (int i = 0; i < n; ++i) q[i] = uq(rng), r[i] = ur(rng);
      const double c = uc(rng);
      SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
      double out[3] = {-7, -7, -7};
      dSecularSolve(n, q.data(), r.data(), c, out);
      const long double x = ReferenceRoot(q, r, c);
      EXPECT_NEAR(out[0], static_cast<double>(x), 1e-14 * std::max(1.0L, std::fabs(x)));
      long double s1 = 0, s2 = 0;
      for (int i = 0; i < n; ++i) {
        const long double t = 1 / (x + q[i]);
        s1 += (2 * x + q[i]) * t * t * r[i];
        s2 += t * t * t * r[i];
      }
      EXPECT_NEAR(out[1], static_cast<double>(s1), 1e-9 * std::fabs(s1));
      EXPECT_NEAR(out[2], static_cast<double>(s2), 1e-9 * std::fabs(s2));
    }
}

TEST(SecularSolve, EdgeCases) {
  struct Case {
    const char *what;
    std::vector<double> q, r;
    double c;
    double x, sum1, sum2;  // expected out[0..2]
    double tol;
  };
  const double near = -std::ldexp(1.0, -54);
  const Case cases[] = {
      // 4/x^2 = 1 on the bracket (0, 2]: x = 2, sums 8/x and 4/x^3.
      {"one term", {0}, {4}, 1, 2, 4, 0.5, 1e-15},
      // c = 0: x = 0, the term with q = 0 is skipped.
      {"c zero", {0, 1, 2}, {1, 2, 3}, 0, 0, 2 + 1.5, 2 + 3.0 / 8, 0},
      // The first midpoint is the root itself: hi = 4, f(2) = c.
      {"midpoint hits", {0, 0, 0, 0}, {4, 0, 0, 0}, 1, 2, 4, 0.5, 0},
      // Root 0 at the top of (-1, 0]: the midpoints -2^-k approach it until
      // f(-2^-54) = 1 + 2^-53 rounds to c and ends the search there.
      {"sum rounds to c", {1}, {1}, 1, near, (2 * near + 1) / ((near + 1) * (near + 1)),
       1 / ((near + 1) * (near + 1) * (near + 1)), 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    double out[3];
    dSecularSolve(static_cast<int>(k.q.size()), k.q.data(), k.r.data(), k.c, out);
    EXPECT_NEAR(out[0], k.x, k.tol * std::fabs(k.x));
    EXPECT_NEAR(out[1], k.sum1, 1e-15 * std::fabs(k.sum1));
    EXPECT_NEAR(out[2], k.sum2, 1e-15 * std::fabs(k.sum2));
  }
}

// The root lies near 2^-80 in the bracket (0, 1]: every midpoint 2^-k falls
// above it, and the search ends after 64 steps at the 64th midpoint.
TEST(SecularSolve, StopsAfterSixtyFourSteps) {
  const int n = 1024;
  std::vector<double> q(n, 5.0), r(n, 0.0);
  q[0] = 0;
  r[0] = std::ldexp(1.0, -160);
  q[1] = 100;
  r[1] = 10201.0 / 1024;  // sqrt(n r / c) - q = 1: the top of the bracket
  double out[3];
  dSecularSolve(n, q.data(), r.data(), 1.0, out);
  const double x = std::ldexp(1.0, -64);
  EXPECT_EQ(out[0], x);
  EXPECT_LT(ReferenceRoot(q, r, 1.0), 1e-23L);
  const double s1 = 2 * r[0] / x + (2 * x + 100) * r[1] / ((x + 100) * (x + 100));
  const double s2 = r[0] / (x * x * x) + r[1] / ((x + 100) * (x + 100) * (x + 100));
  EXPECT_NEAR(out[1], s1, 1e-14 * s1);
  EXPECT_NEAR(out[2], s2, 1e-14 * s2);
}

// Two equal smallest q: the root is that of the merged term.
TEST(SecularSolve, EqualSmallestShifts) {
  const std::vector<double> q = {3, -1, -1}, r = {0.5, 1, 2};
  double out[3];
  dSecularSolve(3, q.data(), r.data(), 2.0, out);
  EXPECT_GT(out[0], 1);
  EXPECT_NEAR(out[0], static_cast<double>(ReferenceRoot(q, r, 2.0)), 1e-14);
  const std::vector<double> q2 = {-1, 3}, r2 = {3, 0.5};
  double out2[3];
  dSecularSolve(2, q2.data(), r2.data(), 2.0, out2);
  EXPECT_NEAR(out2[0], out[0], 1e-14);
}

}  // namespace
