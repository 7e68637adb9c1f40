// Alternating least squares on data that is itself a PARAFAC decomposition.
// The data tensor is never formed: its squared norm comes from the Hadamard
// product of the data factors' Gram matrices, and its contraction with the
// solution's factors from the small cross products S_i X_i, so an update
// costs a few products of the factors' size.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "engine/fit.h"
#include "engine/frame.h"
#include "engine/layout.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "runtime/vec.h"

namespace {

using cplx = std::complex<double>;

template <bool Cx>
struct DecElem;

template <>
struct DecElem<false> {
  static constexpr int Doubles = 1;
  static constexpr int32_t Kind = KindDecReal;
  static constexpr double FlopScale = 0.000001;
  static int32_t OneSt(Dec *d, int32_t s) { return dNWOneSt(d, s); }
  static void NormSort(Dec *d, int c) { dNWDecNormSort(d, c); }
  static void Hadamard(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W) {
    dGramHadamard(NDim, p, R, Const, Grams, G, W);
  }
  static void Fill(int64_t n, double v, double *x) { ldSet(n, v, x, 1); }
  static void Mul(int n, const double *x, double *y) { dMul(n, x, 1, y, 1); }
  // Real part of element at of M.
  static double Re(const double *M, long at) { return M[at]; }
  // X^T X of an N x r factor (lower triangle).
  static void DataGram(int r, int n, const double *X, double *M) {
    cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, r, n, 1.0, X, n, 0.0, M, r);
  }
  // S S^T of an R x N factor (lower triangle).
  static void Gram(int R, int n, const double *S, double *Gram) {
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, R, n, 1.0, S, R, 0.0, Gram, R);
  }
  // S X: R x r.
  static void Cross(int R, int r, int n, double *S, const double *X, double *C) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, R, r, n, 1.0, S, R, X, n, 0.0, C, R);
  }
  // F := C X^T: R x n.
  static void Rhs(int R, int n, int r, const double *C, const double *X, double *F) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, R, n, r, 1.0, C, R, X, n, 0.0, F, R);
  }
};

template <>
struct DecElem<true> {
  static constexpr int Doubles = 2;
  static constexpr int32_t Kind = KindDecComplex;
  static constexpr double FlopScale = 0.000004;
  static int32_t OneSt(Dec *d, int32_t s) { return zNWOneSt(d, s); }
  static void NormSort(Dec *d, int c) { zNWDecNormSort(d, c); }
  static void Hadamard(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W) {
    zGramHadamard(NDim, p, R, Const, Grams, G, W);
  }
  static void Fill(int64_t n, double v, double *x) { lzSet(n, v, 0.0, x, 1); }
  static void Mul(int n, const double *x, double *y) { zMul(n, x, 1, y, 1); }
  static double Re(const double *M, long at) { return M[2 * at]; }
  static void DataGram(int r, int n, const double *X, double *M) {
    cblas_zherk(CblasColMajor, CblasLower, CblasConjTrans, r, n, 1.0, X, n, 0.0, M, r);
  }
  static void Gram(int R, int n, const double *S, double *Gram) {
    cblas_zherk(CblasColMajor, CblasLower, CblasNoTrans, R, n, 1.0, S, R, 0.0, Gram, R);
  }
  // conj(S) X: the imaginary parts of S are negated for the product and
  // negated back after it.
  static void Cross(int R, int r, int n, double *S, const double *X, double *C) {
    const cplx one = 1.0, zero = 0.0;
    const int len = R * n;
    cblas_dscal(len, -1.0, S + 1, 2);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, R, r, n, &one, S, R, X, n, &zero, C, R);
    cblas_dscal(len, -1.0, S + 1, 2);
  }
  static void Rhs(int R, int n, int r, const double *C, const double *X, double *F) {
    const cplx one = 1.0, zero = 0.0;
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasTrans, R, n, r, &one, C, R, X, n, &zero, F, R);
  }
};

// Squared norm of the tensor that data (in its LayoutData state) describes:
// a^T (Hadamard product of X_i^H X_i) a. With terms, also the sum of the
// magnitudes of its terms.
template <bool Cx>
double DecNorm2(const Dec *data, double *terms = nullptr) {
  using E = DecElem<Cx>;
  constexpr int el = E::Doubles;
  const int r = data->Rank;
  const long rr = static_cast<long>(r) * r;
  double *M = static_cast<double *>(lMemAlloc(8 * el, std::max<long>(1, rr)));
  double *Mi = static_cast<double *>(lMemAlloc(8 * el, std::max<long>(1, rr)));
  E::Fill(rr, 1.0, M);
  // The rank-k update writes the lower triangle only; the upper one is
  // multiplied along and never read.
  E::Fill(rr, 0.0, Mi);
  for (int i = 0; i < data->NDim; ++i) {
    E::DataGram(r, data->N[i], data->D[i], Mi);
    E::Mul(rr, Mi, M);
  }
  double normX2 = 0;
  const double *a = data->A;
  for (int b = 0; b < r; ++b) {
    normX2 += a[b] * a[b] * E::Re(M, b + static_cast<long>(b) * r);
    for (int c = b + 1; c < r; ++c) normX2 += 2 * a[b] * a[c] * E::Re(M, c + static_cast<long>(b) * r);
  }
  if (terms) {
    *terms = 0;
    for (int b = 0; b < r; ++b)
      for (int c = b; c < r; ++c)
        *terms += (c == b ? 1 : 2) * std::fabs(a[b] * a[c] * E::Re(M, c + static_cast<long>(b) * r));
  }
  MemFree(Mi);
  MemFree(M);
  return normX2;
}

