// Tucker model of dense data: a small core tensor multiplied along every
// mode by a factor matrix with orthonormal columns, fitted by an alternating
// higher-order SVD.
//
// The model is a Dec whose extent table has two rows: row 0 the data
// extents n_i, row 1 the Tucker ranks r_i. D[i] holds the n_i x r_i factor
// of mode i (column-major, extent index fastest), or NULL when the mode has
// no factor yet. A rank r_i <= 0 asks the next update of mode i to choose the
// rank from a tolerance: up to -r_i components when negative, uncapped when
// 0. Rank and A of the Dec are not used.
//
// Work arrays come from the current arena and are not released in stack
// order: the arena must be a block arena (kind 1) or the system heap.
#pragma once
#include <cstdint>

#include "engine/parafac.h"
#include "engine/records.h"

// Kind codes of the Tucker drivers' reports.
constexpr int32_t KindTuckerReal = 7;
constexpr int32_t KindTuckerComplex = 8;

// Fits solution->Model to data->Array, which must be dense, stores the new
// core in solution->Array (the previous one is not released) and returns it.
// The complex flag of data picks the complex driver.
Tensor *dNWTucker(Mdd *data, Mdd *solution, int MaxIter, double init, int ReportEvery, IterFunc report);

// The drivers. With init > 0, every mode without a factor first gets one
// computed from the data alone, with the rank chosen so that the relative
// residual falls below init. Then MaxIter sweeps update every mode; the
// report after each sweep divisible by ReportEvery (>= 1) carries the
// relative residual estimate in slot 0 of the statistics. Returns the new
// core: NDim modes of the ranks, values in column-major order.
Tensor *dDenseTucker(Tensor *data, Dec *model, int MaxIter, double init, int ReportEvery, IterFunc report);
Tensor *zDenseTucker(Tensor *data, Dec *model, int MaxIter, double init, int ReportEvery, IterFunc report);

// Recomputes the factor of mode `mode` as the leading left singular vectors
// of the data projected on every other mode's factor, choosing the rank
// when it is not positive (tol: wanted relative residual). Writes the
// relative residual estimate to *res when res is not NULL. Returns NULL;
// with mode -1 returns instead the core, the data projected on every factor,
// which the caller owns. Prints the extent and rank of mode 0 first.
double *dTuckerMode(Tensor *data, Dec *model, int mode, double tol, double normX2, double *res);
double *zTuckerMode(Tensor *data, Dec *model, int mode, double tol, double normX2, double *res);

// One mode product. Y is c x a, the tensor with its slowest mode (extent a)
// as columns. With a factor F (a x b), Z := F^T Y^T (complex: F^H Y^T), b x c;
// without one, Z := Y^T, a x c. The contracted mode becomes the fastest.
void dTuckerMul(int a, int b, int c, const double *F, const double *Y, double *Z);
void zTuckerMul(int a, int b, int c, const double *F, const double *Y, double *Z);
