// The default factor update of the alternating least squares, and the
// Hadamard products of Gram matrices that feed it.
//
// For the rows of one dimension the free components' values x_j and the
// fixed components' amplitudes t solve the regularised normal equations
//   (L L^H) x_j + Wc (d_j o t)             = y_j          (each row j)
//   sum_j D_j^H (Hff D_j t + Wc^H x_j) + Lambda t = sum_j D_j^H b_j
// with L the Cholesky factor of the free block, Wc the free-by-fixed block
// and D_j = diag(d_j) the fixed profiles at row j. The free rows are
// eliminated (Schur complement), t is solved, and the free rows follow by
// back-substitution. In the complex twin the right-hand sides carry the
// conjugated factors and the normal matrices are Hermitian; the
// conjugations below are the ones these equations give.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "engine/colnorm.h"
#include "engine/parafac.h"
#include "linalg/clapack.h"
#include "linalg/lapack.h"
#include "runtime/mem.h"
#include "runtime/report.h"
#include "runtime/vec.h"

double Lambda = 0.0;

namespace {

using cplx = std::complex<double>;

cplx *C(double *p) { return reinterpret_cast<cplx *>(p); }
const cplx *C(const double *p) { return reinterpret_cast<const cplx *>(p); }

// A new row whose norm is at or below the smallest normal double (a
// penalty so large that it drives the component to nothing) cannot be
// scaled to unit norm: its values have lost their precision, and 1/norm may
// overflow. Such a row is set to 0 and its weight to 0, as a row of zeros
// is, so the component ends as a zero component and stays one. For data
// whose sum of squares is a normal number, what the row added to this
// call's figures is below 1e-150 of them, far below what they show.
constexpr double kSmallestNormal = std::numeric_limits<double>::min();

// Lambda T / normX2 for a call whose Lambda T overflows: the solution's
// squared norm taken from its parts (the fixed amplitudes t and the ncols
// new free columns in B, leading dimension R) relative to normX2, so that
// nothing is squared beyond the range of a double. With the normal
// equations solved, Lambda T is at most normX2, and so is every term here.
template <typename T>
double ScaledPenalty(double lambda, double normX2, int R0, int R1, int ncols, const T *t, const T *B) {
  const int R = R0 + R1;
  const double s = std::sqrt(std::fabs(lambda)), nu = std::sqrt(normX2);
  auto term = [&](double n) {
    const double q = s * (n / nu);
    return q * q;
  };
  double sum = R0 > 0 ? term(Nrm2(R0, t, 1)) : 0.0;
  for (int j = 0; j < ncols; ++j) sum += term(Nrm2(R1, B + R0 + static_cast<long>(j) * R, 1));
  return lambda < 0 ? -sum : sum;
}

// Slots 0 to 6 from the explained energy S and the solution's squared norm
// T. With Lambda 0 the solution's norm does not enter TrueRes, even where T
// has overflowed; where Lambda T overflows, scaledPenalty() gives
// Lambda T / normX2 formed without overflow.
template <typename Penalty>
void WriteStats(IterStats *stats, double lambda, double S, double T, double normX2, Penalty scaledPenalty) {
  stats->Lambda = lambda;
  stats->LRes = std::sqrt(std::fabs(1.0 - S / normX2));
  double fitted;  // (S + Lambda T) / normX2
  if (lambda == 0) {
    fitted = S / normX2;
  } else {
    const double sum = S + lambda * T;
    fitted = std::isfinite(sum) ? sum / normX2 : S / normX2 + scaledPenalty();
  }
  stats->TrueRes = std::sqrt(std::fabs(1.0 - fitted));
  stats->DLRes = stats->LRes - stats->PrevLRes;
  stats->DTrueRes = stats->TrueRes - stats->PrevTrueRes;
  stats->PrevLRes = stats->LRes;
  stats->PrevTrueRes = stats->TrueRes;
}

// Normal matrices that may be singular. With Lambda 0 a normal matrix is
// singular when two components are equal, or when a coordinate has no
// samples; Cholesky then breaks down or leaves a pivot at rounding level.
// Such a block is solved by its pseudo-inverse instead: with M = Q W Q^H its
// eigen-decomposition and F = Q W^+1/2 (eigenvalues at rounding level of the
// largest count as 0), M^+ = F F^H, and F^H and F take the places of L^-1 and
// L^-H in the elimination and back-substitution. That gives the least-norm
// solution of the block's equations; a block that factors well is solved by
// Cholesky exactly as before.

double Re(double v) { return v; }
double Re(cplx v) { return v.real(); }
double Conj(double v) { return v; }
cplx Conj(cplx v) { return std::conj(v); }

int Potrf(int n, double *M, int ld) { return clapack_dpotrf(CblasColMajor, CblasLower, n, M, ld); }
int Potrf(int n, cplx *M, int ld) { return clapack_zpotrf(CblasColMajor, CblasLower, n, M, ld); }

// Relative size below which a Cholesky pivot or an eigenvalue is taken for
// rounding noise: a few units of rounding per order of the matrix.
double RoundingLevel(int n) { return 8.0 * n * std::numeric_limits<double>::epsilon(); }

// Eigen-decomposition M = Q diag(w) Q^H of the lower triangle, Q into M. A
// decomposition that fails (a matrix with a NaN, for one) ends the run: its
// eigenvalues and vectors would be used as they are.
[[noreturn]] void EigenFailed(const char *routine, const char *lapack, int info) {
  Unrecoverable(routine, "The eigen-decomposition of a normal matrix failed (%s info %ld)", lapack,
                static_cast<long>(info));
}
void Eigen(int n, double *M, int ld, double *w) {
  int info = 0, lwork = -1;
  double query = 0;
  dsyev_("V", "L", &n, M, &ld, w, &query, &lwork, &info, 1, 1);
  lwork = std::max(1, static_cast<int>(query));
  double *work = static_cast<double *>(MemAlloc(8, lwork));
  dsyev_("V", "L", &n, M, &ld, w, work, &lwork, &info, 1, 1);
  MemFree(work);
  if (info != 0) EigenFailed("dParaFacUpdate", "dsyev", info);
}
void Eigen(int n, cplx *M, int ld, double *w) {
  int info = 0, lwork = -1;
  cplx query = 0;
  double *rwork = static_cast<double *>(lMemAlloc(8, std::max<int64_t>(1, 3 * int64_t{n} - 2)));
  zheev_("V", "L", &n, M, &ld, w, &query, &lwork, rwork, &info, 1, 1);
  lwork = std::max(1, static_cast<int>(query.real()));
  cplx *work = static_cast<cplx *>(MemAlloc(16, lwork));
  zheev_("V", "L", &n, M, &ld, w, work, &lwork, rwork, &info, 1, 1);
  MemFree(work);
  MemFree(rwork);
  if (info != 0) EigenFailed("zParaFacUpdate", "zheev", info);
}

// Factors the Hermitian block M (n x n, lower triangle, leading dimension
// ld) in place. Returns false with M's Cholesky factor L (L L^H = M), or
// true with F (F F^H = M^+) in the whole square when M is singular. keep is
// scratch of n elements; M's upper triangle is used as scratch too.
template <typename T>
bool FactorBlock(int n, T *M, int ld, T *keep) {
  if (n == 0) return false;
  auto at = [ld](int r, int c) { return r + static_cast<long>(c) * ld; };
  // Keep the block: the diagonal aside, the lower triangle mirrored above.
  for (int c = 0; c < n; ++c) {
    keep[c] = M[at(c, c)];
    for (int r = c + 1; r < n; ++r) M[at(c, r)] = Conj(M[at(r, c)]);
  }
  double largest = 0;
  for (int c = 0; c < n; ++c) largest = std::max(largest, Re(keep[c]));
  if (Potrf(n, M, ld) == 0) {
    double smallest = std::numeric_limits<double>::infinity();
    for (int c = 0; c < n; ++c) smallest = std::min(smallest, Re(M[at(c, c)]) * Re(M[at(c, c)]));
    if (smallest > RoundingLevel(n) * largest) return false;
  }
  // Restore the block and take its eigen-decomposition.
  for (int c = 0; c < n; ++c) {
    M[at(c, c)] = keep[c];
    for (int r = c + 1; r < n; ++r) M[at(r, c)] = Conj(M[at(c, r)]);
  }
  double *w = static_cast<double *>(MemAlloc(8, n));
  Eigen(n, M, ld, w);
  const double cut = RoundingLevel(n) * std::max(0.0, w[n - 1]);
  for (int c = 0; c < n; ++c) {
    const T s = w[c] > cut ? 1.0 / std::sqrt(w[c]) : 0.0;
    for (int r = 0; r < n; ++r) M[at(r, c)] *= s;
  }
  MemFree(w);
  return true;
}

// X := F^H X (adjoint true) or F X for ncols columns of n rows, leading
// dimension ldx; F is n x n with leading dimension ld.
void ApplyPseudo(bool adjoint, int n, const double *F, int ld, int ncols, double *X, int ldx) {
  double *Y = static_cast<double *>(lMemAlloc(8, n, ncols));
  cblas_dgemm(CblasColMajor, adjoint ? CblasTrans : CblasNoTrans, CblasNoTrans, n, ncols, n, 1.0, F, ld, X, ldx, 0.0,
              Y, n);
  for (int j = 0; j < ncols; ++j) cblas_dcopy(n, Y + static_cast<long>(j) * n, 1, X + static_cast<long>(j) * ldx, 1);
  MemFree(Y);
}
void ApplyPseudo(bool adjoint, int n, const cplx *F, int ld, int ncols, cplx *X, int ldx) {
  const cplx one = 1.0, zero = 0.0;
  cplx *Y = static_cast<cplx *>(lMemAlloc(16, n, ncols));
  cblas_zgemm(CblasColMajor, adjoint ? CblasConjTrans : CblasNoTrans, CblasNoTrans, n, ncols, n, &one, F, ld, X, ldx,
              &zero, Y, n);
  for (int j = 0; j < ncols; ++j) cblas_zcopy(n, Y + static_cast<long>(j) * n, 1, X + static_cast<long>(j) * ldx, 1);
  MemFree(Y);
}

// Which blocks of a call were solved by their pseudo-inverse: one flag for
// a single block, an array (taken at the first singular block) for many.
struct PseudoBlocks {
  int nb = 0;
  bool single = false;
  unsigned char *flags = nullptr;

