/*
 * Permutes array axes by turning each call into per-loop-level tables of counts and byte strides
 * for the recursive TranspCopy. TranspLd derives a byte stride for every source and destination
 * axis from the allocated extents, then orders the loop levels from outermost to innermost
 * according to dir. The compact, digit-code and fixed-rank entry points only build perm, dims and
 * allocation tables and hand them to TranspLd, directly or through Transp. At the innermost level
 * TranspCopy moves one block when both sides are contiguous, otherwise element by element, with a
 * fixed-size copy for sizes 1, 2, 3, 4 and 8. The by-reference twins dereference their scalars and
 * forward.
 */
#include "runtime/transp.h"

#include <cstring>

#include "runtime/report.h"

namespace {

// Every per-axis table holds 64 entries; the count table also carries the
// element size after the last level, hence at most 63 axes.
constexpr int TableSize = 64;
constexpr int MaxAxes = TableSize - 1;

void CheckAxes(const char *routine, int ndim) {
  if (ndim > MaxAxes)
    Unrecoverable(routine, "%ld axes exceed the limit of %ld", static_cast<long>(ndim),
                  static_cast<long>(MaxAxes));
}

// Moves count elements of fixed size N with the given byte strides.
template <size_t N>
void MoveFixed(int count, ptrdiff_t ss, ptrdiff_t ds, const unsigned char *src,
               unsigned char *dst) {
  for (int i = 0; i < count; ++i, src += ss, dst += ds) std::memcpy(dst, src, N);
}

// Splits a digit code into its decimal digits, most significant first.
// Returns the number of digits; code 0 and negative codes give none.
int CodeDigits(int code, int32_t *perm) {
  // Ten digits is the most a positive int has. Example: 102 collects 2, 0, 1 in rev, then writes
  // perm = (1, 0, 2) and returns 3.
  int32_t rev[10];
  int nd = 0;
  while (code > 0) {
    rev[nd++] = code % 10;
    code /= 10;
  }
  for (int k = 0; k < nd; ++k) perm[k] = rev[nd - 1 - k];
  return nd;
}

}  // namespace

void TranspCopy(int level, const int32_t *counts, const ptrdiff_t *srcStrides,
                const ptrdiff_t *dstStrides, const unsigned char *src, unsigned char *dst) {
  const int count = counts[0];
  const ptrdiff_t ss = srcStrides[0], ds = dstStrides[0];
  // An outer level loops over its count, offsets both base pointers by i strides and recurses with
  // every table advanced by one entry; a count of 0 or less copies nothing.
  if (level > 0) {
    for (int i = 0; i < count; ++i)
      TranspCopy(level - 1, counts + 1, srcStrides + 1, dstStrides + 1, src + i * ss,
                 dst + i * ds);
    return;
  }
  if (count <= 0) return;
  // Because each level advances the tables, counts[1] here is the entry TranspLd stored at
  // counts[ndim], the element size.
  const int elemsize = counts[1];
  // When both sides are contiguous, one copy of count × elemsize bytes replaces the element loop.
  if (ss == elemsize && ds == elemsize) {
    std::memcpy(dst, src, static_cast<size_t>(count) * static_cast<size_t>(elemsize));
    return;
  }
  switch (elemsize) {
    case 1: MoveFixed<1>(count, ss, ds, src, dst); break;
    case 2: MoveFixed<2>(count, ss, ds, src, dst); break;
    case 3: MoveFixed<3>(count, ss, ds, src, dst); break;
    case 4: MoveFixed<4>(count, ss, ds, src, dst); break;
    case 8: MoveFixed<8>(count, ss, ds, src, dst); break;
    default:
      for (int i = 0; i < count; ++i, src += ss, dst += ds)
        std::memcpy(dst, src, static_cast<size_t>(elemsize));
  }
}

