// Partitions, counting ranks and smallest-sum index tuples.
#include "runtime/partition.h"

#include <cstddef>
#include <cstdio>

#include "runtime/index.h"
#include "runtime/mem.h"
#include "runtime/sort.h"
#include "runtime/vec.h"

void iPartInit(iPart *part, int n) {
  int32_t *block = static_cast<int32_t *>(MemAlloc(4, 3 * n + 1));
  part->NElem = n;
  part->NClass = 1;
  part->ClassOf = block;
  part->ClassSize = block + n;
  part->Member = block + 2 * n + 1;
  for (int e = 0; e < n; ++e) part->ClassOf[e] = 0;
  part->ClassSize[0] = n;
}

int iPartSplit(iPart *part, int m, const int32_t *list) {
  int32_t *classOf = part->ClassOf;
  if (classOf == nullptr) return 0;
  int32_t *size = part->ClassSize;
  int32_t *mark = part->Member;

  // Counting pass: afterwards size[c] counts the unlisted members of every
  // touched class c, and mark[c] is -1 when none is left, 0 otherwise.
  for (int i = 0; i < m; ++i) {
    int c = classOf[list[i]];
    mark[c] = --size[c] == 0 ? -1 : 0;
  }
  // Moving pass: the listed members of a class with unlisted members move
  // to a new class, whose number mark[c] then holds.
  for (int i = 0; i < m; ++i) {
    int e = list[i];
    int c = classOf[e];
    if (mark[c] == -1) {
      ++size[c];
    } else if (mark[c] == 0) {
      int k = part->NClass++;
      mark[c] = k;
      classOf[e] = k;
      if (part->NClass == part->NElem) {
        MemFree(classOf);
        part->ClassOf = part->ClassSize = part->Member = nullptr;
        return 0;
      }
      size[k] = 1;
      mark[k] = 0;
    } else {
      int k = mark[c];
      classOf[e] = k;
      ++size[k];
    }
  }
  return part->NElem - part->NClass;
}

void iPartList(iPart *part) {
  int n = part->NElem;
  int nc = part->NClass;
  int32_t *start = part->ClassSize;
  int32_t *classOf = part->ClassOf;
  int32_t *member = part->Member;
  int sum = 0;
  for (int c = 0; c < nc; ++c) {
    int s = start[c];
    start[c] = sum;
    sum += s;
  }
  start[nc] = n;
  for (int e = 0; e < n; ++e) member[start[classOf[e]]++] = e;
  // Each start has moved to the start of the next class: shift back.
  for (int c = nc; c >= 1; --c) start[c] = start[c - 1];
  start[0] = 0;
}

int iCountRank(int n, int32_t *values, int32_t *counts) {
  int max = 0;
  for (int i = 0; i < n; ++i)
    if (values[i] > max) max = values[i];
  int32_t *entry = counts != nullptr ? counts : static_cast<int32_t *>(MemAlloc(4, max + 2));
  for (int j = 0; j <= max + 1; ++j) entry[j] = 0;
  for (int i = 0; i < n; ++i) ++entry[values[i] + 1];
  for (int j = 0; j < max; ++j) entry[j + 1] += entry[j];
  for (int i = 0; i < n; ++i) values[i] = entry[values[i]]++;
  if (counts == nullptr) {
    MemFree(entry);
  } else {
    for (int j = max; j >= 1; --j) entry[j] -= entry[j - 1];
  }
  return max;
}

void dSortDelta(int m, const double *values, double *delta, int32_t *order, int sign) {
  for (int k = 0; k < m; ++k) order[k] = k;
  int32_t *scratch = reinterpret_cast<int32_t *>(delta);
  if (sign < 0) {
    dSortIndexAsc(0, m, values, order, scratch);
    for (int k = 0; k < m; ++k) delta[k] = values[order[k]] - values[order[0]];
  } else {
    dSortIndexDesc(0, m, values, order, scratch);
    for (int k = 0; k < m; ++k) delta[k] = values[order[0]] - values[order[k]];
  }
}

namespace {

// Whether one of the first ntuples rows equals the tuple whose entry d is
// entry(d).
template <class Entry>
bool Taken(int ndim, int ntuples, const int32_t *tuples, Entry entry) {
  for (int t = 0; t < ntuples; ++t) {
    const int32_t *r = tuples + static_cast<ptrdiff_t>(t) * ndim;
    int d = 0;
    while (d < ndim && r[d] == entry(d)) ++d;
    if (d == ndim) return true;
  }
  return false;
}

}  // namespace

void iMinSumTuples(int sign, int ndim, const int32_t *sizes, const double *const *lists, int ntuples,
                   int32_t *tuples) {
  for (int k = 0; k < sizes[0]; ++k) std::printf("%lg ", lists[0][k]);
  std::printf("\n");
  for (int t = 0; t < ntuples; ++t) std::printf("%ld ", static_cast<long>(tuples[static_cast<ptrdiff_t>(t) * ndim]));
  std::printf("\n");

  double *S = static_cast<double *>(MemAlloc(sizeof(double), ndim));
  int32_t *cur = static_cast<int32_t *>(MemAlloc(sizeof(int32_t), ndim));
  dSet(ndim, 0.0, S, 1);
  iSet(ndim, 0, cur, 1);
  double **Delta = static_cast<double **>(MemAlloc(sizeof(double *), ndim));
  int32_t **Order = static_cast<int32_t **>(MemAlloc(sizeof(int32_t *), ndim));

  int32_t *result = tuples + static_cast<ptrdiff_t>(ntuples) * ndim;
  for (int d = 0; d < ndim; ++d) {
    Delta[d] = static_cast<double *>(MemAlloc(sizeof(double), sizes[d]));
    Order[d] = static_cast<int32_t *>(MemAlloc(sizeof(int32_t), sizes[d]));
    dSortDelta(sizes[d], lists[d], Delta[d], Order[d], sign);
    result[d] = Order[d][0];
  }

  if (Taken(ndim, ntuples, tuples, [&](int d) { return result[d]; })) {
    // Enumerate positions like an odometer, dimension 0 fastest. S[k] holds
    // the summed distances of the dimensions above k, so with the
    // dimensions below s at position 0 a position's total is
    // Delta[s][cur[s]] + S[s]. Distances grow along each dimension, so a
    // position at or above the bound ends its dimension's run. The bound
    // stays open until the first untaken tuple is found, so that even the
    // worst tuple is chosen when it is the only one left.
    bool found = false;
    double bound = 0.0;
    auto candidate = [&](int d) { return Order[d][cur[d]]; };
    int s = 0;
    while (s < ndim) {
      ++cur[s];
      if (cur[s] < sizes[s] && (!found || Delta[s][cur[s]] + S[s] < bound)) {
        if (!Taken(ndim, ntuples, tuples, candidate)) {
          for (int d = 0; d < ndim; ++d) result[d] = candidate(d);
          bound = Delta[s][cur[s]] + S[s];
          found = true;
        }
        for (int k = s; k >= 1; --k) S[k - 1] = Delta[k][cur[k]] + S[k];
        s = 0;
      } else {
        cur[s] = 0;
        ++s;
      }
    }
  }

  // Newest first, so that the release also works in a double-ended arena,
  // where only the newest block of an end can go.
  for (int d = ndim - 1; d >= 0; --d) {
    MemFree(Order[d]);
    MemFree(Delta[d]);
  }
  MemFree(Order);
  MemFree(Delta);
  MemFree(cur);
  MemFree(S);
}
