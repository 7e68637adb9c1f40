/*
 * Deep copy, axis permutation, release and dump of Tensor and Dec records, shared by the d and z
 * entry points, which pass the element size (8 or 16 bytes) and, where values must be in a known
 * layout, the matching layout routine. Copies and releases skip NULL records and NULL member
 * arrays, so dense data without Index and a Dec without factors pass through. Permuting dense
 * values brings them to LayoutData, transposes them into a new buffer and restores the prior
 * state; sparse data only reorders each sample's coordinates, and a Dec only its table rows and
 * factor pointers.
 */
#include "engine/recutil.h"

#include <cstdio>
#include <cstring>

#include "engine/layout.h"
#include "runtime/index.h"
#include "runtime/mem.h"
#include "runtime/transp.h"

namespace {

// Size in bytes of one value element: a double or a complex pair.
constexpr int kReal = 8;
constexpr int kComplex = 16;

// A NULL source yields NULL, which keeps optional arrays such as a dense tensor's Index absent in
// the copy; otherwise count elements of elemBytes each are copied.
template <typename T>
T *CopyBlock(const T *src, int64_t count, int elemBytes) {
  if (!src) return nullptr;
  auto *dst = static_cast<T *>(lMemAlloc(elemBytes, count));
  std::memcpy(dst, src, static_cast<size_t>(count) * elemBytes);
  return dst;
}

// The struct copy takes the scalar fields; each pointer is then replaced by a fresh copy, so the
// result shares no array with src.
Tensor *TensorCopy(const Tensor *src, int elem) {
  if (!src) return nullptr;
  auto *t = static_cast<Tensor *>(MemAlloc(sizeof(Tensor), 1));
  *t = *src;
  t->N = CopyBlock(src->N, static_cast<int64_t>(src->NDim) * src->st, 4);
  t->Index = CopyBlock(src->Index, static_cast<int64_t>(src->Size) * src->NDim, 4);
  t->Values = CopyBlock(src->Values, src->Size, elem);
  return t;
}

// Each factor holds Rank times its mode's merged extent, read from the stored table with ExtentOf:
// for NDim 2, st 2 and N = {3, 4, 2, 5} the extents are 6 and 20, so Rank 3 gives 18 and 60
// elements. Weights take 8 bytes each in both cases.
Dec *DecCopy(const Dec *src, int elem) {
  if (!src) return nullptr;
  auto *d = static_cast<Dec *>(MemAlloc(sizeof(Dec), 1));
  *d = *src;
  d->N = CopyBlock(src->N, static_cast<int64_t>(src->NDim) * src->st, 4);
  d->A = CopyBlock(src->A, src->Rank, 8);
  if (src->D) {
    d->D = static_cast<double **>(MemAlloc(sizeof(double *), src->NDim));
    for (int32_t j = 0; j < src->NDim; ++j)
      d->D[j] = CopyBlock(src->D[j], int64_t{src->Rank} * ExtentOf(d->N, d->NDim, d->st, j), elem);
  }
  return d;
}

// Permutes each of the st rows of an extent table, row 0 first.
void PermuteRows(int32_t *N, int32_t ndim, int32_t st, int32_t *perm) {
  if (!N) return;
  int32_t work;
  // Row j starts at j * ndim; work is the scratch handed to iPermut.
  for (int32_t j = 0; j < st; ++j) iPermut(ndim, 4, perm, N + static_cast<int64_t>(j) * ndim, &work);
}

void TensorPermute(Tensor *t, int32_t *perm, int elem, int32_t (*oneSt)(Tensor *, int32_t)) {
  if (!t || !perm) return;
  if (t->Index) {
    int32_t work;
    for (int32_t s = 0; s < t->Size; ++s) iPermut(t->NDim, 4, perm, t->Index + static_cast<int64_t>(s) * t->NDim, &work);
  } else {
    int32_t saved = oneSt(t, LayoutData);
    void *values = MemAlloc(elem, t->Size);
    // Transp is given the table before PermuteRows runs, so it walks the source with the old
    // extents.
    Transp(1, elem, t->NDim, perm, t->N, t->Values, values);
    MemFree(t->Values);
    t->Values = static_cast<double *>(values);
    oneSt(t, saved);
  }
  PermuteRows(t->N, t->NDim, t->st, perm);
}

void DecPermute(Dec *d, int32_t *perm) {
  if (!d || !perm) return;
  // No factor value moves: each factor keeps its own layout, only the table rows and the D
  // pointers are reordered, and the weights, which belong to components rather than modes, stay.
  PermuteRows(d->N, d->NDim, d->st, perm);
  if (d->D) {
    double *work;
    iPermut(d->NDim, sizeof(double *), perm, d->D, &work);
  }
}

void TensorFree(Tensor *t) {
  if (!t) return;
  MemFree(t->Index);
  MemFree(t->Values);
  MemFree(t->N);
  MemFree(t);
}

// D may be NULL, as in a Dec whose factors were never allocated; the factors go first, then the
// pointer array.
void DecFree(Dec *d) {
  if (!d) return;
  if (d->D) {
    for (int32_t j = 0; j < d->NDim; ++j) MemFree(d->D[j]);
    MemFree(d->D);
  }
  MemFree(d->A);
  MemFree(d->N);
  MemFree(d);
}

// elem 8 prints each double, elem 16 the real part of each pair.
void DecDump(Dec *d, int elem, int32_t (*oneSt)(Dec *, int32_t)) {
  // saved holds the prior state, which the last line hands back.
  int32_t saved = oneSt(d, LayoutSolution);
  std::printf("Dec->NDim=%ld\n", static_cast<long>(d->NDim));
  std::printf("Dec->st=%ld\n", static_cast<long>(d->st));
  std::printf("Dec->Rank=%d\n", static_cast<int>(d->Rank));
  // The raw one-bit field prints as -1 for layout 1.
  std::printf("Dec->RankPos=%d\n", static_cast<int>(d->RankPos));
  std::printf("N:");
  for (int32_t k = 0; k < d->NDim * d->st; ++k) std::printf(" %ld", static_cast<long>(d->N[k]));
  std::printf("\nA:");
  for (int32_t r = 0; r < d->Rank; ++r) std::printf(" %lg", d->A[r]);
  // step is 1 for doubles and 2 for pairs, so index k * step lands on the real part of each pair.
  int step = elem / 8;
  for (int32_t j = 0; j < d->NDim; ++j) {
    std::printf("\nD[%ld]:", static_cast<long>(j));
    int64_t count = d->Rank * ExtentOf(d->N, d->NDim, d->st, j);
    for (int64_t k = 0; k < count; ++k) std::printf(" %lg", d->D[j][k * step]);
  }
  std::printf("\n");
  oneSt(d, saved);
}

// Offsets are running sums of the first row of the table: extents {3, 4, 5} give 0, 3 and 7, so a
// global coordinate 9 of dimension 2 becomes 2. Dimension 0 has offset 0 and is left as it is;
// Index must exist.
void SparseLocalIndex(Tensor *t) {
  auto *offset = static_cast<int32_t *>(MemAlloc(4, t->NDim));
  offset[0] = 0;
  std::printf("[0]: 0 ");
  for (int32_t i = 1; i < t->NDim; ++i) {
    offset[i] = offset[i - 1] + t->N[i - 1];
    std::printf("[%ld]: %ld ", static_cast<long>(i), static_cast<long>(offset[i]));
  }
  std::printf("\n");
  for (int32_t s = 0; s < t->Size; ++s)
    for (int32_t i = 1; i < t->NDim; ++i) t->Index[static_cast<int64_t>(s) * t->NDim + i] -= offset[i];
  MemFree(offset);
}

// Adapters that fix the record type, so that the overloaded layout routine can be passed as a
// function pointer.
int32_t dTensorOneSt(Tensor *t, int32_t state) { return dNWOneSt(t, state); }
int32_t zTensorOneSt(Tensor *t, int32_t state) { return zNWOneSt(t, state); }
int32_t dDecOneSt(Dec *d, int32_t state) { return dNWOneSt(d, state); }
int32_t zDecOneSt(Dec *d, int32_t state) { return zNWOneSt(d, state); }

}  // namespace

