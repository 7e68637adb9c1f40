// Alternating least squares on a dense data array. The right-hand side of
// one dimension is the data contracted with the factors of all the others:
// the two innermost dimensions of every slice go through one matrix product,
// the outer ones through running element-wise products of R values. The
// normal matrices come from one Gram matrix per dimension, refreshed after
// each update of that dimension.
#include <cblas.h>

#include <algorithm>
#include <complex>

#include "engine/fit.h"
#include "engine/frame.h"
#include "engine/layout.h"
#include "runtime/mem.h"
#include "runtime/report.h"
#include "runtime/timer.h"
#include "runtime/vec.h"

namespace {

using cplx = std::complex<double>;

// Element traits that let one template serve real and complex data: each specialization maps the
// same names onto the double or the complex BLAS routine and support function.
template <bool Cx>
struct DenseElem;

template <>
struct DenseElem<false> {
  using T = double;
  // Doubles per element: allocations ask for 8 * Doubles bytes per element, so a complex buffer
  // holds interleaved real and imaginary pairs.
  static constexpr int Doubles = 1;
  static constexpr int32_t Kind = KindDenseReal;
  // Scale of the per-iteration work estimate; the complex one is four times the real, as a complex
  // multiplication takes four real ones.
  static constexpr double FlopScale = 0.000001;
  // Frame named in the reports that Unrecoverable gives.
  static constexpr const char *Name = "dDenseParaFac";
  static T Conj(T v) { return v; }
  static void Zero(int64_t n, double *x) { ldSet(n, 0.0, x, 1); }
  static double Norm(int n, const double *x) { return cblas_dnrm2(n, x, 1); }
  static int32_t OneSt(Dec *d, int32_t s) { return dNWOneSt(d, s); }
  static int32_t OneSt(Tensor *t, int32_t s) { return dNWOneSt(t, s); }
  static void NormSort(Dec *d, int c) { dNWDecNormSort(d, c); }
  static void Hadamard(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W) {
    dGramHadamard(NDim, p, R, Const, Grams, G, W);
  }
  // Gram of an R x n factor stored with leading dimension R, so the R component values of one
  // index are contiguous; only the lower triangle of the R x R result is written.
  static void Gram(int R, int n, const T *D, T *Gram) {
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, R, n, 1.0, D, R, 0.0, Gram, R);
  }
  // Transposition of a factor: conjugated in the complex twin.
  static constexpr CBLAS_TRANSPOSE FactorTrans = CblasTrans;
  // C := op(A) op(B) + beta C.
  static void Gemm(CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, const T *A, int lda, const T *B,
                   int ldb, double beta, T *C, int ldc) {
    cblas_dgemm(CblasColMajor, ta, tb, m, n, k, 1.0, A, lda, B, ldb, beta, C, ldc);
  }
  // sum_i conj(x[i]) y[i * incy]
  static T Dotc(int n, const T *x, const T *y, int incy) { return cblas_ddot(n, x, 1, y, incy); }
};

template <>
struct DenseElem<true> {
  using T = cplx;
  static constexpr int Doubles = 2;
  static constexpr int32_t Kind = KindDenseComplex;
  static constexpr double FlopScale = 0.000004;
  static constexpr const char *Name = "zDenseParaFac";
  static T Conj(T v) { return std::conj(v); }
  static void Zero(int64_t n, double *x) { lzSet(n, 0.0, 0.0, x, 1); }
  static double Norm(int n, const double *x) { return cblas_dznrm2(n, x, 1); }
  static int32_t OneSt(Dec *d, int32_t s) { return zNWOneSt(d, s); }
  static int32_t OneSt(Tensor *t, int32_t s) { return zNWOneSt(t, s); }
  static void NormSort(Dec *d, int c) { zNWDecNormSort(d, c); }
  static void Hadamard(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W) {
    zGramHadamard(NDim, p, R, Const, Grams, G, W);
  }
  static void Gram(int R, int n, const T *D, T *Gram) {
    cblas_zherk(CblasColMajor, CblasLower, CblasNoTrans, R, n, 1.0, D, R, 0.0, Gram, R);
  }
  static constexpr CBLAS_TRANSPOSE FactorTrans = CblasConjTrans;
  static void Gemm(CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, const T *A, int lda, const T *B,
                   int ldb, double beta, T *C, int ldc) {
    // zgemm takes its scalars by pointer, so the real beta becomes a complex value here.
    const cplx one = 1.0, b = beta;
    cblas_zgemm(CblasColMajor, ta, tb, m, n, k, &one, A, lda, B, ldb, &b, C, ldc);
  }
  // zdotc conjugates its first operand; the real twin needs no conjugate and uses plain ddot.
  static T Dotc(int n, const T *x, const T *y, int incy) {
    cplx d;
    cblas_zdotc_sub(n, x, 1, y, incy, &d);
    return d;
  }
};

