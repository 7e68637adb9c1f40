// Canonical form of a PARAFAC decomposition: unit-norm columns, non-negative
// weights, the sign (phase) of each component in one chosen dimension, and
// the components ordered by descending weight within the fixed group and
// within the free group.
#include <cblas.h>

#include <cmath>
#include <complex>

#include "engine/layout.h"
#include "engine/parafac.h"
#include "runtime/index.h"
#include "runtime/mem.h"
#include "runtime/sort.h"

namespace {

using cplx = std::complex<double>;

// Orders `count` components starting at `first` by descending weight: the
// weights and, in every dimension, the whole columns (elem bytes a value).
void SortGroup(Dec *dec, int first, int count, int elem, int *index, void *buffer) {
  if (count < 1) return;
  for (int k = 0; k < count; ++k) index[k] = k;
  dSortIndexDesc(0, count, dec->A + first, index, index + dec->Rank);
  iPermut(count, 8, index, dec->A + first, buffer);
  for (int i = 0; i < dec->NDim; ++i) {
    const long n = ExtentOf(dec->N, dec->NDim, dec->st, i);
    char *column0 = reinterpret_cast<char *>(dec->D[i]) + static_cast<long>(first) * n * elem;
    iPermut(count, static_cast<int>(n * elem), index, column0, buffer);
  }
}

long LargestExtent(const Dec *dec) {
  long maxN = 1;
  for (int i = 0; i < dec->NDim; ++i) {
    const long n = ExtentOf(dec->N, dec->NDim, dec->st, i);
    if (n > maxN) maxN = n;
  }
  return maxN;
}

}  // namespace

void dNWDecNormSort(Dec *dec, int Const) {
  const int32_t s = dNWOneSt(dec, 1);
  const int R = dec->Rank;
  int *index = static_cast<int *>(MemAlloc(4, 2 * R > 0 ? 2 * R : 1));
  double *buffer = static_cast<double *>(lMemAlloc(8, LargestExtent(dec)));

  for (int k = 0; k < R; ++k) {
    double a = dec->A[k];
    int chosen = -1;
    double chosenPeak = 0.0;
    for (int i = 0; i < dec->NDim; ++i) {
      const int n = static_cast<int>(ExtentOf(dec->N, dec->NDim, dec->st, i));
      double *x = dec->D[i] + static_cast<long>(k) * n;
      const int m = static_cast<int>(cblas_idamax(n, x, 1));
      const double norm = cblas_dnrm2(n, x, 1);
      if (!(norm > 0)) {
        // A column of zeros has no scale: it stays as it is and the
        // component carries no weight.
        a = 0.0;
        continue;
      }
      const double v = norm * x[m] / std::fabs(x[m]);
      cblas_dscal(n, 1.0 / v, x, 1);
      a *= v;
      if (chosen < 0 || x[m] < chosenPeak) {
        chosen = i;
        chosenPeak = x[m];
      }
    }
    dec->A[k] = std::fabs(a);
    if (chosen >= 0 && a / dec->A[k] != 1.0 && a != 0.0) {
      const int n = static_cast<int>(ExtentOf(dec->N, dec->NDim, dec->st, chosen));
      cblas_dscal(n, -1.0, dec->D[chosen] + static_cast<long>(k) * n, 1);
    }
  }

  SortGroup(dec, 0, Const, 8, index, buffer);
  SortGroup(dec, Const, R - Const, 8, index, buffer);

  MemFree(buffer);
  MemFree(index);
  dNWOneSt(dec, s);
}

void zNWDecNormSort(Dec *dec, int Const) {
  const int32_t s = zNWOneSt(dec, 1);
  const int R = dec->Rank;
  int *index = static_cast<int *>(MemAlloc(4, 2 * R > 0 ? 2 * R : 1));
  cplx *buffer = static_cast<cplx *>(lMemAlloc(16, LargestExtent(dec)));

  for (int k = 0; k < R; ++k) {
    cplx a = dec->A[k];
    int chosen = -1;
    double chosenPeak = 0.0;
    for (int i = 0; i < dec->NDim; ++i) {
      const int n = static_cast<int>(ExtentOf(dec->N, dec->NDim, dec->st, i));
      cplx *x = reinterpret_cast<cplx *>(dec->D[i]) + static_cast<long>(k) * n;
      const int m = static_cast<int>(cblas_izamax(n, x, 1));
      const double norm = cblas_dznrm2(n, x, 1);
      if (!(norm > 0)) {
        a = 0.0;  // a column of zeros: unscaled, no weight
        continue;
      }
      const cplx v = norm * x[m] / std::abs(x[m]);
      const cplx inv = 1.0 / v;
      cblas_zscal(n, &inv, x, 1);
      a *= v;
      if (chosen < 0 || x[m].real() < chosenPeak) {
        chosen = i;
        chosenPeak = x[m].real();
      }
    }
    dec->A[k] = std::abs(a);
    if (chosen >= 0 && a != 0.0) {
      const cplx phase = a / dec->A[k];
      if (phase != cplx(1.0, 0.0)) {
        const int n = static_cast<int>(ExtentOf(dec->N, dec->NDim, dec->st, chosen));
        cblas_zscal(n, &phase, reinterpret_cast<cplx *>(dec->D[chosen]) + static_cast<long>(k) * n, 1);
      }
    }
  }

  SortGroup(dec, 0, Const, 16, index, buffer);
  SortGroup(dec, Const, R - Const, 16, index, buffer);

  MemFree(buffer);
  MemFree(index);
  zNWOneSt(dec, s);
}