template <bool Cx>
void DecParaFac(Dec *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update, int ReportEvery,
                IterFunc report) {
  using E = DecElem<Cx>;
  constexpr int el = E::Doubles;
  const int NDim = data->NDim;
  const int R = sol->Rank;
  const int R1 = R - Const;
  const int r = data->Rank;

  TimerReset(1);
  TimerStart(1);
  const int32_t s1 = E::OneSt(data, LayoutData);
  E::NormSort(sol, Const);
  const int32_t s2 = E::OneSt(sol, LayoutSolution);
  const int32_t *N = data->N;

  const double normX2 = DecNorm2<Cx>(data);
  const double *a = data->A;
  double *G = Const > 0 ? static_cast<double *>(lMemAlloc(8 * el, Const, Const)) : nullptr;
  double *W = R1 > 0 ? static_cast<double *>(lMemAlloc(8 * el, R1, R)) : nullptr;
  int maxN = 1;
  double SumN = 0;
  for (int i = 0; i < NDim; ++i) {
    maxN = std::max<int>(maxN, N[i]);
    SumN += N[i];
  }
  double *F = static_cast<double *>(lMemAlloc(8 * el, R, maxN));

  const long RR = static_cast<long>(R) * R, Rr = static_cast<long>(R) * r;
  double *Grams = static_cast<double *>(lMemAlloc(8 * el, NDim, std::max<long>(1, RR)));
  double *Cross = static_cast<double *>(lMemAlloc(8 * el, NDim, std::max<long>(1, Rr)));
  // Gram_i and Cross_i of the current solution factor i.
  auto refresh = [&](int i) {
    E::Gram(R, N[i], sol->D[i], Grams + el * i * RR);
    E::Cross(R, r, N[i], sol->D[i], data->D[i], Cross + el * i * Rr);
  };
  for (int i = 0; i < NDim; ++i) refresh(i);

  // Right-hand side of dimension p into F, built in Cross_p's storage:
  // F[s, j] = sum_b a_b X_p[j, b] prod_{m != p} (S_m X_m)[s, b].
  auto rhs = [&](int p) {
    double *Cp = Cross + el * p * Rr;
    for (int b = 0; b < r; ++b) E::Fill(R, a[b], Cp + el * b * R);
    for (int m = 0; m < NDim; ++m)
      if (m != p) E::Mul(static_cast<int>(Rr), Cross + el * m * Rr, Cp);
    E::Rhs(R, N[p], r, Cp, data->D[p], F);
  };

  IterInfo info{};
  info.Kind = E::Kind;
  const SweepCycle cycle{NDim, R, Const, MaxIter, ReportEvery, Mask, N, sol, F, G, W, Grams, normX2,
                         R * E::FlopScale * (SumN * (R + 2.0 * r) + 4.0 * R * R), update, report, E::Hadamard};
  RunSweeps(cycle, info, rhs, refresh, [] {});

  if (W) MemFree(W);
  if (G) MemFree(G);
  MemFree(F);
  MemFree(Cross);
  MemFree(Grams);
  E::OneSt(data, s1);
  E::OneSt(sol, s2);
  TimerStop(1);
  TimerReset(1);
}

}  // namespace

void dDecParaFac(Dec *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update, int ReportEvery,
                 IterFunc report) {
  DecParaFac<false>(data, sol, MaxIter, Const, Mask, update, ReportEvery, report);
}
void zDecParaFac(Dec *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update, int ReportEvery,
                 IterFunc report) {
  DecParaFac<true>(data, sol, MaxIter, Const, Mask, update, ReportEvery, report);
}

// A decomposition without components describes the zero tensor; its
// factors hold nothing to switch or multiply.
double dNWDecNorm2(Dec *data, double *terms) {
  if (terms) *terms = 0;
  if (data->Rank < 1) return 0;
  const int32_t s = dNWOneSt(data, LayoutData);
  const double n = DecNorm2<false>(data, terms);
  dNWOneSt(data, s);
  return n;
}
double zNWDecNorm2(Dec *data, double *terms) {
  if (terms) *terms = 0;
  if (data->Rank < 1) return 0;
  const int32_t s = zNWOneSt(data, LayoutData);
  const double n = DecNorm2<true>(data, terms);
  zNWOneSt(data, s);
  return n;
}
