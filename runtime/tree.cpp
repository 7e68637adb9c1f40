// Weight-balanced trees. One set of templates serves both families; they
// differ only in how keys are compared and printed.
#include "runtime/tree.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// The lTree searches take x and the key to extended precision: a double and
// a 64-bit integer both convert exactly to an 80-bit long double, so keys
// above 2^53 still compare exactly.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "exact comparison of 64-bit keys with doubles needs a 64-bit mantissa");

// Key policy of the d family: the search tests compare x with the key directly, so a NaN x equals,
// exceeds and precedes no key.
struct dKeys {
  // Search: x against a key.
  static bool Equal(double x, double key) { return x == key; }
  static bool Greater(double x, double key) { return x > key; }
  static bool Less(double x, double key) { return x < key; }
  // Insert: keys against keys; unordered (NaN) keys count as equal.
  static bool KeyGreater(double a, double b) { return a > b; }
  static bool KeyEqual(double a, double b) { return !(a < b) && !(a > b); }
  static double Print(double v) { return v; }
};

// Key policy of the l family; Print hands the key to the %lg report as a double, which can round
// keys beyond 2^53.
struct lKeys {
  static bool Equal(double x, int64_t key) {
    return static_cast<long double>(x) == static_cast<long double>(key);
  }
  static bool Greater(double x, int64_t key) {
    return static_cast<long double>(x) > static_cast<long double>(key);
  }
  static bool Less(double x, int64_t key) {
    return static_cast<long double>(x) < static_cast<long double>(key);
  }
  static bool KeyGreater(int64_t a, int64_t b) { return a > b; }
  static bool KeyEqual(int64_t a, int64_t b) { return a == b; }
  static double Print(int64_t v) { return static_cast<double>(v); }
};

// Finds the cell with the smallest key not below x and sets *rank to its position within this
// subtree; nullptr means every key is below x. A match returns at once, which among duplicates
// need not be the first. An x that neither equals nor exceeds a key goes left, so a NaN x reaches
// the first cell. Example: keys 1, 3, 5 under root 3, x = 4: cell 5 is found with rank 0, and the
// root adds its NLeft + 1, giving 2.
template <class C, class K>
C *Ceil(C *cell, double x, int *rank) {
  if (cell == nullptr) return nullptr;
  if (K::Equal(x, cell->Val)) {
    *rank = cell->NLeft;
    return cell;
  }
  if (K::Greater(x, cell->Val)) {
    if (cell->Right == nullptr) return nullptr;
    C *found = Ceil<C, K>(cell->Right, x, rank);
    if (found != nullptr) *rank += cell->NLeft + 1;
    return found;
  }
  if (cell->Left != nullptr) {
    C *found = Ceil<C, K>(cell->Left, x, rank);
    if (found != nullptr) return found;
  }
  *rank = cell->NLeft;
  return cell;
}

// Mirror of Ceil: the largest key not above x, nullptr when every key exceeds x. A left-subtree
// rank needs no correction, and an x that neither equals nor precedes a key goes right, so a NaN x
// reaches the last cell.
template <class C, class K>
C *Floor(C *cell, double x, int *rank) {
  if (cell == nullptr) return nullptr;
  if (K::Equal(x, cell->Val)) {
    *rank = cell->NLeft;
    return cell;
  }
  if (K::Less(x, cell->Val)) {
    if (cell->Left == nullptr) return nullptr;
    return Floor<C, K>(cell->Left, x, rank);
  }
  if (cell->Right != nullptr) {
    C *found = Floor<C, K>(cell->Right, x, rank);
    if (found != nullptr) {
      *rank += cell->NLeft + 1;
      return found;
    }
  }
  *rank = cell->NLeft;
  return cell;
}

// In-order successor through Top links: the leftmost cell of the right subtree, else the first
// ancestor reached from its left side; nullptr after the last cell. Prev mirrors it.
template <class C>
C *Next(C *cell) {
  if (cell->Right != nullptr) {
    cell = cell->Right;
    while (cell->Left != nullptr) cell = cell->Left;
    return cell;
  }
  while (cell->Top != nullptr && cell->Top->Right == cell) cell = cell->Top;
  return cell->Top;
}

