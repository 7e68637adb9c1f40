// Column-major Cholesky shim over the Fortran LAPACK entry points.
#include "linalg/clapack.h"

#include <cstddef>

extern "C" {
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uplo_len);
void zpotrf_(const char *uplo, const int *n, void *a, const int *lda, int *info, size_t uplo_len);
void dposv_(const char *uplo, const int *n, const int *nrhs, double *a, const int *lda, double *b,
            const int *ldb, int *info, size_t uplo_len);
void zposv_(const char *uplo, const int *n, const int *nrhs, void *a, const int *lda, void *b, const int *ldb,
            int *info, size_t uplo_len);
}

namespace {

// LAPACK's triangle letter; 0 for a value that is neither triangle.
char UploChar(CBLAS_UPLO uplo) {
  if (uplo == CblasLower) return 'L';
  if (uplo == CblasUpper) return 'U';
  return 0;
}

}  // namespace

int clapack_dpotrf(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, double *a, int lda) {
  if (order != CblasColMajor) return -1;
  const char u = UploChar(uplo);
  if (!u) return -2;
  int info = 0;
  dpotrf_(&u, &n, a, &lda, &info, 1);
  return info;
}

int clapack_zpotrf(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, void *a, int lda) {
  if (order != CblasColMajor) return -1;
  const char u = UploChar(uplo);
  if (!u) return -2;
  int info = 0;
  zpotrf_(&u, &n, a, &lda, &info, 1);
  return info;
}

int clapack_dposv(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, int nrhs, double *a, int lda, double *b,
                  int ldb) {
  if (order != CblasColMajor) return -1;
  const char u = UploChar(uplo);
  if (!u) return -2;
  int info = 0;
  dposv_(&u, &n, &nrhs, a, &lda, b, &ldb, &info, 1);
  return info;
}

int clapack_zposv(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, int nrhs, void *a, int lda, void *b, int ldb) {
  if (order != CblasColMajor) return -1;
  const char u = UploChar(uplo);
  if (!u) return -2;
  int info = 0;
  zposv_(&u, &n, &nrhs, a, &lda, b, &ldb, &info, 1);
  return info;
}
