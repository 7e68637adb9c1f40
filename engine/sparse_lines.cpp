// The sparse drivers' path for data recorded as whole lines (see
// sparse_lines.h): detection of the line dimension, the tables of the
// recorded points, and the normal equations of one dimension from matrix
// products over the lines.
#include "engine/sparse_lines.h"

#include <cblas.h>

#include <algorithm>
#include <complex>
#include <type_traits>

#include "engine/parafac.h"
#include "runtime/mem.h"

bool SparseWholeLines = true;

namespace {

using cplx = std::complex<double>;

double Conj(double v) { return v; }
cplx Conj(cplx v) { return std::conj(v); }

// C := A A^H (real: A A^T), lower triangle, C n x n, A n x k.
void Syrk(int n, int k, const double *A, int lda, double beta, double *C) {
  cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, 1.0, A, lda, beta, C, n);
}
void Syrk(int n, int k, const cplx *A, int lda, double beta, cplx *C) {
  cblas_zherk(CblasColMajor, CblasLower, CblasNoTrans, n, k, 1.0, A, lda, beta, C, n);
}
// C := op(A) op(B) (transposes, never conjugates).
void Gemm(CBLAS_TRANSPOSE tb, int m, int n, int k, const double *A, int lda, const double *B, int ldb, double *C,
          int ldc) {
  cblas_dgemm(CblasColMajor, CblasNoTrans, tb, m, n, k, 1.0, A, lda, B, ldb, 0.0, C, ldc);
}
void Gemm(CBLAS_TRANSPOSE tb, int m, int n, int k, const cplx *A, int lda, const cplx *B, int ldb, cplx *C, int ldc) {
  const cplx one = 1.0, zero = 0.0;
  cblas_zgemm(CblasColMajor, CblasNoTrans, tb, m, n, k, &one, A, lda, B, ldb, &zero, C, ldc);
}

// Number of cells in the grid of the dimensions other than d, or -1 when it
// exceeds limit.
int64_t OtherGrid(int NDim, const int32_t *N, int d, int64_t limit) {
  int64_t K = 1;
  for (int k = 0; k < NDim; ++k)
    if (k != d && (K *= N[k]) > limit) return -1;
  return K;
}

// Grid cell of sample s in the dimensions other than d.
inline int64_t CellOf(int NDim, const int32_t *N, int d, const int32_t *coord) {
  int64_t key = 0;
  for (int k = NDim - 1; k >= 0; --k)
    if (k != d) key = key * N[k] + coord[k];
  return key;
}

// Point grids larger than this (beyond the number of samples) are not
// searched, so that detection takes memory in proportion to the data.
int64_t GridLimit(int NNZ) { return int64_t{NNZ} + 65536; }

bool FormsLines(int NDim, int NNZ, const int32_t *N, const int32_t *Index, int d) {
  const int Nd = N[d];
  if (Nd < 1 || NNZ % Nd != 0) return false;
  const int P = NNZ / Nd;
  // Every coordinate of d must occur once per point.
  int *count = static_cast<int *>(lMemAlloc(4, Nd));
  std::fill(count, count + Nd, 0);
  for (int64_t s = 0; s < NNZ; ++s) ++count[Index[s * NDim + d]];
  const bool even = std::all_of(count, count + Nd, [P](int c) { return c == P; });
  MemFree(count);
  if (!even) return false;
  const int64_t K = OtherGrid(NDim, N, d, GridLimit(NNZ));
  if (K < 0) return false;
  // At most P points, and no (point, coordinate) pair twice; then each of
  // the P points has all Nd coordinates.
  int *point = static_cast<int *>(lMemAlloc(4, K));
  std::fill(point, point + K, -1);
  unsigned char *seen = static_cast<unsigned char *>(lMemAlloc(1, NNZ / 8 + 1));
  std::fill(seen, seen + NNZ / 8 + 1, 0);
  int points = 0;
  bool lines = true;
  for (int64_t s = 0; s < NNZ && lines; ++s) {
    const int32_t *c = Index + s * NDim;
    int &p = point[CellOf(NDim, N, d, c)];
    if (p < 0) {
      if (points == P) {
        lines = false;
        break;
      }
      p = points++;
    }
    const int64_t slot = int64_t{p} * Nd + c[d];
    if (seen[slot / 8] & (1u << (slot % 8))) lines = false;
    seen[slot / 8] |= static_cast<unsigned char>(1u << (slot % 8));
  }
  MemFree(seen);
  MemFree(point);
  return lines;
}