template <bool Cx>
using Elt = typename DenseElem<Cx>::T;

// Views an interleaved double buffer as elements; std::complex<double> is laid out as two doubles,
// real part first, so a pair maps to one complex value.
template <bool Cx>
const Elt<Cx> *AsT(const double *x) {
  return reinterpret_cast<const Elt<Cx> *>(x);
}
template <bool Cx>
Elt<Cx> *AsT(double *x) {
  return reinterpret_cast<Elt<Cx> *>(x);
}

// Writes n rows of R values into dst: each is the conjugate of the src row times the running
// product scale, or of the row alone where scale is null because no outer dimension has been
// folded in yet.
template <bool Cx>
void ContractScale(const DenseContext *ctx, int n, const Elt<Cx> *src, const Elt<Cx> *scale, Elt<Cx> *dst) {
  using E = DenseElem<Cx>;
  const int R = ctx->R;
  for (int i = 0; i < n; ++i) {
    const Elt<Cx> *s = src + static_cast<long>(i) * R;
    Elt<Cx> *d = dst + static_cast<long>(i) * R;
    if (scale)
      for (int r = 0; r < R; ++r) d[r] = E::Conj(scale[r] * s[r]);
    else
      for (int r = 0; r < R; ++r) d[r] = E::Conj(s[r]);
  }
}

// For each component r, out[r] gains conj(scale[r] * sum_i conj(X[i, r]) D[r, i]), with X an n x R
// column-major block and D an R x n factor; that equals scale-conjugated sums of X times
// conjugated factor values, matching ContractScale.
template <bool Cx>
void ContractDot(const DenseContext *ctx, int n, const Elt<Cx> *D, const Elt<Cx> *X, const Elt<Cx> *scale,
                 Elt<Cx> *out) {
  using E = DenseElem<Cx>;
  const int R = ctx->R;
  for (int r = 0; r < R; ++r) {
    const Elt<Cx> d = E::Dotc(n, X + static_cast<long>(r) * n, D + r, R);
    out[r] += E::Conj(scale ? scale[r] * d : d);
  }
}

