// Bisection for the secular equation sum_i r_i / (x + q_i)^2 = c. With
// non-negative r_i the left side falls from +infinity at -min q_i towards 0,
// so the bracket runs from that pole up to a point where every term is at
// most c / n.
#include "engine/secular.h"

#include <cmath>

namespace {

// The terms of the solve in progress, read by dSecularSum.
int SecN = 0;
const double *SecQ = nullptr;
const double *SecR = nullptr;

constexpr int SecularMaxSteps = 64;

}  // namespace

double dSecularSum(double x) {
  long double f = 0;
  for (int i = 0; i < SecN; ++i) {
    const long double t = static_cast<long double>(x) + SecQ[i];
    f += SecR[i] / (t * t);
  }
  return static_cast<double>(f);
}

void dSecularSolve(int n, const double *q, const double *r, double c, double *out) {
  double x = 0;
  if (c != 0) {
    SecN = n;
    SecQ = q;
    SecR = r;
    // At hi every term is at most c/n; at lo (the pole of the smallest q)
    // the sum is unbounded.
    double hi = std::sqrt(n * r[0] / c) - q[0];
    int j = 0;
    for (int i = 1; i < n; ++i) {
      const double h = std::sqrt(n * r[i] / c) - q[i];
      if (h > hi) hi = h;
      if (q[i] < q[j]) j = i;
    }
    double lo = -q[j];
    for (int step = 0; step < SecularMaxSteps; ++step) {
      x = (lo + hi) / 2;
      if (x == lo || x == hi) break;  // no representable midpoint left
      const double f = dSecularSum(x);
      if (f > c) {
        lo = x;
      } else {
        hi = x;
        if (f == c) break;
      }
    }
    SecN = 0;
    SecQ = SecR = nullptr;
  }
  out[0] = x;
  out[1] = 0;
  out[2] = 0;
  for (int i = 0; i < n; ++i) {
    if (x + q[i] == 0) continue;
    const double t = 1 / (x + q[i]);
    const double u = t * t * r[i];
    out[1] += (2 * x + q[i]) * u;
    out[2] += t * u;
  }
}
