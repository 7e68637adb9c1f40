/*
 * GoogleTest cases for dNWOneSt and zNWOneSt, which switch a record's factor layout (RankPos) and
 * its merged or split extent table (st). Each call returns the previous st, with bit 31 set when
 * the previous RankPos was 1, so passing that word back restores the record. Each case builds a
 * fixture with MakeDec or MakeTensor and snapshots the logical elements through Elements. It
 * checks the returned word, RankPos, st, the table and the raw storage against Sample. The Dec
 * cases run for real and complex; a refused request is run in a child process so its termination
 * message can be checked.
 */
#include "engine/layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/record_fixtures.h"
#include "tests/support/subprocess.h"

namespace {

// Every element (x, r) of every factor, read through the record's layout.
std::vector<double> Elements(const Dec *d, bool cplx) {
  std::vector<double> out;
  // The order is mode, coordinate, component, then real and imaginary part, so two snapshots are
  // equal only if every logical value is unchanged.
  for (int32_t i = 0; i < d->NDim; ++i)
    for (int64_t x = 0; x < ExtentOf(d->N, d->NDim, d->st, i); ++x)
      for (int32_t r = 0; r < d->Rank; ++r)
        for (int c = 0; c < (cplx ? 2 : 1); ++c) out.push_back(FactorAt(d, i, x, r, c, cplx));
  return out;
}

std::vector<int32_t> Table(const int32_t *N, int count) { return std::vector<int32_t>(N, N + count); }

using OneSt = int32_t (*)(Dec *, int32_t);

struct LayoutCase {
  const char *name;
  bool cplx;
};

class LayoutSwitch : public ::testing::TestWithParam<LayoutCase> {};

// A split RankPos-0 record asked for the solution state is transposed and
// merged; the returned word restores both.
TEST_P(LayoutSwitch, MergeAndTransposeThenRestore) {
  bool cplx = GetParam().cplx;
  // The cast picks the Dec overload, because both names are also overloaded for Tensor.
  OneSt oneSt = cplx ? static_cast<OneSt>(zNWOneSt) : static_cast<OneSt>(dNWOneSt);
  Dec *d = MakeDec(3, 2, {2, 3, 1, 2, 1, 4}, 3, 0, cplx);
  std::vector<double> before = Elements(d, cplx);
  double *d0 = d->D[0];

  int32_t s = oneSt(d, LayoutSolution);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(DecRankPos(d), 1);
  EXPECT_EQ(d->st, 1);
  // The table is stored part-major: parts {2,3,1} and {2,1,4}. Merging writes their products 4,3,4
  // over the first part and leaves the second, which is what the restore at st 2 relies on.
  EXPECT_EQ(Table(d->N, 6), (std::vector<int32_t>{4, 3, 4, 2, 1, 4}));
  // The transposition happens in place, so the factor storage is not reallocated.
  EXPECT_EQ(d->D[0], d0);
  EXPECT_EQ(Elements(d, cplx), before);
  // Component 1 of coordinate 0 now sits next to component 0.
  int w = cplx ? 2 : 1;
  // In RankPos 0, component 1 of coordinate 0 was at index 1*extent = 4 (times w); now it is at
  // 1*w.
  EXPECT_EQ(d->D[0][1 * w], Sample(1, 4 * w));

  EXPECT_EQ(static_cast<uint32_t>(oneSt(d, s)), 0x80000001u);
  EXPECT_EQ(DecRankPos(d), 0);
  EXPECT_EQ(d->st, 2);
  EXPECT_EQ(Table(d->N, 6), (std::vector<int32_t>{2, 3, 1, 2, 1, 4}));
  // After the restore, factor i again matches the fixture fill Sample(i+1, k) exactly: rank 3
  // times the split extent.
  for (int32_t i = 0; i < 3; ++i)
    for (int64_t k = 0; k < 3 * ExtentOf(d->N, 3, 2, i) * w; ++k) ASSERT_EQ(d->D[i][k], Sample(i + 1, k));
}

TEST_P(LayoutSwitch, RequestForCurrentStateChangesNothing) {
  bool cplx = GetParam().cplx;
  OneSt oneSt = cplx ? static_cast<OneSt>(zNWOneSt) : static_cast<OneSt>(dNWOneSt);
  Dec *d = MakeDec(2, 1, {3, 4}, 2, 1, cplx);
  EXPECT_EQ(static_cast<uint32_t>(oneSt(d, LayoutSolution)), 0x80000001u);
  EXPECT_EQ(DecRankPos(d), 1);
  // Six is extent 3 times rank 2, scaled by w; nothing moved.
  for (int64_t k = 0; k < 6 * (cplx ? 2 : 1); ++k) ASSERT_EQ(d->D[0][k], Sample(1, k));
  Dec *e = MakeDec(2, 1, {3, 4}, 2, 0, cplx);
  EXPECT_EQ(oneSt(e, LayoutData), 1);
  for (int64_t k = 0; k < 8 * (cplx ? 2 : 1); ++k) ASSERT_EQ(e->D[1][k], Sample(2, k));
}

// st + bit 31: only the layout changes, the table stays split.
TEST_P(LayoutSwitch, LayoutOnlyKeepsTableSplit) {
  bool cplx = GetParam().cplx;
  OneSt oneSt = cplx ? static_cast<OneSt>(zNWOneSt) : static_cast<OneSt>(dNWOneSt);
  Dec *d = MakeDec(2, 2, {2, 3, 2, 1}, 2, 0, cplx);
  std::vector<double> before = Elements(d, cplx);
  EXPECT_EQ(oneSt(d, static_cast<int32_t>(0x80000002u)), 2);
  EXPECT_EQ(DecRankPos(d), 1);
  EXPECT_EQ(d->st, 2);
  EXPECT_EQ(Table(d->N, 4), (std::vector<int32_t>{2, 3, 2, 1}));
  EXPECT_EQ(Elements(d, cplx), before);
  // And back from RankPos 1 to 0 with a merge in one call.
  EXPECT_EQ(static_cast<uint32_t>(oneSt(d, 1)), 0x80000002u);
  EXPECT_EQ(DecRankPos(d), 0);
  EXPECT_EQ(d->st, 1);
  EXPECT_EQ(Elements(d, cplx), before);
}

// With Rank 1, or an extent of 1, a transposition moves nothing.
TEST_P(LayoutSwitch, RankOneOnlyFlipsTheFlag) {
  bool cplx = GetParam().cplx;
  OneSt oneSt = cplx ? static_cast<OneSt>(zNWOneSt) : static_cast<OneSt>(dNWOneSt);
  // d has rank 1 and e has extent 1, so only RankPos flips; e reports a previous state of st 1
  // with RankPos 1.
  Dec *d = MakeDec(2, 1, {5, 1}, 1, 0, cplx);
  Dec *e = MakeDec(1, 1, {1}, 4, 1, cplx);
  EXPECT_EQ(static_cast<uint32_t>(oneSt(d, LayoutSolution)), 1u);
  EXPECT_EQ(oneSt(e, LayoutData), static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(DecRankPos(d), 1);
  EXPECT_EQ(DecRankPos(e), 0);
  for (int64_t k = 0; k < 5 * (cplx ? 2 : 1); ++k) ASSERT_EQ(d->D[0][k], Sample(1, k));
  for (int64_t k = 0; k < 4 * (cplx ? 2 : 1); ++k) ASSERT_EQ(e->D[0][k], Sample(1, k));
}

TEST_P(LayoutSwitch, DifferentSplitOfSplitTableIsRefused) {
  bool cplx = GetParam().cplx;
  OneSt oneSt = cplx ? static_cast<OneSt>(zNWOneSt) : static_cast<OneSt>(dNWOneSt);
  // The parts are {1,2}, {1,2} and {3,1}; splitting an st 3 table into st 2 is refused.
  Dec *d = MakeDec(2, 3, {1, 2, 1, 2, 3, 1}, 1, 0, cplx);
  // RunInChild runs the call in a separate process so the termination does not end the test, and
  // captures its output.
  ChildResult r = RunInChild([&] { oneSt(d, 2); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("Unrecoverable error occur in ") + (cplx ? "zNWOneSt" : "dNWOneSt") +
                       " (Incorrect input parameter)\nTerminated\n");
}

// The name function makes the instances read "real" and "complex".
INSTANTIATE_TEST_SUITE_P(Twins, LayoutSwitch, ::testing::Values(LayoutCase{"real", false}, LayoutCase{"complex", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A Tensor's table is merged and split back; bit 31 is ignored both ways and
// neither Size nor the values move.
TEST(LayoutSwitchTensor, OnlyTheTableChanges) {
  for (bool cplx : {false, true}) {
    // A Tensor has no RankPos, so only the table is switched.
    auto oneSt = cplx ? static_cast<int32_t (*)(Tensor *, int32_t)>(zNWOneSt)
                      : static_cast<int32_t (*)(Tensor *, int32_t)>(dNWOneSt);
    Tensor *t = MakeTensor(3, 2, {3, 1, 5, 1, 3, 1}, 45, cplx);
    EXPECT_EQ(oneSt(t, LayoutSolution), 2);
    EXPECT_EQ(t->st, 1);
    // Parts {3,1,5} and {1,3,1} merge to the products 3,3,5 in the first part.
    EXPECT_EQ(Table(t->N, 6), (std::vector<int32_t>{3, 3, 5, 1, 3, 1}));
    EXPECT_EQ(t->Size, 45);
    for (int k = 0; k < 45 * (cplx ? 2 : 1); ++k) ASSERT_EQ(t->Values[k], Sample(0, k));
    // Bit 31 is ignored for a Tensor: the request splits back to st 2 and returns the previous st
    // 1.
    EXPECT_EQ(oneSt(t, static_cast<int32_t>(0x80000002u)), 1);
    EXPECT_EQ(t->st, 2);
    EXPECT_EQ(Table(t->N, 6), (std::vector<int32_t>{3, 1, 5, 1, 3, 1}));
  }
}

}  // namespace