// Adds to out the contraction of slice src over dimensions 0 to k with every factor except that of
// ctx->p. scale is the unconjugated product of the factor rows picked at the dimensions above k;
// the conjugate is taken once, in the innermost two dimensions. out is the R x N_p result until
// dimension p is passed, then the R values of p's index.
template <bool Cx>
void Contract(const DenseContext *ctx, int k, Elt<Cx> *out, const Elt<Cx> *scale, const Elt<Cx> *src,
              Elt<Cx> *scratch) {
  using E = DenseElem<Cx>;
  const int R = ctx->R, p = ctx->p;
  const int N0 = ctx->N[0], N1 = ctx->N[1];
  const Elt<Cx> *D0 = AsT<Cx>(ctx->D[0]), *D1 = AsT<Cx>(ctx->D[1]);
  // Base case: src is one N0 x N1 column-major slice of the data.
  if (k == 1) {
    if (p <= 1) {
      // The other one of dimensions 0 and 1, times the running product,
      // against the slice: one R x N_p block of the result.
      const int q = 1 - p;
      ContractScale<Cx>(ctx, ctx->N[q], AsT<Cx>(ctx->D[q]), scale, scratch);
      // Beta 1 adds to what earlier slices left in out. For p == 0 the slice is transposed so its
      // rows run over dimension 1: (R x N1) times (N1 x N0).
      E::Gemm(CblasNoTrans, p == 0 ? CblasTrans : CblasNoTrans, R, ctx->N[p], ctx->N[q], scratch, R, src, N0, 1.0,
              out, R);
    } else if (N0 < N1) {
      // The larger of dimensions 0 and 1 goes into the matrix product.
      E::Gemm(CblasNoTrans, E::FactorTrans, N0, R, N1, src, N0, D1, R, 0.0, scratch, N0);
      // With N0 = 3 and N1 = 100, the product sums over the 100 indices of dimension 1 and leaves
      // a 3 x R block in scratch, which ContractDot reduces against D0.
      ContractDot<Cx>(ctx, N0, D0, scratch, scale, out);
    } else {
      E::Gemm(CblasTrans, E::FactorTrans, N1, R, N0, src, N0, D0, R, 0.0, scratch, N1);
      ContractDot<Cx>(ctx, N1, D1, scratch, scale, out);
    }
    return;
  }
  // Elements between consecutive indices of dimension k, so src + i * step is the sub-slice for
  // index i.
  const long step = ctx->P[k];
  const Elt<Cx> *Dk = AsT<Cx>(ctx->D[k]);
  // The dimension being solved: each of its indices fills its own column of R values in out.
  if (k == p) {
    for (int i = 0; i < ctx->N[k]; ++i)
      Contract<Cx>(ctx, k - 1, out + static_cast<long>(i) * R, scale, src + i * step, scratch);
  } else if (!scale) {
    for (int i = 0; i < ctx->N[k]; ++i)
      Contract<Cx>(ctx, k - 1, out, Dk + static_cast<long>(i) * R, src + i * step, scratch);
  } else {
    for (int i = 0; i < ctx->N[k]; ++i) {
      const Elt<Cx> *d = Dk + static_cast<long>(i) * R;
      // The product sits at the head of scratch and deeper levels get the rest, so it stays intact
      // while they run; at most NDim - 2 levels take R values this way.
      for (int r = 0; r < R; ++r) scratch[r] = scale[r] * d[r];
      Contract<Cx>(ctx, k - 1, out, scratch, src + i * step, scratch + R);
    }
  }
}

