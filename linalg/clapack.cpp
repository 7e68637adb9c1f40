// Column-major Cholesky shim over the Fortran LAPACK entry points.
#include "linalg/clapack.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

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

// Ends the run for an argument the interface rejects, as CBLAS reports its
// argument errors: the argument's position in the routine's list and the
// routine's name on standard error, then what is wrong, and exit(-1).
[[noreturn]] __attribute__((format(printf, 3, 4))) void Reject(const char *routine, int position,
                                                               const char *form, ...) {
  std::fprintf(stderr, "Parameter %d to routine %s was incorrect\n", position, routine);
  std::va_list args;
  va_start(args, form);
  std::vfprintf(stderr, form, args);
  va_end(args);
  std::exit(-1);
}

// Checks the arguments of a factorisation (nrhs and ldb NULL) or of a solve
// in the order of the routine's list, ends the run at the first wrong one,
// and returns LAPACK's triangle letter. LAPACK would otherwise print its own
// complaint and return with nothing done.
char Checked(const char *routine, CBLAS_UPLO uplo, int n, const int *nrhs, int lda, const int *ldb) {
  const char u = UploChar(uplo);
  if (!u)
    Reject(routine, 2, "Uplo must be %d (upper) or %d (lower); it is %d\n", static_cast<int>(CblasUpper),
           static_cast<int>(CblasLower), static_cast<int>(uplo));
  if (n < 0) Reject(routine, 3, "N cannot be negative; it is %d\n", n);
  if (nrhs != nullptr && *nrhs < 0) Reject(routine, 4, "NRHS cannot be negative; it is %d\n", *nrhs);
  const int least = std::max(n, 1);
  if (lda < least)
    Reject(routine, nrhs != nullptr ? 6 : 5, "lda must be at least max(1, N) = %d; it is %d\n", least, lda);
  if (ldb != nullptr && *ldb < least)
    Reject(routine, 8, "ldb must be at least max(1, N) = %d; it is %d\n", least, *ldb);
  return u;
}

}  // namespace

int clapack_dpotrf(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, double *a, int lda) {
  if (order != CblasColMajor) return -1;
  const char u = Checked("clapack_dpotrf", uplo, n, nullptr, lda, nullptr);
  int info = 0;
  dpotrf_(&u, &n, a, &lda, &info, 1);
  return info;
}

int clapack_zpotrf(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, void *a, int lda) {
  if (order != CblasColMajor) return -1;
  const char u = Checked("clapack_zpotrf", uplo, n, nullptr, lda, nullptr);
  int info = 0;
  zpotrf_(&u, &n, a, &lda, &info, 1);
  return info;
}

int clapack_dposv(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, int nrhs, double *a, int lda, double *b,
                  int ldb) {
  if (order != CblasColMajor) return -1;
  const char u = Checked("clapack_dposv", uplo, n, &nrhs, lda, &ldb);
  int info = 0;
  dposv_(&u, &n, &nrhs, a, &lda, b, &ldb, &info, 1);
  return info;
}

int clapack_zposv(CBLAS_ORDER order, CBLAS_UPLO uplo, int n, int nrhs, void *a, int lda, void *b, int ldb) {
  if (order != CblasColMajor) return -1;
  const char u = Checked("clapack_zposv", uplo, n, &nrhs, lda, &ldb);
  int info = 0;
  zposv_(&u, &n, &nrhs, a, &lda, b, &ldb, &info, 1);
  return info;
}
