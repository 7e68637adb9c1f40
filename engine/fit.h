// Fitting drivers for dense data and for data given as a decomposition, and
// the one entry that picks a driver for a data set.
#pragma once
#include <cstdint>

#include "engine/parafac.h"
#include "engine/records.h"

// Kind codes of the drivers for decomposed data (shared with the sparse ones).
constexpr int32_t KindDecReal = KindSparseReal;
constexpr int32_t KindDecComplex = KindSparseComplex;

// Dense data driver: fits sol to every element of the dense array data.
// Both records leave in the layouts they came in. Update must not be NULL.
// Data of fewer than two dimensions ends the program.
void dDenseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                   int ReportEvery, IterFunc report);
void zDenseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                   int ReportEvery, IterFunc report);

// What the dense contraction sees of its run: the solution's factors D_i
// (R x N_i, component index fastest), the merged extents N, the strides P of
// the data array (P[0] = 1, P[i+1] = P[i] N_i) and the updated dimension p.
// Complex runs hold interleaved pairs; counts are in elements.
struct DenseContext {
  int NDim;
  int R;
  int p;
  const int32_t *N;
  const int64_t *P;
  double *const *D;
};

// Adds into out the contraction of the sub-array at src (dimensions 0..k)
// with the factors of those dimensions other than p, each term multiplied by
// the R-vector scale (the product of the rows chosen above k; NULL for none).
// out is R x N_p when p <= k, else one R-vector. scratch holds
// (max(N_0, N_1) + NDim - 2) R elements. The complex twin contracts with the
// conjugated factors.
void dDenseContract(const DenseContext *ctx, int k, double *out, const double *scale, const double *src,
                    double *scratch);
void zDenseContract(const DenseContext *ctx, int k, double *out, const double *scale, const double *src,
                    double *scratch);
// dst := n consecutive R-vectors of a factor, each multiplied element by
// element by scale (copied unchanged when scale is NULL). The complex twin
// stores the conjugate.
void dDenseContractScale(const DenseContext *ctx, int n, const double *src, const double *scale, double *dst);
void zDenseContractScale(const DenseContext *ctx, int n, const double *src, const double *scale, double *dst);
// out[r] += scale[r] * sum_{i<n} X[i + r n] D[r + i R], r < R (scale 1 when
// NULL). The complex twin adds conj(scale[r] * sum conj(X[i + r n]) D[r + i R]).
void dDenseContractDot(const DenseContext *ctx, int n, const double *D, const double *X, const double *scale,
                       double *out);
void zDenseContractDot(const DenseContext *ctx, int n, const double *D, const double *X, const double *scale,
                       double *out);

// Decomposed data driver: fits sol to the tensor that the decomposition data
// describes, without forming it. Both records leave in the layouts they came
// in; the solution is normalised and sorted only before the first sweep.
void dDecParaFac(Dec *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                 int ReportEvery, IterFunc report);
void zDecParaFac(Dec *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                 int ReportEvery, IterFunc report);

// Squared norm of the tensor that the decomposition data describes, as the
// decomposed data driver forms it; 0 for a decomposition without
// components. With terms, *terms receives the sum of the magnitudes of the
// terms it adds: far above the norm when components cancel, below the
// smallest normal double, like the norm, when the terms underflow. data
// leaves in the layout it came in.
double dNWDecNorm2(Dec *data, double *terms = nullptr);
double zNWDecNorm2(Dec *data, double *terms = nullptr);

// Squared norm of the data a fit of Data sees, as its driver forms it: the
// sum of squares of the Array's Size values, or of the tensor that a
// parafac data set describes. Not finite when it overflows.
double NWDataNorm2(Mdd *Data);

// Fits Sol's model to Data: picks the driver by Data's type ("dense",
// "tucker" and their m-forms: its Array, densely; "sparse", "msparse": its
// Array, sparsely; "parafac", "mparafac": its Model) and by Data's complex
// flag. A NULL update selects dParaFacUpdate or zParaFacUpdate. A type above
// 7 ends the program with "Other types are not implemented yet".
void NWParaFac(Mdd *Data, Mdd *Sol, int MaxIter, int Const, const int *Mask, UpdateFunc update, int ReportEvery,
               IterFunc report);
