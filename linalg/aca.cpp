// Adaptive cross approximation with orthonormal column factors and a
// coverage test before stopping; real and complex twins.
#include "linalg/aca.h"

#include <cblas.h>

#include <cmath>
#include <cstddef>

#include "runtime/mem.h"
#include "runtime/vec.h"

namespace {

using cplx = std::complex<double>;

// What the residual entries read of the driver's state. A coverage below 0
// marks a row or column that has been a pivot.
struct dACAState {
  int m, n, k;
  const double *RowCov, *ColCov;
  const double *U, *V;
  dACAEntry f;
  void *ctx;
};

struct zACAState {
  int m, n, k;
  const double *RowCov, *ColCov;
  const cplx *U, *V;
  zACAEntry f;
  void *ctx;
};

// Residual entry (i, j) of the real approximation A - U V^T; 0 on a pivot
// row or column, where the entry function is not consulted.
double dACAElem(const dACAState &s, int i, int j) {
  if (s.RowCov[i] < 0 || s.ColCov[j] < 0) return 0.0;
  double a = s.f(s.ctx, i, j);
  if (s.k > 0) a -= cblas_ddot(s.k, s.U + i, s.m, s.V + j, s.n);
  return a;
}

// Residual entry (i, j) of A - U V^H.
cplx zACAElem(const zACAState &s, int i, int j) {
  if (s.RowCov[i] < 0 || s.ColCov[j] < 0) return 0.0;
  cplx a = s.f(s.ctx, i, j);
  if (s.k > 0) {
    cplx dot;  // sum_t conj(V[j,t]) U[i,t]
    cblas_zdotc_sub(s.k, s.V + j, s.n, s.U + i, s.m, &dot);
    a -= dot;
  }
  return a;
}

// The first index below count whose coverage lies in [0, limit), or -1.
int FirstUnderCovered(int count, const double *cov, double limit) {
  for (int i = 0; i < count; ++i)
    if (cov[i] >= 0 && cov[i] < limit) return i;
  return -1;
}

// The column not yet used as a pivot whose squared magnitude in the row
// factor sq(c) is largest; the first one on ties.
template <typename Sq>
int LargestUnmarked(int n, const double *colCov, Sq sq) {
  int best = -1;
  double bestVal = 0.0;
  for (int c = 0; c < n; ++c) {
    if (colCov[c] < 0) continue;
    const double val = sq(c);
    if (best < 0 || val > bestVal) {
      best = c;
      bestVal = val;
    }
  }
  return best;
}

// The next pivot column for step k >= 1, or -1 when the steps are over.
// y is the newest term's norm and z the estimated norm of the approximation.
template <typename Sq>
int NextPivotColumn(int m, int n, const double *rowCov, const double *colCov, double y, double z, double relTol,
                    double absTol, double covTol, Sq sq) {
  if (!(y > relTol * z && y > absTol)) {
    const double limit = covTol * covTol;
    const int r = FirstUnderCovered(m, rowCov, limit);
    const int c = FirstUnderCovered(n, colCov, limit);
    if (r < 0 && c < 0) return -1;
    if (c >= 0) return c;
    // Only a row is under-represented: it keeps the steps going, and the
    // column follows the ordinary rule.
  }
  return LargestUnmarked(n, colCov, sq);
}

// Work arrays from the current arena, released newest first so that the
// double-ended arena also takes them back.
struct ACAWork {
  double *RowCov, *ColCov;
  void *Orth, *Proj;
};

ACAWork TakeWork(int m, int n, int bound, int elemSize) {
  ACAWork w;
  w.RowCov = static_cast<double *>(MemAlloc(8, m));
  w.ColCov = static_cast<double *>(MemAlloc(8, n));
  w.Orth = MemAlloc(elemSize, m);
  // A bound of 0 or less (kmax <= 0) must not turn into a largest-block
  // request.
  w.Proj = MemAlloc(elemSize, (bound > 0 ? bound : 0) + 1);
  dSet(m, 0.0, w.RowCov, 1);
  dSet(n, 0.0, w.ColCov, 1);
  return w;
}

void ReleaseWork(const ACAWork &w) {
  MemFree(w.Proj);
  MemFree(w.Orth);
  MemFree(w.ColCov);
  MemFree(w.RowCov);
}

int Bound(int m, int n, int kmax) {
  int b = m < n ? m : n;
  return kmax < b ? kmax : b;
}

constexpr int kMaxPasses = 7;

}  // namespace