// The values already stand one line after the other, each line in
// coordinate order (then X is the data's value array itself).
bool InLineOrder(int NDim, int NNZ, const int32_t *Index, int d, int Nd) {
  for (int64_t s = 0; s < NNZ; ++s) {
    const int32_t *c = Index + s * NDim;
    if (c[d] != s % Nd) return false;
    if (s % Nd != 0)
      for (int k = 0; k < NDim; ++k)
        if (k != d && c[k] != c[k - NDim]) return false;
  }
  return true;
}

template <typename T>
T *Elements(double *p) {
  return reinterpret_cast<T *>(p);
}
template <typename T>
const T *Elements(const double *p) {
  return reinterpret_cast<const T *>(p);
}

// z := conj of the element-wise product of the factor rows of point q in
// every dimension but skip1 and skip2 (ones when there are none).
template <typename T>
inline void PointProduct(const SparseLines *L, const Dec *sol, int q, int skip1, int skip2, T *__restrict z) {
  const int R = L->R;
  const int32_t *c = L->coord + static_cast<int64_t>(q) * L->NDim;
  bool first = true;
  for (int k = 0; k < L->NDim; ++k) {
    if (k == skip1 || k == skip2) continue;
    const T *__restrict row = Elements<T>(sol->D[k]) + static_cast<int64_t>(R) * c[k];
    if (first)
      for (int r = 0; r < R; ++r) z[r] = row[r];
    else
      for (int r = 0; r < R; ++r) z[r] *= row[r];
    first = false;
  }
  if (first)
    for (int r = 0; r < R; ++r) z[r] = T(1.0);
  else if constexpr (!std::is_same_v<T, double>)
    for (int r = 0; r < R; ++r) z[r] = Conj(z[r]);
}

// Dimension d: one normal matrix H for all rows, right-hand sides B = Zm X^T
// with Zm the conj(w_p) of every point.
template <typename T>
int LineMode(SparseLines *L, const Dec *sol, int nG, T *G, int R1, T *B, T *H, T *W) {
  const int R = L->R, d = L->d, Nd = L->Nd, P = L->P;
  T *Zm = Elements<T>(L->RP);
  L->fresh = false;
  for (int q = 0; q < P; ++q) PointProduct<T>(L, sol, q, d, d, Zm + static_cast<int64_t>(R) * q);
  Syrk(R, P, Zm, R, 0.0, H);
  Gemm(CblasTrans, R, Nd, P, Zm, R, Elements<T>(L->X), Nd, B, R);
  if (R1 > 0) SparseFreeBlock(!std::is_same_v<T, double>, R, R1, reinterpret_cast<double *>(H), reinterpret_cast<double *>(W));
  // Fixed block: G_ji = H_ji sum_x d_xi conj(d_xj), d_x the rows of d.
  if (nG > 0) {
    const T *D = Elements<T>(sol->D[d]);
    for (int x = 0; x < Nd; ++x) {
      const T *row = D + static_cast<int64_t>(R) * x;
      for (int i = 0; i < nG; ++i)
        for (int j = i; j < nG; ++j) G[j + static_cast<int64_t>(i) * nG] += H[j + static_cast<int64_t>(i) * R] * row[i] * Conj(row[j]);
    }
  }
  return 1;
}

// Q = conj(D_d) X and Gd = D_d^H D_d for the current factor of d.
template <typename T>
void Refresh(SparseLines *L, const Dec *sol) {
  const int R = L->R, Nd = L->Nd;
  const T *D = Elements<T>(sol->D[L->d]);
  if constexpr (!std::is_same_v<T, double>) {
    T *Dc = Elements<T>(L->Dc);
    for (int64_t e = 0; e < int64_t{R} * Nd; ++e) Dc[e] = Conj(D[e]);
    D = Dc;
  }
  Gemm(CblasNoTrans, R, L->P, Nd, D, R, Elements<T>(L->X), Nd, Elements<T>(L->RP), R);
  Syrk(R, Nd, D, R, 0.0, Elements<T>(L->Gd));
  L->fresh = true;
}

