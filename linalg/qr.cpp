// Pivoted QR with a tolerance-chosen rank, its front end for wide matrices,
// and the compression of matrix chains built on it.
#include "linalg/qr.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>

#include "linalg/lapack.h"
#include "runtime/mem.h"
#include "runtime/transp.h"
#include "runtime/vec.h"

namespace {

template <bool Cx>
constexpr int kElem = Cx ? 16 : 8;
template <bool Cx>
constexpr int kParts = Cx ? 2 : 1;

template <bool Cx>
void Geqp3(int m, int n, double *A, int *pivots, double *tau, double *work, int lwork, double *rwork, int *info) {
  if constexpr (Cx)
    zgeqp3_(&m, &n, A, &m, pivots, tau, work, &lwork, rwork, info);
  else
    dgeqp3_(&m, &n, A, &m, pivots, tau, work, &lwork, info);
}

template <bool Cx>
void Ungqr(int m, int k, double *Q, const double *tau, double *work, int lwork, int *info) {
  if constexpr (Cx)
    zungqr_(&m, &k, &k, Q, &m, tau, work, &lwork, info);
  else
    dorgqr_(&m, &k, &k, Q, &m, tau, work, &lwork, info);
}

// Euclidean norm of count elements.
template <bool Cx>
double Norm(long count, const double *X) {
  if constexpr (Cx)
    return cblas_dznrm2(static_cast<int>(count), X, 1);
  else
    return cblas_dnrm2(static_cast<int>(count), X, 1);
}

// Squared modulus of element i.
template <bool Cx>
double Square(const double *X, long i) {
  if constexpr (Cx)
    return X[2 * i] * X[2 * i] + X[2 * i + 1] * X[2 * i + 1];
  else
    return X[i] * X[i];
}

template <bool Cx>
void CopyElems(long count, const double *src, double *dst) {
  if (count > 0 && src != dst) std::memmove(dst, src, static_cast<size_t>(count) * kElem<Cx>);
}

// C := A B, column-major, no transposition. Leading dimensions are kept at
// 1 or more so that an empty operand is a valid call.
template <bool Cx>
void Product(int M, int N, int K, const double *A, int lda, const double *B, int ldb, double *C, int ldc) {
  lda = std::max(lda, 1);
  ldb = std::max(ldb, 1);
  ldc = std::max(ldc, 1);
  if constexpr (Cx) {
    const double one[2] = {1, 0}, zero[2] = {0, 0};
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, M, N, K, one, A, lda, B, ldb, zero, C, ldc);
  } else {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0, A, lda, B, ldb, 0.0, C, ldc);
  }
}

template <bool Cx>
double *NewBlock(long count) {
  return static_cast<double *>(MemAlloc(kElem<Cx>, static_cast<int>(count)));
}

