/*
 * Exercises the d and l tree families through one typed fixture: each family's functions are
 * gathered as static members of a struct, and TreeTest runs every shared test once per family.
 * Cells are made from key lists and linked in with Insert. After each change ExpectSound runs
 * Check with standard output captured, then walks the tree in order and compares Rank, Select,
 * Next and Prev with each other. The l family also gets its own tests: 64-bit keys compared
 * against double probes, and the layout of its error report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/tree.h"

namespace {

// Both families behind one face, so that every shared behaviour is tested on
// each of them.
struct DFamily {
  using Cell = dTreeCell;
  // Each member holds the function's address as a constexpr pointer, so F::Ceil calls dTreeCeil;
  // both structs need the same member names for the typed tests to compile.
  static constexpr auto Ceil = dTreeCeil;
  static constexpr auto Floor = dTreeFloor;
  static constexpr auto Next = dTreeNext;
  static constexpr auto Prev = dTreePrev;
  static constexpr auto Step = dTreeStep;
  static constexpr auto Rank = dTreeRank;
  static constexpr auto Select = dTreeSelect;
  static constexpr auto Insert = dTreeInsert;
  static constexpr auto Delete = dTreeDelete;
  static constexpr auto Rebuild = dTreeRebuild;
  static constexpr auto CellError = dTreeCellError;
  static constexpr auto Check = dTreeCheck;
  static constexpr auto Flatten = dTreeFlatten;
  static constexpr auto Build = dTreeBuild;
};

// Same member set as DFamily, over the lTree functions.
struct LFamily {
  using Cell = lTreeCell;
  static constexpr auto Ceil = lTreeCeil;
  static constexpr auto Floor = lTreeFloor;
  static constexpr auto Next = lTreeNext;
  static constexpr auto Prev = lTreePrev;
  static constexpr auto Step = lTreeStep;
  static constexpr auto Rank = lTreeRank;
  static constexpr auto Select = lTreeSelect;
  static constexpr auto Insert = lTreeInsert;
  static constexpr auto Delete = lTreeDelete;
  static constexpr auto Rebuild = lTreeRebuild;
  static constexpr auto CellError = lTreeCellError;
  static constexpr auto Check = lTreeCheck;
  static constexpr auto Flatten = lTreeFlatten;
  static constexpr auto Build = lTreeBuild;
};

// F is DFamily or LFamily; every TYPED_TEST body reaches the tree only through F's members.
template <class F>
class TreeTest : public ::testing::Test {
 protected:
  using Cell = typename F::Cell;

  // Cells with the given keys; Data numbers them.
  std::vector<Cell> MakeCells(const std::vector<int> &keys) {
    // Cell{} value-initialises each cell, so links and counts start empty before Insert sees them;
    // Data holds the index, which Check's error line prints (Data=0 for the first cell).
    std::vector<Cell> cells(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      cells[i] = Cell{};
      cells[i].Val = keys[i];
      cells[i].Data = static_cast<int32_t>(i);
    }
    return cells;
  }

  // Verifies the structure of a whole tree: the check is silent and counts
  // every cell, Top links agree, keys are in order, and no node breaks the
  // weight rule when balance is asked for.
  void ExpectSound(Cell *root, int size, bool balanced) {
    // Check's return value is the cell count it finds; any text it prints means it found a fault,
    // so the captured output must stay empty.
    testing::internal::CaptureStdout();
    int counted = F::Check(root);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(counted, size);
    // For an empty tree only the silent check and a count of zero are required.
    if (root == nullptr) return;
    EXPECT_EQ(root->Top, nullptr);
    Cell *c = F::Select(root, 0);
    int rank = 0;
    for (; c != nullptr; c = F::Next(c), ++rank) {
      EXPECT_EQ(F::Rank(c), rank);
      EXPECT_EQ(F::Select(root, rank), c);
      // A negative rank counts from the end: with size 4, rank 0 is also reachable as -4 and rank
      // 3 as -1.
      EXPECT_EQ(F::Select(root, rank - size), c);
      Cell *n = F::Next(c);
      if (n != nullptr) {
        EXPECT_LE(c->Val, n->Val);
        EXPECT_EQ(F::Prev(n), c);
      }
      if (balanced) {
        // The weight rule allows the larger side up to 16 times the smaller plus 16, so a cell
        // with NLeft 0 may have up to 16 cells on its right.
        int most = std::max(c->NLeft, c->NRight), least = std::min(c->NLeft, c->NRight);
        EXPECT_LE(most, 16 * least + 16);
      }
    }
    // Ending at size proves the in-order walk from rank 0 reached every cell.
    EXPECT_EQ(rank, size);
  }
};

using Families = ::testing::Types<DFamily, LFamily>;
TYPED_TEST_SUITE(TreeTest, Families);

// Ordered keys 1 to 1000 grow a right-leaning chain until the weight rule first fails.
TYPED_TEST(TreeTest, OrderedInsertsRebuildFirstOnTheEighteenth) {
  using F = TypeParam;
  std::vector<int> keys;
  for (int i = 1; i <= 1000; ++i) keys.push_back(i);
  auto cells = this->MakeCells(keys);
  typename F::Cell *root = nullptr;
  // Inserting the first 17 cells leaves the root with 0 left and 16 right, which is within the
  // limit 16*0+16.
  for (int i = 0; i < 17; ++i) F::Insert(&root, &cells[i]);
  // Still the degenerate chain: 16 cells right of the first one.
  EXPECT_EQ(root, &cells[0]);
  EXPECT_EQ(root->NLeft, 0);
  EXPECT_EQ(root->NRight, 16);
  // A seventeenth cell on the right breaks the limit. After the rebuild the 18 cells sit under key
  // 9, with 8 cells on the left and 9 on the right.
  F::Insert(&root, &cells[17]);
  EXPECT_EQ(root->Val, 9);
  EXPECT_EQ(root->NLeft, 8);
  EXPECT_EQ(root->NRight, 9);
  EXPECT_EQ(root->Top, nullptr);
  this->ExpectSound(root, 18, true);
  // The remaining inserts must keep every cell within the weight rule.
  for (int i = 18; i < 1000; ++i) F::Insert(&root, &cells[i]);
  this->ExpectSound(root, 1000, true);
}

TYPED_TEST(TreeTest, RandomInsertsAndDeletesKeepTheTreeSound) {
  using F = TypeParam;
  std::mt19937 rng(7);
  std::vector<int> keys;
  // Keys mod 100 over 600 cells give many duplicates, so equal keys are tested everywhere.
  for (int i = 0; i < 600; ++i) keys.push_back(static_cast<int>(rng() % 100));  // many equal keys
  auto cells = this->MakeCells(keys);
  typename F::Cell *root = nullptr;
  for (auto &c : cells) F::Insert(&root, &c);
  this->ExpectSound(root, 600, true);

  std::vector<int> order(600);
  for (int i = 0; i < 600; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  int size = 600;
  for (int i = 0; i < 600; ++i) {
    F::Delete(&root, &cells[order[i]]);
    --size;
    // The full walk runs on every 50th delete and on each of the last few sizes; balance is not
    // asserted after deletes.
    if (i % 50 == 0 || size < 5) this->ExpectSound(root, size, false);
    // Reinsert some cells: the tree must accept a cell again after a delete.
    if (i % 7 == 0) {
      F::Insert(&root, &cells[order[i]]);
      ++size;
    }
  }
  // 86 of the 600 steps (i = 0, 7, ..., 595) reinsert, so 86 cells remain.
  this->ExpectSound(root, size, false);
}

TYPED_TEST(TreeTest, EqualKeysGoRootRightLeft) {
  using F = TypeParam;
  auto cells = this->MakeCells({5, 5, 5});
  typename F::Cell *root = nullptr;
  for (auto &c : cells) F::Insert(&root, &c);
  // With three equal keys the first cell stays root, the second becomes its right child and the
  // third its left child.
  EXPECT_EQ(root, &cells[0]);
  EXPECT_EQ(root->Right, &cells[1]);
  EXPECT_EQ(root->Left, &cells[2]);
  EXPECT_EQ(cells[1].Top, &cells[0]);
  EXPECT_EQ(cells[2].Top, &cells[0]);
}

TYPED_TEST(TreeTest, CeilAndFloorAroundKeys) {
  using F = TypeParam;
  auto cells = this->MakeCells({30, 10, 50, 20, 40});
  typename F::Cell *root = nullptr;
  for (auto &c : cells) F::Insert(&root, &c);
  struct Case {
    double x;
    int ceil_key, ceil_rank;    // -1: none
    int floor_key, floor_rank;  // -1: none
  };
  // Each row gives probe x, then the expected ceil and floor keys and ranks. For example, 15 has
  // ceil 20 at rank 1 and floor 10 at rank 0; 49.999 checks a non-integer probe just below a key.
  const Case cases[] = {
      {5, 10, 0, -1, -1},  {10, 10, 0, 10, 0}, {15, 20, 1, 10, 0}, {30, 30, 2, 30, 2},
      {35, 40, 3, 30, 2},  {50, 50, 4, 50, 4}, {55, -1, -1, 50, 4}, {49.999, 50, 4, 40, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    // Rank starts at -7, so an expected rank is matched only if Ceil or Floor wrote it.
    int rank = -7;
    auto *ceil = F::Ceil(root, c.x, &rank);
    if (c.ceil_key < 0) {
      EXPECT_EQ(ceil, nullptr);
    } else {
      ASSERT_NE(ceil, nullptr);
      EXPECT_EQ(ceil->Val, c.ceil_key);
      EXPECT_EQ(rank, c.ceil_rank);
    }
    rank = -7;
    auto *floor = F::Floor(root, c.x, &rank);
    if (c.floor_key < 0) {
      EXPECT_EQ(floor, nullptr);
    } else {
      ASSERT_NE(floor, nullptr);
      EXPECT_EQ(floor->Val, c.floor_key);
      EXPECT_EQ(rank, c.floor_rank);
    }
    // Without a rank pointer the same cell is found.
    EXPECT_EQ(F::Ceil(root, c.x, nullptr), ceil);
    EXPECT_EQ(F::Floor(root, c.x, nullptr), floor);
  }
  // An empty tree has neither neighbour.
  EXPECT_EQ(F::Ceil(nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(F::Floor(nullptr, 1, nullptr), nullptr);
}

TYPED_TEST(TreeTest, SelectStepAndNeighbours) {
  using F = TypeParam;
  // Inserted so that 20 is a left child without a left subtree under 30,
  // which itself lies right of 10.
  auto cells = this->MakeCells({10, 30, 20, 40});
  typename F::Cell *root = nullptr;
  for (auto &c : cells) F::Insert(&root, &c);
  auto *c10 = &cells[0], *c30 = &cells[1], *c20 = &cells[2], *c40 = &cells[3];
  // These asserts pin the shape the Prev expectation depends on; if they fail, the later checks
  // would be testing a different tree.
  ASSERT_EQ(c20->Top, c30);
  ASSERT_EQ(c30->Left, c20);
  EXPECT_EQ(F::Prev(c20), c10);  // nearest ancestor holding it on its right
  EXPECT_EQ(F::Prev(c10), nullptr);
  EXPECT_EQ(F::Next(c40), nullptr);
  EXPECT_EQ(F::Select(root, 0), c10);
  // -1 selects the last cell, 40.
  EXPECT_EQ(F::Select(root, -1), c40);
  EXPECT_EQ(F::Select(root, 3), c40);
  EXPECT_EQ(F::Select(root, -4), c10);
  // Ranks beyond either end, here 4 and -5 for four cells, give null.
  EXPECT_EQ(F::Select(root, 4), nullptr);
  EXPECT_EQ(F::Select(root, -5), nullptr);
  EXPECT_EQ(F::Select(nullptr, 0), nullptr);
  // Step moves by k places in key order 10, 20, 30, 40. For example, Step(c40, -2) lands on 20,
  // and 30 moved by +2 or -3 leaves the tree.
  EXPECT_EQ(F::Step(c10, 0), c10);
  EXPECT_EQ(F::Step(c10, 3), c40);
  EXPECT_EQ(F::Step(c40, -2), c20);
  EXPECT_EQ(F::Step(c30, 2), nullptr);
  EXPECT_EQ(F::Step(c30, -3), nullptr);
  EXPECT_EQ(F::Step(nullptr, 0), nullptr);
  EXPECT_EQ(F::Rank(c30), 2);
  // A null cell has rank 0.
  EXPECT_EQ(F::Rank(nullptr), 0);
}

TYPED_TEST(TreeTest, DeleteReplacesByNeighbourAndKeepsCounts) {
  using F = TypeParam;
  {
    // Root with one cell on each side: its right subtree's first cell
    // takes its place.
    auto cells = this->MakeCells({2, 1, 3});
    typename F::Cell *root = nullptr;
    for (auto &c : cells) F::Insert(&root, &c);
    // Deleting root 2, whose sides hold one cell each, moves 3 up, with 1 as its left child.
    F::Delete(&root, &cells[0]);
    EXPECT_EQ(root, &cells[2]);
    EXPECT_EQ(root->Left, &cells[1]);
    EXPECT_EQ(root->Right, nullptr);
    EXPECT_EQ(cells[1].Top, &cells[2]);
    this->ExpectSound(root, 2, false);
  }
  {
    // With more cells on the left the left subtree's last cell moves up.
    auto cells = this->MakeCells({5, 3, 7, 2, 4});
    typename F::Cell *root = nullptr;
    for (auto &c : cells) F::Insert(&root, &c);
    // Root 5 has three cells on its left (3, 2, 4) and one on its right (7), so 4, the left side's
    // last cell, replaces it.
    F::Delete(&root, &cells[0]);
    EXPECT_EQ(root, &cells[4]);
    this->ExpectSound(root, 4, false);
    // Deleting down to nothing.
    for (int i : {1, 2, 3, 4}) F::Delete(&root, &cells[i]);
    EXPECT_EQ(root, nullptr);
  }
  {
    // A cell of another tree leaves both trees as they were.
    auto a = this->MakeCells({1, 2, 3});
    auto b = this->MakeCells({4, 5, 6});
    typename F::Cell *ra = nullptr, *rb = nullptr;
    for (auto &c : a) F::Insert(&ra, &c);
    for (auto &c : b) F::Insert(&rb, &c);
    // b[2] belongs only to rb; both trees must keep all three cells.
    F::Delete(&ra, &b[2]);
    this->ExpectSound(ra, 3, false);
    this->ExpectSound(rb, 3, false);
  }
  {
    // Deleting a cell a second time changes nothing, wherever it sat: a
    // leaf, an inner cell or the root.
    const std::vector<int> keys = {4, 2, 6, 1, 3, 5, 7};
    // Each key of the balanced seven-cell tree is deleted twice in turn, which covers the root,
    // inner cells and leaves.
    for (size_t twice = 0; twice < keys.size(); ++twice) {
      SCOPED_TRACE(testing::Message() << "key " << keys[twice]);
      auto cells = this->MakeCells(keys);
      typename F::Cell *root = nullptr;
      for (auto &c : cells) F::Insert(&root, &c);
      F::Delete(&root, &cells[twice]);
      F::Delete(&root, &cells[twice]);
      this->ExpectSound(root, 6, false);
      std::vector<int> left;
      // The remaining keys in order must be 1 to 7 without the deleted one.
      for (auto *c = F::Select(root, 0); c != nullptr; c = F::Next(c)) left.push_back(static_cast<int>(c->Val));
      std::vector<int> expect;
      for (int k = 1; k <= 7; ++k)
        if (k != keys[twice]) expect.push_back(k);
      EXPECT_EQ(left, expect);
      // The cell can be inserted again afterwards.
      F::Insert(&root, &cells[twice]);
      this->ExpectSound(root, 7, false);
    }
  }
}

TYPED_TEST(TreeTest, FlattenBuildAndRebuild) {
  using F = TypeParam;
  std::vector<int> keys;
  for (int i = 0; i < 10; ++i) keys.push_back(i);
  auto cells = this->MakeCells(keys);
  typename F::Cell *root = nullptr;
  // Ten ordered inserts stay below the eighteen that first force a rebuild, so the tree is still a
  // chain under cells[0].
  for (auto &c : cells) F::Insert(&root, &c);  // a chain: no rebuild yet
  ASSERT_EQ(root, &cells[0]);

  // Rebuilding the subtree right of the root keeps it hanging there.
  auto *sub = F::Rebuild(&root->Right);
  EXPECT_EQ(sub, root->Right);
  EXPECT_EQ(sub->Top, root);
  EXPECT_EQ(sub->Val, 5);  // keys 1 to 9: four left, four right
  this->ExpectSound(root, 10, false);

  int count = 0;
  // Flatten returns the cells as a ring in key order, with Right as next and Left as previous, and
  // stores the count.
  auto *ring = F::Flatten(root, nullptr, &count);
  EXPECT_EQ(count, 10);
  auto *c = ring;
  for (int i = 0; i < 10; ++i, c = c->Right) {
    EXPECT_EQ(c, &cells[i]);
    EXPECT_EQ(c->Right->Left, c);
  }
  // After ten steps along Right the walk is back at the first cell, which shows the ring is
  // closed.
  EXPECT_EQ(c, ring);

  // Even counts put the extra cell right of the median.
  auto *built = F::Build(ring, 10);
  // ExpectSound requires a null Top at the root, so it is cleared on the cell Build returns.
  built->Top = nullptr;
  // For 10 cells the root is index 4 (key 4), with 4 cells to its left and 5 to its right.
  EXPECT_EQ(built, &cells[4]);
  EXPECT_EQ(built->NLeft, 4);
  EXPECT_EQ(built->NRight, 5);
  this->ExpectSound(built, 10, true);

  typename F::Cell *empty = nullptr;
  // Rebuilding an empty link returns null.
  EXPECT_EQ(F::Rebuild(&empty), nullptr);
}

TYPED_TEST(TreeTest, CheckReportsCountErrors) {
  using F = TypeParam;
  auto cells = this->MakeCells({2, 1, 3});
  typename F::Cell *root = nullptr;
  for (auto &c : cells) F::Insert(&root, &c);
  // The root really has 1 cell on its left.
  cells[0].NLeft = 2;  // off by one
  testing::internal::CaptureStdout();
  int size = F::Check(root);
  std::string out = testing::internal::GetCapturedStdout();
  // The size comes from the stored counts, 2 + 1 + the root = 4, not from the cells actually
  // present.
  EXPECT_EQ(size, 4);  // taken from the stored counts
  char expected[512];
  // The line prints the cell's address, its three links, both counts, Data and Val, then the name
  // of the faulty field.
  std::snprintf(expected, sizeof expected,
                "In the %p cell with Top=%p, Left=%p, Right=%p, NLeft=2, NRight=1, Data=0, "
                "Val=2 an error with NLeft was found\n",
                static_cast<void *>(&cells[0]), static_cast<void *>(nullptr),
                static_cast<void *>(&cells[1]), static_cast<void *>(&cells[2]));
  EXPECT_EQ(out, expected);

  cells[0].NLeft = 1;
  // Pointing cells[2].Top at cells[1] makes Check report both a Top fault and a Right fault.
  cells[2].Top = &cells[1];  // wrong parent link
  testing::internal::CaptureStdout();
  F::Check(root);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("an error with Top was found\n"), std::string::npos);
  EXPECT_NE(out.find("an error with Right was found\n"), std::string::npos);
}

// The double probe 4.5 falls strictly between integer keys 4 and 5.
TEST(lTree, CeilBetweenIntegerKeys) {
  lTreeCell cells[2] = {};
  cells[0].Val = 4;
  cells[1].Val = 5;
  lTreeCell *root = nullptr;
  lTreeInsert(&root, &cells[0]);
  lTreeInsert(&root, &cells[1]);
  EXPECT_EQ(lTreeCeil(root, 4.5, nullptr), &cells[1]);
  EXPECT_EQ(lTreeFloor(root, 4.5, nullptr), &cells[0]);
}

// Keys around 2^53 differ by amounts a double cannot hold, so ordering and probing must compare
// them exactly.
TEST(lTree, KeysBeyondDoublePrecisionCompareExactly) {
  const int64_t p53 = int64_t{1} << 53;
  const int64_t keys[] = {p53 - 1, p53, p53 + 1, p53 + 3, INT64_MAX, INT64_MIN};
  lTreeCell cells[6] = {};
  lTreeCell *root = nullptr;
  for (int i = 0; i < 6; ++i) {
    cells[i].Val = keys[i];
    lTreeInsert(&root, &cells[i]);
  }
  EXPECT_EQ(lTreeSelect(root, 0)->Val, INT64_MIN);
  EXPECT_EQ(lTreeSelect(root, -1)->Val, INT64_MAX);
  // In sorted order INT64_MIN, p53-1, p53, p53+1, p53+3, INT64_MAX, rank 3 is p53+1.
  EXPECT_EQ(lTreeSelect(root, 3)->Val, p53 + 1);  // p53 + 1 sorts between its neighbours

  struct Case {
    double x;
    bool has_ceil;
    int64_t ceil, floor;
  };
  const double d53 = std::ldexp(1.0, 53);
  // The probe 2^53+2 is an exact double, and its neighbours p53+1 and p53+3 are expected as ceil
  // and floor. 2^63 exceeds INT64_MAX, so it has no ceil; -2^63 equals INT64_MIN exactly.
  const Case cases[] = {
      {d53, true, p53, p53},              // exact match
      {d53 + 2, true, p53 + 3, p53 + 1},  // between p53+1 and p53+3
      {d53 - 1, true, p53 - 1, p53 - 1},
      {std::ldexp(1.0, 63), false, 0, INT64_MAX},  // 2^63 lies above every key
      {-std::ldexp(1.0, 63), true, INT64_MIN, INT64_MIN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    lTreeCell *ceil = lTreeCeil(root, c.x, nullptr);
    lTreeCell *floor = lTreeFloor(root, c.x, nullptr);
    if (!c.has_ceil) {
      EXPECT_EQ(ceil, nullptr);
    } else {
      ASSERT_NE(ceil, nullptr);
      EXPECT_EQ(ceil->Val, c.ceil);
    }
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->Val, c.floor);
  }
}

// Val is printed with %g, six significant digits: 123456789012 appears as 1.23457e+11.
TEST(lTree, ReportPrintsTheKeyAsADouble) {
  lTreeCell cell = {};
  cell.Val = 123456789012LL;
  cell.Data = 77;
  testing::internal::CaptureStdout();
  lTreeCellError(&cell, "Top");
  std::string out = testing::internal::GetCapturedStdout();
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "In the %p cell with Top=%p, Left=%p, Right=%p, NLeft=0, NRight=0, Data=77, "
                "Val=1.23457e+11 an error with Top was found\n",
                static_cast<void *>(&cell), static_cast<void *>(nullptr),
                static_cast<void *>(nullptr), static_cast<void *>(nullptr));
  EXPECT_EQ(out, expected);
}

}  // namespace
