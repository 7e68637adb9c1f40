// Cholesky factorisation and positive-definite solve in the calling form of
// the C LAPACK interface that ships with ATLAS, over the reference Fortran
// LAPACK routines. Only column-major storage is supported; a row-major
// request is refused with the result -1 (the first argument is wrong) and
// touches nothing.
//
// The result is LAPACK's info: 0 on success, -i when argument i is wrong,
// k > 0 when the leading minor of order k is not positive definite (the
// factor is then incomplete).
#pragma once
#include <cblas.h>

int clapack_dpotrf(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, double *a, int lda);
int clapack_zpotrf(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, void *a, int lda);
int clapack_dposv(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, int nrhs, double *a, int lda, double *b,
                  int ldb);
int clapack_zposv(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, int nrhs, void *a, int lda, void *b, int ldb);
