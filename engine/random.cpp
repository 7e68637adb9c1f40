// Random initial models, concatenation of two decompositions and release of
// an Mdd.
#include "engine/random.h"

#include <cblas.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/layout.h"
#include "engine/parafac.h"
#include "engine/recutil.h"
#include "runtime/mem.h"
#include "runtime/report.h"

namespace {

using DecOneSt = int32_t (*)(Dec *, int32_t);

// The next value of the C library's generator, scaled to [-0.5, 0.5]: the
// factor is the double nearest to 1/2147483647, the generator's largest value.
double RandomValue() { return rand() * 4.656612875245797e-10 - 0.5; }

// Builds a Dec from a template's NDim, st and stored extent table; Cx picks complex factors of two
// doubles per element. The layout call before allocation returns the table's prior state in kept,
// and the closing call hands that state back once the factors are drawn and normalised.
template <bool Cx>
Dec *DecRand(int32_t NDim, int32_t st, const int32_t *N, int Rank) {
  constexpr int el = Cx ? 2 : 1;
  const DecOneSt oneSt = Cx ? DecOneSt(zNWOneSt) : DecOneSt(dNWOneSt);
  Dec *dec = static_cast<Dec *>(MemAlloc(sizeof(Dec), 1));
  dec->NDim = NDim;
  dec->st = st;
  dec->N = static_cast<int32_t *>(lMemAlloc(4, NDim, st));
  std::memcpy(dec->N, N, sizeof(int32_t) * NDim * st);
  dec->Rank = Rank;
  SetDecRankPos(dec, 0);
  dec->D = nullptr;
  dec->A = nullptr;
  // No factor array exists yet, so this only merges the extent table.
  const int32_t kept = oneSt(dec, LayoutData);
  dec->D = static_cast<double **>(MemAlloc(sizeof(double *), NDim));
  for (int32_t j = 0; j < NDim; ++j) {
    // Factor j holds el times Rank times the merged extent: for Rank 3 and extent 4 that is 12
    // doubles, or 24 for complex pairs. The product is formed in long so that large factors do not
    // overflow int.
    const long n = static_cast<long>(el) * Rank * dec->N[j];
    double *f = static_cast<double *>(lMemAlloc(8, n));
    // Each array is filled in memory order, mode 0 first, so a given srand seed always yields the
    // same model.
    for (long e = 0; e < n; ++e) f[e] = RandomValue();
    dec->D[j] = f;
  }
  // Weights are real in both cases and are drawn only after every factor.
  dec->A = static_cast<double *>(MemAlloc(8, Rank));
  for (int k = 0; k < Rank; ++k) dec->A[k] = RandomValue();
  (Cx ? zNWDecNormSort : dNWDecNormSort)(dec, 0);
  oneSt(dec, kept);
  return dec;
}

// The sum gets first's stored extent table, r1 + r2 components, and the weights and factors of
// first followed by those of second. A mismatch in NDim, st or any stored extent ends the program,
// so two tables with equal merged extents but a different split are rejected.
template <bool Cx>
Dec *DecAdd(Dec *first, Dec *second) {
  constexpr int el = Cx ? 2 : 1;
  const char *name = Cx ? "zNWDecAdd" : "dNWDecAdd";
  const DecOneSt oneSt = Cx ? DecOneSt(zNWOneSt) : DecOneSt(dNWOneSt);
  Dec *sum = static_cast<Dec *>(MemAlloc(sizeof(Dec), 1));
  if (first->NDim != second->NDim) Unrecoverable(name, "Incompatible total amount of dimensions");
  if (first->st != second->st) Unrecoverable(name, "Incompatible strade");
  const int32_t NDim = first->NDim;
  sum->NDim = NDim;
  sum->st = first->st;
  sum->N = static_cast<int32_t *>(lMemAlloc(4, NDim, first->st));
  for (int32_t i = 0; i < NDim * first->st; ++i) {
    sum->N[i] = first->N[i];
    if (sum->N[i] != second->N[i]) Unrecoverable(name, "Incompatible dimensions");
  }
  const int r1 = first->Rank, r2 = second->Rank;
  sum->Rank = r1 + r2;
  SetDecRankPos(sum, 0);
  // Both operands are brought to LayoutData for the copy; k1 and k2 keep their prior states for
  // the calls that end the function.
  const int32_t k1 = oneSt(first, LayoutData);
  const int32_t k2 = oneSt(second, LayoutData);
  sum->A = static_cast<double *>(lMemAlloc(8, int64_t{r1} + r2));
  cblas_dcopy(r1, first->A, 1, sum->A, 1);
  cblas_dcopy(r2, second->A, 1, sum->A + r1, 1);
  sum->D = static_cast<double **>(MemAlloc(sizeof(double *), NDim));
  for (int32_t j = 0; j < NDim; ++j) {
    // Merged extent; both operands are merged now.
    const int n = first->N[j];
    // With RankPos 0, component r of a factor is the contiguous column at x + Ni*r, so placing
    // second's block right after first's appends its components as columns r1 to r1 + r2 - 1.
    double *f = static_cast<double *>(lMemAlloc(8 * el, int64_t{r1} + r2, n));
    if constexpr (Cx) {
      cblas_zcopy(r1 * n, first->D[j], 1, f, 1);
      // cblas_zcopy counts complex elements but the pointer offset counts doubles, hence 2 * r1 *
      // n: for r1 = 2 and n = 5 the second block starts at double 20, against 10 in the real
      // branch.
      cblas_zcopy(r2 * n, second->D[j], 1, f + 2L * r1 * n, 1);
    } else {
      cblas_dcopy(r1 * n, first->D[j], 1, f, 1);
      cblas_dcopy(r2 * n, second->D[j], 1, f + static_cast<long>(r1) * n, 1);
    }
    sum->D[j] = f;
  }
  oneSt(first, k1);
  oneSt(second, k2);
  return sum;
}

}  // namespace

