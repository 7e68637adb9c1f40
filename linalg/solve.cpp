// Solve switch over LAPACK's least-squares and indefinite solvers and the
// column-major Cholesky interface.
#include "linalg/solve.h"

#include "linalg/clapack.h"
#include "linalg/lapack.h"
#include "runtime/mem.h"

namespace {

// A positive mode selects the upper triangle and a negative one the lower, on both the Cholesky
// and the indefinite paths.
CBLAS_UPLO CholeskyTriangle(int mode) { return mode > 0 ? CblasUpper : CblasLower; }

const char *IndefiniteTriangle(int mode) { return mode > 0 ? "U" : "L"; }

}  // namespace

void dSolve(int m, int n, int nrhs, int mode, double *A, int lda, double *B, int ldb) {
  // When |mode| is 2 or more, the Cholesky interface solves with order m. n is not used on this
  // path, and no arena memory is taken.
  if (mode >= 2 || mode <= -2) {
    clapack_dposv(CblasColMajor, CholeskyTriangle(mode), m, nrhs, A, lda, B, ldb);
    return;
  }
  const bool indefinite = mode != 0;
  // Modes 1 and -1 need n pivot indices from the arena. Mode 0 (least squares) needs none, so the
  // pointer stays null and is never freed.
  int *pivots = indefinite ? static_cast<int *>(MemAlloc(4, n)) : nullptr;
  int info = 0;
  // Setting lwork to -1 makes the first LAPACK call a workspace query that only writes the optimal
  // size into query[0]. The second call repeats it with a work array of that size.
  int lwork = -1;
  double query[1] = {0};
  if (indefinite)
    dsysv_(IndefiniteTriangle(mode), &n, &nrhs, A, &lda, pivots, B, &ldb, query, &lwork, &info, 1);
  else
    dgels_("N", &m, &n, &nrhs, A, &lda, B, &ldb, query, &lwork, &info, 1);
  lwork = static_cast<int>(query[0]);
  double *work = static_cast<double *>(MemAlloc(8, lwork));
  if (indefinite)
    dsysv_(IndefiniteTriangle(mode), &n, &nrhs, A, &lda, pivots, B, &ldb, work, &lwork, &info, 1);
  else
    dgels_("N", &m, &n, &nrhs, A, &lda, B, &ldb, work, &lwork, &info, 1);
  // Released newest first: work, then pivots.
  MemFree(work);
  if (indefinite) MemFree(pivots);
}

void zSolve(int m, int n, int nrhs, int mode, double *A, int lda, double *B, int ldb) {
  if (mode >= 2 || mode <= -2) {
    clapack_zposv(CblasColMajor, CholeskyTriangle(mode), m, nrhs, A, lda, B, ldb);
    return;
  }
  const bool indefinite = mode != 0;
  int *pivots = indefinite ? static_cast<int *>(MemAlloc(4, n)) : nullptr;
  int info = 0;
  int lwork = -1;
  // A complex query element takes two doubles, and the size is read from its real part.
  double query[2] = {0, 0};
  if (indefinite)
    zhesv_(IndefiniteTriangle(mode), &n, &nrhs, A, &lda, pivots, B, &ldb, query, &lwork, &info, 1);
  else
    zgels_("N", &m, &n, &nrhs, A, &lda, B, &ldb, query, &lwork, &info, 1);
  lwork = static_cast<int>(query[0]);
  double *work = static_cast<double *>(MemAlloc(16, lwork));
  if (indefinite)
    zhesv_(IndefiniteTriangle(mode), &n, &nrhs, A, &lda, pivots, B, &ldb, work, &lwork, &info, 1);
  else
    zgels_("N", &m, &n, &nrhs, A, &lda, B, &ldb, work, &lwork, &info, 1);
  MemFree(work);
  if (indefinite) MemFree(pivots);
}

void dSolve_(int *m, int *n, int *nrhs, int *mode, double *A, int *lda, double *B, int *ldb, double *) {
  dSolve(*m, *n, *nrhs, *mode, A, *lda, B, *ldb);
}

void zSolve_(int *m, int *n, int *nrhs, int *mode, double *A, int *lda, double *B, int *ldb, double *) {
  zSolve(*m, *n, *nrhs, *mode, A, *lda, B, *ldb);
}
