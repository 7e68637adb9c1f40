// Adaptive cross approximation: a low-rank approximation of an m x n matrix
// that is never formed, known only through an entry function f(ctx, i, j)
// (zero-based indices). Each step evaluates one residual column and one
// residual row.
//
// Pivoting is partial: the first pivot column is column 0, each later one is
// the column where the previous row factor is largest, and the pivot row is
// the largest entry of the new residual column. The column factors U are
// kept orthonormal: each new column is re-orthogonalised against the earlier
// ones and the earlier row factors absorb the projections, so the
// approximation is unchanged and each term's norm is that of its row factor.
//
// The steps stop when the newest term's norm Y is at most relTol Z (Z: the
// estimated norm of the approximation) or at most absTol, and no row or
// column that has not yet been a pivot has a coverage (the summed squared
// magnitudes of its entries in U, respectively V) below covTol^2. An
// under-represented column becomes the next pivot column instead.
//
// U (m rows, leading dimension m) and V (n rows, leading dimension n) need
// room for min(m, n, kmax) - 1 terms, the most that are built. The real
// approximation is A ~ U V^T. The complex twin approximates A ~ U V^H: its
// residual entries are f(i, j) - sum_t U[i,t] conj(V[j,t]).
//
// Result: the number of terms when the tolerances stopped the steps, -1 when
// the loop bound was reached. The work arrays come from the current arena
// and are released before returning.
#pragma once
#include <complex>

typedef double (*dACAEntry)(void *ctx, int i, int j);
typedef std::complex<double> (*zACAEntry)(void *ctx, int i, int j);

int dACA(int m, int n, int kmax, dACAEntry f, void *ctx, double *U, double *V, double relTol, double absTol,
         double covTol);
// U and V hold interleaved (real, imaginary) pairs of doubles.
int zACA(int m, int n, int kmax, zACAEntry f, void *ctx, double *U, double *V, double relTol, double absTol,
         double covTol);