template <bool Cx>
int Qrp(int m, int n, int kmax, double *A, double *Q, double *R, int *perm, double relTol, double absTol) {
  constexpr int P = kParts<Cx>;
  if (m == 0 || n == 0) return 0;
  const double nrm = Norm<Cx>(static_cast<long>(m) * n, A);
  if (nrm < absTol) return 0;

  if (m == 1) {
    // One row: Q = 1, R = A. The pivot is the first column of largest
    // modulus, the one the pivoted factorisation would choose.
    if (perm != nullptr) {
      int best = 0;
      for (int j = 1; j < n; ++j)
        if (Square<Cx>(A, j) > Square<Cx>(A, best)) best = j;
      perm[0] = best;
    }
    if (R != nullptr) CopyElems<Cx>(n, A, R);
    if (Q != nullptr) {
      Q[0] = 1;
      if (Cx) Q[1] = 0;
    }
    return 1;
  }
  if (n == 1) {
    // One column: R = |A|, Q = A / |A| (A itself for a zero column).
    if (perm != nullptr) perm[0] = 0;
    if (R != nullptr) {
      R[0] = nrm;
      if (Cx) R[1] = 0;
    }
    if (Q != nullptr) {
      CopyElems<Cx>(m, A, Q);
      if (nrm != 0) cblas_dscal(m * P, 1 / nrm, Q, 1);
    }
    return 1;
  }

  double thr = relTol * nrm;
  thr *= thr;
  if (absTol * absTol > thr) thr = absTol * absTol;
  const int mn = std::min(m, n);
  int *pivots = static_cast<int *>(MemAlloc(4, n));
  std::memset(pivots, 0, static_cast<size_t>(n) * sizeof(int));  // every column free
  double *tau = NewBlock<Cx>(mn);
  {
    double *rwork = Cx ? static_cast<double *>(MemAlloc(8, 2 * n)) : nullptr;
    double query[2] = {0, 0};
    int info = 0;
    Geqp3<Cx>(m, n, A, pivots, tau, query, -1, rwork, &info);
    const int lwork = static_cast<int>(query[0]);
    double *work = NewBlock<Cx>(lwork);
    Geqp3<Cx>(m, n, A, pivots, tau, work, lwork, rwork, &info);
    MemFree(work);
    MemFree(rwork);
  }

  // The smallest rank whose discarded rows of the triangle stay within thr.
  double acc = 0;
  int r = mn;
  while (r > 0) {
    const int row = r - 1;
    for (int j = row; j < n; ++j) acc += Square<Cx>(A, row + static_cast<long>(j) * m);
    if (acc > thr) break;
    --r;
  }

  int k = r, result = r;
  if (kmax > 0 && kmax < mn && r > kmax) {
    k = kmax;
    result = -1;
  }

  if (k > 0) {
    if (R != nullptr) {
      // Columns back in A's order: the triangle's part for the first k
      // pivots, and the first k rows of the rest.
      if (Cx)
        zSet(k * n, 0, 0, R, 1);
      else
        dSet(k * n, 0, R, 1);
      for (int i = 0; i < n; ++i) {
        const int rows = i < k ? i + 1 : k;
        CopyElems<Cx>(rows, A + static_cast<long>(i) * m * P, R + static_cast<long>(pivots[i] - 1) * k * P);
      }
    }
    if (perm != nullptr)
      for (int i = 0; i < k; ++i) perm[i] = pivots[i] - 1;
    if (Q != nullptr) {
      CopyElems<Cx>(static_cast<long>(m) * k, A, Q);
      double query[2] = {0, 0};
      int info = 0;
      Ungqr<Cx>(m, k, Q, tau, query, -1, &info);
      const int lwork = static_cast<int>(query[0]);
      double *work = NewBlock<Cx>(lwork);
      Ungqr<Cx>(m, k, Q, tau, work, lwork, &info);
      MemFree(work);
    }
  }
  MemFree(tau);
  MemFree(pivots);
  return result;
}

template <bool Cx>
int Qr(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol) {
  constexpr int E = kElem<Cx>;
  if (m >= n) return Qrp<Cx>(m, n, kmax, A, Q, R, nullptr, relTol, absTol);
  // Wide: factor the plain transpose, T P = A^T, and transpose both back.
  double *T = NewBlock<Cx>(static_cast<long>(m) * n);
  Transp2Ld(1, E, 10, m, n, A, m, T, n);
  const int f = kmax > 0 && kmax <= m ? kmax : m;
  double *Pm = NewBlock<Cx>(static_cast<long>(m) * f);
  const int r = Qrp<Cx>(n, m, kmax, T, T, Pm, nullptr, relTol, absTol);
  const int k = r == -1 ? kmax : r;
  if (k > 0) {
    if (R != nullptr) Transp2Ld(1, E, 10, n, k, T, n, R, k);
    if (Q != nullptr) Transp2Ld(1, E, 10, k, m, Pm, k, Q, m);
  }
  MemFree(Pm);
  MemFree(T);
  return r;
}

