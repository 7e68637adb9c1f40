/*
 * Tests two allocators that work inside a caller-owned array of MemCell. The first is the block
 * arena (BufInit, BufAlloc, BufFree, DCheck). In it, cell 0 is the control record holding the size
 * tree Root and the small-block rings Head[0..2]. Each block is a header cell followed by its user
 * cells, and the last cell is a sentinel header. The second is the two-ended stack arena (DInit,
 * DAlloc, DFree, DecCheck). The tests pin down exact cell positions, merges and return values.
 * Cases that end the process run in a child through RunInChild, so the test binary survives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/arena.h"
#include "runtime/mem.h"
#include "tests/support/subprocess.h"

namespace {

// Fixture owning one block arena. Tests that switch MemDebug on get it restored afterwards, so the
// global check flag never leaks into later tests.
class BlockArena : public ::testing::Test {
 protected:
  void SetUp() override { debug_ = MemDebug; }
  void TearDown() override { MemDebug = debug_; }

  // Zero-fills n cells before BufInit, so each test starts from the same layout. For n = 20 that
  // layout is control cells 0 and 1, first header at 2, user cells 3 to 18 and sentinel 19.
  MemCell *Init(int n) {
    area_.assign(static_cast<size_t>(n), MemCell{});
    n_ = n;
    BufInit(area_.data(), n);
    return area_.data();
  }
  // Views cell b as a block header. b must be a header index, not a user cell: H(x - 1) is the
  // header of the block whose first user cell is x.
  BufHeader *H(int b) { return reinterpret_cast<BufHeader *>(&area_[static_cast<size_t>(b)]); }
  BufControl *Ctl() { return reinterpret_cast<BufControl *>(area_.data()); }

  // The free blocks in the size tree as (user cells, header), in key order
  // (equal keys by header).
  std::vector<std::pair<long, long>> TreeBlocks() {
    std::vector<std::pair<long, long>> out;
    // Walks the tree in key order and checks on the way that sizes never decrease. Sorting
    // afterwards only orders equal sizes by header, so comparisons with a literal list are stable.
    for (lTreeCell *c = lTreeSelect(Ctl()->Root, 0); c != nullptr; c = lTreeNext(c)) {
      if (!out.empty()) {
        EXPECT_LE(out.back().first, c->Val);
      }
      out.emplace_back(static_cast<long>(c->Val), static_cast<long>(c->Data));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string CheckOutput() {
    testing::internal::CaptureStdout();
    // DCheck prints only when it finds damage, so an empty string means the arena passed the
    // check.
    DCheck(area_.data(), 0);
    return testing::internal::GetCapturedStdout();
  }

  std::vector<MemCell> area_;
  int n_ = 0;
  int32_t debug_ = 0;
};

using Blocks = std::vector<std::pair<long, long>>;

TEST_F(BlockArena, FreshArenaIsOneFreeBlockInTheTree) {
  MemCell *base = Init(20);
  EXPECT_EQ(TreeBlocks(), (Blocks{{16, 2}}));
  EXPECT_EQ(H(2)->Last, 19);
  EXPECT_EQ(H(2)->Next, 19);
  EXPECT_EQ(H(19)->Next, 2);
  EXPECT_EQ(H(19)->Free, 0);

  // The first user cell's Word[0] holds the block's size, and the remainder gets header 4 with 14
  // user cells (16 - 1 - 1).
  EXPECT_EQ(BufAlloc(base, 1), 3);
  EXPECT_EQ(base[3].Word[0], 1);
  EXPECT_EQ(H(2)->Free, 0);
  EXPECT_EQ(H(4)->Last, 2);
  EXPECT_EQ(H(4)->Next, 19);
  EXPECT_EQ(TreeBlocks(), (Blocks{{14, 4}}));

  // Releasing it merges it with the remainder again.
  EXPECT_EQ(BufFree(base, 3), 2);
  EXPECT_EQ(TreeBlocks(), (Blocks{{16, 2}}));
  EXPECT_EQ(H(2)->Next, 19);
  EXPECT_EQ(H(19)->Last, 2);
  EXPECT_EQ(CheckOutput(), "");
}

TEST_F(BlockArena, ReleaseBetweenTwoFreeBlocksMergesAllThree) {
  MemCell *base = Init(64);
  // Each 5-cell block takes 6 cells with its header, so the blocks start 6 apart: 3, 9, 15, 21.
  int a = BufAlloc(base, 5), b = BufAlloc(base, 5), c = BufAlloc(base, 5), d = BufAlloc(base, 5);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 9);
  EXPECT_EQ(c, 15);
  EXPECT_EQ(d, 21);
  BufFree(base, a);
  BufFree(base, c);
  EXPECT_EQ(TreeBlocks(), (Blocks{{5, 2}, {5, 14}, {36, 26}}));
  // Freeing b joins three blocks: 5 + 5 + 5 user cells plus the two inner headers gives 17. The
  // merged header 2 then links straight to d's header, 20.
  EXPECT_EQ(BufFree(base, b), 6);
  EXPECT_EQ(TreeBlocks(), (Blocks{{17, 2}, {36, 26}}));
  EXPECT_EQ(H(2)->Next, 20);
  EXPECT_EQ(H(20)->Last, 2);
  EXPECT_EQ(CheckOutput(), "");
  BufFree(base, d);
  EXPECT_EQ(TreeBlocks(), (Blocks{{60, 2}}));
}

TEST_F(BlockArena, SmallBlocksWaitInLastInFirstOutRings) {
  MemCell *base = Init(64);
  // The 1-cell blocks g1 and g2 separate x1 and x2 from their neighbours, so freeing them cannot
  // merge. Blocks of 1 to 3 cells are filed in Head[cells - 1].
  int x1 = BufAlloc(base, 2), g1 = BufAlloc(base, 1), x2 = BufAlloc(base, 2), g2 = BufAlloc(base, 1);
  ASSERT_TRUE(x1 && g1 && x2 && g2);
  BufFree(base, x1);
  EXPECT_EQ(Ctl()->Head[1], x1);
  BufFree(base, x2);
  EXPECT_EQ(Ctl()->Head[1], x2);  // the newest member heads the ring
  EXPECT_EQ(CheckOutput(), "");
  EXPECT_EQ(BufAlloc(base, 2), x2);
  EXPECT_EQ(Ctl()->Head[1], x1);
  EXPECT_EQ(BufAlloc(base, 2), x1);
  EXPECT_EQ(Ctl()->Head[1], 0);
  EXPECT_EQ(CheckOutput(), "");
}

TEST_F(BlockArena, SmallRequestFallsBackToALargerRing) {
  MemCell *base = Init(64);
  int x = BufAlloc(base, 3), g = BufAlloc(base, 1);
  ASSERT_TRUE(x && g);
  BufFree(base, x);
  EXPECT_EQ(Ctl()->Head[2], x);
  // Head[1] is empty: the 3-cell block serves a 2-cell request, and its
  // header-only remainder is marked free but filed nowhere.
  EXPECT_EQ(BufAlloc(base, 2), x);
  EXPECT_EQ(base[x].Word[0], 2);
  int rest = x + 2;
  EXPECT_EQ(H(rest)->Free, 1);
  EXPECT_EQ(H(rest)->Next - rest, 1);
  EXPECT_EQ(Ctl()->Head[0], 0);
  EXPECT_EQ(Ctl()->Head[1], 0);
  EXPECT_EQ(Ctl()->Head[2], 0);
  EXPECT_EQ(CheckOutput(), "");
  // Releasing the block takes the bare header back in.
  EXPECT_EQ(BufFree(base, x), 3);
  EXPECT_EQ(Ctl()->Head[2], x);
  EXPECT_EQ(CheckOutput(), "");
}

TEST_F(BlockArena, ExactTreeMatchIsTakenWhole) {
  MemCell *base = Init(64);
  int x = BufAlloc(base, 6), g = BufAlloc(base, 1);
  ASSERT_TRUE(x && g);
  BufFree(base, x);
  // The header's Next link stays the same after reallocation, which shows the block was handed out
  // without a split.
  int next = H(x - 1)->Next;
  EXPECT_EQ(BufAlloc(base, 6), x);
  EXPECT_EQ(H(x - 1)->Next, next);
  EXPECT_EQ(base[x].Word[0], 6);
  // A request larger than every free block fails.
  Blocks before = TreeBlocks();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(BufAlloc(base, static_cast<int>(before[0].first) + 1), 0);
}

TEST_F(BlockArena, LargestBlockRequests) {
  MemCell *base = Init(20);
  int a = BufAlloc(base, 1);
  // A size of 0 asks for the largest free block. Here that is header 4, user cells 5 to 18, so 14
  // cells, and the tree becomes empty.
  int rest = BufAlloc(base, 0);  // the largest: the whole remainder
  EXPECT_EQ(rest, 5);
  EXPECT_EQ(base[rest].Word[0], 14);
  EXPECT_EQ(Ctl()->Root, nullptr);
  BufFree(base, a);
  EXPECT_EQ(Ctl()->Head[0], a);
  // With the tree empty the rings serve, the largest ring first.
  EXPECT_EQ(BufAlloc(base, -1), a);
  EXPECT_EQ(base[a].Word[0], 1);
  EXPECT_EQ(BufAlloc(base, 0), 0);
  EXPECT_EQ(BufAlloc(base, 1), 0);
  EXPECT_EQ(BufAlloc(base, 100), 0);
  EXPECT_EQ(CheckOutput(), "");
}

TEST_F(BlockArena, RandomTrafficKeepsTheArenaSound) {
  const int n = 2000;
  MemCell *base = Init(n);
  MemDebug = 1;  // every allocation and release checks the arena
  std::mt19937 rng(11);
  std::map<int, int> held;  // first user cell -> user cells
  testing::internal::CaptureStdout();
  for (int step = 0; step < 6000; ++step) {
    bool take = held.empty() || rng() % 100 < 55;
    if (take) {
      // About a tenth of requests use -1 and a third are forced to 1 to 3 cells. This mix
      // exercises the rings, the tree and the largest-block path. Only positive sizes have a known
      // granted size.
      int c = rng() % 10 == 0 ? -1 : static_cast<int>(rng() % 40) + 1;
      if (rng() % 3 == 0) c = static_cast<int>(rng() % 3) + 1;
      int u = BufAlloc(base, c);
      if (u == 0) continue;
      int cells = base[u].Word[0];
      if (c > 0) {
        EXPECT_EQ(cells, c);
      }
      // The block must not overlap any block held.
      auto after = held.lower_bound(u);
      if (after != held.end()) {
        EXPECT_LT(u + cells, after->first);
      }
      if (after != held.begin()) {
        auto before = std::prev(after);
        EXPECT_LT(before->first + before->second, u);
      }
      // Word[0] and Word[3] of every held cell are stamped with the block's start. If the
      // allocator wrote into a held block, the check before its release would catch it.
      for (int i = 0; i < cells; ++i) base[u + i].Word[0] = base[u + i].Word[3] = u;
      held[u] = cells;
    } else {
      auto it = held.begin();
      std::advance(it, rng() % held.size());
      int u = it->first;
      for (int i = 0; i < it->second; ++i) {
        ASSERT_EQ(base[u + i].Word[0], u);
        ASSERT_EQ(base[u + i].Word[3], u);
      }
      // The released count includes the header, hence cells + 1.
      EXPECT_EQ(BufFree(base, u), it->second + 1);
      held.erase(it);
    }
    // No two neighbours are both free.
    if (step % 97 == 0) {
      // Walks the header chain from the first header to the sentinel at n - 1. Two free neighbours
      // in a row would mean a missed merge.
      for (int d = 2; d != n - 1; d = H(d)->Next) EXPECT_FALSE(H(d)->Free && H(H(d)->Next)->Free);
    }
  }
  for (auto [u, cells] : held) BufFree(base, u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  MemDebug = 0;
  // Once everything is freed, one block of n - 4 user cells remains. Control takes 2 cells, the
  // header 1 and the sentinel 1, so 2000 gives 1996.
  EXPECT_EQ(TreeBlocks(), (Blocks{{n - 4, 2}}));
  EXPECT_EQ(Ctl()->Head[0] | Ctl()->Head[1] | Ctl()->Head[2], 0);
}

TEST_F(BlockArena, CheckReportsDamage) {
  MemCell *base = Init(64);
  int x1 = BufAlloc(base, 2), g1 = BufAlloc(base, 1), x2 = BufAlloc(base, 2), g2 = BufAlloc(base, 1);
  ASSERT_TRUE(g1 && g2);
  BufFree(base, x1);
  BufFree(base, x2);
  char expected[256];

  // A ring member whose successor does not point back.
  base[x1].Word[0] = 7;  // x1's ring Last should be x2
  std::snprintf(expected, sizeof expected,
                "DCheck: Head[1]=%d, buf[buf[%d].Next].Last=7(%p)\n"
                "DCheck: NB=-2 seems to be corrupted\n",
                x2, x2, static_cast<void *>(base + x1));
  EXPECT_EQ(CheckOutput(), expected);
  base[x1].Word[0] = x2;
  EXPECT_EQ(CheckOutput(), "");

  // A broken block chain stops the walk.
  int h = g1 - 1;
  // Breaking the Last link of g1's header makes the chain walk fail at the header before it, x1 -
  // 1. Only the first line of the report is compared.
  H(h)->Last = 3;
  std::snprintf(expected, sizeof expected, "DCheck: Buf=%d, buf[buf[%d].Next].Last=3(%p)\n", x1 - 1,
                x1 - 1, static_cast<void *>(H(h)));
  std::string out = CheckOutput();
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), expected);
  H(h)->Last = x1 - 1;
  EXPECT_EQ(CheckOutput(), "");

  // A block marked free but filed nowhere.
  H(g1 - 1)->Free = 1;
  EXPECT_EQ(CheckOutput(), "DCheck: NB=-1 seems to be corrupted\n");
  H(g1 - 1)->Free = 0;

  // With the check flag on, the next allocation reports the damage.
  MemDebug = 1;
  // With MemDebug set, BufAlloc runs the check itself, so the damage shows up without calling
  // DCheck.
  H(g1 - 1)->Free = 1;
  testing::internal::CaptureStdout();
  BufAlloc(base, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DCheck: NB=-1 seems to be corrupted\n");
}

// DInit puts the bottom stack pointer in base[0].Word[0] and the top stack pointer in Word[1], 1
// and 99 when empty. The first top block of 5 cells starts at 93 and releases 7 cells, two more
// than its size.
TEST(Dec, TopEndLeavesASpareCellUnderItsFirstBlock) {
  std::vector<MemCell> area(100);
  MemCell *base = area.data();
  DInit(base, 100);
  EXPECT_EQ(base[0].Word[0], 1);
  EXPECT_EQ(base[0].Word[1], 99);
  EXPECT_EQ(DAlloc(base, -1, 5), 93);
  EXPECT_EQ(base[99].Word[1], 92);
  EXPECT_EQ(base[93].Word[0], 5);
  EXPECT_EQ(DFree(base, 93), 7);
  EXPECT_EQ(base[99].Word[0], 99);
  EXPECT_EQ(base[99].Word[1], 99);
}

TEST(Dec, BothEndsAreStacks) {
  std::vector<MemCell> area(100);
  MemCell *base = area.data();
  DInit(base, 100);
  // Bottom blocks cost one cell more than their size (3 + 1, so b2 = 6). Top blocks after the
  // first also cost one more (t2 = 92, releasing 2).
  int b1 = DAlloc(base, 1, 3), b2 = DAlloc(base, 1, 2);
  int t1 = DAlloc(base, -1, 4), t2 = DAlloc(base, -1, 1);
  EXPECT_EQ(b1, 2);
  EXPECT_EQ(b2, 6);
  EXPECT_EQ(t1, 94);
  EXPECT_EQ(t2, 92);
  EXPECT_EQ(DFree(base, t2), 2);
  EXPECT_EQ(DFree(base, b2), 3);
  // Once t2 is freed the top pointer is back below t1, so a 2-cell block takes cells 91 and 92.
  int t3 = DAlloc(base, -1, 2);  // reuses the top end from t1 down
  EXPECT_EQ(t3, 91);
  EXPECT_EQ(DFree(base, b1), 4);
  EXPECT_EQ(DFree(base, t3), 3);
  EXPECT_EQ(DFree(base, t1), 6);
  // Both ends are empty again: the largest block is the whole area.
  EXPECT_EQ(base[1].Word[1], 1);
  EXPECT_EQ(base[99].Word[1], 99);
  // Size 0 from the bottom gives the largest block: 95 cells from cell 2, releasing 96. The
  // matching top request releases 97 because of the top end's spare cell.
  int all = DAlloc(base, 1, 0);
  EXPECT_EQ(all, 2);
  EXPECT_EQ(base[all].Word[0], 95);
  EXPECT_EQ(DAlloc(base, -1, 1), 0);
  EXPECT_EQ(DFree(base, all), 96);
  int top = DAlloc(base, -1, -1);
  EXPECT_EQ(base[top].Word[0], 95);
  EXPECT_EQ(DAlloc(base, 1, 96), 0);
  EXPECT_EQ(DFree(base, top), 97);
}

TEST(Dec, TwoCellAlignment) {
  std::vector<MemCell> area(64);
  MemCell *base = area.data();
  DInit(base, 64);
  // A direction of magnitude 2 asks for a start on an even cell, from either end.
  int a = DAlloc(base, 2, 3);
  EXPECT_EQ(a % 2, 0);
  int b = DAlloc(base, 2, 1);
  EXPECT_EQ(b % 2, 0);
  int t = DAlloc(base, -2, 3);
  EXPECT_EQ(t % 2, 0);
  EXPECT_GT(t, b);
  EXPECT_GT(DFree(base, b), 0);
  EXPECT_GT(DFree(base, t), 0);
  EXPECT_GT(DFree(base, a), 0);
  EXPECT_EQ(base[1].Word[1], 1);
  EXPECT_EQ(base[63].Word[1], 63);
}

TEST(Dec, ReleasingAnOlderBlockEndsTheRun) {
  for (int dir : {1, -1}) {
    ChildResult r = RunInChild([dir] {
      static MemCell area[100];
      DInit(area, 100);
      int older = DAlloc(area, dir, 2);
      DAlloc(area, dir, 2);
      // Releases must follow stack order at each end. Freeing the older block first ends the
      // process, so it runs in a child.
      DFree(area, older);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "DFree: memory DEC seems to be corrupted\nTerminated\n");
  }
}

TEST(Dec, CheckPrintsOnlyItsName) {
  std::vector<MemCell> area(10);
  DInit(area.data(), 10);
  testing::internal::CaptureStdout();
  // On an intact arena DecCheck prints only its prefix, with no newline.
  DecCheck(area.data(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DCheck: ");
}

}  // namespace
