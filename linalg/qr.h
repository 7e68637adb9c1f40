// Truncated low-rank factorisation A ~ Q R by QR with column pivoting, the
// rank chosen by a tolerance, and its use to compress a chain of matrix
// products. Matrices are compact column-major (leading dimension = row
// count); complex arrays are interleaved (real, imaginary) pairs of doubles.
//
// Rank results: 0 when nothing is worth keeping (an empty matrix, a norm
// below absTol, or every row of the triangular factor within the
// threshold), r >= 1 the rank found, -1 when the rank exceeded the cap kmax
// and the factors were written with kmax terms.
//
// Workspace and results come from the current arena; the chain releases its
// intermediate products out of stack order, so the arena must be a block
// arena (kind 1) or the system heap.
#pragma once
#include <cstdint>

// The pivoted QR core. A (m x n) is destroyed. The rank r is the smallest
// one whose discarded rows of the triangular factor have a squared norm of
// at most max((relTol |A|)^2, absTol^2). For rank k: Q (m x k, orthonormal
// columns; may be NULL or A itself), R (k x n, columns in A's order, so that
// A ~ Q R; may be NULL), perm (k zero-based pivot columns; may be NULL;
// not written for a single row or column). kmax <= 0: no cap.
int dQRP(int m, int n, int kmax, double *A, double *Q, double *R, int *perm, double relTol, double absTol);
int zQRP(int m, int n, int kmax, double *A, double *Q, double *R, int *perm, double relTol, double absTol);

// The core for m >= n; for m < n the transpose is factored and both factors
// are transposed back (plainly, also for complex data): Q is then m x k
// and R has orthonormal rows.
int dQR(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol);
int zQR(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol);

// Compresses the product mats[0] mats[1] ... mats[N-1], where mats[i] is
// dims[i] x dims[i+1] and a NULL entry is a square identity, into L R with
// L dims[0] x r and R r x dims[N], both new blocks from MemAlloc owned by
// the caller; a NULL *L or *R stands for the identity. Returns r, or -1 when
// the product is zero (then *L and *R are not written). The inputs are not
// changed.
int dChain(int N, int *dims, double **mats, double **L, double **R, double tol);
int zChain(int N, int *dims, double **mats, double **L, double **R, double tol);
