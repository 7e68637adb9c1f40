// Cholesky factorisation and positive-definite solve in the calling form of
// the C LAPACK interface that ships with ATLAS, over the reference Fortran
// LAPACK routines. Only column-major storage is supported; a row-major
// request is refused with the result -1 (the first argument is wrong) and
// touches nothing.
//
// Any other wrong argument (a triangle that is neither upper nor lower, a
// negative order or count, a leading dimension below max(1, order)) ends the
// run as CBLAS reports its argument errors: "Parameter %d to routine %s was
// incorrect" with the argument's position in the routine's list and the
// routine's name, then what is wrong, on standard error, and exit(-1).
//
// The result is LAPACK's info: 0 on success, k > 0 when the leading minor of
// order k is not positive definite (the factor is then incomplete).
#pragma once
#include <cblas.h>

int clapack_dpotrf(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, double *a, int lda);
int clapack_zpotrf(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, void *a, int lda);
int clapack_dposv(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, int nrhs, double *a, int lda, double *b,
                  int ldb);
int clapack_zposv(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, int nrhs, void *a, int lda, void *b, int ldb);
