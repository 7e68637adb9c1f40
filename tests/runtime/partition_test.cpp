#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mem.h"
#include "runtime/partition.h"

namespace {

using Ints = std::vector<int32_t>;

Ints Slice(const int32_t *p, int n) { return Ints(p, p + n); }

// Each test works in an arena of its own, so that the memory in use can be
// compared before and after.
class Partition : public ::testing::Test {
 protected:
  void Push(int kind) {
    area_.resize(4096);
    MemInit(area_.data(), 4096 * 16, kind);
  }
  void TearDown() override {
    if (!area_.empty()) MemInit(nullptr, 0, -1);
  }
  std::vector<MemCell> area_;
};

TEST_F(Partition, SplitsAndListsTheExample) {
  Push(1);
  int32_t before = MemCurUse;
  iPart p;
  iPartInit(&p, 4);
  EXPECT_EQ(p.NElem, 4);
  EXPECT_EQ(p.NClass, 1);
  EXPECT_EQ(Slice(p.ClassOf, 4), (Ints{0, 0, 0, 0}));
  EXPECT_EQ(p.ClassSize[0], 4);
  EXPECT_EQ(p.ClassSize, p.ClassOf + 4);
  EXPECT_EQ(p.Member, p.ClassOf + 9);

  const int32_t first[] = {1, 3};
  EXPECT_EQ(iPartSplit(&p, 2, first), 2);
  EXPECT_EQ(Slice(p.ClassOf, 4), (Ints{0, 1, 0, 1}));
  EXPECT_EQ(Slice(p.ClassSize, 2), (Ints{2, 2}));

  // A list holding a whole class leaves it as it is.
  EXPECT_EQ(iPartSplit(&p, 2, first), 2);
  EXPECT_EQ(Slice(p.ClassOf, 4), (Ints{0, 1, 0, 1}));
  EXPECT_EQ(Slice(p.ClassSize, 2), (Ints{2, 2}));
  const int32_t reversed_class0[] = {2, 0};
  EXPECT_EQ(iPartSplit(&p, 2, reversed_class0), 2);
  EXPECT_EQ(Slice(p.ClassSize, 2), (Ints{2, 2}));

  const int32_t second[] = {3};
  EXPECT_EQ(iPartSplit(&p, 1, second), 1);
  EXPECT_EQ(Slice(p.ClassOf, 4), (Ints{0, 1, 0, 2}));
  EXPECT_EQ(p.NClass, 3);

  iPartList(&p);
  EXPECT_EQ(Slice(p.ClassSize, 4), (Ints{0, 2, 3, 4}));
  EXPECT_EQ(Slice(p.Member, 4), (Ints{0, 2, 1, 3}));
  MemFree(p.ClassOf);
  EXPECT_EQ(MemCurUse, before);
}

TEST_F(Partition, SplitOfSeveralClassesNumbersNewClassesInListOrder) {
  Push(1);
  iPart p;
  iPartInit(&p, 8);
  const int32_t halves[] = {4, 5, 6, 7};
  ASSERT_EQ(iPartSplit(&p, 4, halves), 6);
  // Listed members of class 1 come first in the list, then of class 0.
  const int32_t mixed[] = {6, 1, 7, 2};
  EXPECT_EQ(iPartSplit(&p, 4, mixed), 4);
  EXPECT_EQ(Slice(p.ClassOf, 8), (Ints{0, 3, 3, 0, 1, 1, 2, 2}));
  iPartList(&p);
  EXPECT_EQ(Slice(p.ClassSize, 5), (Ints{0, 2, 4, 6, 8}));
  EXPECT_EQ(Slice(p.Member, 8), (Ints{0, 3, 4, 5, 6, 7, 1, 2}));
  MemFree(p.ClassOf);
}

TEST_F(Partition, EveryElementAloneReleasesTheBlock) {
  Push(1);
  int32_t before = MemCurUse;
  iPart p;
  iPartInit(&p, 2);
  const int32_t one[] = {1};
  EXPECT_EQ(iPartSplit(&p, 1, one), 0);
  EXPECT_EQ(p.ClassOf, nullptr);
  EXPECT_EQ(p.NClass, 2);
  EXPECT_EQ(p.NElem, 2);
  EXPECT_EQ(MemCurUse, before);
  const int32_t zero[] = {0};
  EXPECT_EQ(iPartSplit(&p, 1, zero), 0);
  EXPECT_EQ(p.NClass, 2);
}

TEST_F(Partition, CountRank) {
  Push(1);
  int32_t before = MemCurUse;
  Ints v = {2, 0, 2, 1};
  EXPECT_EQ(iCountRank(4, v.data(), nullptr), 2);
  EXPECT_EQ(v, (Ints{2, 0, 3, 1}));
  EXPECT_EQ(MemCurUse, before);  // its own count array is released

  v = {2, 0, 2, 1};
  Ints counts(4, -7);
  EXPECT_EQ(iCountRank(4, v.data(), counts.data()), 2);
  EXPECT_EQ(v, (Ints{2, 0, 3, 1}));
  EXPECT_EQ(counts, (Ints{1, 1, 2, 2}));

  struct Case {
    Ints in, ranks;
    int max;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 1, 2}, 0},
      {{5, 3, 5, 3, 0}, {3, 1, 4, 2, 0}, 5},
      {{1}, {0}, 1},
      {{}, {}, 0},
  };
  for (const Case &c : cases) {
    Ints w = c.in;
    EXPECT_EQ(iCountRank(static_cast<int>(w.size()), w.data(), nullptr), c.max);
    EXPECT_EQ(w, c.ranks);
  }
}