  void Mark(int b) {
    if (nb == 1) {
      single = true;
      return;
    }
    if (!flags) {
      flags = static_cast<unsigned char *>(MemAlloc(1, nb));
      std::fill(flags, flags + nb, 0);
    }
    flags[b] = 1;
  }
  bool operator[](int b) const { return nb == 1 ? single : flags && flags[b]; }
  void Release() {
    if (flags) MemFree(flags);
  }
};

}  // namespace

void dGramHadamard(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W) {
  const long RR = static_cast<long>(R) * R;
  const int R1 = R - Const;
  auto product = [&](long at, bool withP) {
    double v = 1.0;
    for (int m = 0; m < NDim; ++m)
      if (withP || m != p) v *= Grams[m * RR + at];
    return v;
  };
  for (int i = 0; i < Const; ++i)
    for (int j = i; j < Const; ++j) G[j + static_cast<long>(i) * Const] = product(j + static_cast<long>(i) * R, true);
  for (int i = 0; i < Const; ++i)
    for (int k = 0; k < R1; ++k) W[k + static_cast<long>(i) * R1] = product((Const + k) + static_cast<long>(i) * R, false);
  for (int i = 0; i < R1; ++i)
    for (int k = i; k < R1; ++k)
      W[k + static_cast<long>(Const + i) * R1] = product((Const + k) + static_cast<long>(Const + i) * R, false);
}

