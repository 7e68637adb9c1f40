// Canonical form of a PARAFAC decomposition: unit-norm columns, non-negative
// weights, the sign (phase) of each component in one chosen dimension, and
// the components ordered by descending weight within the fixed group and
// within the free group. Also the evening of a decomposition's scale, which
// moves each component's scale into its weight by powers of two.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "engine/colnorm.h"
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

// The product of a component's weight and its column scales is kept as a
// value times 2^e, brought back near 1 by a power of two whenever it leaves
// [2^-480, 2^480]: a column's scale lies within about 2^-540 and 2^512, so
// no product of the two passes the range of a double, and a model whose
// weight is large while its columns are small (or the reverse) keeps its
// value. Scaling by a power of two is exact, so a product that stays in
// the band is formed exactly as a plain one.
constexpr double kBandLow = 0x1p-480, kBandHigh = 0x1p480;

void Rebase(double &a, int &e) {
  const double m = std::fabs(a);
  if (m == 0 || (m >= kBandLow && m <= kBandHigh)) return;
  const int k = std::ilogb(m);
  a = std::ldexp(a, -k);
  e += k;
}
void Rebase(cplx &a, int &e) {
  const double m = std::max(std::fabs(a.real()), std::fabs(a.imag()));
  if (m == 0 || (m >= kBandLow && m <= kBandHigh)) return;
  const int k = std::ilogb(m);
  a = cplx(std::ldexp(a.real(), -k), std::ldexp(a.imag(), -k));
  e += k;
}

bool Finite(double v) { return std::isfinite(v); }
bool Finite(cplx v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

void Scal(int n, double s, double *x) { cblas_dscal(n, s, x, 1); }
void Scal(int n, cplx s, cplx *x) { cblas_zscal(n, &s, x, 1); }
double Peak(double v) { return std::fabs(v); }
double Peak(cplx v) { return std::max(std::fabs(v.real()), std::fabs(v.imag())); }
double Ldexp(double v, int k) { return std::ldexp(v, k); }
cplx Ldexp(cplx v, int k) { return cplx(std::ldexp(v.real(), k), std::ldexp(v.imag(), k)); }

// Scales the column x of n values, of norm `norm` > 0 and with its largest
// entry at m, to unit norm with that entry real and positive, and returns
// its scale v times 2^shift. Where the norm times the largest entry, or its
// reciprocal, is beyond the range of a double (a column of very large or
// very small values), the column is first brought near 1 by the power of
// two of its largest entry, exactly.
template <typename T>
T UnitColumn(int n, T *x, int m, double norm, int *shift) {
  T v = norm * x[m] / std::abs(x[m]);
  T inv = 1.0 / v;
  *shift = 0;
  if (!(Finite(v) && Finite(inv) && inv != 0.0)) {
    const double scaledNorm = PeakScaledNrm2(n, x, m, shift);  // x[m] is scaled too
    v = scaledNorm * x[m] / std::abs(x[m]);
    inv = 1.0 / v;
  }
  Scal(n, inv, x);
  return v;
}

template <typename T>
double PeakScaledNorm(int n, T *x, int m, int *k) {
  *k = std::ilogb(Peak(x[m]));
  for (int j = 0; j < n; ++j) x[j] = Ldexp(x[j], -*k);
  return Nrm2(n, x);
}

}  // namespace

double PeakScaledNrm2(int n, double *x, int m, int *k) { return PeakScaledNorm(n, x, m, k); }
double PeakScaledNrm2(int n, cplx *x, int m, int *k) { return PeakScaledNorm(n, x, m, k); }

