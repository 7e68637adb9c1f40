// Cross approximation with full pivoting, real and complex twins.
#include "linalg/cross.h"

#include <cblas.h>

#include <cmath>
#include <cstddef>

#include "runtime/vec.h"

namespace {

// Number of steps: min(m, n), lowered to kmax when 0 < kmax < min(m, n).
int StepBound(int m, int n, int kmax) {
  int steps = m < n ? m : n;
  if (kmax > 0 && kmax < steps) steps = kmax;
  return steps;
}

// The stopping level for the residual's Frobenius norm; for example nrm = 10, relTol = 1e-3 and
// absTol = 1e-6 give max(1e-2, 1e-6) = 1e-2.
double Threshold(double nrm, double relTol, double absTol) {
  double thr = relTol * nrm;
  if (absTol > thr) thr = absTol;
  return thr;
}

}  // namespace

int dCross(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol) {
  if (m == 0 || n == 0) return 0;
  const int mn = m * n;
  // The norm of all m n entries taken as one vector is the Frobenius norm of A.
  double nrm = cblas_dnrm2(mn, A, 1);
  if (nrm < absTol) return 0;

  if (m == 1) {
    cblas_dcopy(n, A, 1, R, 1);
    Q[0] = 1.0;
    return 1;
  }
  if (n == 1) {
    R[0] = nrm;
    cblas_dcopy(m, A, 1, Q, 1);
    // A zero column has no norm to divide by, so Q is left as a copy of A.
    if (R[0] != 0.0) cblas_dscal(m, 1.0 / R[0], Q, 1);
    return 1;
  }

  const double thr = Threshold(nrm, relTol, absTol);
  const int steps = StepBound(m, n, kmax);
  for (int i = 0; i < steps; ++i) {
    // The index is zero-based in column-major order: with m = 3, idx = 7 gives column 2, row 1.
    const int idx = static_cast<int>(cblas_idamax(mn, A, 1));
    const int c = idx / m, r = idx % m;
    const double a = A[idx];
    // A residual that is exactly zero (reachable only with thr = 0) has
    // nothing left to approximate; the pivot division would give NaN.
    if (a == 0.0) return i;

    double *q = Q + static_cast<size_t>(i) * m;
    double *row = R + static_cast<size_t>(i) * n;
    double *col = A + static_cast<size_t>(c) * m;
    cblas_dcopy(m, col, 1, q, 1);
    // g is nonzero here because the column holds the pivot a, which is not zero.
    const double g = cblas_dnrm2(m, q, 1);
    cblas_dscal(m, 1.0 / g, q, 1);
    cblas_dcopy(n, A + r, m, row, 1);
    // Scaling the row by g / a makes q times row equal to the pivot column times the pivot row
    // divided by a.
    cblas_dscal(n, g / a, row, 1);

    cblas_dger(CblasColMajor, m, n, -1.0, q, 1, row, 1, A, m);
    // Rounding in the update can leave tiny values in the pivot column and row; writing exact
    // zeros keeps them from being picked as later pivots.
    dSet(m, 0.0, col, 1);
    dSet(n, 0.0, A + r, m);

    const double res = cblas_dnrm2(mn, A, 1);
    // A NaN never compares below thr, so without the isnan test the loop would go on; the terms
    // written so far are returned instead.
    if (res < thr || std::isnan(res)) return i + 1;
  }
  return -1;
}

int zCross(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol) {
  if (m == 0 || n == 0) return 0;
  const int mn = m * n;
  double nrm = cblas_dznrm2(mn, A, 1);
  if (nrm < absTol) return 0;

  if (m == 1) {
    cblas_zcopy(n, A, 1, R, 1);
    Q[0] = 1.0;
    Q[1] = 0.0;
    return 1;
  }
  if (n == 1) {
    R[0] = nrm;
    R[1] = 0.0;
    cblas_zcopy(m, A, 1, Q, 1);
    if (R[0] != 0.0) cblas_dscal(2 * m, 1.0 / R[0], Q, 1);
    return 1;
  }

  const double thr = Threshold(nrm, relTol, absTol);
  const int steps = StepBound(m, n, kmax);
  for (int i = 0; i < steps; ++i) {
    const int idx = static_cast<int>(cblas_izamax(mn, A, 1));
    const int c = idx / m, r = idx % m;
    const double are = A[2 * static_cast<size_t>(idx)], aim = A[2 * static_cast<size_t>(idx) + 1];
    // See the real twin: an exactly zero residual ends the steps.
    if (are == 0.0 && aim == 0.0) return i;

    double *q = Q + 2 * static_cast<size_t>(i) * m;
    double *row = R + 2 * static_cast<size_t>(i) * n;
    double *col = A + 2 * static_cast<size_t>(c) * m;
    cblas_zcopy(m, col, 1, q, 1);
    const double g = cblas_dznrm2(m, q, 1);
    // Scaling the 2 m doubles by a real factor is the same as scaling the m complex entries.
    cblas_dscal(2 * m, 1.0 / g, q, 1);
    cblas_zcopy(n, A + 2 * static_cast<size_t>(r), m, row, 1);
    // g / a = g conj(a) / |a|^2.
    const double a2 = are * are + aim * aim;
    const double factor[2] = {g * are / a2, -g * aim / a2};
    cblas_zscal(n, factor, row, 1);

    const double minusOne[2] = {-1.0, 0.0};
    // The unconjugated update matches the plain transpose in A ~ Q R^T.
    cblas_zgeru(CblasColMajor, m, n, minusOne, q, 1, row, 1, A, m);
    zSet(m, 0.0, 0.0, col, 1);
    zSet(n, 0.0, 0.0, A + 2 * static_cast<size_t>(r), m);

    const double res = cblas_dznrm2(mn, A, 1);
    if (res < thr || std::isnan(res)) return i + 1;
  }
  return -1;
}