void zGramHadamard(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W) {
  const long RR = static_cast<long>(R) * R;
  const int R1 = R - Const;
  const cplx *g = C(Grams);
  cplx *cg = C(G), *cw = C(W);
  auto product = [&](long at, bool withP) {
    cplx v = 1.0;
    for (int m = 0; m < NDim; ++m)
      if (withP || m != p) v *= g[m * RR + at];
    return std::conj(v);
  };
  for (int i = 0; i < Const; ++i)
    for (int j = i; j < Const; ++j) cg[j + static_cast<long>(i) * Const] = product(j + static_cast<long>(i) * R, true);
  for (int i = 0; i < Const; ++i)
    for (int k = 0; k < R1; ++k) cw[k + static_cast<long>(i) * R1] = product((Const + k) + static_cast<long>(i) * R, false);
  for (int i = 0; i < R1; ++i)
    for (int k = i; k < R1; ++k)
      cw[k + static_cast<long>(Const + i) * R1] = product((Const + k) + static_cast<long>(Const + i) * R, false);
}

void dParaFacUpdate(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                    double normX2, IterStats *stats) {
  const int R = R0 + R1;
  const double lambda = Lambda;
  const long blk = static_cast<long>(R1) * R;  // elements per W block
  double S = 0.0, T = 0.0;

  // 1. Fixed right-hand side: each fixed profile against its row of B.
  double *t = nullptr;
  if (R0 > 0) {
    t = static_cast<double *>(MemAlloc(8, R0));
    for (int k = 0; k < R0; ++k) t[k] = cblas_ddot(Np, Dp + k, R, B + k, R);
    for (int k = 0; k < R0; ++k) G[k + static_cast<long>(k) * R0] += lambda;
  }
  double *keep = static_cast<double *>(MemAlloc(8, std::max({1, R0, R1})));
  PseudoBlocks pseudo{nb};

  // 2. Factor every free block; V_b := L_b^-1 Wc_b.
  for (int b = 0; b < nb; ++b) {
    double *Wb = W + b * blk;
    double *Lb = Wb + static_cast<long>(R0) * R1;
    for (int k = 0; k < R1; ++k) Lb[k + static_cast<long>(k) * R1] += lambda;
    if (FactorBlock(R1, Lb, R1, keep)) pseudo.Mark(b);
    if (R0 == 0) continue;
    if (pseudo[b]) ApplyPseudo(true, R1, Lb, R1, R0, Wb, R1);
    else cblas_dtrsm(CblasColMajor, CblasLeft, CblasLower, CblasNoTrans, CblasNonUnit, R1, R0, 1.0, Lb, R1, Wb, R1);
  }

  // 3. Eliminate the free rows from the amplitude equations.
  if (nb == 1) {
    double *V = W, *L = W + static_cast<long>(R0) * R1, *Y = B + R0;
    if (pseudo[0]) ApplyPseudo(true, R1, L, R1, Np, Y, R);
    else cblas_dtrsm(CblasColMajor, CblasLeft, CblasLower, CblasNoTrans, CblasNonUnit, R1, Np, 1.0, L, R1, Y, R);
    for (int j = 0; j < Np; ++j) {
      const double n = cblas_dnrm2(R1, Y + static_cast<long>(j) * R, 1);
      S += n * n;
    }
    if (R0 > 0) {
      double *U = static_cast<double *>(lMemAlloc(8, Np, R0));
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, Np, R0, R1, 1.0, Y, R, V, R1, 0.0, U, Np);
      for (int k = 0; k < R0; ++k) t[k] -= cblas_ddot(Np, Dp + k, R, U + static_cast<long>(k) * Np, 1);
      MemFree(U);
      double *Gh = static_cast<double *>(lMemAlloc(8, R0, R0));
      double *Dh = static_cast<double *>(lMemAlloc(8, R0, R0));
      cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, R0, R1, 1.0, V, R1, 0.0, Gh, R0);
      cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, R0, Np, 1.0, Dp, R, 0.0, Dh, R0);
      for (int i = 0; i < R0; ++i)
        for (int j = i; j < R0; ++j) {
          const long e = j + static_cast<long>(i) * R0;
          G[e] -= Gh[e] * Dh[e];
        }
      MemFree(Dh);
      MemFree(Gh);
    }
  } else {
    for (int b = 0; b < nb; ++b) {
      double *Vb = W + b * blk, *Lb = Vb + static_cast<long>(R0) * R1;
      double *y = B + R0 + static_cast<long>(b) * R;
      if (pseudo[b]) ApplyPseudo(true, R1, Lb, R1, 1, y, R);
      else cblas_dtrsv(CblasColMajor, CblasLower, CblasNoTrans, CblasNonUnit, R1, Lb, R1, y, 1);
      S += cblas_ddot(R1, y, 1, y, 1);
      if (R0 > 0) {
        for (int k = 0; k < R0; ++k) cblas_dscal(R1, Dp[k + static_cast<long>(b) * R], Vb + static_cast<long>(k) * R1, 1);
        for (int k = 0; k < R0; ++k) t[k] -= cblas_ddot(R1, y, 1, Vb + static_cast<long>(k) * R1, 1);
        cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, R0, R1, -1.0, Vb, R1, 1.0, G, R0);
      }
    }
  }

  // 4. Amplitudes of the fixed components.
  if (R0 > 0) {
    const bool pseudoG = FactorBlock(R0, G, R0, keep);
    if (pseudoG) ApplyPseudo(true, R0, G, R0, 1, t, R0);
    else cblas_dtrsv(CblasColMajor, CblasLower, CblasNoTrans, CblasNonUnit, R0, G, R0, t, 1);
    S += cblas_ddot(R0, t, 1, t, 1);
    if (pseudoG) ApplyPseudo(false, R0, G, R0, 1, t, R0);
    else cblas_dtrsv(CblasColMajor, CblasLower, CblasTrans, CblasNonUnit, R0, G, R0, t, 1);
    T = cblas_ddot(R0, t, 1, t, 1);
  }

  // 5. Back-substitute the free rows.
  if (nb == 1) {
    double *V = W, *L = W + static_cast<long>(R0) * R1, *Y = B + R0;
    if (R0 > 0) {
      double *E = static_cast<double *>(lMemAlloc(8, R0, Np));
      for (int j = 0; j < Np; ++j)
        for (int k = 0; k < R0; ++k) E[k + static_cast<long>(j) * R0] = t[k] * Dp[k + static_cast<long>(j) * R];
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, R1, Np, R0, -1.0, V, R1, E, R0, 1.0, Y, R);
      MemFree(E);
    }
    if (pseudo[0]) ApplyPseudo(false, R1, L, R1, Np, Y, R);
    else cblas_dtrsm(CblasColMajor, CblasLeft, CblasLower, CblasTrans, CblasNonUnit, R1, Np, 1.0, L, R1, Y, R);
    for (int j = 0; j < Np; ++j) {
      const double n = cblas_dnrm2(R1, Y + static_cast<long>(j) * R, 1);
      T += n * n;
    }
  } else {
    for (int b = 0; b < nb; ++b) {
      double *Vb = W + b * blk, *Lb = Vb + static_cast<long>(R0) * R1;
      double *y = B + R0 + static_cast<long>(b) * R;
      if (R0 > 0) cblas_dgemv(CblasColMajor, CblasNoTrans, R1, R0, -1.0, Vb, R1, t, 1, 1.0, y, 1);
      if (pseudo[b]) ApplyPseudo(false, R1, Lb, R1, 1, y, R);
      else cblas_dtrsv(CblasColMajor, CblasLower, CblasTrans, CblasNonUnit, R1, Lb, R1, y, 1);
      T += cblas_ddot(R1, y, 1, y, 1);
    }
  }

  // 6. Statistics.
  WriteStats(stats, lambda, S, T, normX2,
             [&] { return ScaledPenalty(lambda, normX2, R0, R1, nb == 1 ? Np : nb, t, B); });

  // 7. New free rows, normalised; their norms become the weights.
  for (int j = 0; j < R1; ++j) {
    double *row = Dp + R0 + j;
    cblas_dcopy(Np, B + R0 + j, R, row, R);
    double n = cblas_dnrm2(Np, row, R);
    if (n > kSmallestNormal) {
      cblas_dscal(Np, 1.0 / n, row, R);
    } else if (n > 0) {
      ldSet(Np, 0.0, row, R);
      n = 0;
    }
    A[R0 + j] = n;
  }

  pseudo.Release();
  MemFree(keep);
  if (t) MemFree(t);
}