TEST_F(Partition, SortDeltaBestFirst) {
  Push(1);
  const double values[] = {3.0, 1.0, 2.0, 1.0};
  Ints order(4);
  std::vector<double> delta(4);
  dSortDelta(4, values, delta.data(), order.data(), -1);
  EXPECT_EQ(order, (Ints{3, 1, 2, 0}));  // equal values: the merge takes the right one first
  EXPECT_EQ(delta, (std::vector<double>{0.0, 0.0, 1.0, 2.0}));
  dSortDelta(4, values, delta.data(), order.data(), 1);
  EXPECT_EQ(order, (Ints{0, 2, 3, 1}));
  EXPECT_EQ(delta, (std::vector<double>{0.0, 1.0, 2.0, 2.0}));
  dSortDelta(1, values, delta.data(), order.data(), 0);
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(delta[0], 0.0);
}

// Runs iMinSumTuples on the lists with the taken tuples and returns the
// written row and what was printed.
struct TupleRun {
  Ints row;
  std::string printed;
};

TupleRun MinSum(int sign, const std::vector<std::vector<double>> &lists, const std::vector<Ints> &taken) {
  int ndim = static_cast<int>(lists.size());
  Ints sizes;
  std::vector<const double *> ptrs;
  for (const auto &l : lists) {
    sizes.push_back(static_cast<int32_t>(l.size()));
    ptrs.push_back(l.data());
  }
  Ints rows;
  for (const Ints &t : taken) rows.insert(rows.end(), t.begin(), t.end());
  rows.resize(rows.size() + ndim, -1);
  testing::internal::CaptureStdout();
  iMinSumTuples(sign, ndim, sizes.data(), ptrs.data(), static_cast<int>(taken.size()), rows.data());
  TupleRun r;
  r.printed = testing::internal::GetCapturedStdout();
  r.row.assign(rows.end() - ndim, rows.end());
  return r;
}

TEST_F(Partition, MinSumTuplesExamples) {
  Push(1);
  int32_t before = MemCurUse;
  const std::vector<std::vector<double>> lists = {{1.0, 3.0}, {5.0, 2.0}};
  struct Case {
    std::vector<Ints> taken;
    Ints row;
    const char *printed;
  };
  const Case cases[] = {
      {{}, {1, 0}, "1 3 \n\n"},
      {{{1, 0}}, {0, 0}, "1 3 \n1 \n"},
      {{{1, 0}, {0, 0}}, {1, 1}, "1 3 \n1 0 \n"},
  };
  for (const Case &c : cases) {
    TupleRun r = MinSum(1, lists, c.taken);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(r.printed, c.printed);
  }
  EXPECT_EQ(MemCurUse, before);

  // One value per dimension: the only tuple, taken or not.
  EXPECT_EQ(MinSum(-1, {{4.0}, {7.0}}, {}).row, (Ints{0, 0}));
  EXPECT_EQ(MinSum(-1, {{4.0}, {7.0}}, {{0, 0}}).row, (Ints{0, 0}));
}

TEST_F(Partition, MinSumTuplesNeverRepeatsATakenTupleWhileOthersRemain) {
  Push(1);
  // Smallest values best; sums of distances: (0,0) 0, (1,0) 1, (0,1) 1,
  // (1,1) 2. Equal sums go in odometer order, dimension 0 fastest.
  const std::vector<std::vector<double>> lists = {{0.0, 1.0}, {10.0, 11.0}};
  std::vector<Ints> taken;
  const Ints expected[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const Ints &want : expected) {
    TupleRun r = MinSum(-1, lists, taken);
    EXPECT_EQ(r.row, want) << taken.size() << " taken";
    taken.push_back(r.row);
  }
  // With all four taken the best one comes back.
  EXPECT_EQ(MinSum(-1, lists, taken).row, (Ints{0, 0}));

  // One dimension: the worst value is chosen when the others are taken.
  EXPECT_EQ(MinSum(1, {{1.0, 3.0}}, {{1}}).row, Ints{0});
  EXPECT_EQ(MinSum(1, {{1.0, 3.0, 2.0}}, {{1}, {2}}).row, Ints{0});

  // Three dimensions, every tuple drawn once in turn.
  const std::vector<std::vector<double>> three = {{0.5, 0.0, 2.0}, {1.0, 4.0}, {3.0, 3.5, 3.25}};
  taken.clear();
  for (int k = 0; k < 18; ++k) {
    TupleRun r = MinSum(-1, three, taken);
    for (const Ints &t : taken) ASSERT_NE(r.row, t) << "draw " << k;
    taken.push_back(r.row);
  }
}

TEST_F(Partition, MinSumTuplesInADoubleEndedArena) {
  // Working memory goes back newest first, as a double-ended arena needs.
  Push(0);
  int32_t before = MemCurUse;
  EXPECT_EQ(MinSum(-1, {{2.0, 1.0}, {0.0, 1.0}, {5.0}}, {{1, 0, 0}}).row, (Ints{0, 0, 0}));
  EXPECT_EQ(MemCurUse, before);
}

}  // namespace
