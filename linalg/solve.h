// One entry for a dense linear system with several right-hand sides. The
// mode picks the method:
//    0          least squares (QR), m x n, no transposition
//    1 / -1     symmetric (real) or Hermitian (complex) indefinite, order n,
//               upper / lower triangle of A
//   >= 2 / <= -2  Cholesky, order m, upper / lower triangle of A
// A (leading dimension lda) receives the factorisation, B (ldb, nrhs
// columns) the solutions; for least squares B needs max(m, n) rows. The
// library's status is not examined: a singular or indefinite matrix leaves
// whatever the library routine left. An argument the Cholesky interface
// rejects ends the run with that interface's report (linalg/clapack.h).
// Complex arrays are interleaved (real, imaginary) pairs of doubles.
#pragma once

void dSolve(int m, int n, int nrhs, int mode, double *A, int lda, double *B, int ldb);
void zSolve(int m, int n, int nrhs, int mode, double *A, int lda, double *B, int ldb);

// By-reference twins; the ninth argument is accepted and ignored.
void dSolve_(int *m, int *n, int *nrhs, int *mode, double *A, int *lda, double *B, int *ldb, double *x);
void zSolve_(int *m, int *n, int *nrhs, int *mode, double *A, int *lda, double *B, int *ldb, double *x);