void zParaFacUpdate(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                    double normX2, IterStats *stats) {
  const int R = R0 + R1;
  const double lambda = Lambda;
  const long blk = static_cast<long>(R1) * R;  // complex elements per W block
  const cplx one = 1.0, minusOne = -1.0, zero = 0.0;
  cplx *cDp = C(Dp), *cB = C(B), *cG = C(G), *cW = C(W);
  double S = 0.0, T = 0.0;

  // 1. Fixed right-hand side: t_k = sum_j conj(d_kj) B_kj.
  cplx *t = nullptr;
  if (R0 > 0) {
    t = static_cast<cplx *>(MemAlloc(16, R0));
    for (int k = 0; k < R0; ++k) cblas_zdotc_sub(Np, cDp + k, R, cB + k, R, t + k);
    for (int k = 0; k < R0; ++k) cG[k + static_cast<long>(k) * R0] += lambda;
  }
  cplx *keep = static_cast<cplx *>(MemAlloc(16, std::max({1, R0, R1})));
  PseudoBlocks pseudo{nb};

  // 2. Factor every free block (L L^H); V_b := L_b^-1 Wc_b.
  for (int b = 0; b < nb; ++b) {
    cplx *Wb = cW + b * blk;
    cplx *Lb = Wb + static_cast<long>(R0) * R1;
    for (int k = 0; k < R1; ++k) Lb[k + static_cast<long>(k) * R1] += lambda;
    if (FactorBlock(R1, Lb, R1, keep)) pseudo.Mark(b);
    if (R0 == 0) continue;
    if (pseudo[b]) ApplyPseudo(true, R1, Lb, R1, R0, Wb, R1);
    else cblas_ztrsm(CblasColMajor, CblasLeft, CblasLower, CblasNoTrans, CblasNonUnit, R1, R0, &one, Lb, R1, Wb, R1);
  }

  // 3. Eliminate the free rows: t -= sum_j D_j^H V^H y_j and
  //    G -= sum_j D_j^H V^H V D_j.
  if (nb == 1) {
    cplx *V = cW, *L = cW + static_cast<long>(R0) * R1, *Y = cB + R0;
    if (pseudo[0]) ApplyPseudo(true, R1, L, R1, Np, Y, R);
    else cblas_ztrsm(CblasColMajor, CblasLeft, CblasLower, CblasNoTrans, CblasNonUnit, R1, Np, &one, L, R1, Y, R);
    for (int j = 0; j < Np; ++j) {
      const double n = cblas_dznrm2(R1, Y + static_cast<long>(j) * R, 1);
      S += n * n;
    }
    if (R0 > 0) {
      // U = V^H Y (R0 x Np): column j holds V^H y_j.
      cplx *U = static_cast<cplx *>(lMemAlloc(16, Np, R0));
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, R0, Np, R1, &one, V, R1, Y, R, &zero, U, R0);
      for (int k = 0; k < R0; ++k) {
        cplx s;
        cblas_zdotc_sub(Np, cDp + k, R, U + k, R0, &s);
        t[k] -= s;
      }
      MemFree(U);
      // Gh = V^H V, Dh = F F^H with F the fixed rows; the Schur term at
      // (j, i) is Gh_ji * sum_c conj(d_jc) d_ic = Gh_ji * conj(Dh_ji).
      cplx *Gh = static_cast<cplx *>(lMemAlloc(16, R0, R0));
      cplx *Dh = static_cast<cplx *>(lMemAlloc(16, R0, R0));
      cblas_zherk(CblasColMajor, CblasLower, CblasConjTrans, R0, R1, 1.0, V, R1, 0.0, Gh, R0);
      cblas_zherk(CblasColMajor, CblasLower, CblasNoTrans, R0, Np, 1.0, cDp, R, 0.0, Dh, R0);
      for (int i = 0; i < R0; ++i)
        for (int j = i; j < R0; ++j) {
          const long e = j + static_cast<long>(i) * R0;
          cG[e] -= Gh[e] * std::conj(Dh[e]);
        }
      MemFree(Dh);
      MemFree(Gh);
    }
  } else {
    for (int b = 0; b < nb; ++b) {
      cplx *Vb = cW + b * blk, *Lb = Vb + static_cast<long>(R0) * R1;
      cplx *y = cB + R0 + static_cast<long>(b) * R;
      if (pseudo[b]) ApplyPseudo(true, R1, Lb, R1, 1, y, R);
      else cblas_ztrsv(CblasColMajor, CblasLower, CblasNoTrans, CblasNonUnit, R1, Lb, R1, y, 1);
      const double n = cblas_dznrm2(R1, y, 1);
      S += n * n;
      if (R0 > 0) {
        for (int k = 0; k < R0; ++k)
          cblas_zscal(R1, cDp + k + static_cast<long>(b) * R, Vb + static_cast<long>(k) * R1, 1);
        for (int k = 0; k < R0; ++k) {
          cplx s;
          cblas_zdotc_sub(R1, Vb + static_cast<long>(k) * R1, 1, y, 1, &s);
          t[k] -= s;
        }
        cblas_zherk(CblasColMajor, CblasLower, CblasConjTrans, R0, R1, -1.0, Vb, R1, 1.0, cG, R0);
      }
    }
  }

  // 4. Amplitudes of the fixed components.
  if (R0 > 0) {
    const bool pseudoG = FactorBlock(R0, cG, R0, keep);
    if (pseudoG) ApplyPseudo(true, R0, cG, R0, 1, t, R0);
    else cblas_ztrsv(CblasColMajor, CblasLower, CblasNoTrans, CblasNonUnit, R0, cG, R0, t, 1);
    double n = cblas_dznrm2(R0, t, 1);
    S += n * n;
    if (pseudoG) ApplyPseudo(false, R0, cG, R0, 1, t, R0);
    else cblas_ztrsv(CblasColMajor, CblasLower, CblasConjTrans, CblasNonUnit, R0, cG, R0, t, 1);
    n = cblas_dznrm2(R0, t, 1);
    T = n * n;
  }

  // 5. Back-substitute the free rows: x_j = L^-H (y_j - V D_j t).
  if (nb == 1) {
    cplx *V = cW, *L = cW + static_cast<long>(R0) * R1, *Y = cB + R0;
    if (R0 > 0) {
      cplx *E = static_cast<cplx *>(lMemAlloc(16, R0, Np));
      for (int j = 0; j < Np; ++j)
        for (int k = 0; k < R0; ++k) E[k + static_cast<long>(j) * R0] = t[k] * cDp[k + static_cast<long>(j) * R];
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, R1, Np, R0, &minusOne, V, R1, E, R0, &one, Y, R);
      MemFree(E);
    }
    if (pseudo[0]) ApplyPseudo(false, R1, L, R1, Np, Y, R);
    else cblas_ztrsm(CblasColMajor, CblasLeft, CblasLower, CblasConjTrans, CblasNonUnit, R1, Np, &one, L, R1, Y, R);
    for (int j = 0; j < Np; ++j) {
      const double n = cblas_dznrm2(R1, Y + static_cast<long>(j) * R, 1);
      T += n * n;
    }
  } else {
    for (int b = 0; b < nb; ++b) {
      cplx *Vb = cW + b * blk, *Lb = Vb + static_cast<long>(R0) * R1;
      cplx *y = cB + R0 + static_cast<long>(b) * R;
      if (R0 > 0) cblas_zgemv(CblasColMajor, CblasNoTrans, R1, R0, &minusOne, Vb, R1, t, 1, &one, y, 1);
      if (pseudo[b]) ApplyPseudo(false, R1, Lb, R1, 1, y, R);
      else cblas_ztrsv(CblasColMajor, CblasLower, CblasConjTrans, CblasNonUnit, R1, Lb, R1, y, 1);
      const double n = cblas_dznrm2(R1, y, 1);
      T += n * n;
    }
  }

  // 6. Statistics.
  WriteStats(stats, lambda, S, T, normX2,
             [&] { return ScaledPenalty(lambda, normX2, R0, R1, nb == 1 ? Np : nb, t, cB); });

  // 7. New free rows, normalised; their norms become the (real) weights.
  for (int j = 0; j < R1; ++j) {
    cplx *row = cDp + R0 + j;
    cblas_zcopy(Np, cB + R0 + j, R, row, R);
    double n = cblas_dznrm2(Np, row, R);
    if (n > kSmallestNormal) {
      const cplx s = 1.0 / n;
      cblas_zscal(Np, &s, row, R);
    } else if (n > 0) {
      lzSet(Np, 0.0, 0.0, Dp + 2 * (R0 + j), R);
      n = 0;
    }
    A[R0 + j] = n;
  }

  pseudo.Release();
  MemFree(keep);
  if (t) MemFree(t);
}
