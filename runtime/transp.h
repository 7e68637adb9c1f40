// Axis permutation of N-dimensional column-major arrays of fixed-size
// elements (element size in bytes), from a source into a distinct
// destination, also for sub-arrays inside larger allocations.
//
// Destination axis j is source axis perm[j]; dims holds the source's extents
// in source-axis order. srcAlloc holds the source's allocated extents in
// source-axis order, dstAlloc the destination's in destination-axis order;
// the allocated extent of the last axis is never read. dir non-zero runs the
// innermost loop along source axis 0 (sequential reads), zero along
// destination axis 0 (sequential writes); both give the same result.
//
// At most 63 axes: more ends the run with a report. Nothing else is checked:
// perm must be a permutation of 0..ndim-1, elemsize >= 1, extents >= 0.
#pragma once
#include <cstddef>
#include <cstdint>

// The core: permutes the sub-array dims of src into dst.
void TranspLd(int dir, int elemsize, int ndim, const int32_t *perm, const int32_t *dims,
              const void *src, const int32_t *srcAlloc, void *dst, const int32_t *dstAlloc);
// Compact arrays.
void Transp(int dir, int elemsize, int ndim, const int32_t *perm, const int32_t *dims,
            const void *src, void *dst);
// The permutation as decimal digits, most significant first: 102 is
// (1, 0, 2); ndim is the number of digits.
void TranspCode(int dir, int elemsize, int code, const int32_t *dims, const void *src, void *dst);
void TranspLdCode(int dir, int elemsize, int code, const int32_t *dims, const void *src,
                  const int32_t *srcAlloc, void *dst, const int32_t *dstAlloc);
// Compact m x n: code 1 copies, any other code transposes into n x m.
void Transp2(int dir, int elemsize, int code, int m, int n, const void *src, void *dst);
// Compact m x n x p with the permutation (code/100, code/10 mod 10, code mod 10).
void Transp3(int dir, int elemsize, int code, int m, int n, int p, const void *src, void *dst);
// m x n with leading dimensions and the permutation (code/10, code mod 10):
// 10 transposes, 1 copies.
void Transp2Ld(int dir, int elemsize, int code, int m, int n, const void *src, int srcLd,
               void *dst, int dstLd);
// m x n x p with two allocated extents per side, permutation as Transp3.
void Transp3Ld(int dir, int elemsize, int code, int m, int n, int p, const void *src,
               int srcLd0, int srcLd1, void *dst, int dstLd0, int dstLd1);
// The recursive copy kernel: level is the number of loop levels below this
// one (0 innermost); the tables point at this level's entries and
// counts[level+1] is the element size. Strides are in bytes.
void TranspCopy(int level, const int32_t *counts, const ptrdiff_t *srcStrides,
                const ptrdiff_t *dstStrides, const unsigned char *src, unsigned char *dst);

// By-reference twins.
void Transp_(int *dir, int *elemsize, int *ndim, const int32_t *perm, const int32_t *dims,
             const void *src, void *dst);
void TranspCode_(int *dir, int *elemsize, int *code, const int32_t *dims, const void *src,
                 void *dst);
void Transp2_(int *dir, int *elemsize, int *code, int *m, int *n, const void *src, void *dst);
void Transp3_(int *dir, int *elemsize, int *code, int *m, int *n, int *p, const void *src,
              void *dst);
void TranspLd_(int *dir, int *elemsize, int *ndim, const int32_t *perm, const int32_t *dims,
               const void *src, const int32_t *srcAlloc, void *dst, const int32_t *dstAlloc);
void TranspLdCode_(int *dir, int *elemsize, int *code, const int32_t *dims, const void *src,
                   const int32_t *srcAlloc, void *dst, const int32_t *dstAlloc);
// srcLd and dstLd serve directly as the one-entry allocated-extent tables.
void Transp2Ld_(int *dir, int *elemsize, int *code, int *m, int *n, const void *src, int *srcLd,
                void *dst, int *dstLd);
void Transp3Ld_(int *dir, int *elemsize, int *code, int *m, int *n, int *p, const void *src,
                int *srcLd0, int *srcLd1, void *dst, int *dstLd0, int *dstLd1);
