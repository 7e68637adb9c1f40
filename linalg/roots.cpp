// Complex polynomial roots through the eigenvalues of a companion-type
// matrix.
#include "linalg/roots.h"

#include <complex>
#include <cstddef>
#include <cstdint>

#include "linalg/lapack.h"
#include "runtime/mem.h"
#include "runtime/vec.h"

namespace {

using cplx = std::complex<double>;

// Fills the d x d matrix M (d >= 1) from the coefficients c and replaces
// c[0 .. d-1] by its eigenvalues, c[d] by 0.
void zRootsMatrix(int d, cplx *M, cplx *c, double *rwork, cplx *work, int lwork) {
  dSet(2 * d * d, 0.0, reinterpret_cast<double *>(M), 1);
  const cplx lead = c[d];
  for (int i = 0; i < d - 1; ++i) {
    M[static_cast<size_t>(i) * d + i + 1] = -1.0;
    M[static_cast<size_t>(d - 1) * d + i] = c[i] / lead;
  }
  M[static_cast<size_t>(d) * d - 1] = c[d - 1] / lead;

  // No eigenvectors: the eigenvector arrays are not referenced.
  int info = 0;
  zgeev_("N", "N", &d, M, &d, c, M, &d, M, &d, work, &lwork, rwork, &info, 1, 1);
  c[d] = 0.0;
}

}  // namespace

void zRoots(int n, double *coef) {
  if (n < 0) return;
  cplx *c = reinterpret_cast<cplx *>(coef);
  int d = n;
  while (c[d] == 0.0) {
    if (--d < 0) return;
  }
  if (d == 0) {
    c[0] = 0.0;
    return;
  }

  cplx *M = static_cast<cplx *>(MemAlloc(16, d * d));
  double *rwork = static_cast<double *>(MemAlloc(8, 2 * d));
  void *work = MemAlloc(16, -1);
  // The largest block holds its size in bytes in its first word.
  int lwork = work != nullptr ? *static_cast<int32_t *>(work) / 16 : 0;
  if (lwork < 2 * d) {
    MemFree(work);
    lwork = 2 * d;
    work = MemAlloc(16, lwork);
  }
  if (work != nullptr) zRootsMatrix(d, M, c, rwork, static_cast<cplx *>(work), lwork);

  // Newest first, so that a double-ended arena takes them back too.
  MemFree(work);
  MemFree(rwork);
  MemFree(M);
}