Tensor *dNWTensorCopy(const Tensor *src) { return TensorCopy(src, kReal); }
Tensor *zNWTensorCopy(const Tensor *src) { return TensorCopy(src, kComplex); }
Dec *dNWDecCopy(const Dec *src) { return DecCopy(src, kReal); }
Dec *zNWDecCopy(const Dec *src) { return DecCopy(src, kComplex); }

void dNWTensorPermute(Tensor *tensor, int32_t *perm) { TensorPermute(tensor, perm, kReal, dTensorOneSt); }
void zNWTensorPermute(Tensor *tensor, int32_t *perm) { TensorPermute(tensor, perm, kComplex, zTensorOneSt); }
// Dec permutation and release do not depend on the element size, so both names share one routine.
void dNWDecPermute(Dec *dec, int32_t *perm) { DecPermute(dec, perm); }
void zNWDecPermute(Dec *dec, int32_t *perm) { DecPermute(dec, perm); }

void dNWTensorFree(Tensor *tensor) { TensorFree(tensor); }
void zNWTensorFree(Tensor *tensor) { TensorFree(tensor); }
void dNWDecFree(Dec *dec) { DecFree(dec); }
void zNWDecFree(Dec *dec) { DecFree(dec); }

void dNWDecDump(Dec *dec) { DecDump(dec, kReal, dDecOneSt); }
void zNWDecDump(Dec *dec) { DecDump(dec, kComplex, zDecOneSt); }

void dSparseLocalIndex(Tensor *tensor) { SparseLocalIndex(tensor); }
void zSparseLocalIndex(Tensor *tensor) { SparseLocalIndex(tensor); }
