// Norms of factor columns and rows, real and complex, shared by the
// normalisation and the scale evening, the update step and the start-model
// check of the calculation programs.
#pragma once
#include <cblas.h>

#include <complex>

// Euclidean norm of n values inc elements apart.
inline double Nrm2(int n, const double *x, int inc = 1) { return cblas_dnrm2(n, x, inc); }
inline double Nrm2(int n, const std::complex<double> *x, int inc = 1) { return cblas_dznrm2(n, x, inc); }

// The norm of the n contiguous values x at the scale of their largest
// entry: x[m], which must not be 0, is the entry cblas_idamax (complex:
// cblas_izamax) picks, and k the exponent (ilogb) of its larger part. x is
// scaled by 2^-k in place, which brings its largest entry near 1 so that
// its square neither overflows nor underflows, and the result is the norm
// of the scaled values: the norm of the column is the result times 2^k.
double PeakScaledNrm2(int n, double *x, int m, int *k);
double PeakScaledNrm2(int n, std::complex<double> *x, int m, int *k);