int dACA(int m, int n, int kmax, dACAEntry f, void *ctx, double *U, double *V, double relTol, double absTol,
         double covTol) {
  const int bound = Bound(m, n, kmax);
  const ACAWork work = TakeWork(m, n, bound, 8);
  double *rowCov = work.RowCov, *colCov = work.ColCov;
  double *w = static_cast<double *>(work.Orth), *proj = static_cast<double *>(work.Proj);
  dACAState st{m, n, 0, rowCov, colCov, U, V, f, ctx};
  double y = 0.0, z = 0.0;

  for (int k = 0; k < bound - 1; k = ++st.k) {
    double *uk = U + static_cast<size_t>(k) * m;
    double *vk = V + static_cast<size_t>(k) * n;

    int v = 0;
    if (k > 0) {
      const double *prev = V + static_cast<size_t>(k - 1) * n;
      v = NextPivotColumn(m, n, rowCov, colCov, y, z, relTol, absTol, covTol,
                          [prev](int c) { return prev[c] * prev[c]; });
      if (v < 0) {
        ReleaseWork(work);
        return k;
      }
    }

    // Residual column v and its largest entry, the pivot row J.
    int J = 0;
    for (int r = 0; r < m; ++r) {
      uk[r] = dACAElem(st, r, v);
      if (uk[r] * uk[r] > uk[J] * uk[J]) J = r;
    }
    const double p = uk[J];
    const double K = p != 0.0 ? 1.0 / p : 0.0;

    // Residual row J over the pivot, exactly 1 at the pivot column.
    for (int c = 0; c < n; ++c) vk[c] = c == v ? 1.0 : K * dACAElem(st, J, c);

    // Modified Gram-Schmidt against the earlier columns, repeated until the
    // normalised vector keeps its length.
    cblas_dcopy(m, uk, 1, w, 1);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      for (int t = 0; t < k; ++t) {
        const double *ut = U + static_cast<size_t>(t) * m;
        cblas_daxpy(m, -cblas_ddot(m, ut, 1, w, 1), ut, 1, w, 1);
      }
      const double nrm = cblas_dnrm2(m, w, 1);
      if (nrm > 0) cblas_dscal(m, 1.0 / nrm, w, 1);
      if (std::fabs(nrm - 1.0) < 1e-16) break;
    }
    const double s = cblas_ddot(m, w, 1, uk, 1);

    // The earlier row factors take over the new column's components along
    // the earlier columns.
    if (k > 0) {
      cblas_dgemv(CblasColMajor, CblasTrans, m, k, 1.0, U, m, uk, 1, 0.0, proj, 1);
      cblas_dger(CblasColMajor, n, k, 1.0, vk, 1, proj, 1, V, n);
    }
    cblas_dscal(n, s, vk, 1);
    cblas_dcopy(m, w, 1, uk, 1);

    for (int r = 0; r < m; ++r)
      if (rowCov[r] >= 0) rowCov[r] += uk[r] * uk[r];
    for (int c = 0; c < n; ++c)
      if (colCov[c] >= 0) colCov[c] += vk[c] * vk[c];

    y = cblas_dnrm2(n, vk, 1);
    z = std::sqrt(z * z + y * y);
    rowCov[J] = -1.0;
    colCov[v] = -1.0;
  }
  ReleaseWork(work);
  return -1;
}

int zACA(int m, int n, int kmax, zACAEntry f, void *ctx, double *Ud, double *Vd, double relTol, double absTol,
         double covTol) {
  cplx *U = reinterpret_cast<cplx *>(Ud);
  cplx *V = reinterpret_cast<cplx *>(Vd);
  const int bound = Bound(m, n, kmax);
  const ACAWork work = TakeWork(m, n, bound, 16);
  double *rowCov = work.RowCov, *colCov = work.ColCov;
  cplx *w = static_cast<cplx *>(work.Orth), *proj = static_cast<cplx *>(work.Proj);
  zACAState st{m, n, 0, rowCov, colCov, U, V, f, ctx};
  double y = 0.0, z = 0.0;

  for (int k = 0; k < bound - 1; k = ++st.k) {
    cplx *uk = U + static_cast<size_t>(k) * m;
    cplx *vk = V + static_cast<size_t>(k) * n;

    int v = 0;
    if (k > 0) {
      const cplx *prev = V + static_cast<size_t>(k - 1) * n;
      v = NextPivotColumn(m, n, rowCov, colCov, y, z, relTol, absTol, covTol,
                          [prev](int c) { return std::norm(prev[c]); });
      if (v < 0) {
        ReleaseWork(work);
        return k;
      }
    }

    int J = 0;
    for (int r = 0; r < m; ++r) {
      uk[r] = zACAElem(st, r, v);
      if (std::norm(uk[r]) > std::norm(uk[J])) J = r;
    }
    const cplx p = uk[J];
    const cplx K = p != 0.0 ? 1.0 / p : cplx(0.0);

    // The term is (column v) (row J) / p = U[.,k] V[.,k]^H, so the row factor
    // is the conjugate of the scaled residual row.
    for (int c = 0; c < n; ++c) vk[c] = c == v ? cplx(1.0) : std::conj(K * zACAElem(st, J, c));

    cblas_zcopy(m, uk, 1, w, 1);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      for (int t = 0; t < k; ++t) {
        const cplx *ut = U + static_cast<size_t>(t) * m;
        cplx dot;
        cblas_zdotc_sub(m, ut, 1, w, 1, &dot);
        const cplx minus = -dot;
        cblas_zaxpy(m, &minus, ut, 1, w, 1);
      }
      const double nrm = cblas_dznrm2(m, w, 1);
      if (nrm > 0) {
        const cplx inv = 1.0 / nrm;
        cblas_zscal(m, &inv, w, 1);
      }
      if (std::fabs(nrm - 1.0) < 1e-16) break;
    }
    cplx s;  // w^H U[.,k]
    cblas_zdotc_sub(m, w, 1, uk, 1, &s);

    if (k > 0) {
      const cplx one = 1.0, zero = 0.0;
      cblas_zgemv(CblasColMajor, CblasConjTrans, m, k, &one, U, m, uk, 1, &zero, proj, 1);
      // V[., 0..k-1] += V[.,k] proj^H keeps U V^H unchanged.
      cblas_zgerc(CblasColMajor, n, k, &one, vk, 1, proj, 1, V, n);
    }
    const cplx sc = std::conj(s);
    cblas_zscal(n, &sc, vk, 1);
    cblas_zcopy(m, w, 1, uk, 1);

    for (int r = 0; r < m; ++r)
      if (rowCov[r] >= 0) rowCov[r] += std::norm(uk[r]);
    for (int c = 0; c < n; ++c)
      if (colCov[c] >= 0) colCov[c] += std::norm(vk[c]);

    y = cblas_dznrm2(n, vk, 1);
    z = std::sqrt(z * z + y * y);
    rowCov[J] = -1.0;
    colCov[v] = -1.0;
  }
  ReleaseWork(work);
  return -1;
}
