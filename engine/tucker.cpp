// Tucker model of dense data by alternating higher-order SVD. A mode update
// contracts the data with every other mode's factor, the upper modes first
// on the whole tensor and the lower ones slice by slice, and takes the new
// factor from the right singular vectors of the Q x n_m result, which are
// the left singular vectors of the projected mode-m unfolding.
#include "engine/tucker.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "engine/layout.h"
#include "linalg/lapack.h"
#include "runtime/mem.h"
#include "runtime/report.h"
#include "runtime/timer.h"
#include "runtime/transp.h"

void dTuckerMul(int a, int b, int c, const double *F, const double *Y, double *Z) {
  if (F)
    cblas_dgemm(CblasColMajor, CblasTrans, CblasTrans, b, c, a, 1.0, F, a, Y, c, 0.0, Z, b);
  else
    Transp2(1, 8, 10, c, a, Y, Z);
}

void zTuckerMul(int a, int b, int c, const double *F, const double *Y, double *Z) {
  if (F) {
    const std::complex<double> one = 1.0, zero = 0.0;
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasTrans, b, c, a, &one, F, a, Y, c, &zero, Z, b);
  } else {
    Transp2(1, 16, 10, c, a, Y, Z);
  }
}

namespace {

template <bool Cx>
struct TuckerElem;

template <>
struct TuckerElem<false> {
  static constexpr int Bytes = 8;
  static constexpr int Doubles = 1;
  static constexpr int32_t Kind = KindTuckerReal;
  static int32_t OneSt(Tensor *t, int32_t s) { return dNWOneSt(t, s); }
  static double Norm(int n, const double *x) { return cblas_dnrm2(n, x, 1); }
  static void Mul(int a, int b, int c, const double *F, const double *Y, double *Z) { dTuckerMul(a, b, c, F, Y, Z); }
  // Singular values of the m x n matrix W into s; the first min(m, n) rows
  // of V^T overwrite W.
  static void Svd(int m, int n, double *W, double *s) {
    int lda = m, one = 1, lwork = -1, info = 0;
    double query = 0, u = 0, vt = 0;
    dgesvd_("N", "O", &m, &n, W, &lda, s, &u, &one, &vt, &one, &query, &lwork, &info, 1, 1);
    lwork = static_cast<int>(query);
    auto *work = static_cast<double *>(MemAlloc(8, lwork));
    dgesvd_("N", "O", &m, &n, W, &lda, s, &u, &one, &vt, &one, work, &lwork, &info, 1, 1);
    MemFree(work);
  }
  // Factor element from V^T (l, j) as stored in W.
  static void Store(const double *vt, double *dst) { *dst = *vt; }
};

template <>
struct TuckerElem<true> {
  static constexpr int Bytes = 16;
  static constexpr int Doubles = 2;
  static constexpr int32_t Kind = KindTuckerComplex;
  static int32_t OneSt(Tensor *t, int32_t s) { return zNWOneSt(t, s); }
  static double Norm(int n, const double *x) { return cblas_dznrm2(n, x, 1); }
  static void Mul(int a, int b, int c, const double *F, const double *Y, double *Z) { zTuckerMul(a, b, c, F, Y, Z); }
  static void Svd(int m, int n, double *W, double *s) {
    int lda = m, one = 1, lwork = -1, info = 0;
    double query[2] = {0, 0}, u[2] = {0, 0}, vt[2] = {0, 0};
    auto *rwork = static_cast<double *>(lMemAlloc(8, 5, std::min(m, n)));
    zgesvd_("N", "O", &m, &n, W, &lda, s, u, &one, vt, &one, query, &lwork, rwork, &info, 1, 1);
    lwork = static_cast<int>(query[0]);
    auto *work = static_cast<double *>(MemAlloc(16, lwork));
    zgesvd_("N", "O", &m, &n, W, &lda, s, u, &one, vt, &one, work, &lwork, rwork, &info, 1, 1);
    MemFree(work);
    MemFree(rwork);
  }
  // W = U S V^H is the transpose of the projected unfolding, whose left
  // singular vectors are therefore conj(V): the rows of V^H as they stand.
  static void Store(const double *vt, double *dst) {
    dst[0] = vt[0];
    dst[1] = vt[1];
  }
};

// Relative residual left by a captured energy E. Rounding can make E exceed
// normX2 slightly when the fit is exact; that residual is 0, not NaN.
double RelResidual(double E, double normX2) { return std::sqrt(std::max(0.0, 1 - E / normX2)); }

template <bool Cx>
double *TuckerMode(Tensor *data, Dec *model, int m, double tol, double normX2, double *res) {
  using E = TuckerElem<Cx>;
  constexpr int W8 = E::Doubles;  // doubles per value
  const int d = model->NDim;
  int32_t *rank = model->N + d;  // row 1 of the model's table
  std::printf("%ld, %ld\n", static_cast<long>(model->N[0]), static_cast<long>(rank[0]));

  const int32_t st = E::OneSt(data, LayoutData);
  const int32_t *n = data->N;
  double **D = model->D;
  // Columns of each mode after its contraction: the rank where the mode has
  // a factor, its full extent where it has none.
  auto kept = [&](int i) { return D[i] ? rank[i] : n[i]; };

  long P = 1, Q = 1;
  for (int i = 0; i < d; ++i) {
    P *= n[i];
    if (i != m) Q *= kept(i);
  }

  // The complex SVD of this library reads up to min(Q, n_m) values past the
  // end of its matrix; W carries that many more so that the read stays
  // inside the allocation.
  const long full = std::min<long>(Q, n[m < 0 ? 0 : m]);
  const long wSize = Q * n[m < 0 ? 0 : m] + full;

  // Upper modes, slowest first, on the whole tensor. For mode 0 the last
  // product is W itself.
  double *Y = data->Values;
  long c = P;
  for (int i = d - 1; i > m; --i) {
    c /= n[i];
    const long size = m == 0 && i == 1 ? wSize : c * kept(i);
    auto *Z = static_cast<double *>(lMemAlloc(E::Bytes, size));
    E::Mul(n[i], kept(i), static_cast<int>(c), D[i], Y, Z);
    if (Y != data->Values) MemFree(Y);
    Y = Z;
    c *= kept(i);
  }

  if (m < 0) {
    E::OneSt(data, st);
    if (res) {
      const double y = E::Norm(static_cast<int>(Q), Y);
      *res = RelResidual(y * y, normX2);
    }
    return Y;
  }

  // Y holds n_m slices of c values; W gets one column of Q per slice.
  c /= n[m];
  double *W;
  if (m == 0) {
    if (Y == data->Values) {  // nothing contracted: keep the data intact
      W = static_cast<double *>(lMemAlloc(E::Bytes, wSize));
      std::copy(Y, Y + Q * n[0] * W8, W);
    } else {
      W = Y;
    }
  } else {
    W = static_cast<double *>(lMemAlloc(E::Bytes, wSize));
    for (int k = 0; k < n[m]; ++k) {
      double *slice = Y + k * c * W8;
      double *S = slice;
      long cs = c;
      for (int i = m - 1; i >= 1; --i) {
        cs /= n[i];
        auto *Z = static_cast<double *>(lMemAlloc(E::Bytes, cs, kept(i)));
        E::Mul(n[i], kept(i), static_cast<int>(cs), D[i], S, Z);
        if (S != slice) MemFree(S);
        S = Z;
        cs *= kept(i);
      }
      cs /= n[0];
      E::Mul(n[0], kept(0), static_cast<int>(cs), D[0], S, W + k * Q * W8);
      if (S != slice) MemFree(S);
    }
    if (Y != data->Values) MemFree(Y);
  }

  auto *s = static_cast<double *>(lMemAlloc(8, full));
  E::Svd(static_cast<int>(Q), n[m], W, s);

  int r = rank[m];
  if (r <= 0) {
    const int k = static_cast<int>(r < 0 ? std::min<long>(full, -r) : full);
    double e = 0;
    r = k;
    for (int t = 1; t <= k; ++t) {
      e += s[t - 1] * s[t - 1];
      if (RelResidual(e, normX2) < tol) {
        r = t;
        break;
      }
    }
    rank[m] = r;
  }
  // A rank above min(Q, n_m) has no singular vectors for its last columns:
  // they stay 0 and add no energy.
  const int have = static_cast<int>(std::min<long>(r, full));
  double energy = 0;
  for (int i = 0; i < have; ++i) energy += s[i] * s[i];
  MemFree(s);
  if (res) *res = RelResidual(energy, normX2);

  if (!D[m]) D[m] = static_cast<double *>(lMemAlloc(E::Bytes, n[m], r));
  double *F = D[m];
  for (int l = 0; l < r; ++l)
    for (int j = 0; j < n[m]; ++j) {
      double *dst = F + (j + static_cast<long>(n[m]) * l) * W8;
      if (l < have)
        E::Store(W + (l + Q * j) * W8, dst);
      else
        std::fill(dst, dst + W8, 0.0);
    }
  MemFree(W);
  E::OneSt(data, st);
  return nullptr;
}

template <bool Cx>
Tensor *DenseTucker(Tensor *data, Dec *model, int MaxIter, double init, int ReportEvery, IterFunc report) {
  using E = TuckerElem<Cx>;
  const int d = model->NDim;
  int32_t *rank = model->N + d;
  const int32_t st = E::OneSt(data, LayoutData);
  const double norm = E::Norm(data->Size, data->Values);
  const double normX2 = norm * norm;

  if (init > 0) {
    // Each missing factor comes from the data projected only on the factors
    // that existed before: the new ones are set aside until all are made.
    auto **made = static_cast<double **>(MemAlloc(sizeof(double *), d));
    for (int i = 0; i < d; ++i) {
      made[i] = nullptr;
      if (model->D[i]) continue;
      rank[i] = -model->N[i];
      TuckerMode<Cx>(data, model, i, init, normX2, nullptr);
      made[i] = model->D[i];
      model->D[i] = nullptr;
    }
    for (int i = 0; i < d; ++i)
      if (made[i]) model->D[i] = made[i];
    MemFree(made);
  }

  IterInfo info{};
  info.Kind = E::Kind;
  IterStats stats{};  // only slot 0, the residual, carries a value
  TimerReset(1);
  TimerStart(1);
  for (int s = 0; s < MaxIter; ++s) {
    for (int i = 0; i < d - 1; ++i) TuckerMode<Cx>(data, model, i, 0, normX2, nullptr);
    TuckerMode<Cx>(data, model, d - 1, 0, normX2, &stats.Lambda);
    if (s % ReportEvery == 0) {
      TimerStop(1);
      TimerGet(1, &info.Seconds, nullptr);
      info.Iter = s;
      if (report && report(&info, &stats) == -1) break;
      TimerReset(1);
      TimerStart(1);
    }
  }
  TimerReset(1);
  E::OneSt(data, st);

  auto *core = static_cast<Tensor *>(MemAlloc(sizeof(Tensor), 1));
  core->NDim = d;
  core->st = 1;
  core->N = static_cast<int32_t *>(MemAlloc(4, d));
  core->Size = 1;
  for (int i = 0; i < d; ++i) {
    // A mode still without a factor keeps its full extent in the core.
    core->N[i] = model->D[i] ? rank[i] : model->N[i];
    core->Size *= core->N[i];
  }
  core->Values = TuckerMode<Cx>(data, model, -1, 0, normX2, nullptr);
  core->Index = nullptr;
  return core;
}

}  // namespace

