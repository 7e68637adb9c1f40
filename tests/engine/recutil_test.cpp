/*
 * Tests the real (d) and complex (z) record utilities: deep copy, release, axis permutation, dump
 * and sparse local indexing, on records built with the fixtures' distinct sample values. Runs that
 * end the process, reset the arena or print are made through RunInChild, which reports exit status
 * and captured output and leaves the parent's records untouched.
 */
#include "engine/recutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/layout.h"
#include "tests/engine/record_fixtures.h"
#include "tests/support/subprocess.h"

namespace {

// Copy n raw elements into a vector so whole arrays compare in one EXPECT_EQ.
std::vector<int32_t> Ints(const int32_t *p, int n) { return std::vector<int32_t>(p, p + n); }
std::vector<double> Doubles(const double *p, int64_t n) { return std::vector<double>(p, p + n); }

// Copies of null are null, and each free must take null without failing.
TEST(RecordCopy, NullGivesNull) {
  EXPECT_EQ(dNWTensorCopy(nullptr), nullptr);
  EXPECT_EQ(zNWTensorCopy(nullptr), nullptr);
  EXPECT_EQ(dNWDecCopy(nullptr), nullptr);
  EXPECT_EQ(zNWDecCopy(nullptr), nullptr);
  dNWTensorFree(nullptr);
  zNWTensorFree(nullptr);
  dNWDecFree(nullptr);
  zNWDecFree(nullptr);
}

TEST(RecordCopy, TensorsAreDeepCopies) {
  for (bool cplx : {false, true}) {
    auto copy = cplx ? zNWTensorCopy : dNWTensorCopy;
    int w = cplx ? 2 : 1;
    // Two samples in two dimensions: Index holds Size x NDim = 4 coordinates; a complex value
    // takes w = 2 doubles.
    Tensor *s = MakeTensor(2, 1, {3, 4}, 2, cplx, true, {0, 1, 2, 3});
    Tensor *c = copy(s);
    ASSERT_NE(c, s);
    EXPECT_EQ(c->NDim, 2);
    EXPECT_EQ(c->Size, 2);
    EXPECT_NE(c->N, s->N);
    EXPECT_NE(c->Index, s->Index);
    EXPECT_NE(c->Values, s->Values);
    EXPECT_EQ(Ints(c->Index, 4), Ints(s->Index, 4));
    EXPECT_EQ(Doubles(c->Values, 2 * w), Doubles(s->Values, 2 * w));
    // Writing into the copy must leave the source as built, which proves the arrays were
    // duplicated.
    c->Values[2 * w - 1] = -1;
    c->Index[3] = 9;
    EXPECT_EQ(s->Values[2 * w - 1], Sample(0, 2 * w - 1));
    EXPECT_EQ(s->Index[3], 3);

    // A dense record keeps Index null, and all st x NDim = 4 entries of its split extent table are
    // copied.
    Tensor *dense = MakeTensor(2, 2, {3, 1, 1, 2}, 6, cplx);
    Tensor *dc = copy(dense);
    EXPECT_EQ(dc->Index, nullptr);
    EXPECT_EQ(dc->st, 2);
    EXPECT_EQ(Ints(dc->N, 4), (std::vector<int32_t>{3, 1, 1, 2}));
    EXPECT_EQ(Doubles(dc->Values, 6 * w), Doubles(dense->Values, 6 * w));
  }
}

TEST(RecordCopy, DecsKeepLayoutAndNullFactors) {
  for (bool cplx : {false, true}) {
    auto copy = cplx ? zNWDecCopy : dNWDecCopy;
    int w = cplx ? 2 : 1;
    // Extents are column products of the table: 2*2 = 4, 3*1 = 3, 1*5 = 5, so with Rank 3 factor 0
    // holds 12 elements and factor 2 holds 15.
    Dec *s = MakeDec(3, 2, {2, 3, 1, 2, 1, 5}, 3, 1, cplx);
    MemFree(s->D[1]);
    s->D[1] = nullptr;
    Dec *c = copy(s);
    EXPECT_EQ(c->Rank, 3);
    EXPECT_EQ(DecRankPos(c), 1);
    EXPECT_EQ(c->st, 2);
    EXPECT_NE(c->D, s->D);
    EXPECT_EQ(c->D[1], nullptr);
    EXPECT_NE(c->A, s->A);
    EXPECT_EQ(Doubles(c->A, 3), Doubles(s->A, 3));
    EXPECT_EQ(Doubles(c->D[0], 12 * w), Doubles(s->D[0], 12 * w));
    EXPECT_EQ(Doubles(c->D[2], 15 * w), Doubles(s->D[2], 15 * w));
    c->D[2][15 * w - 1] = 0;
    // Changing the copy's extent table must not reach the source's.
    c->N[5] = 1;
    EXPECT_EQ(s->D[2][15 * w - 1], Sample(3, 15 * w - 1));
    EXPECT_EQ(s->N[5], 5);
  }
}

// Released records give every byte back to the arena.
TEST(RecordFree, ReleasesEveryArray) {
  // MemInit resets the arena, so this runs in a child; the printed MemCurUse difference must be 0
  // after every free, including a complex Dec with a null factor.
  ChildResult r = RunInChild([] {
    MemInit(nullptr, 1 << 20, 1);
    int32_t base = MemCurUse;
    dNWTensorFree(MakeTensor(2, 1, {3, 4}, 2, false, true, {0, 1, 2, 3}));
    zNWTensorFree(MakeTensor(2, 1, {3, 4}, 12, true));
    dNWDecFree(MakeDec(3, 1, {2, 3, 4}, 2, 0, false));
    Dec *d = MakeDec(2, 1, {2, 3}, 2, 0, true);
    MemFree(d->D[0]);
    d->D[0] = nullptr;
    zNWDecFree(d);
    std::printf("%d\n", MemCurUse - base);
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "0\n");
}

// A 2 x 3 dense tensor becomes 3 x 2: new element (j, i) at j + 3i holds old (i, j) from i + 2j;
// perm itself is left unchanged.
TEST(RecordPermute, DenseTensorIsTransposed) {
  for (bool cplx : {false, true}) {
    auto permute = cplx ? zNWTensorPermute : dNWTensorPermute;
    int w = cplx ? 2 : 1;
    Tensor *t = MakeTensor(2, 1, {2, 3}, 6, cplx);
    int32_t perm[2] = {1, 0};
    permute(t, perm);
    EXPECT_EQ(Ints(t->N, 2), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(Ints(perm, 2), (std::vector<int32_t>{1, 0}));
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j)
        for (int c = 0; c < w; ++c) EXPECT_EQ(t->Values[(j + 3 * i) * w + c], Sample(0, (i + 2 * j) * w + c));
  }
}

// A split table is merged for the transposition, split back, and each of
// its rows permuted.
TEST(RecordPermute, SplitDenseTensorKeepsItsRows) {
  // Old extents are 2*1, 1*2, 3*1 = (2, 2, 3); with perm {2, 0, 1} each row of the table takes its
  // columns in that order, giving extents (3, 2, 2).
  Tensor *t = MakeTensor(3, 2, {2, 1, 3, 1, 2, 1}, 12, false);
  int32_t perm[3] = {2, 0, 1};
  dNWTensorPermute(t, perm);
  EXPECT_EQ(t->st, 2);
  EXPECT_EQ(Ints(t->N, 6), (std::vector<int32_t>{3, 2, 1, 1, 1, 2}));
  // New (a, b, c) = old (b, c, a), old extents (2, 2, 3).
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) EXPECT_EQ(t->Values[a + 3 * (b + 2 * c)], Sample(0, b + 2 * (c + 2 * a)));
}

// Each sample's coordinates are swapped in place, (1, 4) to (4, 1), while values keep their order.
TEST(RecordPermute, SparseTensorReordersCoordinatesOnly) {
  for (bool cplx : {false, true}) {
    auto permute = cplx ? zNWTensorPermute : dNWTensorPermute;
    Tensor *t = MakeTensor(2, 1, {4, 5}, 2, cplx, true, {1, 4, 3, 0});
    int32_t perm[2] = {1, 0};
    permute(t, perm);
    EXPECT_EQ(Ints(t->Index, 4), (std::vector<int32_t>{4, 1, 0, 3}));
    EXPECT_EQ(Ints(t->N, 2), (std::vector<int32_t>{5, 4}));
    EXPECT_EQ(t->Values[0], Sample(0, 0));
  }
}

// Permuting moves N columns in both rows and swaps factor pointers; factor contents and weights
// stay.
TEST(RecordPermute, DecSwapsColumnsAndFactorsOnly) {
  for (bool cplx : {false, true}) {
    auto permute = cplx ? zNWDecPermute : dNWDecPermute;
    Dec *d = MakeDec(3, 2, {2, 3, 4, 5, 6, 7}, 2, 0, cplx);
    double *f[3] = {d->D[0], d->D[1], d->D[2]};
    int32_t id[3] = {0, 1, 2};
    permute(d, id);
    EXPECT_EQ(Ints(d->N, 6), (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(d->D[0], f[0]);
    int32_t swap[3] = {2, 1, 0};
    permute(d, swap);
    EXPECT_EQ(Ints(d->N, 6), (std::vector<int32_t>{4, 3, 2, 7, 6, 5}));
    EXPECT_EQ(d->D[0], f[2]);
    EXPECT_EQ(d->D[1], f[1]);
    EXPECT_EQ(d->D[2], f[0]);
    EXPECT_EQ(d->D[0][0], Sample(3, 0));
    EXPECT_EQ(d->A[1], Sample(9, 1));
  }
}

// Index 2 is out of range for two dimensions; the child must exit with status 1 and the fatal
// message.
TEST(RecordPermute, BadPermutationIsRefusedBeforeMoving) {
  Dec *d = MakeDec(2, 1, {2, 3}, 1, 0, false);
  ChildResult r = RunInChild([&] {
    int32_t perm[2] = {0, 2};
    dNWDecPermute(d, perm);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Unrecoverable error occur in iPermut"), std::string::npos) << r.out;
}

// The dump prints a merged table (1*2, 2*1 = "2 2"), RankPos set, and factors in rank-fastest
// order, so column-major 0 1 2 3 prints as 0 2 1 3; the text holds real parts only.
TEST(RecordDump, PrintsMergedSolutionLayoutAndRestores) {
  for (bool cplx : {false, true}) {
    Dec *d = MakeDec(2, 2, {1, 2, 2, 1}, 2, 0, cplx);
    d->A[0] = 1.5;
    d->A[1] = -2;
    int w = cplx ? 2 : 1;
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 4; ++k) {
        d->D[i][k * w] = 10 * i + k;  // column-major: (x, r) at x + 2r
        if (cplx) d->D[i][k * w + 1] = 99;
      }
    ChildResult r = RunInChild([&] { (cplx ? zNWDecDump : dNWDecDump)(d); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Dec->NDim=2\nDec->st=1\nDec->Rank=2\nDec->RankPos=-1\nN: 2 2\nA: 1.5 -2\n"
              "D[0]: 0 2 1 3\nD[1]: 10 12 11 13\n");
    testing::internal::CaptureStdout();
    (cplx ? zNWDecDump : dNWDecDump)(d);  // in this process: the record comes back
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
    EXPECT_EQ(d->st, 2);
    EXPECT_EQ(DecRankPos(d), 0);
    EXPECT_EQ(Ints(d->N, 4), (std::vector<int32_t>{1, 2, 2, 1}));
    EXPECT_EQ(d->D[0][1 * w], 1);
  }
}

// Coordinates are global numbers across dimensions; offsets are sums of earlier extents (0, 4, 9),
// so sample (3, 4, 9) becomes (3, 0, 0) and (0, 8, 14) becomes (0, 4, 5).
TEST(RecordLocalIndex, SubtractsOffsetsOfEarlierDimensions) {
  for (auto local : {dSparseLocalIndex, zSparseLocalIndex}) {
    Tensor *t = MakeTensor(3, 1, {4, 5, 6}, 2, false, true, {3, 4, 9, 0, 8, 14});
    // The child run checks the printed offsets and leaves t unchanged here, so the second call
    // below still starts from global coordinates.
    ChildResult r = RunInChild([&] { local(t); });
    EXPECT_EQ(r.out, "[0]: 0 [1]: 4 [2]: 9 \n");
    testing::internal::CaptureStdout();
    local(t);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Ints(t->Index, 6), (std::vector<int32_t>{3, 0, 0, 0, 4, 5}));
  }
}

}  // namespace
