// Sparse data recorded as whole lines. In a NUS experiment the directly
// detected dimension is always recorded whole: every recorded point of the
// indirect grid carries its complete direct line. Along such a dimension d
// the normal equations of the sparse driver have a structure that the
// sample-by-sample kernels do not use. With P the recorded points, X the
// values as an N_d x |P| matrix (one line per column) and D_d the R x N_d
// factor of d:
//  - every row of d has the same normal matrix H = sum_p conj(w_p) w_p^T,
//    w_p the element-wise product of the other factors' rows at p, and the
//    right-hand sides of all rows are one matrix product of the conj(w_p)
//    with X; one block serves all rows;
//  - coordinate c of another dimension n has the normal matrix
//    H_c = Gd o sum_{p: p_n = c} conj(u_p) u_p^T with Gd = D_d^H D_d, and the
//    right-hand side b_c = sum_{p: p_n = c} conj(u_p) o Q_p with
//    Q = conj(D_d) X, u_p the product of the rows of the dimensions other
//    than d and n. Q and Gd are shared by all other dimensions and change
//    only with D_d.
// The sums are those of the sample-by-sample kernels, gathered in another
// order; the update step and the report cycle are the same.
#pragma once
#include <cstdint>

#include "engine/records.h"

// Cleared, the sparse drivers take the sample-by-sample path also for data
// recorded as whole lines (the tests compare the two).
extern bool SparseWholeLines;

// The dimension along which the samples form whole lines of at least two
// values (every recorded point of the other dimensions carries each
// coordinate of it exactly once), or -1. N holds the merged extents, and
// every coordinate lies inside them. Data whose other dimensions span a
// grid much larger than the number of samples are not searched (-1).
int SparseLineDim(int NDim, int NNZ, const int32_t *N, const int32_t *Index);

// Bytes that the memory manager charges for the whole-line path's tables
// along dimension d at rank R, at their peak (while the points are
// numbered). Lines carry R values per point, so short lines at a high rank
// can cost more than the sample-by-sample path's tables; the drivers
// compare the two.
int64_t SparseLinesBytes(bool complex, const Tensor *data, const int32_t *N, int R, int d);

// What the whole-line path keeps for one driver call. Element counts are in
// elements of the data (one double, or a complex pair).
struct SparseLines {
  bool complex;
  int NDim, R, d, Nd, P;  // line dimension, its extent, number of recorded points
  const int32_t *N;       // merged extents
  int32_t *coord;         // P rows of NDim coordinates
  int *off;               // NDim+1 entries: dimension n's coordinates start at off[n]
  int *start;             // off[NDim]+NDim entries: n's point groups start at start[off[n]+n+c]
  int *member;            // the points of every dimension other than d, grouped by coordinate
  const double *X;        // Nd x P values, one line per column
  double *ownX;           // X when it is a reordered copy of the data's values
  double *RP;             // R x P: conj(w_p) during an update of d, Q otherwise
  double *Gd;             // R x R, lower: D_d^H D_d
  double *Dc;             // R x Nd: conj(D_d) (complex data)
  double *Z;              // R x SparseChunk(R): product vectors of a group
  bool fresh;             // RP and Gd hold Q and Gd for the current D_d
};

// Sets up the whole-line path along dimension d (from SparseLineDim).
void SparseLinesOpen(SparseLines *L, bool complex, const Tensor *data, const int32_t *N, int R, int d);
// Normal equations of dimension p: right-hand sides into B (R x N_p), the
// fixed block of the first nG components added into G (nG x nG, lower),
// and with R1 > 0 the free rows R-R1..R-1 of the normal matrices into W.
// H is R x R scratch. Returns the number of W blocks: 1 for dimension d,
// N_p for the others.
int SparseLinesMode(SparseLines *L, const Dec *sol, int p, int nG, double *G, int R1, double *B, double *H,
                    double *W);
// The factors were changed outside the updates (the normalisation at a
// report, the callback): Q and Gd are formed anew before they are used.
void SparseLinesChanged(SparseLines *L);
void SparseLinesClose(SparseLines *L);

// Shared by both paths. The W block of a coordinate: rows R-R1..R-1 of its
// R x R normal matrix H, leading dimension R1.
void SparseFreeBlock(bool complex, int R, int R1, const double *H, double *W);
// G_ji += H_ji d_i conj(d_j) for i <= j < nG, with d the coordinate's
// factor row (R elements).
void SparseFixedBlock(bool complex, int R, int nG, const double *H, const double *d, double *G);