template <class C>
C *Prev(C *cell) {
  if (cell->Left != nullptr) {
    cell = cell->Left;
    while (cell->Right != nullptr) cell = cell->Right;
    return cell;
  }
  while (cell->Top != nullptr && cell->Top->Left == cell) cell = cell->Top;
  return cell->Top;
}

// Positive k steps forward and negative k steps backward; the result is nullptr once either end is
// passed.
template <class C>
C *Step(C *cell, int k) {
  for (; cell != nullptr && k > 0; --k) cell = Next(cell);
  for (; cell != nullptr && k < 0; ++k) cell = Prev(cell);
  return cell;
}

// Position from 0 in the whole tree: NLeft plus, for each ancestor reached from its right side,
// that ancestor's NLeft + 1. A null cell also gives 0.
template <class C>
int Rank(C *cell) {
  if (cell == nullptr) return 0;
  int r = cell->NLeft;
  for (; cell->Top != nullptr; cell = cell->Top)
    if (cell->Top->Right == cell) r += cell->Top->NLeft + 1;
  return r;
}

// k >= 0 counts from the first cell, k < 0 from the last (-1 last, -2 the one before); nullptr
// when out of range. In the negative branch j = -(k+1) is the distance from the end and plays
// against NRight as k does against NLeft; k stays negative after stepping left.
template <class C>
C *Select(C *cell, int k) {
  while (cell != nullptr) {
    if (k >= 0) {
      if (k < cell->NLeft) {
        cell = cell->Left;
      } else if (k == cell->NLeft) {
        return cell;
      } else {
        k -= cell->NLeft + 1;
        cell = cell->Right;
      }
    } else {
      int j = -(k + 1);
      if (j < cell->NRight) {
        cell = cell->Right;
      } else if (j == cell->NRight) {
        return cell;
      } else {
        k += cell->NRight + 1;
        cell = cell->Left;
      }
    }
  }
  return nullptr;
}

// Appends the cells of a subtree in order to a ring linked through Left
// (previous) and Right (next). The counts, not the child pointers, decide
// which subtrees are visited.
template <class C>
C *Flatten(C *cell, C *ring, int *count) {
  // The right spine is walked in a loop, with recursion only into left subtrees. Right and NRight
  // are saved first because appending rewrites the cell's Left and Right; ring is the first cell,
  // ring->Left the last.
  while (cell != nullptr) {
    C *right = cell->Right;
    int nright = cell->NRight;
    ++*count;
    if (cell->NLeft > 0) ring = Flatten(cell->Left, ring, count);
    if (ring == nullptr) {
      cell->Left = cell->Right = cell;
      ring = cell;
    } else {
      C *last = ring->Left;
      last->Right = cell;
      cell->Left = last;
      cell->Right = ring;
      ring->Left = cell;
    }
    if (nright <= 0) break;
    cell = right;
  }
  return ring;
}

// Builds a perfectly balanced subtree from the first a cells of a ring; on
// an even count the right side gets the extra cell. The root's Top is left
// to the caller.
template <class C>
C *Build(C *ring, int a) {
  int b = (a - 1) / 2;
  C *median = ring;
  for (int i = 0; i < b; ++i) median = median->Right;
  C *after = median->Right;
  if (b > 0) {
    C *left = Build(ring, b);
    median->Left = left;
    left->Top = median;
    median->NLeft = b;
  } else {
    median->Left = nullptr;
    median->NLeft = 0;
  }
  if (a - b == 1) {
    median->Right = nullptr;
    median->NRight = 0;
  } else {
    C *right = Build(after, a - b - 1);
    median->Right = right;
    right->Top = median;
    median->NRight = a - b - 1;
  }
  return median;
}

template <class C>
C *Rebuild(C **slot) {
  C *root = *slot;
  if (root == nullptr) return nullptr;
  C *top = root->Top;
  int count = 0;
  C *ring = Flatten<C>(root, nullptr, &count);
  C *built = Build(ring, count);
  *slot = built;
  built->Top = top;
  return built;
}

