// Small index tools: a partition of the elements 0..n-1 into numbered
// classes refined by lists of elements, a counting sort that replaces small
// non-negative ints by their ranks, and the choice of the next index tuple
// with the best sum of values that has not been taken yet.
//
// Nothing here checks its arguments; the caller keeps the limits given with
// each routine. Working memory comes from MemAlloc.
#pragma once
#include <cstdint>

// A partition. ClassOf, ClassSize and Member share one block of 3n + 1 ints
// (ClassOf at its start, ClassSize n ints further, Member 2n + 1 ints
// further); releasing ClassOf releases all three.
//   counting form (after iPartInit and iPartSplit): ClassSize[c] is the
//     size of class c, Member holds per-class marks of the split;
//   listed form (after iPartList): class c's members are
//     Member[ClassSize[c]] .. Member[ClassSize[c + 1] - 1], ascending.
// Once every element is alone in its class, the block is released and
// ClassOf is null; only NElem and NClass stay meaningful then.
struct iPart {
  int32_t NElem;
  int32_t NClass;
  int32_t *ClassOf;
  int32_t *ClassSize;
  int32_t *Member;
};

// n elements, all in class 0.
void iPartInit(iPart *part, int n);
// Splits every class into its listed and its unlisted members (list: m
// distinct elements below n); the listed members of a split class take the
// next free class number, in the order of their first member in the list.
// Returns NElem - NClass: 0 once every element is alone.
int iPartSplit(iPart *part, int m, const int32_t *list);
// Turns the counting form into the listed form (only while ClassOf is set).
void iPartList(iPart *part);

// Replaces each of the n values (all >= 0) by its position in a stable
// ascending sort and returns the largest value (0 if none is above 0).
// counts is null or has room for max + 2 ints; then counts[v] receives the
// number of values equal to v for v = 0..max.
int iCountRank(int n, int32_t *values, int32_t *counts);

// Sorts the indices 0..m-1 of values best first into order (sign < 0:
// smallest first, otherwise largest first) and writes each one's distance
// from the best value into delta (m doubles, also used as scratch).
void dSortDelta(int m, const double *values, double *delta, int32_t *order, int sign);

// lists[d] holds sizes[d] >= 1 values of dimension d; tuples is a row-major
// matrix of ndim ints per row whose first ntuples rows are the tuples
// already taken. Writes into row ntuples the untaken tuple whose summed
// distance from the best values is smallest (the first in odometer order,
// dimension 0 fastest, among equal sums); when every tuple is taken, row
// ntuples receives the best tuple. Prints dimension 0's values and the
// first entries of the taken tuples on standard output first.
void iMinSumTuples(int sign, int ndim, const int32_t *sizes, const double *const *lists, int ntuples,
                   int32_t *tuples);
