#include "calc/loader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/fit.h"
#include "engine/mddfile.h"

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

const char *NormUnfit(double normX2) {
  // Every residual the fit prints is relative to the data's sum of squares.
  if (!std::isfinite(normX2)) return "The data are too large: their sum of squares overflows";
  if (!(normX2 > 0)) return "The data hold no nonzero value";
  return nullptr;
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
    if (!DecFinite(d, el == 2)) return "The data hold a value that is not a finite number";
  }
  if (data->Array && data->Array->Size < 1) return "The data hold no sample";
  return NormUnfit(NWDataNorm2(data));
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
  const char *unfit = DataUnfit(mdd);
  ErrIf(unfit != nullptr, unfit, path ? path : "NWLoadCX");
  return mdd;
}
