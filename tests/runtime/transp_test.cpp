/*
 * Checks the transpose runtime, which copies an array of any element size in bytes into a permuted
 * axis order, optionally inside larger allocated extents. ReferenceLd is a slow odometer over
 * destination indices, and every routine is compared with it byte for byte: in compact form, with
 * padding, and through the fixed-rank and digit-code entry points. Destination axis j is source
 * axis perm[j], and only the first ndim-1 allocated extents of each side affect the layout. The
 * refusal above 63 axes and the innermost TranspCopy step are checked directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "runtime/transp.h"
#include "tests/support/subprocess.h"

namespace {

using IVec = std::vector<int32_t>;
using Bytes = std::vector<unsigned char>;

// Byte-wise reference: walks every destination index and copies the source
// element byte by byte.
void ReferenceLd(int elemsize, const IVec &perm, const IVec &dims, const Bytes &src,
                 const IVec &srcAlloc, Bytes &dst, const IVec &dstAlloc) {
  const int nd = static_cast<int>(dims.size());
  // ss and ds are byte strides per source axis and per destination axis. The loop stops before the
  // last allocated extent, so that extent never enters a stride.
  std::vector<long> ss(nd), ds(nd);
  ss[0] = ds[0] = elemsize;
  for (int k = 0; k + 1 < nd; ++k) {
    ss[k + 1] = ss[k] * srcAlloc[k];
    ds[k + 1] = ds[k] * dstAlloc[k];
  }
  // Any zero extent leaves dst untouched, which the routines must match.
  for (int d : dims)
    if (d == 0) return;
  // ix counts over destination axes with ix[0] fastest; destination axis j runs over
  // dims[perm[j]].
  std::vector<long> ix(nd, 0);
  for (;;) {
    long so = 0, doff = 0;
    for (int j = 0; j < nd; ++j) {
      // The source offset uses the stride of source axis perm[j], which is what moves each element
      // to its permuted place.
      so += ix[j] * ss[perm[j]];
      doff += ix[j] * ds[j];
    }
    for (int b = 0; b < elemsize; ++b) dst[doff + b] = src[so + b];
    int j = 0;
    while (j < nd && ++ix[j] == dims[perm[j]]) ix[j++] = 0;
    if (j == nd) break;
  }
}

long Product(const IVec &v, size_t upto) {
  long p = 1;
  for (size_t k = 0; k < upto; ++k) p *= v[k];
  return p;
}

Bytes RandomBytes(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<unsigned char>(rng());
  return b;
}

TEST(Transp, CompactArraysMatchByteWiseReference) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> ext(1, 4);
  for (int elemsize = 1; elemsize <= 16; ++elemsize) {
    for (int ndim = 1; ndim <= 5; ++ndim) {
      for (int trial = 0; trial < 3; ++trial) {
        IVec dims(ndim), perm(ndim);
        for (auto &d : dims) d = ext(rng);
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), rng);
        const long count = Product(dims, ndim);
        const Bytes src = RandomBytes(rng, count * elemsize);
        IVec dstAlloc(ndim);
        // The permuted extents make the destination packed, so every byte of dst is written
        // despite the 0xEE fill.
        for (int j = 0; j < ndim; ++j) dstAlloc[j] = dims[perm[j]];
        Bytes expect(src.size(), 0xEE);
        ReferenceLd(elemsize, perm, dims, src, dims, expect, dstAlloc);
        // Directions 1, 0 and -2 must all produce the same bytes.
        for (int dir : {1, 0, -2}) {
          Bytes dst(src.size(), 0xEE);
          Transp(dir, elemsize, ndim, perm.data(), dims.data(), src.data(), dst.data());
          EXPECT_EQ(dst, expect) << "elemsize=" << elemsize << " ndim=" << ndim << " dir=" << dir;
          Bytes dst2(src.size(), 0xEE);
          int d = dir, es = elemsize, nd = ndim;
          Transp_(&d, &es, &nd, perm.data(), dims.data(), src.data(), dst2.data());
          EXPECT_EQ(dst2, expect);
        }
      }
    }
  }
}

TEST(TranspLd, SubArraysMatchReferenceAndLeavePaddingAlone) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> ext(1, 4), pad(0, 2);
  for (int elemsize : {1, 2, 3, 4, 5, 8, 12, 16}) {
    for (int ndim = 2; ndim <= 4; ++ndim) {
      for (int trial = 0; trial < 4; ++trial) {
        IVec dims(ndim), perm(ndim), srcAlloc(ndim), dstAlloc(ndim);
        for (auto &d : dims) d = ext(rng);
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), rng);
        // Each axis gets 0 to 2 extra elements of padding on each side independently.
        for (int k = 0; k < ndim; ++k) srcAlloc[k] = dims[k] + pad(rng);
        for (int j = 0; j < ndim; ++j) dstAlloc[j] = dims[perm[j]] + pad(rng);
        // The last allocated extent is never read; give it nonsense.
        srcAlloc[ndim - 1] = -7;
        dstAlloc[ndim - 1] = -7;
        // The full extents, with the real last extent, size the buffers, because the allocated
        // last extent is the -7 above.
        IVec srcFull = srcAlloc, dstFull = dstAlloc;
        srcFull[ndim - 1] = dims[ndim - 1];
        dstFull[ndim - 1] = dims[perm[ndim - 1]];
        const Bytes src = RandomBytes(rng, Product(srcFull, ndim) * elemsize);
        // Padding bytes must stay 0xEE, since the routines may write only the permuted elements.
        Bytes expect(Product(dstFull, ndim) * elemsize, 0xEE);
        ReferenceLd(elemsize, perm, dims, src, srcAlloc, expect, dstAlloc);
        for (int dir : {1, 0}) {
          Bytes dst(expect.size(), 0xEE);
          TranspLd(dir, elemsize, ndim, perm.data(), dims.data(), src.data(), srcAlloc.data(),
                   dst.data(), dstAlloc.data());
          EXPECT_EQ(dst, expect) << "elemsize=" << elemsize << " ndim=" << ndim << " dir=" << dir;
          Bytes dst2(expect.size(), 0xEE);
          int d = dir, es = elemsize, nd = ndim;
          TranspLd_(&d, &es, &nd, perm.data(), dims.data(), src.data(), srcAlloc.data(),
                    dst2.data(), dstAlloc.data());
          EXPECT_EQ(dst2, expect);
        }
      }
    }
  }
}

TEST(TranspLd, OneAxisCopiesABlockIgnoringPermAndAlloc) {
  const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t perm[] = {5}, dims[] = {3}, alloc[] = {-1};
  Bytes dst(8, 0);
  // With a 2-byte element and 3 elements, 6 bytes are copied and the last two stay 0.
  TranspLd(1, 2, 1, perm, dims, src.data(), alloc, dst.data(), alloc);
  EXPECT_EQ(dst, (Bytes{1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST(TranspLd, ZeroExtentCopiesNothing) {
  for (int zeroAxis = 0; zeroAxis < 3; ++zeroAxis) {
    IVec dims = {2, 3, 2};
    dims[zeroAxis] = 0;
    // Each of the three axes in turn is set to zero.
    const int32_t perm[] = {2, 0, 1};
    const Bytes src(64, 1);
    for (int dir : {0, 1}) {
      Bytes dst(64, 0);
      Transp(dir, 4, 3, perm, dims.data(), src.data(), dst.data());
      EXPECT_EQ(dst, Bytes(64, 0));
    }
  }
  const int32_t dims1[] = {0};
  Bytes dst(4, 0);
  const Bytes src(4, 1);
  // dims1 serves as both perm and dims, and {0} is a valid one-axis permutation.
  Transp(1, 4, 1, dims1, dims1, src.data(), dst.data());
  EXPECT_EQ(dst, Bytes(4, 0));
}

// Real and complex elements as the engine moves them.
TEST(Transp2, CopyAndTransposeOfDoublesAndComplex) {
  const int m = 3, n = 4;
  std::vector<double> a(2 * m * n);
  for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<double>(k) + 0.25;
  for (int dir : {0, 1}) {
    // Real: element (i, j) at i + m*j goes to j + n*i.
    for (int code : {10, 0, 2, 99}) {
      std::vector<double> t(m * n, -1);
      Transp2(dir, 8, code, m, n, a.data(), t.data());
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(t[j + n * i], a[i + m * j]) << code;
    }
    std::vector<double> c(m * n, -1);
    Transp2(dir, 8, 1, m, n, a.data(), c.data());
    EXPECT_EQ(c, std::vector<double>(a.begin(), a.begin() + m * n));
    // Complex pairs move together.
    std::vector<double> z(2 * m * n, -1);
    // An element size of 16 moves each pair of doubles as one unit, which is why a holds 2mn
    // doubles.
    int d = dir, es = 16, code = 10, mm = m, nn = n;
    Transp2_(&d, &es, &code, &mm, &nn, a.data(), z.data());
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(z[2 * (j + n * i)], a[2 * (i + m * j)]);
        EXPECT_EQ(z[2 * (j + n * i) + 1], a[2 * (i + m * j) + 1]);
      }
  }
}

TEST(Transp2Ld, LeadingDimensionsReadAndWriteOnlyTheMatrix) {
  // 3 x 2 source inside columns of 5; destination 2 x 3 inside columns of 4.
  const int m = 3, n = 2, srcLd = 5, dstLd = 4;
  std::vector<double> src(srcLd * n);
  // Rows 0..2 of each column hold 10*k and rows 3..4 hold -1, so a read of the padding would show.
  for (size_t k = 0; k < src.size(); ++k) src[k] = (k % srcLd) < 3 ? 10.0 * k : -1.0;
  for (int dir : {0, 1}) {
    std::vector<double> dst(dstLd * m, 77.0), dst2(dstLd * m, 77.0);
    Transp2Ld(dir, 8, 10, m, n, src.data(), srcLd, dst.data(), dstLd);
    int d = dir, es = 8, code = 10, mm = m, nn = n, sl = srcLd, dl = dstLd;
    Transp2Ld_(&d, &es, &code, &mm, &nn, src.data(), &sl, dst2.data(), &dl);
    for (int col = 0; col < m; ++col)
      for (int row = 0; row < dstLd; ++row) {
        // The destination is n by m: rows below n hold the transposed element, and rows n..3 must
        // keep 77.
        const double expect = row < n ? src[col + srcLd * row] : 77.0;
        EXPECT_EQ(dst[row + dstLd * col], expect) << row << "," << col;
        EXPECT_EQ(dst2[row + dstLd * col], expect);
      }
  }
  // Code 1 copies between different leading dimensions.
  std::vector<double> copy(dstLd * n, 77.0);
  // Code 1 copies the m by n matrix between leading dimensions 5 and 4.
  Transp2Ld(1, 8, 1, m, n, src.data(), srcLd, copy.data(), dstLd);
  for (int col = 0; col < n; ++col)
    for (int row = 0; row < dstLd; ++row)
      EXPECT_EQ(copy[row + dstLd * col], row < m ? src[row + srcLd * col] : 77.0);
}

TEST(TranspCode, DigitCodesTable) {
  const IVec dims = {2, 3, 4};
  std::mt19937 rng(4);
  const Bytes src = RandomBytes(rng, 24 * 4);
  struct Case {
    int code;
    IVec perm;
  };
  // The digits, read left to right, give perm: 120 makes destination axes 0, 1, 2 the source axes
  // 1, 2, 0.
  const Case cases[] = {{102, {1, 0, 2}}, {210, {2, 1, 0}}, {120, {1, 2, 0}}, {201, {2, 0, 1}}};
  for (const auto &c : cases) {
    IVec dstAlloc(3);
    for (int j = 0; j < 3; ++j) dstAlloc[j] = dims[c.perm[j]];
    Bytes expect(src.size());
    ReferenceLd(4, c.perm, dims, src, dims, expect, dstAlloc);
    Bytes dst(src.size()), dst2(src.size()), dst3(src.size());
    TranspCode(1, 4, c.code, dims.data(), src.data(), dst.data());
    EXPECT_EQ(dst, expect) << c.code;
    // The underscore forms are called with direction 0 while the plain ones use 1, and the results
    // must match.
    int d = 0, es = 4, code = c.code;
    TranspCode_(&d, &es, &code, dims.data(), src.data(), dst2.data());
    EXPECT_EQ(dst2, expect) << c.code;
    // Allocations equal to the compact extents make TranspLdCode give the same bytes as
    // TranspCode.
    TranspLdCode(1, 4, c.code, dims.data(), src.data(), dims.data(), dst3.data(), dstAlloc.data());
    EXPECT_EQ(dst3, expect) << c.code;
    Bytes dst4(src.size());
    TranspLdCode_(&d, &es, &code, dims.data(), src.data(), dims.data(), dst4.data(),
                  dstAlloc.data());
    EXPECT_EQ(dst4, expect) << c.code;
  }
  // A two-digit code on a two-axis array: 10 transposes.
  const IVec dims2 = {3, 2};
  Bytes expect(24), dst(24);
  // Extents 3 and 2 with perm {1, 0} give the destination extents 2 and 3.
  ReferenceLd(4, {1, 0}, dims2, Bytes(src.begin(), src.begin() + 24), dims2, expect, {2, 3});
  TranspCode(1, 4, 10, dims2.data(), src.data(), dst.data());
  EXPECT_EQ(dst, expect);
}

TEST(Transp3, CodesWithLeadingZero) {
  const int m = 2, n = 3, p = 4;
  const IVec dims = {m, n, p};
  std::mt19937 rng(6);
  const Bytes src = RandomBytes(rng, 24 * 8);
  struct Case {
    int code;
    IVec perm;
  };
  // A code below 100 reads as three digits with a leading 0: 21 is 0, 2, 1 and 12 is the identity
  // 0, 1, 2.
  const Case cases[] = {{21, {0, 2, 1}}, {12, {0, 1, 2}}, {102, {1, 0, 2}}, {210, {2, 1, 0}}};
  for (const auto &c : cases) {
    IVec dstAlloc(3);
    for (int j = 0; j < 3; ++j) dstAlloc[j] = dims[c.perm[j]];
    Bytes expect(src.size());
    ReferenceLd(8, c.perm, dims, src, dims, expect, dstAlloc);
    Bytes dst(src.size()), dst2(src.size());
    Transp3(1, 8, c.code, m, n, p, src.data(), dst.data());
    EXPECT_EQ(dst, expect) << c.code;
    int d = 0, es = 8, code = c.code, mm = m, nn = n, pp = p;
    Transp3_(&d, &es, &code, &mm, &nn, &pp, src.data(), dst2.data());
    EXPECT_EQ(dst2, expect) << c.code;
  }
}

TEST(Transp3Ld, TwoAllocatedExtentsPerSide) {
  const int m = 2, n = 3, p = 2;
  const IVec dims = {m, n, p};
  const IVec srcAlloc = {3, 4, p};
  const IVec perm = {2, 0, 1};  // code 201
  // Code 201 makes the destination extents p, m, n (2, 2, 3) inside allocations 3 and 3. Only the
  // first two allocated extents per side are passed.
  const IVec dstAlloc = {3, 3, n};
  std::mt19937 rng(8);
  const Bytes src = RandomBytes(rng, 3 * 4 * p * 16);
  Bytes expect(3 * 3 * n * 16, 0xEE);
  ReferenceLd(16, perm, dims, src, srcAlloc, expect, dstAlloc);
  for (int dir : {0, 1}) {
    Bytes dst(expect.size(), 0xEE), dst2(expect.size(), 0xEE);
    Transp3Ld(dir, 16, 201, m, n, p, src.data(), 3, 4, dst.data(), 3, 3);
    EXPECT_EQ(dst, expect);
    int d = dir, es = 16, code = 201, mm = m, nn = n, pp = p, s0 = 3, s1 = 4, d0 = 3, d1 = 3;
    Transp3Ld_(&d, &es, &code, &mm, &nn, &pp, src.data(), &s0, &s1, dst2.data(), &d0, &d1);
    EXPECT_EQ(dst2, expect);
  }
}

TEST(Transp, SixtyThreeAxesWithTwoNonUnitExtents) {
  const int ndim = 63;
  IVec dims(ndim, 1), perm(ndim);
  // Only axes 5 and 40 exceed 1, which gives 12 elements of 8 bytes. Reversing perm puts the
  // 4-long axis before the 3-long one in the destination.
  dims[5] = 3;
  dims[40] = 4;
  std::iota(perm.begin(), perm.end(), 0);
  std::reverse(perm.begin(), perm.end());
  std::mt19937 rng(10);
  const Bytes src = RandomBytes(rng, 12 * 8);
  IVec dstAlloc(ndim);
  for (int j = 0; j < ndim; ++j) dstAlloc[j] = dims[perm[j]];
  Bytes expect(src.size());
  ReferenceLd(8, perm, dims, src, dims, expect, dstAlloc);
  for (int dir : {0, 1}) {
    Bytes dst(src.size());
    Transp(dir, 8, ndim, perm.data(), dims.data(), src.data(), dst.data());
    EXPECT_EQ(dst, expect);
  }
}

TEST(Transp, MoreThanSixtyThreeAxesAreRefused) {
  for (int ndim : {64, 100}) {
    IVec dims(ndim, 1), perm(ndim);
    std::iota(perm.begin(), perm.end(), 0);
    // A refusal runs in a child, since it ends the run through the Unrecoverable frame on stdout,
    // naming the entry point.
    auto r = RunInChild([&] {
      double src = 1, dst = 0;
      Transp(1, 8, ndim, perm.data(), dims.data(), &src, &dst);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unrecoverable error occur in Transp (" + std::to_string(ndim) +
                         " axes exceed the limit of 63)\nTerminated\n");
    auto r2 = RunInChild([&] {
      double src = 1, dst = 0;
      TranspLd(0, 8, ndim, perm.data(), dims.data(), &src, dims.data(), &dst, dims.data());
    });
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.out, "Unrecoverable error occur in TranspLd (" + std::to_string(ndim) +
                          " axes exceed the limit of 63)\nTerminated\n");
  }
}

TEST(TranspCopy, InnermostLevelWithStridesAndBlock) {
  // Two levels: 2 rows of 3 elements of 2 bytes, gathered with a source
  // stride of 4 bytes, then a whole-run block copy.
  const Bytes src = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 8, 0, 0, 9, 10, 0, 0, 11, 12, 0, 0};
  const int32_t counts[] = {2, 3, 2};
  // Rows start 12 source bytes and 6 destination bytes apart. Within a row, elements are 4 source
  // bytes and 2 destination bytes apart, so the two zero bytes after each pair are skipped.
  const ptrdiff_t ss[] = {12, 4}, ds[] = {6, 2};
  Bytes dst(12, 0);
  TranspCopy(1, counts, ss, ds, src.data(), dst.data());
  EXPECT_EQ(dst, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // Three runs of 4 bytes, 4 bytes apart on both sides, are contiguous, so the first 12 source
  // bytes arrive unchanged, zero bytes included.
  const int32_t block[] = {3, 4};
  const ptrdiff_t bs[] = {4};
  Bytes dst2(12, 0);
  TranspCopy(0, block, bs, bs, src.data(), dst2.data());
  EXPECT_EQ(dst2, Bytes(src.begin(), src.begin() + 12));
}

}  // namespace
