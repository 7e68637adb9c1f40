// PARAFAC fitting by regularised alternating least squares: what every
// driver shares (progress records, callback and update types, the
// regularisation weight), the default factor update, the normalisation and
// sorting of components, and the drivers.
#pragma once
#include <cstdint>

#include "engine/records.h"

// The record handed to the progress callback.
struct IterInfo {
  int32_t Kind;    // which driver reports: 5/6 dense, 7/8 sparse and decomposed (real/complex)
  int32_t Iter;    // zero-based number of the sweep just finished
  double Seconds;  // wall-clock seconds on timer slot 1 since it was last restarted
};

// Eleven doubles of statistics. The update step writes slots 0 to 6 on every
// call; the driver writes MFlops at each report; slots 7 to 9 stay unwritten.
struct IterStats {
  double Lambda;       // 0: regularisation weight used
  double LRes;         // 1: relative residual of the regularised objective
  double TrueRes;      // 2: relative residual of the data fit
  double PrevLRes;     // 3: LRes again, kept for the next call
  double PrevTrueRes;  // 4: TrueRes again, kept for the next call
  double DLRes;        // 5: LRes minus the previous call's
  double DTrueRes;     // 6: TrueRes minus the previous call's
  double Reserved[3];  // 7 to 9
  double MFlops;       // 10: rate of the report period, millions of operations per second
};
static_assert(sizeof(IterStats) == 11 * sizeof(double));

// Progress callback: a result of -1 ends the sweeps.
typedef int (*IterFunc)(IterInfo *info, IterStats *stats);

// Factor update of one dimension (see dParaFacUpdate). Complex updates take
// interleaved (real, imaginary) pairs in Dp, B, G and W; A is always real.
typedef void (*UpdateFunc)(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G,
                           double *W, double normX2, IterStats *stats);

// Kind codes of the drivers.
constexpr int32_t KindDenseReal = 5;
constexpr int32_t KindDenseComplex = 6;
constexpr int32_t KindSparseReal = 7;
constexpr int32_t KindSparseComplex = 8;

// The regularisation weight, added by the default update steps to the
// diagonal of every normal matrix. One per process, 0 until set.
extern double Lambda;

// Default factor updates. With R = R0 + R1 components of which the first R0
// are held fixed: Dp and B are R x Np (component index fastest), G the lower
// triangle of the R0 x R0 fixed normal matrix, W nb blocks of R1 x R
// (leading dimension R1: R0 free-by-fixed columns, then the lower triangle
// of the free normal matrix). nb is 1 (one block for all rows), Np (one
// block per row) or 0 (no free block). Writes the new unit-norm free rows
// into Dp, their norms into A[R0..R-1] and stats slots 0 to 6; overwrites
// B, G and W (the upper triangles of G and of W's free blocks too). A
// singular normal matrix (with Lambda 0: equal components, or a coordinate
// without samples) is solved by its pseudo-inverse, which gives the
// least-norm solution: an empty block gives its rows the value 0.
void dParaFacUpdate(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                    double normX2, IterStats *stats);
void zParaFacUpdate(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                    double normX2, IterStats *stats);

// Fills G (Const x Const, lower triangle) and one W block for dimension p
// from NDim Gram matrices of R x R (matrix m at element m*R*R, lower
// triangles read): Hadamard products over every dimension (G) or every
// dimension but p (W). The complex twin stores the conjugated products.
void dGramHadamard(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W);
void zGramHadamard(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W);

// Canonical form of a decomposition: unit-norm factor columns, non-negative
// weights, the sign (phase) moved into one dimension, components sorted by
// descending weight separately among 0..Const-1 and Const..Rank-1. The
// record keeps its layout. A factor column that is entirely 0 is left as it
// is and gives its component the weight 0.
void dNWDecNormSort(Dec *dec, int Const);
void zNWDecNormSort(Dec *dec, int Const);

// Evens the scale of a decomposition in place, component by component:
// every factor column is multiplied by the power of two 2^-s that brings its
// norm into [1, 2), and the weight by 2^(sum of the s), so that the weight
// carries the component's scale and the component keeps its value exactly.
// The entries of the factors' Gram matrices are then below 4 and their
// diagonals at least 1, so their products over dozens of dimensions stay
// within the range of a double, and the square of a weight overflows only
// where the component's sum of squares does. A column is scaled down only
// as far as its smallest nonzero value stays a normal number, so no value
// is rounded. A component is left as it is when its weight is 0 or not
// finite, a column is all 0 or holds a value that is not finite, or the new
// weight would leave the normal range of a double. The record keeps its
// layout.
void dNWDecEvenScale(Dec *dec);
void zNWDecEvenScale(Dec *dec);

// Sparse data driver: fits sol to the samples of data. Leaves the data
// merged and the solution merged with the component index fastest.
void dSparseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                    int ReportEvery, IterFunc report);
void zSparseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                    int ReportEvery, IterFunc report);

// Groups the samples by mode and coordinate. offset has NDim+1 entries
// (offset[p+1] - offset[p] is the extent of mode p); group gets T+1 entries
// (T = offset[NDim]); ref gets NNZ*NDim entries of NDim pointer slots: the
// rows (R elements) of the other modes' factors in D, then the sample's
// value. Ends the program on a coordinate outside its mode's extent.
void dGenRefSparseParaFac(int NDim, int NNZ, int R, const int *offset, const int32_t *Index, double **D,
                          double *Values, int *group, double **ref);
void zGenRefSparseParaFac(int NDim, int NNZ, int R, const int *offset, const int32_t *Index, double **D,
                          double *Values, int *group, double **ref);

// Kernels of the sparse driver: add the normal matrix (lower triangle,
// R x R, leading dimension R) and right-hand side (R elements) of the n
// samples whose reference entries start at ref. Z and vals are scratch of
// SparseScratch(R) elements and SparseChunk(R) elements; the real kernels
// keep each sample's value in Z and leave vals alone.
typedef int (*SparseNormalFunc)(int NDim, int R, int n, double **ref, double *H, double *b, double *Z,
                                double *vals);
int dSparseNormal2(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int dSparseNormal3(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int dSparseNormal4(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int dSparseNormal5(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int dSparseNormalN(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int zSparseNormal2(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int zSparseNormal3(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int zSparseNormal4(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int zSparseNormal5(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);
int zSparseNormalN(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals);

// Number of samples the kernels gather per rank-k update: a multiple of R.
int SparseChunk(int R);
// Elements of the kernels' scratch Z.
int64_t SparseScratch(int R);