double *dTuckerMode(Tensor *data, Dec *model, int mode, double tol, double normX2, double *res) {
  return TuckerMode<false>(data, model, mode, tol, normX2, res);
}
double *zTuckerMode(Tensor *data, Dec *model, int mode, double tol, double normX2, double *res) {
  return TuckerMode<true>(data, model, mode, tol, normX2, res);
}

Tensor *dDenseTucker(Tensor *data, Dec *model, int MaxIter, double init, int ReportEvery, IterFunc report) {
  return DenseTucker<false>(data, model, MaxIter, init, ReportEvery, report);
}
Tensor *zDenseTucker(Tensor *data, Dec *model, int MaxIter, double init, int ReportEvery, IterFunc report) {
  return DenseTucker<true>(data, model, MaxIter, init, ReportEvery, report);
}

Tensor *dNWTucker(Mdd *data, Mdd *solution, int MaxIter, double init, int ReportEvery, IterFunc report) {
  // Sparse samples, and data that holds no sample array at all (a parafac
  // data set), cannot be fitted.
  if (!data->Array || data->Array->Index)
    Unrecoverable("dNWTucker", "Tucker algorithm works only with dense data");
  Tensor *core = (data->IsComplex ? zDenseTucker : dDenseTucker)(data->Array, solution->Model, MaxIter, init,
                                                                  ReportEvery, report);
  solution->Array = core;
  return core;
}
