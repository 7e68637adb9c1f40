#include "engine/layout.h"

#include <cblas.h>

#include "runtime/mem.h"
#include "runtime/report.h"
#include "runtime/transp.h"

namespace {

// Merges (st > 1 -> 1) or splits (1 -> k) the extent table and returns the
// previous st. A merge leaves rows 1 to st-1 in place, so the split that
// follows divides them out of row 0 again.
int32_t SwitchExtentTable(int32_t ndim, int32_t *st, int32_t *N, int32_t wanted, const char *routine) {
  int32_t prev = *st;
  if (wanted == *st) return prev;
  if (*st > 1 && wanted == 1) {
    for (int32_t i = 0; i < ndim; ++i)
      for (int32_t j = 1; j < *st; ++j) N[i] *= N[j * ndim + i];
    *st = 1;
  } else if (*st == 1 && wanted > 1) {
    for (int32_t i = 0; i < ndim; ++i)
      for (int32_t j = 1; j < wanted; ++j) N[i] /= N[j * ndim + i];
    *st = wanted;
  } else {
    Unrecoverable(routine, "Incorrect input parameter");
  }
  return prev;
}

int32_t PackState(int32_t rankPos, int32_t st) {
  return static_cast<int32_t>((rankPos ? LayoutRankPosBit : 0u) | static_cast<uint32_t>(st));
}

int32_t WantedSt(int32_t state) { return static_cast<int32_t>(static_cast<uint32_t>(state) & ~LayoutRankPosBit); }
int32_t WantedRankPos(int32_t state) { return (static_cast<uint32_t>(state) & LayoutRankPosBit) ? 1 : 0; }

// Switches the factor arrays between RankPos 0 (Ni x Rank) and RankPos 1
// (Rank x Ni) through one temporary per array; elem is 8 or 16 bytes.
template <typename Copy>
int32_t SwitchFactors(Dec *dec, int32_t wanted, int elem, Copy copy) {
  int32_t prev = DecRankPos(dec);
  if (wanted == prev) return prev;
  int32_t rank = dec->Rank;
  for (int32_t i = 0; i < dec->NDim; ++i) {
    int32_t ni = static_cast<int32_t>(ExtentOf(dec->N, dec->NDim, dec->st, i));
    void *t = lMemAlloc(elem, rank, ni);
    if (prev == 0)
      Transp2(1, elem, 10, ni, rank, dec->D[i], t);
    else
      Transp2(1, elem, 10, rank, ni, dec->D[i], t);
    copy(rank * ni, t, dec->D[i]);
    MemFree(t);
  }
  SetDecRankPos(dec, wanted);
  return prev;
}

}  // namespace

int32_t dNWOneSt(Dec *dec, int32_t state) {
  int32_t pos = SwitchFactors(dec, WantedRankPos(state), 8, [](int32_t n, void *src, void *dst) {
    cblas_dcopy(n, static_cast<const double *>(src), 1, static_cast<double *>(dst), 1);
  });
  int32_t st = dec->st;
  int32_t prevSt = SwitchExtentTable(dec->NDim, &st, dec->N, WantedSt(state), "dNWOneSt");
  dec->st = st;
  return PackState(pos, prevSt);
}

int32_t zNWOneSt(Dec *dec, int32_t state) {
  int32_t pos = SwitchFactors(dec, WantedRankPos(state), 16, [](int32_t n, void *src, void *dst) {
    cblas_zcopy(n, src, 1, dst, 1);
  });
  int32_t st = dec->st;
  int32_t prevSt = SwitchExtentTable(dec->NDim, &st, dec->N, WantedSt(state), "zNWOneSt");
  dec->st = st;
  return PackState(pos, prevSt);
}

int32_t dNWOneSt(Tensor *tensor, int32_t state) {
  return SwitchExtentTable(tensor->NDim, &tensor->st, tensor->N, WantedSt(state), "dNWOneSt");
}

int32_t zNWOneSt(Tensor *tensor, int32_t state) {
  return SwitchExtentTable(tensor->NDim, &tensor->st, tensor->N, WantedSt(state), "zNWOneSt");
}