void TranspLd(int dir, int elemsize, int ndim, const int32_t *perm, const int32_t *dims,
              const void *src, const int32_t *srcAlloc, void *dst, const int32_t *dstAlloc) {
  CheckAxes("TranspLd", ndim);
  if (ndim < 1) return;  // no axes: nothing to copy
  // One axis allows only the identity permutation, so the first dims[0] elements copy as a block
  // and the allocated extents are not read.
  if (ndim == 1) {
    if (dims[0] > 0)
      std::memcpy(dst, src, static_cast<size_t>(elemsize) * static_cast<size_t>(dims[0]));
    return;
  }
  ptrdiff_t srcStride[TableSize], dstStride[TableSize];
  // Axis 0 has stride elemsize and each further axis the previous stride times the previous axis's
  // allocated extent. Example: elemsize 8 and srcAlloc (10, 20, …) give 8, 80, 1600.
  srcStride[0] = dstStride[0] = elemsize;
  for (int k = 0; k + 1 < ndim; ++k) {
    srcStride[k + 1] = srcStride[k] * srcAlloc[k];
    dstStride[k + 1] = dstStride[k] * dstAlloc[k];
  }
  int32_t counts[TableSize];
  ptrdiff_t levelSrc[TableSize], levelDst[TableSize];
  counts[ndim] = elemsize;
  // Level 0 is the outermost loop. With dir set, level L walks source axis k = ndim-1-L, so source
  // axis 0 is innermost; its destination stride is that of the destination axis j with perm[j] =
  // k, found through the inverse. Example: perm (2, 0, 1) has inverse (1, 2, 0).
  if (dir) {
    int32_t inverse[TableSize];
    for (int j = 0; j < ndim; ++j) inverse[j] = 0;
    for (int j = 0; j < ndim; ++j) inverse[perm[j]] = j;
    for (int L = 0; L < ndim; ++L) {
      const int k = ndim - 1 - L;
      counts[L] = dims[k];
      levelSrc[L] = srcStride[k];
      levelDst[L] = dstStride[inverse[k]];
    }
  } else {
    // Without dir, level L walks destination axis j = ndim-1-L, taking its extent and source
    // stride from source axis perm[j], so destination axis 0 is innermost.
    for (int L = 0; L < ndim; ++L) {
      const int j = ndim - 1 - L;
      counts[L] = dims[perm[j]];
      levelSrc[L] = srcStride[perm[j]];
      levelDst[L] = dstStride[j];
    }
  }
  // Level ndim-1 is the outermost; the tables start at its entries.
  TranspCopy(ndim - 1, counts, levelSrc, levelDst, static_cast<const unsigned char *>(src),
             static_cast<unsigned char *>(dst));
}

void Transp(int dir, int elemsize, int ndim, const int32_t *perm, const int32_t *dims,
            const void *src, void *dst) {
  CheckAxes("Transp", ndim);
  int32_t dstAlloc[TableSize];
  // A compact destination is allocated to its own extents: dims (2, 3, 4) with perm (2, 0, 1) give
  // dstAlloc (4, 2, 3).
  for (int j = 0; j < ndim; ++j) dstAlloc[j] = dims[perm[j]];
  TranspLd(dir, elemsize, ndim, perm, dims, src, dims, dst, dstAlloc);
}

void TranspCode(int dir, int elemsize, int code, const int32_t *dims, const void *src, void *dst) {
  int32_t perm[10];
  const int ndim = CodeDigits(code, perm);
  Transp(dir, elemsize, ndim, perm, dims, src, dst);
}

void TranspLdCode(int dir, int elemsize, int code, const int32_t *dims, const void *src,
                  const int32_t *srcAlloc, void *dst, const int32_t *dstAlloc) {
  int32_t perm[10];
  const int ndim = CodeDigits(code, perm);
  TranspLd(dir, elemsize, ndim, perm, dims, src, srcAlloc, dst, dstAlloc);
}

void Transp2(int dir, int elemsize, int code, int m, int n, const void *src, void *dst) {
  const int32_t dims[2] = {m, n};
  // Code 1 is the identity with both sides laid out as m x n; otherwise the destination is n x m
  // and its leading allocated extent is n.
  if (code == 1) {
    const int32_t perm[2] = {0, 1};
    TranspLd(dir, elemsize, 2, perm, dims, src, dims, dst, dims);
  } else {
    const int32_t perm[2] = {1, 0};
    const int32_t dstAlloc[1] = {n};
    TranspLd(dir, elemsize, 2, perm, dims, src, dims, dst, dstAlloc);
  }
}