// Another dimension n: per coordinate, H_c = Gd o sum conj(u_p) u_p^T and
// b_c = sum conj(u_p) o Q_p over the points with that coordinate.
template <typename T>
int OtherMode(SparseLines *L, const Dec *sol, int n, int nG, T *G, int R1, T *B, T *H, T *W) {
  if (!L->fresh) Refresh<T>(L, sol);
  const int R = L->R, chunk = SparseChunk(R);
  const T *Q = Elements<T>(L->RP), *Gd = Elements<T>(L->Gd);
  T *Z = Elements<T>(L->Z);
  const int *start = L->start + L->off[n] + n;
  const int Nn = L->N[n];
  const bool cx = !std::is_same_v<T, double>;
  for (int c = 0; c < Nn; ++c) {
    T *b = B + static_cast<int64_t>(R) * c;
    std::fill(H, H + static_cast<int64_t>(R) * R, T(0.0));
    for (int m0 = start[c]; m0 < start[c + 1]; m0 += chunk) {
      const int len = std::min(chunk, start[c + 1] - m0);
      for (int k = 0; k < len; ++k) {
        const int q = L->member[m0 + k];
        T *__restrict z = Z + static_cast<int64_t>(R) * k;
        PointProduct<T>(L, sol, q, L->d, n, z);
        const T *__restrict Qq = Q + static_cast<int64_t>(R) * q;
        for (int r = 0; r < R; ++r) b[r] += z[r] * Qq[r];
      }
      Syrk(R, len, Z, R, 1.0, H);
    }
    for (int i = 0; i < R; ++i)
      for (int j = i; j < R; ++j) H[j + static_cast<int64_t>(i) * R] *= Gd[j + static_cast<int64_t>(i) * R];
    if (R1 > 0)
      SparseFreeBlock(cx, R, R1, reinterpret_cast<double *>(H),
                      reinterpret_cast<double *>(W + static_cast<int64_t>(c) * R * R1));
    if (nG > 0)
      SparseFixedBlock(cx, R, nG, reinterpret_cast<double *>(H),
                       sol->D[n] + static_cast<int64_t>(cx ? 2 : 1) * R * c, reinterpret_cast<double *>(G));
  }
  return Nn;
}

template <typename T>
int Mode(SparseLines *L, const Dec *sol, int p, int nG, double *G, int R1, double *B, double *H, double *W) {
  if (p == L->d) return LineMode<T>(L, sol, nG, Elements<T>(G), R1, Elements<T>(B), Elements<T>(H), Elements<T>(W));
  return OtherMode<T>(L, sol, p, nG, Elements<T>(G), R1, Elements<T>(B), Elements<T>(H), Elements<T>(W));
}

}  // namespace

int SparseLineDim(int NDim, int NNZ, const int32_t *N, const int32_t *Index) {
  if (NNZ <= 0) return -1;
  // A dimension of extent 1 makes every sample a line of one value: nothing
  // to gather, and a table of R values per sample.
  for (int d = 0; d < NDim; ++d)
    if (N[d] >= 2 && FormsLines(NDim, NNZ, N, Index, d)) return d;
  return -1;
}

int64_t SparseLinesBytes(bool complex, const Tensor *data, const int32_t *N, int R, int d) {
  const int NDim = data->NDim, NNZ = data->Size, el = complex ? 2 : 1;
  const int64_t Nd = N[d], P = NNZ / Nd, Rm = std::max(1, R), E = int64_t{8} * el;
  int64_t Tn = 0;
  for (int k = 0; k < NDim; ++k) Tn += N[k];
  const bool ordered = InLineOrder(NDim, NNZ, data->Index, d, N[d]);
  int64_t bytes = MemBlockBytes(4 * P * NDim) + MemBlockBytes(4 * (int64_t{NDim} + 1)) +
                  MemBlockBytes(4 * (Tn + NDim)) + MemBlockBytes(4 * std::max(1, NDim - 1) * P) +
                  MemBlockBytes(E * Rm * P) + MemBlockBytes(E * Rm * Rm) +
                  MemBlockBytes(E * Rm * SparseChunk(static_cast<int>(Rm)));
  if (complex) bytes += MemBlockBytes(E * Rm * Nd);
  if (!ordered) bytes += MemBlockBytes(E * NNZ) + MemBlockBytes(4 * OtherGrid(NDim, N, d, GridLimit(NNZ)));
  return bytes;
}

