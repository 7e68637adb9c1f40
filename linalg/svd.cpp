// SVD driver with its divide-and-conquer attempt and plain fallback, and the
// pseudo-inverse formed through the largest free block of the arena.
#include "linalg/svd.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linalg/lapack.h"
#include "runtime/mem.h"
#include "runtime/vec.h"

namespace {

// Bytes of one element, and doubles in one element.
template <bool Cx>
constexpr int kElem = Cx ? 16 : 8;
template <bool Cx>
constexpr int kParts = Cx ? 2 : 1;

template <bool Cx>
void Gesdd(const char *job, int m, int n, double *A, int lda, double *s, double *U, int ldu, double *VT, int ldvt,
           double *work, int lwork, double *rwork, int *iwork, int *info) {
  if constexpr (Cx)
    zgesdd_(job, &m, &n, A, &lda, s, U, &ldu, VT, &ldvt, work, &lwork, rwork, iwork, info, 1);
  else
    dgesdd_(job, &m, &n, A, &lda, s, U, &ldu, VT, &ldvt, work, &lwork, iwork, info, 1);
}

template <bool Cx>
void Gesvd(const char *jobu, const char *jobvt, int m, int n, double *A, int lda, double *s, double *U, int ldu,
           double *VT, int ldvt, double *work, int lwork, double *rwork, int *info) {
  if constexpr (Cx)
    zgesvd_(jobu, jobvt, &m, &n, A, &lda, s, U, &ldu, VT, &ldvt, work, &lwork, rwork, info, 1, 1);
  else
    dgesvd_(jobu, jobvt, &m, &n, A, &lda, s, U, &ldu, VT, &ldvt, work, &lwork, info, 1, 1);
}

// The workspace size a query left in its one-element work array.
int QueriedSize(const double *query) { return static_cast<int>(query[0]); }

// Copies an m x n block between column-major arrays of the given leading
// dimensions; parts is the number of doubles per element.
void CopyBlock(int m, int n, int parts, const double *src, int srcLd, double *dst, int dstLd) {
  for (int j = 0; j < n; ++j)
    std::memcpy(dst + static_cast<size_t>(j) * dstLd * parts, src + static_cast<size_t>(j) * srcLd * parts,
                static_cast<size_t>(m) * parts * sizeof(double));
}

// The driver proper, on an A that the LAPACK routines may work on directly.
template <bool Cx>
void Driver(int m, int n, int wantU, double *A, int lda, double *s, double *VT, int ldvt, double *Uout) {
  constexpr int E = kElem<Cx>;
  const int mn = std::min(m, n);
  const bool split = Uout != nullptr && m < n;
  int info = 1;  // a step skipped for want of memory counts as a failure

  // Divide and conquer, with no handler: allocations may come back NULL.
  const MemHandlerFunc saved = MemHandler;
  MemHandler = nullptr;
  double query[2] = {0, 0};
  if (!wantU && VT == nullptr && !split) {
    int *iwork = static_cast<int *>(MemAlloc(4, 8 * mn));
    double *rwork = Cx ? static_cast<double *>(MemAlloc(8, 7 * mn)) : nullptr;
    double *work = nullptr;
    if (iwork != nullptr && (!Cx || rwork != nullptr)) {
      Gesdd<Cx>("N", m, n, A, lda, s, A, lda, VT, ldvt, query, -1, rwork, iwork, &info);
      const int lwork = QueriedSize(query);
      work = static_cast<double *>(MemAlloc(E, lwork));
      if (work != nullptr) Gesdd<Cx>("N", m, n, A, lda, s, A, lda, VT, ldvt, work, lwork, rwork, iwork, &info);
      else info = 1;
    }
    MemFree(rwork);
    MemFree(work);
    MemFree(iwork);
  } else {
    double *U = A;
    int ldu = lda;
    double *ubuf = nullptr;     // separate U when m < n
    double *vt = VT;
    int ldv = ldvt;
    double *vtScratch = nullptr;  // V^H that nobody asked for but the routine writes
    double *rwork = nullptr;
    double *work = nullptr;
    int *iwork = static_cast<int *>(MemAlloc(4, 8 * mn));
    bool ready = iwork != nullptr;
    if (ready && m < n) {
      if (split) {
        U = Uout;
      } else {
        ubuf = static_cast<double *>(MemAlloc(E, m * m));
        ready = ubuf != nullptr;
        U = ubuf;
      }
      ldu = std::max(m, 1);  // LAPACK refuses a leading dimension of 0
    }
    // For m >= n the routine writes V^H (n x n) into VT even when the caller
    // wants only U.
    if (ready && m >= n && VT == nullptr) {
      vtScratch = static_cast<double *>(MemAlloc(E, n * n));
      ready = vtScratch != nullptr;
      vt = vtScratch;
      ldv = std::max(n, 1);
    }
    if (ready && Cx) {
      rwork = static_cast<double *>(MemAlloc(8, 5 * mn * (mn + 1)));
      ready = rwork != nullptr;
    }
    if (ready) {
      Gesdd<Cx>("O", m, n, A, lda, s, U, ldu, vt, ldv, query, -1, rwork, iwork, &info);
      const int lwork = QueriedSize(query);
      work = static_cast<double *>(MemAlloc(E, lwork));
      if (work != nullptr) Gesdd<Cx>("O", m, n, A, lda, s, U, ldu, vt, ldv, work, lwork, rwork, iwork, &info);
      else info = 1;
    }
    MemFree(rwork);
    MemFree(work);
    MemFree(iwork);
    MemFree(vtScratch);
    if (ubuf != nullptr) {
      if (info == 0) {
        // The routine left the first m rows of V^H over A: hand them to VT
        // before U takes A's first columns.
        if (VT != nullptr) CopyBlock(m, n, kParts<Cx>, A, lda, VT, ldvt);
        if (wantU) CopyBlock(m, m, kParts<Cx>, ubuf, ldu, A, lda);
      }
      MemFree(ubuf);
    }
  }
  MemHandler = saved;
  if (info == 0) return;

  // The plain routine, with the caller's handler in force.
  double *rwork = Cx ? static_cast<double *>(MemAlloc(8, 5 * mn)) : nullptr;
  const char *jobu = split ? "S" : wantU ? "O" : "N";
  const char *jobvt = split ? "O" : VT != nullptr ? "S" : "N";
  double *U = split ? Uout : A;
  const int ldu = split ? std::max(m, 1) : lda;
  double *vt = split ? nullptr : VT;
  const int ldv = split ? 1 : ldvt;
  Gesvd<Cx>(jobu, jobvt, m, n, A, lda, s, U, ldu, vt, ldv, query, -1, rwork, &info);
  const int lwork = QueriedSize(query);
  double *work = static_cast<double *>(MemAlloc(E, lwork));
  Gesvd<Cx>(jobu, jobvt, m, n, A, lda, s, U, ldu, vt, ldv, work, lwork, rwork, &info);
  MemFree(rwork);
  MemFree(work);
}

// The driver. Uout, used only for m < n, asks for the other hand-over of the
// vectors: U (m x m) into Uout with leading dimension m, and the first m rows
// of V^H left over A; wantU and VT are then ignored.
//
// The complex SVD routines of this LAPACK read up to mn elements past the end
// of the matrix they work on (in the matrix-vector products of the
// bidiagonal reduction), which faults when the caller's A ends at the end of
// its memory. They get a copy of A with that much room after it, taken with
// the caller's handler in force, and what they leave there goes back to A.
template <bool Cx>
void Svd(int m, int n, int wantU, double *A, int lda, double *s, double *VT, int ldvt, double *Uout) {
  if constexpr (!Cx) {
    Driver<Cx>(m, n, wantU, A, lda, s, VT, ldvt, Uout);
  } else {
    const int ld = std::max(m, 1);
    double *padded = static_cast<double *>(MemAlloc(kElem<Cx>, ld * n + std::min(m, n)));
    CopyBlock(m, n, kParts<Cx>, A, lda, padded, ld);
    Driver<Cx>(m, n, wantU, padded, ld, s, VT, ldvt, Uout);
    CopyBlock(m, n, kParts<Cx>, padded, ld, A, lda);
    MemFree(padded);
  }
}

// Scales n elements at stride inc by the real factor f.
template <bool Cx>
void Scale(int n, double f, double *X, int inc) {
  if constexpr (Cx) {
    const double alpha[2] = {f, 0};
    cblas_zscal(n, alpha, X, inc);
  } else {
    cblas_dscal(n, f, X, inc);
  }
}

template <bool Cx>
void Zero(int n, double *X, int inc) {
  if constexpr (Cx)
    zSet(n, 0, 0, X, inc);
  else
    dSet(n, 0, X, inc);
}

// C := A B, column-major, no transposition.
template <bool Cx>
void Product(int M, int N, int K, const double *A, int lda, const double *B, int ldb, double *C, int ldc) {
  if constexpr (Cx) {
    const double one[2] = {1, 0}, zero[2] = {0, 0};
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, M, N, K, one, A, lda, B, ldb, zero, C, ldc);
  } else {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0, A, lda, B, ldb, 0.0, C, ldc);
  }
}