// Runs the sweeps over a dense tensor after switching data and sol into the layouts the
// contraction reads, and hands the values those switches returned back to them at the end.
template <bool Cx>
void DenseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                  int ReportEvery, IterFunc report) {
  using E = DenseElem<Cx>;
  constexpr int el = E::Doubles;
  const int NDim = data->NDim;
  // The contraction works on slices of two dimensions.
  if (NDim < 2) Unrecoverable(E::Name, "The data must have at least two dimensions");
  const int R = sol->Rank;
  const int R1 = R - Const;

  TimerReset(1);
  TimerStart(1);
  const int32_t s1 = E::OneSt(data, LayoutData);
  E::NormSort(sol, Const);
  const int32_t s2 = E::OneSt(sol, LayoutSolution);

  const int32_t *N = data->N;
  // Strides of the column-major data: P[i] is the product of the extents below i, and P[NDim] the
  // number of values. Extents 4, 5, 6 give 1, 4, 20, 120.
  int64_t *P = static_cast<int64_t *>(lMemAlloc(8, int64_t{NDim} + 1));
  P[0] = 1;
  double SumN = 0;
  int maxN = 1;
  for (int i = 0; i < NDim; ++i) {
    P[i + 1] = P[i] * N[i];
    SumN += N[i];
    maxN = std::max<int>(maxN, N[i]);
  }
  // The contraction reads every element the extents give: the values must
  // be exactly that many.
  if (data->Size != P[NDim]) Unrecoverable(E::Name, "The number of values is not the product of the extents");
  const double Total = static_cast<double>(P[NDim]);
  const double nrm = E::Norm(data->Size, data->Values);
  const double normX2 = nrm * nrm;

  const long RR = static_cast<long>(R) * R;
  double *Grams = static_cast<double *>(lMemAlloc(8 * el, NDim, std::max<long>(1, RR)));
  // Room for the largest two-dimensional block, max(N0, N1) x R, plus one R-value row for each
  // running product Contract forms at dimensions 2 and up.
  double *scratch =
      static_cast<double *>(lMemAlloc(8 * el, int64_t{std::max(N[0], N[1])} + NDim - 2, std::max(1, R)));
  double *F = static_cast<double *>(lMemAlloc(8 * el, maxN, std::max(1, R)));
  // G exists only where Const > 0 and W only where R1 > 0; otherwise the cycle gets null.
  double *G = Const > 0 ? static_cast<double *>(lMemAlloc(8 * el, Const, Const)) : nullptr;
  double *W = R1 > 0 ? static_cast<double *>(lMemAlloc(8 * el, R1, R)) : nullptr;

  auto gram = [&](int i) {
    E::Gram(R, N[i], AsT<Cx>(sol->D[i]), AsT<Cx>(Grams) + i * RR);
  };
  // Every Gram must describe the current factors before the first sweep.
  for (int i = 0; i < NDim; ++i) gram(i);

  // p is set on each call of contract; ctx holds sol->D itself, so factor updates reach the
  // contraction without a copy.
  DenseContext ctx{NDim, R, 0, N, P, sol->D};
  // Right-hand side of dimension p into F (R x N_p).
  auto contract = [&](int p) {
    ctx.p = p;
    // Contract only adds into F, so F must start at zero.
    E::Zero(int64_t{R} * N[p], F);
    Contract<Cx>(&ctx, NDim - 1, AsT<Cx>(F), nullptr, AsT<Cx>(data->Values), AsT<Cx>(scratch));
  };

  IterInfo info{};
  info.Kind = E::Kind;
  const SweepCycle cycle{NDim, R, Const, MaxIter, ReportEvery, Mask, N, sol, F, G, W, Grams, normX2,
                         R * E::FlopScale * (2.0 * NDim * Total + 4.0 * R * (SumN + R)), update, report,
                         E::Hadamard};
  // The third callback reapplies the norm sort with the same Const as before the first sweep.
  RunSweeps(cycle, info, contract, gram, [&] { E::NormSort(sol, Const); });

  if (W) MemFree(W);
  if (G) MemFree(G);
  MemFree(F);
  MemFree(scratch);
  MemFree(Grams);
  MemFree(P);
  E::OneSt(data, s1);
  E::OneSt(sol, s2);
  TimerStop(1);
  TimerReset(1);
}

}  // namespace

// Exported entry points take raw doubles; the complex ones view each pair of doubles as one
// complex element.
void dDenseContract(const DenseContext *ctx, int k, double *out, const double *scale, const double *src,
                    double *scratch) {
  Contract<false>(ctx, k, out, scale, src, scratch);
}
void zDenseContract(const DenseContext *ctx, int k, double *out, const double *scale, const double *src,
                    double *scratch) {
  Contract<true>(ctx, k, AsT<true>(out), AsT<true>(scale), AsT<true>(src), AsT<true>(scratch));
}
void dDenseContractScale(const DenseContext *ctx, int n, const double *src, const double *scale, double *dst) {
  ContractScale<false>(ctx, n, src, scale, dst);
}
void zDenseContractScale(const DenseContext *ctx, int n, const double *src, const double *scale, double *dst) {
  ContractScale<true>(ctx, n, AsT<true>(src), AsT<true>(scale), AsT<true>(dst));
}
void dDenseContractDot(const DenseContext *ctx, int n, const double *D, const double *X, const double *scale,
                       double *out) {
  ContractDot<false>(ctx, n, D, X, scale, out);
}
void zDenseContractDot(const DenseContext *ctx, int n, const double *D, const double *X, const double *scale,
                       double *out) {
  ContractDot<true>(ctx, n, AsT<true>(D), AsT<true>(X), AsT<true>(scale), AsT<true>(out));
}

void dDenseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                   int ReportEvery, IterFunc report) {
  DenseParaFac<false>(data, sol, MaxIter, Const, Mask, update, ReportEvery, report);
}
void zDenseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                   int ReportEvery, IterFunc report) {
  DenseParaFac<true>(data, sol, MaxIter, Const, Mask, update, ReportEvery, report);
}
