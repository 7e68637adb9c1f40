// Singular value decomposition A = U S V^H of a dense column-major m x n
// matrix, and the truncated pseudo-inverse built on it. Complex arrays are
// interleaved (real, imaginary) pairs of doubles; mn = min(m, n).
//
// The driver first tries LAPACK's divide-and-conquer routine with the
// out-of-memory handler switched off, so that a shortage of workspace only
// makes an allocation fail; when anything goes wrong it falls back to the
// plain SVD routine with the caller's handler in force.
//
// s receives the mn singular values in descending order. With wantU
// non-zero, A's first mn columns receive U (m rows, leading dimension lda);
// otherwise A is destroyed. With VT given, it receives the first mn rows of
// V^H (n columns, leading dimension ldvt). ldvt is at least 1 even without
// VT, at least mn with VT, and at least n when m >= n. Nothing is reported.
// Workspace comes from the current arena and is not released in stack
// order: the arena must be a block arena (kind 1) or the system heap. The
// complex driver never hands A itself to LAPACK, whose complex SVD reads past
// the end of its matrix: it works on a copy of m*n + mn elements, taken with
// the caller's handler in force.
#pragma once

void dSVD(int m, int n, int wantU, double *A, int lda, double *s, double *VT, int ldvt);
void zSVD(int m, int n, int wantU, double *A, int lda, double *s, double *VT, int ldvt);

// Overwrites A (m x n, leading dimension m) with the conjugate transpose of
// its truncated pseudo-inverse, U S^+ V^H (real: the transpose of A^+).
// Singular values s_i <= tol * s_0 count as zero. A matrix whose largest
// singular value is 0 ends the program with "INV: ZERO MATRIX". The final
// product is formed in pieces in the largest free block of the current
// arena, which must be of kind 0 or 1.
void dInv(int m, int n, double *A, double tol);
void zInv(int m, int n, double *A, double tol);

// By-reference twins.
void dInv_(int *m, int *n, double *A, double *tol);
void zInv_(int *m, int *n, double *A, double *tol);
