// Weight-balanced intrusive trees. The caller owns every cell and every root
// pointer; the routines only link cells. Each cell carries the sizes of its
// two subtrees, which gives cheap rank queries and drives the balance rule:
// a subtree is rebuilt perfectly balanced as soon as one side holds more
// than 16 times the other side plus 16 cells.
//
// Two families with the same operations: dTree (double keys) and lTree
// (signed 64-bit keys). Ranks are 0-based in-order positions; negative ranks
// passed to Select count from the end (-1 is the last cell).
#pragma once
#include <cstdint>

struct dTreeCell {
  double Val;
  dTreeCell *Left;
  dTreeCell *Right;
  dTreeCell *Top;  // parent, NULL at the root of the whole tree
  int32_t Data;    // payload, never read by the tree routines
  int32_t NLeft;   // cells in the left subtree
  int32_t NRight;  // cells in the right subtree
};

struct lTreeCell {
  int64_t Val;
  lTreeCell *Left;
  lTreeCell *Right;
  lTreeCell *Top;
  intptr_t Data;  // payload; wide enough for an address
  int32_t NLeft;
  int32_t NRight;
};

// Searches: the cell with the smallest key >= x (Ceil) or the largest key
// <= x (Floor) in the subtree of cell, NULL if none; *rank (when rank is not
// NULL) receives its rank in that subtree.
dTreeCell *dTreeCeil(dTreeCell *cell, double x, int *rank);
dTreeCell *dTreeFloor(dTreeCell *cell, double x, int *rank);
dTreeCell *dTreeNext(dTreeCell *cell);
dTreeCell *dTreePrev(dTreeCell *cell);
dTreeCell *dTreeStep(dTreeCell *cell, int k);
int dTreeRank(dTreeCell *cell);
dTreeCell *dTreeSelect(dTreeCell *cell, int k);
void dTreeInsert(dTreeCell **slot, dTreeCell *cell);
// Delete unlinks cell from the tree in *slot and clears the cell's links and
// counts; a cell outside that tree, also one already deleted, is left alone.
void dTreeDelete(dTreeCell **slot, dTreeCell *cell);
dTreeCell *dTreeRebuild(dTreeCell **slot);
void dTreeCellError(dTreeCell *cell, const char *field);
int dTreeCheck(dTreeCell *cell);
dTreeCell *dTreeFlatten(dTreeCell *cell, dTreeCell *ring, int *count);
dTreeCell *dTreeBuild(dTreeCell *ring, int a);

// The lTree searches compare the double x exactly with the 64-bit keys.
lTreeCell *lTreeCeil(lTreeCell *cell, double x, int *rank);
lTreeCell *lTreeFloor(lTreeCell *cell, double x, int *rank);
lTreeCell *lTreeNext(lTreeCell *cell);
lTreeCell *lTreePrev(lTreeCell *cell);
lTreeCell *lTreeStep(lTreeCell *cell, int k);
int lTreeRank(lTreeCell *cell);
lTreeCell *lTreeSelect(lTreeCell *cell, int k);
void lTreeInsert(lTreeCell **slot, lTreeCell *cell);
void lTreeDelete(lTreeCell **slot, lTreeCell *cell);
lTreeCell *lTreeRebuild(lTreeCell **slot);
void lTreeCellError(lTreeCell *cell, const char *field);
int lTreeCheck(lTreeCell *cell);
lTreeCell *lTreeFlatten(lTreeCell *cell, lTreeCell *ring, int *count);
lTreeCell *lTreeBuild(lTreeCell *ring, int a);