// Overwrites cell's links and counts. At an equal key the descent takes the smaller side, left
// only when NLeft < NRight. Each ancestor counts the cell on the way back up, then rebuilds its
// subtree once the larger side exceeds 16 × smaller + 16: sides 0 and 17 rebuild, 1 and 32 do not.
template <class C, class K>
void Insert(C **slot, C *cell) {
  C *node = *slot;
  if (node == nullptr) {
    *slot = cell;
    cell->Top = cell->Left = cell->Right = nullptr;
    cell->NLeft = cell->NRight = 0;
    return;
  }
  bool left = K::KeyGreater(node->Val, cell->Val) ||
              (K::KeyEqual(node->Val, cell->Val) && node->NLeft < node->NRight);
  C **side = left ? &node->Left : &node->Right;
  if (*side != nullptr) {
    Insert<C, K>(side, cell);
  } else {
    *side = cell;
    cell->Top = node;
    cell->Left = cell->Right = nullptr;
    cell->NLeft = cell->NRight = 0;
  }
  if (left)
    ++node->NLeft;
  else
    ++node->NRight;
  int most = std::max(node->NLeft, node->NRight);
  int least = std::min(node->NLeft, node->NRight);
  if (most > 16 * least + 16) Rebuild(slot);
}

template <class C>
void Delete(C **slot, C *cell) {
  // A cell that does not belong to the tree in *slot is left alone, so that
  // no other tree's counts are touched.
  C *up = cell;
  while (up != *slot && up->Top != nullptr) up = up->Top;
  if (up != *slot) return;

  C **holder = slot;
  // holder is the link that points at cell: slot itself for the root, otherwise the parent's Left
  // or Right.
  if (cell != *slot) holder = cell->Top->Left == cell ? &cell->Top->Left : &cell->Top->Right;
  // Counts from cell's parent up to *slot drop before relinking. When *slot is a subtree, as in
  // the recursive calls below, nothing above it is reached, so the caller lowers cell->NLeft or
  // cell->NRight itself.
  for (C *c = cell; c != *slot; c = c->Top) {
    if (c->Top->Left == c)
      --c->Top->NLeft;
    else
      --c->Top->NRight;
  }

  C *replacement = nullptr;
  // The neighbour from the larger side replaces cell: the last cell of the left subtree or, on a
  // tie, the first of the right. Being extreme in its subtree it has at most one child, so its own
  // deletion ends in the one-child or leaf case.
  if (cell->Left != nullptr && cell->Right != nullptr) {
    if (cell->NLeft > cell->NRight) {
      replacement = Select(cell->Left, -1);
      Delete(&cell->Left, replacement);
      --cell->NLeft;
    } else {
      replacement = Select(cell->Right, 0);
      Delete(&cell->Right, replacement);
      --cell->NRight;
    }
    // Copied after the decrement, so the counts already exclude the replacement.
    replacement->NLeft = cell->NLeft;
    replacement->NRight = cell->NRight;
    replacement->Left = cell->Left;
    replacement->Right = cell->Right;
    replacement->Top = cell->Top;
    if (replacement->Left != nullptr) replacement->Left->Top = replacement;
    if (replacement->Right != nullptr) replacement->Right->Top = replacement;
  } else if (cell->Left != nullptr || cell->Right != nullptr) {
    replacement = cell->Left != nullptr ? cell->Left : cell->Right;
    replacement->Top = cell->Top;
  }
  *holder = replacement;
  // The deleted cell keeps no links into the tree: deleting it again finds
  // it outside the tree and changes nothing.
  cell->Top = cell->Left = cell->Right = nullptr;
  cell->NLeft = cell->NRight = 0;
}

template <class C, class K>
void CellError(C *cell, const char *field) {
  std::printf(
      "In the %p cell with Top=%p, Left=%p, Right=%p, NLeft=%ld, NRight=%ld, Data=%ld, "
      "Val=%lg an error with %s was found\n",
      static_cast<void *>(cell), static_cast<void *>(cell->Top), static_cast<void *>(cell->Left),
      static_cast<void *>(cell->Right), static_cast<long>(cell->NLeft),
      static_cast<long>(cell->NRight), static_cast<long>(cell->Data), K::Print(cell->Val), field);
}

