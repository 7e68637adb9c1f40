// Cross approximation with full pivoting: a greedy low-rank approximation
// A ~ sum_i Q_i R_i^T of a dense m x n matrix, one rank-one term per step.
// Each step takes the element of largest magnitude of the residual as its
// pivot and removes the pivot's column times its row divided by the pivot,
// so that the pivot's row and column of the residual vanish.
//
// A is column-major with leading dimension m and is overwritten by the final
// residual. Term i's column factor (unit Euclidean norm) goes to Q + i m and
// its row factor to R + i n, so A ~ Q R^T with a plain transpose also for
// complex data. Q needs room for m k elements and R for n k, where k is at
// most min(m, n), or kmax when 0 < kmax < min(m, n). Complex arrays are
// interleaved (real, imaginary) pairs of doubles. Nothing is allocated.
//
// The pivot is the element of largest |a| (real data) or |Re a| + |Im a|
// (complex data), the first one in column-major order on ties.
//
// The steps stop once the residual's Frobenius norm is below
// thr = max(relTol ||A||_F, absTol). Results:
//    0  m or n is 0, ||A||_F < absTol, or the residual is zero before the
//       first step; nothing is written;
//    1  a single row (R_0 = the row, Q_0 = 1) or a single column
//       (R_0 = ||A||, Q_0 = A / ||A||, or A itself when it is zero); A is
//       left as it was;
//    k  the number of terms after which the residual fell below thr, or
//       after which it became exactly zero (possible only when thr is 0);
//   -1  the step bound was reached while the residual was at or above thr;
//       Q and R hold all the terms of the bound.
#pragma once

int dCross(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol);
int zCross(int m, int n, int kmax, double *A, double *Q, double *R, double relTol, double absTol);