Dec *dNWDecRand(const Tensor *tmpl, int Rank) { return DecRand<false>(tmpl->NDim, tmpl->st, tmpl->N, Rank); }
Dec *dNWDecRand(const Dec *tmpl, int Rank) { return DecRand<false>(tmpl->NDim, tmpl->st, tmpl->N, Rank); }
Dec *zNWDecRand(const Tensor *tmpl, int Rank) { return DecRand<true>(tmpl->NDim, tmpl->st, tmpl->N, Rank); }
Dec *zNWDecRand(const Dec *tmpl, int Rank) { return DecRand<true>(tmpl->NDim, tmpl->st, tmpl->N, Rank); }

Dec *dNWDecAdd(Dec *first, Dec *second) { return DecAdd<false>(first, second); }
Dec *zNWDecAdd(Dec *first, Dec *second) { return DecAdd<true>(first, second); }

// Only Text and Model are filled; the copy of name includes its terminating NUL.
Mdd *NWGenRandIni(Mdd *data, const char *name, int Rank) {
  Mdd *mdd = static_cast<Mdd *>(MemAlloc(sizeof(Mdd), 1));
  mdd->Text = nullptr;
  if (name) {
    const size_t len = std::strlen(name);
    mdd->Text = static_cast<char *>(MemAlloc(1, static_cast<int>(len + 1)));
    std::memcpy(mdd->Text, name, len + 1);
  }
  mdd->Type = MddParafac;
  mdd->IsComplex = data->IsComplex;
  mdd->Mosaic = nullptr;
  mdd->Model = nullptr;
  mdd->Array = nullptr;
  mdd->Reserved[0] = mdd->Reserved[1] = 0;
  // The unsigned cast also sends negative types to the error; type 8, mosaic, is rejected as well.
  if (static_cast<uint32_t>(data->Type) > 7) Unrecoverable("NWGenRandIni", "Other types are not implemented yet");
  const int32_t base = MddBaseType(data->Type);
  const bool cx = data->IsComplex != 0;
  // Dense and sparse data give their Array as the shape template, parafac and tucker data their
  // Model; IsComplex picks the real or complex builder.
  if (base == MddDense || base == MddSparse)
    mdd->Model = cx ? zNWDecRand(data->Array, Rank) : dNWDecRand(data->Array, Rank);
  else
    mdd->Model = cx ? zNWDecRand(data->Model, Rank) : dNWDecRand(data->Model, Rank);
  return mdd;
}

// IsComplex picks the real or complex release for Model and Array; those routines ignore NULL, so
// an Mdd holding only a Model is released as well.
void NWFree(Mdd *mdd) {
  MemFree(mdd->Text);
  if (mdd->IsComplex) {
    zNWDecFree(mdd->Model);
    zNWTensorFree(mdd->Array);
  } else {
    dNWDecFree(mdd->Model);
    dNWTensorFree(mdd->Array);
  }
  MemFree(mdd);
}