template <class C, class K>
int Check(C *cell) {
  if (cell == nullptr) return 0;
  if (cell->Top != nullptr && cell->Top->Left != cell && cell->Top->Right != cell)
    CellError<C, K>(cell, "Top");
  int nleft = 0;
  if (cell->Left != nullptr) {
    if (cell->Left->Top != cell) CellError<C, K>(cell, "Left");
    nleft = Check<C, K>(cell->Left);
  }
  if (nleft != cell->NLeft) CellError<C, K>(cell, "NLeft");
  int nright = 0;
  if (cell->Right != nullptr) {
    if (cell->Right->Top != cell) CellError<C, K>(cell, "Right");
    nright = Check<C, K>(cell->Right);
  }
  if (nright != cell->NRight) CellError<C, K>(cell, "NRight");
  return cell->NLeft + cell->NRight + 1;
}

// A caller that passes no rank still gets a well-defined search.
int *RankOrScratch(int *rank, int *scratch) { return rank != nullptr ? rank : scratch; }

}  // namespace

// The exported routines instantiate the templates, passing the key policy where keys are compared
// or printed.
dTreeCell *dTreeCeil(dTreeCell *cell, double x, int *rank) {
  int scratch = 0;
  return Ceil<dTreeCell, dKeys>(cell, x, RankOrScratch(rank, &scratch));
}
dTreeCell *dTreeFloor(dTreeCell *cell, double x, int *rank) {
  int scratch = 0;
  return Floor<dTreeCell, dKeys>(cell, x, RankOrScratch(rank, &scratch));
}
dTreeCell *dTreeNext(dTreeCell *cell) { return Next(cell); }
dTreeCell *dTreePrev(dTreeCell *cell) { return Prev(cell); }
dTreeCell *dTreeStep(dTreeCell *cell, int k) { return Step(cell, k); }
int dTreeRank(dTreeCell *cell) { return Rank(cell); }
dTreeCell *dTreeSelect(dTreeCell *cell, int k) { return Select(cell, k); }
void dTreeInsert(dTreeCell **slot, dTreeCell *cell) { Insert<dTreeCell, dKeys>(slot, cell); }
void dTreeDelete(dTreeCell **slot, dTreeCell *cell) { Delete(slot, cell); }
dTreeCell *dTreeRebuild(dTreeCell **slot) { return Rebuild(slot); }
void dTreeCellError(dTreeCell *cell, const char *field) { CellError<dTreeCell, dKeys>(cell, field); }
int dTreeCheck(dTreeCell *cell) { return Check<dTreeCell, dKeys>(cell); }
dTreeCell *dTreeFlatten(dTreeCell *cell, dTreeCell *ring, int *count) {
  return Flatten(cell, ring, count);
}
dTreeCell *dTreeBuild(dTreeCell *ring, int a) { return Build(ring, a); }

lTreeCell *lTreeCeil(lTreeCell *cell, double x, int *rank) {
  int scratch = 0;
  return Ceil<lTreeCell, lKeys>(cell, x, RankOrScratch(rank, &scratch));
}
lTreeCell *lTreeFloor(lTreeCell *cell, double x, int *rank) {
  int scratch = 0;
  return Floor<lTreeCell, lKeys>(cell, x, RankOrScratch(rank, &scratch));
}
lTreeCell *lTreeNext(lTreeCell *cell) { return Next(cell); }
lTreeCell *lTreePrev(lTreeCell *cell) { return Prev(cell); }
lTreeCell *lTreeStep(lTreeCell *cell, int k) { return Step(cell, k); }
int lTreeRank(lTreeCell *cell) { return Rank(cell); }
lTreeCell *lTreeSelect(lTreeCell *cell, int k) { return Select(cell, k); }
void lTreeInsert(lTreeCell **slot, lTreeCell *cell) { Insert<lTreeCell, lKeys>(slot, cell); }
void lTreeDelete(lTreeCell **slot, lTreeCell *cell) { Delete(slot, cell); }
lTreeCell *lTreeRebuild(lTreeCell **slot) { return Rebuild(slot); }
void lTreeCellError(lTreeCell *cell, const char *field) { CellError<lTreeCell, lKeys>(cell, field); }
int lTreeCheck(lTreeCell *cell) { return Check<lTreeCell, lKeys>(cell); }
lTreeCell *lTreeFlatten(lTreeCell *cell, lTreeCell *ring, int *count) {
  return Flatten(cell, ring, count);
}
lTreeCell *lTreeBuild(lTreeCell *ring, int a) { return Build(ring, a); }