// The buffer for the pieces of the final product: the largest free block,
// holding as many pieces of `unit` elements as fit. When that block is
// missing or cannot hold one piece, an ordinary block of one piece is taken
// instead, so that the product still advances.
template <bool Cx>
double *ProductBuffer(int unit, long *pieces) {
  constexpr int E = kElem<Cx>;
  void *block = MemAlloc(E, -1);
  uint32_t bytes = block != nullptr ? static_cast<uint32_t>(*static_cast<int32_t *>(block)) : 0;
  *pieces = static_cast<long>(bytes / (static_cast<uint32_t>(E) * static_cast<uint32_t>(unit)));
  if (*pieces == 0) {
    MemFree(block);
    block = MemAlloc(E, unit);
    *pieces = 1;
  }
  return static_cast<double *>(block);
}

template <bool Cx>
void Inv(int m, int n, double *A, double tol) {
  constexpr int E = kElem<Cx>;
  constexpr int P = kParts<Cx>;
  const int k = std::min(m, n);
  if (k <= 0) return;  // an empty matrix is its own pseudo-inverse
  double *W = static_cast<double *>(MemAlloc(E, k * k));
  double *s = static_cast<double *>(MemAlloc(8, k));
  if (m >= n)
    Svd<Cx>(m, n, 1, A, m, s, W, n, nullptr);  // U over A, V^H in W
  else
    Svd<Cx>(m, n, 1, A, m, s, nullptr, 1, W);  // U in W, V^H over A
  if (s[0] == 0 || std::isnan(s[0])) {
    std::printf("INV: ZERO MATRIX\nTerminated\n");
    std::exit(1);
  }
  const double cut = tol * s[0];

  if (m >= n) {
    // Rows of V^H scaled by 1/s_i: A := U (S^+ V^H), a band of rows at a time.
    for (int i = 0; i < n; ++i) {
      if (cut >= s[i])
        Zero<Cx>(n, W + static_cast<size_t>(i) * P, n);
      else
        Scale<Cx>(n, 1 / s[i], W + static_cast<size_t>(i) * P, n);
    }
    MemFree(s);
    long rows = 0;
    double *piece = ProductBuffer<Cx>(n, &rows);
    for (long i = 0; i < m; i += rows) {
      if (i + rows > m) rows = m - i;
      const int r = static_cast<int>(rows);
      Product<Cx>(r, n, n, A + i * P, m, W, n, piece, r);
      CopyBlock(r, n, P, piece, r, A + i * P, m);
    }
    MemFree(piece);
  } else {
    // Columns of U scaled by 1/s_i: A := (U S^+) V^H, a band of columns at a
    // time.
    for (int i = 0; i < m; ++i) {
      double *column = W + static_cast<size_t>(i) * m * P;
      if (cut >= s[i])
        Zero<Cx>(m, column, 1);
      else
        Scale<Cx>(m, 1 / s[i], column, 1);
    }
    MemFree(s);
    long cols = 0;
    double *piece = ProductBuffer<Cx>(m, &cols);
    for (long j = 0; j < n; j += cols) {
      if (j + cols > n) cols = n - j;
      const int c = static_cast<int>(cols);
      double *band = A + j * m * P;
      Product<Cx>(m, c, m, W, m, band, m, piece, m);
      std::memcpy(band, piece, static_cast<size_t>(m) * c * E);
    }
    MemFree(piece);
  }
  MemFree(W);
}

}  // namespace

void dSVD(int m, int n, int wantU, double *A, int lda, double *s, double *VT, int ldvt) {
  Svd<false>(m, n, wantU, A, lda, s, VT, ldvt, nullptr);
}

void zSVD(int m, int n, int wantU, double *A, int lda, double *s, double *VT, int ldvt) {
  Svd<true>(m, n, wantU, A, lda, s, VT, ldvt, nullptr);
}

void dInv(int m, int n, double *A, double tol) { Inv<false>(m, n, A, tol); }

void zInv(int m, int n, double *A, double tol) { Inv<true>(m, n, A, tol); }

void dInv_(int *m, int *n, double *A, double *tol) { dInv(*m, *n, A, *tol); }

void zInv_(int *m, int *n, double *A, double *tol) { zInv(*m, *n, A, *tol); }