void Transp3(int dir, int elemsize, int code, int m, int n, int p, const void *src, void *dst) {
  // The digits come by division, so a leading 0 is kept: 12 gives (0, 1, 2) and 210 gives (2, 1,
  // 0).
  const int32_t perm[3] = {code / 100, (code / 10) % 10, code % 10};
  const int32_t dims[3] = {m, n, p};
  Transp(dir, elemsize, 3, perm, dims, src, dst);
}

void Transp2Ld(int dir, int elemsize, int code, int m, int n, const void *src, int srcLd,
               void *dst, int dstLd) {
  const int32_t perm[2] = {code / 10, code % 10};
  const int32_t dims[2] = {m, n};
  const int32_t srcAlloc[1] = {srcLd};
  const int32_t dstAlloc[1] = {dstLd};
  TranspLd(dir, elemsize, 2, perm, dims, src, srcAlloc, dst, dstAlloc);
}

void Transp3Ld(int dir, int elemsize, int code, int m, int n, int p, const void *src,
               int srcLd0, int srcLd1, void *dst, int dstLd0, int dstLd1) {
  const int32_t perm[3] = {code / 100, (code / 10) % 10, code % 10};
  const int32_t dims[3] = {m, n, p};
  const int32_t srcAlloc[2] = {srcLd0, srcLd1};
  const int32_t dstAlloc[2] = {dstLd0, dstLd1};
  TranspLd(dir, elemsize, 3, perm, dims, src, srcAlloc, dst, dstAlloc);
}

void Transp_(int *dir, int *elemsize, int *ndim, const int32_t *perm, const int32_t *dims,
             const void *src, void *dst) {
  Transp(*dir, *elemsize, *ndim, perm, dims, src, dst);
}
void TranspCode_(int *dir, int *elemsize, int *code, const int32_t *dims, const void *src,
                 void *dst) {
  TranspCode(*dir, *elemsize, *code, dims, src, dst);
}
void Transp2_(int *dir, int *elemsize, int *code, int *m, int *n, const void *src, void *dst) {
  Transp2(*dir, *elemsize, *code, *m, *n, src, dst);
}
void Transp3_(int *dir, int *elemsize, int *code, int *m, int *n, int *p, const void *src,
              void *dst) {
  Transp3(*dir, *elemsize, *code, *m, *n, *p, src, dst);
}
void TranspLd_(int *dir, int *elemsize, int *ndim, const int32_t *perm, const int32_t *dims,
               const void *src, const int32_t *srcAlloc, void *dst, const int32_t *dstAlloc) {
  TranspLd(*dir, *elemsize, *ndim, perm, dims, src, srcAlloc, dst, dstAlloc);
}
void TranspLdCode_(int *dir, int *elemsize, int *code, const int32_t *dims, const void *src,
                   const int32_t *srcAlloc, void *dst, const int32_t *dstAlloc) {
  TranspLdCode(*dir, *elemsize, *code, dims, src, srcAlloc, dst, dstAlloc);
}
void Transp2Ld_(int *dir, int *elemsize, int *code, int *m, int *n, const void *src, int *srcLd,
                void *dst, int *dstLd) {
  const int32_t perm[2] = {*code / 10, *code % 10};
  const int32_t dims[2] = {*m, *n};
  TranspLd(*dir, *elemsize, 2, perm, dims, src, srcLd, dst, dstLd);
}
void Transp3Ld_(int *dir, int *elemsize, int *code, int *m, int *n, int *p, const void *src,
                int *srcLd0, int *srcLd1, void *dst, int *dstLd0, int *dstLd1) {
  Transp3Ld(*dir, *elemsize, *code, *m, *n, *p, src, *srcLd0, *srcLd1, dst, *dstLd0, *dstLd1);
}
