/*
 * Fills and element-wise products of strided real and complex vectors, with complex values as
 * interleaved pairs. The int entry points widen their arguments and forward to the 64-bit fills,
 * and the underscore twins read every argument through a pointer and call the int versions.
 */
#include "runtime/vec.h"

void ldSet(int64_t n, double alpha, double *X, int64_t inc) {
  if (n <= 0) return;
  if (inc == 1) {
    for (int64_t i = 0; i < n; ++i) X[i] = alpha;
    return;
  }
  // The loop stops at n*inc, so an inc of 0 or less writes nothing; with n=3 and inc=2 it writes
  // X[0], X[2] and X[4].
  const int64_t end = n * inc;
  for (int64_t ix = 0; ix < end; ix += inc) X[ix] = alpha;
}

void lzSet(int64_t n, double re, double im, double *X, int64_t inc) {
  if (n <= 0) return;
  if (inc == 1) {
    for (int64_t i = 0; i < n; ++i) {
      X[2 * i] = re;
      X[2 * i + 1] = im;
    }
    return;
  }
  // Positions count complex elements, so with inc=2 the doubles written are 0,1, then 4,5, then
  // 8,9.
  const int64_t end = n * inc;
  for (int64_t ix = 0; ix < end; ix += inc) {
    X[2 * ix] = re;
    X[2 * ix + 1] = im;
  }
}

void dSet(int n, double alpha, double *X, int inc) { ldSet(n, alpha, X, inc); }

void zSet(int n, double re, double im, double *X, int inc) { lzSet(n, re, im, X, inc); }

void dMul(int n, const double *X, int incX, double *Y, int incY) {
  if (n <= 0) return;
  if (incX == 1 && incY == 1) {
    for (int i = 0; i < n; ++i) Y[i] *= X[i];
    return;
  }
  // The bound is taken in long so that n*incX does not overflow int, and only incX decides how
  // many elements are used.
  const long end = static_cast<long>(n) * incX;
  long iy = 0;
  for (long ix = 0; ix < end; ix += incX, iy += incY) Y[iy] *= X[ix];
}

namespace {
// y := y * x for interleaved complex values; x may alias y.
inline void ZMulOne(const double *x, double *y) {
  // All four inputs are read before y is written, so x == y squares the element correctly.
  const double a = y[0], b = y[1], c = x[0], d = x[1];
  y[0] = a * c - b * d;
  y[1] = a * d + b * c;
}
}  // namespace

void zMul(int n, const double *X, int incX, double *Y, int incY) {
  if (n <= 0) return;
  if (incX == 1 && incY == 1) {
    for (long i = 0; i < n; ++i) ZMulOne(X + 2 * i, Y + 2 * i);
    return;
  }
  const long end = static_cast<long>(n) * incX;
  long iy = 0;
  for (long ix = 0; ix < end; ix += incX, iy += incY) ZMulOne(X + 2 * ix, Y + 2 * iy);
}

void dSet_(int *n, double *alpha, double *X, int *inc) { dSet(*n, *alpha, X, *inc); }
// value[0] is the real part and value[1] the imaginary part.
void zSet_(int *n, double *value, double *X, int *inc) { zSet(*n, value[0], value[1], X, *inc); }
void dMul_(int *n, const double *X, int *incX, double *Y, int *incY) {
  dMul(*n, X, *incX, Y, *incY);
}
void zMul_(int *n, const double *X, int *incX, double *Y, int *incY) {
  zMul(*n, X, *incX, Y, *incY);
}