void SparseLinesOpen(SparseLines *L, bool complex, const Tensor *data, const int32_t *N, int R, int d) {
  const int NDim = data->NDim, NNZ = data->Size, el = complex ? 2 : 1;
  const int32_t *Index = data->Index;
  *L = SparseLines{};
  L->complex = complex;
  L->NDim = NDim;
  L->R = R;
  L->d = d;
  L->Nd = N[d];
  L->P = NNZ / L->Nd;
  L->N = N;
  const int P = L->P, Nd = L->Nd;

  const bool ordered = InLineOrder(NDim, NNZ, Index, d, Nd);
  if (!ordered) L->ownX = static_cast<double *>(lMemAlloc(8 * el, NNZ));
  L->X = ordered ? data->Values : L->ownX;
  L->coord = static_cast<int32_t *>(lMemAlloc(4, P, NDim));
  L->off = static_cast<int *>(lMemAlloc(4, NDim + 1));
  L->off[0] = 0;
  for (int k = 0; k < NDim; ++k) L->off[k + 1] = L->off[k] + N[k];
  L->start = static_cast<int *>(lMemAlloc(4, int64_t{L->off[NDim]} + NDim));
  L->member = static_cast<int *>(lMemAlloc(4, std::max(1, NDim - 1), P));
  const int Rm = std::max(1, R);
  L->RP = static_cast<double *>(lMemAlloc(8 * el, Rm, P));
  L->Gd = static_cast<double *>(lMemAlloc(8 * el, Rm, Rm));
  if (complex) L->Dc = static_cast<double *>(lMemAlloc(8 * el, Rm, Nd));
  L->Z = static_cast<double *>(lMemAlloc(8 * el, Rm, SparseChunk(Rm)));

  // Number the points in the order of their first sample; their lines go
  // into X.
  if (ordered) {
    for (int q = 0; q < P; ++q)
      std::copy(Index + int64_t{q} * Nd * NDim, Index + (int64_t{q} * Nd + 1) * NDim,
                L->coord + int64_t{q} * NDim);
  } else {
    const int64_t K = OtherGrid(NDim, N, d, GridLimit(NNZ));
    int *point = static_cast<int *>(lMemAlloc(4, K));
    std::fill(point, point + K, -1);
    int points = 0;
    for (int64_t s = 0; s < NNZ; ++s) {
      const int32_t *c = Index + s * NDim;
      int &p = point[CellOf(NDim, N, d, c)];
      if (p < 0) {
        p = points++;
        std::copy(c, c + NDim, L->coord + int64_t{p} * NDim);
      }
      const int64_t at = int64_t{p} * Nd + c[d];
      for (int e = 0; e < el; ++e) L->ownX[el * at + e] = data->Values[el * s + e];
    }
    MemFree(point);
  }

  // Group the points by their coordinate in every other dimension.
  int *member = L->member;
  for (int n = 0; n < NDim; ++n) {
    if (n == d) continue;
    int *start = L->start + L->off[n] + n;
    std::fill(start, start + N[n] + 1, 0);
    for (int q = 0; q < P; ++q) ++start[L->coord[int64_t{q} * NDim + n] + 1];
    for (int c = 0; c < N[n]; ++c) start[c + 1] += start[c];
    for (int q = 0; q < P; ++q) member[start[L->coord[int64_t{q} * NDim + n]]++] = q;
    for (int c = N[n]; c > 0; --c) start[c] = start[c - 1];
    start[0] = 0;
    for (int c = 0; c <= N[n]; ++c) start[c] += static_cast<int>(member - L->member);
    member += P;
  }
}

int SparseLinesMode(SparseLines *L, const Dec *sol, int p, int nG, double *G, int R1, double *B, double *H,
                    double *W) {
  return L->complex ? Mode<cplx>(L, sol, p, nG, G, R1, B, H, W) : Mode<double>(L, sol, p, nG, G, R1, B, H, W);
}

void SparseLinesChanged(SparseLines *L) { L->fresh = false; }

void SparseLinesClose(SparseLines *L) {
  MemFree(L->Z);
  if (L->Dc) MemFree(L->Dc);
  MemFree(L->Gd);
  MemFree(L->RP);
  MemFree(L->member);
  MemFree(L->start);
  MemFree(L->off);
  MemFree(L->coord);
  if (L->ownX) MemFree(L->ownX);
  *L = SparseLines{};
}

void SparseFreeBlock(bool complex, int R, int R1, const double *H, double *W) {
  const int el = complex ? 2 : 1, R0 = R - R1;
  for (int col = 0; col < R; ++col)
    std::copy(H + el * (R0 + int64_t{col} * R), H + el * (R + int64_t{col} * R), W + el * int64_t{col} * R1);
}

void SparseFixedBlock(bool complex, int R, int nG, const double *H, const double *d, double *G) {
  auto add = [&](auto *h, auto *row, auto *g) {
    for (int i = 0; i < nG; ++i)
      for (int j = i; j < nG; ++j) g[j + int64_t{i} * nG] += h[j + int64_t{i} * R] * row[i] * Conj(row[j]);
  };
  if (complex) add(Elements<cplx>(H), Elements<cplx>(d), Elements<cplx>(G));
  else add(H, d, G);
}
