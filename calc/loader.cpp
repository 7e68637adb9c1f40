#include "calc/loader.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/colnorm.h"
#include "engine/fit.h"
#include "engine/mddfile.h"
#include "engine/parafac.h"
#include "runtime/mem.h"

namespace {

// The loader's header reports, one line each with status 255.
void LoaderReport(MddLoadFailure failure, const char *detail) {
  switch (failure) {
    case MddCannotOpen:
      ErrIf(1, "Cannot open %s for reading", detail);
      break;
    case MddNotMdd:
      ErrIf(1, "The input is not a mdd file", detail);
      break;
    case MddComplexRefused:
      ErrIf(1, "Unsupported word in the mdd header", detail);
      break;
    case MddUnrecognizedWord:
      ErrIf(1, "Unrecognized word in the mdd header", detail);
      break;
    case MddBinaryFromStdin:
      ErrIf(1, "Cannot read binary data from stdin", "NWLoadCX");
      break;
  }
}

bool AllFinite(const double *v, int64_t n) {
  for (int64_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

}  // namespace

bool DecFinite(const Dec *d, bool complex) {
  bool finite = AllFinite(d->A, d->Rank);
  for (int32_t i = 0; finite && i < d->NDim; ++i)
    finite = AllFinite(d->D[i], int64_t{d->Rank} * ExtentOf(d->N, d->NDim, d->st, i) * (complex ? 2 : 1));
  return finite;
}

namespace {

// The values of component b's column in dimension i: entry k, part p (0
// real, 1 imaginary) is at(k, p). RankPos 1 holds the components fastest.
struct Column {
  const double *x;
  int64_t n, first, step;
  int el;
  double at(int64_t k, int p) const { return x[(first + k * step) * el + p]; }
};

Column ColumnOf(const Dec *d, bool complex, int64_t b, int32_t i) {
  const int64_t n = ExtentOf(d->N, d->NDim, d->st, i);
  return DecRankPos(d) ? Column{d->D[i], n, b, d->Rank, complex ? 2 : 1}
                       : Column{d->D[i], n, b * n, 1, complex ? 2 : 1};
}

// The largest magnitude of a real or imaginary part in the column.
double ColumnPeak(const Column &c) {
  double peak = 0;
  for (int64_t k = 0; k < c.n; ++k)
    for (int p = 0; p < c.el; ++p) peak = std::max(peak, std::fabs(c.at(k, p)));
  return peak;
}

}  // namespace

bool DecNormsFinite(const Dec *d, bool complex) {
  int64_t longest = 1;
  for (int32_t i = 0; i < d->NDim; ++i) longest = std::max(longest, ExtentOf(d->N, d->NDim, d->st, i));
  // One column at a time, copied so that it can be scaled.
  double *copy = static_cast<double *>(lMemAlloc(complex ? 16 : 8, longest));
  bool finite = true;
  for (int64_t b = 0; finite && b < d->Rank; ++b) {
    int e = 0;  // the component's norm is w 2^e
    double w = std::frexp(std::fabs(d->A[b]), &e);
    for (int32_t i = 0; w != 0 && i < d->NDim; ++i) {
      const Column c = ColumnOf(d, complex, b, i);
      for (int64_t k = 0; k < c.n; ++k)
        for (int p = 0; p < c.el; ++p) copy[k * c.el + p] = c.at(k, p);
      const int n = static_cast<int>(c.n);
      const int m = static_cast<int>(complex ? cblas_izamax(n, copy, 1) : cblas_idamax(n, copy, 1));
      if (copy[m * c.el] == 0 && copy[m * c.el + c.el - 1] == 0) {
        w = 0;  // a column of zeros: the component has no weight
        break;
      }
      int shift = 0;
      const double norm = complex ? PeakScaledNrm2(n, reinterpret_cast<std::complex<double> *>(copy), m, &shift)
                                  : PeakScaledNrm2(n, copy, m, &shift);
      int f = 0;
      w = std::frexp(w * norm, &f);
      e += f + shift;
    }
    // Below the largest double, with room for the rounding of the
    // normalisation.
    const double largest = std::numeric_limits<double>::max() * (1 - 0x1p-20);
    finite = w == 0 || std::ldexp(w, e) < largest;
  }
  MemFree(copy);
  return finite;
}

namespace {

// Whether some component of d, a decomposition of finite values, has a
// nonzero weight and a nonzero value in every dimension.
bool HasComponent(const Dec *d, bool complex) {
  for (int64_t b = 0; b < d->Rank; ++b) {
    bool nonzero = d->A[b] != 0;
    for (int32_t i = 0; nonzero && i < d->NDim; ++i) nonzero = ColumnPeak(ColumnOf(d, complex, b, i)) != 0;
    if (nonzero) return true;
  }
  return false;
}

// Whether data whose sum of squares came out below the smallest normal
// double are nonzero: values, or terms of a decomposition's norm, so small
// that their squares underflow, rather than zeros or components that
// cancel.
bool NormUnderflows(Mdd *data) {
  const bool complex = data->IsComplex != 0;
  if (MddBaseType(data->Type) == MddParafac) {
    double terms = 0;
    (complex ? zNWDecNorm2 : dNWDecNorm2)(data->Model, &terms);
    return terms < std::numeric_limits<double>::min() && HasComponent(data->Model, complex);
  }
  const Tensor *t = data->Array;
  const double *v = t->Values;
  for (int64_t k = 0; k < int64_t{t->Size} * (complex ? 2 : 1); ++k)
    if (v[k] != 0) return true;
  return false;
}

}  // namespace

const char *NormUnfit(Mdd *data) {
  // Every residual the fit prints is relative to the data's sum of squares.
  // Below the smallest normal double its rounding no longer scales with
  // the data, and the figures would not be those of the same data at a
  // larger scale.
  const double normX2 = NWDataNorm2(data);
  if (!std::isfinite(normX2)) return "The data are too large: their sum of squares overflows";
  if (normX2 >= std::numeric_limits<double>::min()) return nullptr;
  if (NormUnderflows(data)) return "The data are too small: their sum of squares underflows";
  return "The data hold no nonzero value";
}

const char *DataUnfit(Mdd *data) {
  if (MddBaseType(data->Type) == MddTucker) return "Tucker data cannot be fitted";
  const int el = data->IsComplex ? 2 : 1;
  if (const Tensor *t = data->Array) {
    if (t->NDim > 64) return "The data have more than 64 dimensions";
    if (!AllFinite(t->Values, int64_t{t->Size} * el)) return "The data hold a value that is not a finite number";
  }
  if (const Dec *d = data->Model) {
    if (d->NDim > 64) return "The data have more than 64 dimensions";
    // Without components the tensor is 0, whatever its extents: refused
    // before anything runs over them.
    if (d->Rank < 1) return "The data hold no nonzero value";
    if (!DecFinite(d, el == 2)) return "The data hold a value that is not a finite number";
  }
  if (data->Array && data->Array->Size < 1) return "The data hold no sample";
  return NormUnfit(data);
}

void EvenDataScale(Mdd *data) {
  if (MddBaseType(data->Type) == MddParafac && data->Model)
    (data->IsComplex ? zNWDecEvenScale : dNWDecEvenScale)(data->Model);
}

void ErrIf(int32_t cond, const char *msg, const char *name) {
  if (!cond) return;
  std::printf("error:  '%s'  '%s'\n", msg, name ? name : "(null)");
  std::fflush(stdout);
  std::exit(255);
}

Mdd *NWLoadCX(const char *path) {
  Mdd *mdd = MddLoad(path, false, LoaderReport);
  ErrIf(mdd->Array != nullptr && mdd->Array->NDim > 4, "Ndim > 4 ", "NWLoadCX");
  EvenDataScale(mdd);
  const char *unfit = DataUnfit(mdd);
  ErrIf(unfit != nullptr, unfit, path ? path : "NWLoadCX");
  return mdd;
}