template <bool Cx>
int Chain(int N, int *dims, double **mats, double **Lout, double **Rout, double tol) {
  // Multiply from both ends towards the first smallest dimension.
  int p = 0;
  for (int i = 1; i <= N; ++i)
    if (dims[i] < dims[p]) p = i;
  int k = dims[p];

  double *left = nullptr;  // mats[i] ... mats[p-1], dims[i] x k
  for (int i = p - 1; i >= 0; --i) {
    if (mats[i] == nullptr) continue;
    double *next = NewBlock<Cx>(static_cast<long>(dims[i]) * k);
    if (left == nullptr) {
      CopyElems<Cx>(static_cast<long>(dims[i]) * k, mats[i], next);
    } else {
      Product<Cx>(dims[i], k, dims[i + 1], mats[i], dims[i], left, dims[i + 1], next, dims[i]);
      MemFree(left);
    }
    left = next;
  }

  double *rp = nullptr;  // the right product, k x (its columns)
  if (left != nullptr) {
    if (Norm<Cx>(static_cast<long>(dims[0]) * k, left) == 0) {
      MemFree(left);
      return -1;
    }
    // Recompress the left side: left = Q_L (dims[0] x c), R_L (c x k).
    double *rl = NewBlock<Cx>(static_cast<long>(k) * k);
    const int c = Qrp<Cx>(dims[0], k, -1, left, left, rl, nullptr, tol, 0);
    if (c < k) {
      double *shrunk = NewBlock<Cx>(static_cast<long>(c) * k);
      CopyElems<Cx>(static_cast<long>(c) * k, rl, shrunk);
      MemFree(rl);
      rl = shrunk;
      k = c;
    }
    rp = rl;
  }

  for (int j = p; j < N; ++j) {
    if (mats[j] == nullptr) continue;
    double *next = NewBlock<Cx>(static_cast<long>(k) * dims[j + 1]);
    if (rp == nullptr) {
      CopyElems<Cx>(static_cast<long>(dims[p]) * dims[j + 1], mats[j], next);
    } else {
      Product<Cx>(k, dims[j + 1], dims[j], rp, k, mats[j], dims[j], next, k);
      MemFree(rp);
    }
    rp = next;
  }

  if (rp == nullptr) {  // every factor is an identity
    *Lout = nullptr;
    *Rout = nullptr;
    return k;
  }
  const long size = static_cast<long>(k) * dims[N];
  if (Norm<Cx>(size, rp) == 0) {
    MemFree(left);
    MemFree(rp);
    return -1;
  }

  // Recompress the right side: rp = T1 (k x r) T2 (r x dims[N]).
  double *T1 = NewBlock<Cx>(size);
  CopyElems<Cx>(size, rp, T1);
  double *T2 = NewBlock<Cx>(size);
  const int r = Qrp<Cx>(k, dims[N], -1, T1, T1, T2, nullptr, tol, 0);
  if (r == k) {
    *Lout = left;
    *Rout = rp;
    MemFree(T1);
    MemFree(T2);
    return r;
  }
  MemFree(rp);
  double *l = nullptr;
  if (left != nullptr) {
    l = NewBlock<Cx>(static_cast<long>(dims[0]) * r);
    Product<Cx>(dims[0], r, k, left, dims[0], T1, k, l, dims[0]);
  } else {
    l = NewBlock<Cx>(static_cast<long>(k) * r);
    CopyElems<Cx>(static_cast<long>(k) * r, T1, l);
  }
  *Lout = l;
  MemFree(left);
  MemFree(T1);
  *Rout = T2;
  return r;
}

}  // namespace

int dQRP(int m, int n, int kmax, double *A, double *Q, double *R, int *perm, double relTol, double absTol) {
  return Qrp<false>(m, n, kmax, A, Q, R, perm, relTol, absTol);
}

int zQRP(int m, int n, int kmax, double *A, double *Q, double *R, int *perm, double relTol, double absTol) {
  return Qrp<true>(m, n, kmax, A, Q, R, perm, relTol, absTol);
}

int dQR(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol) {
  return Qr<false>(m, n, kmax, A, Q, R, relTol, absTol);
}

int zQR(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol) {
  return Qr<true>(m, n, kmax, A, Q, R, relTol, absTol);
}

int dChain(int N, int *dims, double **mats, double **L, double **R, double tol) {
  return Chain<false>(N, dims, mats, L, R, tol);
}

int zChain(int N, int *dims, double **mats, double **L, double **R, double tol) {
  return Chain<true>(N, dims, mats, L, R, tol);
}