void dNWDecNormSort(Dec *dec, int Const) {
  const int32_t s = dNWOneSt(dec, 1);
  const int R = dec->Rank;
  int *index = static_cast<int *>(MemAlloc(4, 2 * R > 0 ? 2 * R : 1));
  double *buffer = static_cast<double *>(lMemAlloc(8, LargestExtent(dec)));

  for (int k = 0; k < R; ++k) {
    double a = dec->A[k];  // times 2^e
    int e = 0;
    Rebase(a, e);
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
      int shift;
      a *= UnitColumn(n, x, m, norm, &shift);
      e += shift;
      Rebase(a, e);
      if (chosen < 0 || x[m] < chosenPeak) {
        chosen = i;
        chosenPeak = x[m];
      }
    }
    const double w = std::ldexp(a, e);
    dec->A[k] = std::fabs(w);
    if (chosen >= 0 && w < 0) {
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
    cplx a = dec->A[k];  // times 2^e
    int e = 0;
    Rebase(a, e);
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
      int shift;
      a *= UnitColumn(n, x, m, norm, &shift);
      e += shift;
      Rebase(a, e);
      if (chosen < 0 || x[m].real() < chosenPeak) {
        chosen = i;
        chosenPeak = x[m].real();
      }
    }
    const double modulus = std::abs(a);
    dec->A[k] = std::ldexp(modulus, e);
    if (chosen >= 0 && a != 0.0) {
      const cplx phase = a / modulus;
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

namespace {

using DecOneSt = int32_t (*)(Dec *, int32_t);

int Amax(int n, const double *x) { return static_cast<int>(cblas_idamax(n, x, 1)); }
int Amax(int n, const cplx *x) { return static_cast<int>(cblas_izamax(n, x, 1)); }

// The smallest and the largest magnitude of a nonzero real or imaginary
// part of the n values x (0 and infinity when all are 0); false when a
// value is not a finite number.
template <typename T>
bool PartRange(int n, const T *x, double *smallest, double *largest) {
  const double *p = reinterpret_cast<const double *>(x);
  const long parts = static_cast<long>(n) * static_cast<long>(sizeof(T) / sizeof(double));
  *smallest = std::numeric_limits<double>::infinity();
  *largest = 0;
  for (long j = 0; j < parts; ++j) {
    const double v = std::fabs(p[j]);
    if (!std::isfinite(v)) return false;
    if (v == 0) continue;
    *smallest = std::min(*smallest, v);
    *largest = std::max(*largest, v);
  }
  return true;
}

// The exponent s for which the column x of n finite values, not all 0,
// times 2^-s has a norm in [1, 2), its norm taken on a copy at the scale of
// its largest entry. A column is scaled down only as far as its smallest
// nonzero part stays a normal number, so that no value is rounded.
template <typename T>
int EvenShift(int n, const T *x, double smallest, T *copy) {
  std::copy(x, x + n, copy);
  int k = 0;
  const double norm = PeakScaledNrm2(n, copy, Amax(n, copy), &k);
  int s = k + std::ilogb(norm);
  if (s > 0) {
    constexpr int kLowestNormal = std::numeric_limits<double>::min_exponent - 1;
    s = std::min(s, std::max(0, std::ilogb(smallest) - kLowestNormal));
  }
  return s;
}

template <typename T>
void DecEvenScale(Dec *dec, DecOneSt oneSt) {
  const int R = dec->Rank;
  if (R < 1) return;
  const int32_t s = oneSt(dec, LayoutData);
  T *copy = static_cast<T *>(lMemAlloc(sizeof(T), LargestExtent(dec)));
  int *shift = static_cast<int *>(MemAlloc(4, std::max(1, dec->NDim)));

  for (int k = 0; k < R; ++k) {
    const double a = dec->A[k];
    bool movable = std::isfinite(a) && a != 0;
    long total = 0;  // the weight's exponent: the sum of the columns'
    for (int i = 0; movable && i < dec->NDim; ++i) {
      const int n = static_cast<int>(ExtentOf(dec->N, dec->NDim, dec->st, i));
      const T *x = reinterpret_cast<const T *>(dec->D[i]) + static_cast<long>(k) * n;
      double smallest, largest;
      movable = PartRange(n, x, &smallest, &largest) && largest > 0;
      if (movable) {
        shift[i] = EvenShift(n, x, smallest, copy);
        total += shift[i];
      }
    }
    if (!movable) continue;
    // Beyond 2^±4096 the weight is out of range anyway; the bound keeps the
    // exponent an int.
    const double w = std::ldexp(a, static_cast<int>(std::clamp(total, -4096L, 4096L)));
    if (!(std::isfinite(w) && std::fabs(w) >= std::numeric_limits<double>::min())) continue;
    dec->A[k] = w;
    for (int i = 0; i < dec->NDim; ++i) {
      if (shift[i] == 0) continue;
      const int n = static_cast<int>(ExtentOf(dec->N, dec->NDim, dec->st, i));
      T *x = reinterpret_cast<T *>(dec->D[i]) + static_cast<long>(k) * n;
      for (int j = 0; j < n; ++j) x[j] = Ldexp(x[j], -shift[i]);
    }
  }

  MemFree(shift);
  MemFree(copy);
  oneSt(dec, s);
}

}  // namespace

void dNWDecEvenScale(Dec *dec) { DecEvenScale<double>(dec, dNWOneSt); }
void zNWDecEvenScale(Dec *dec) { DecEvenScale<cplx>(dec, zNWOneSt); }
