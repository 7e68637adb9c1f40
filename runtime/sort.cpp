/*
 * Merge sorts for int32_t, float and double arrays in both directions, together with sorts of
 * index arrays by a key array or by the rows of a row-major matrix, and row comparisons. Each
 * public routine is stamped out by DEFINE_SORTS for one type prefix. Each one funnels into
 * MergeSort with a predicate built from Precedes, which places NaN after every number. The into
 * argument chooses whether the result ends in data (0) or in tmp (1), and tmp must hold n entries.
 * The forms taking order always leave the result in data.
 */
#include "runtime/sort.h"

#include <cmath>
#include <type_traits>

namespace {

// Merges the sorted runs L (nl entries) and R (nr entries) into out. An
// entry of L goes first only when it strictly precedes the entry of R, so
// equal entries are taken from the right run first.
template <class T, class Precedes>
void MergeRuns(const T *L, int nl, const T *R, int nr, T *out, Precedes precedes) {
  int i = 0, j = 0, k = 0;
  // Only one run can have entries left after this loop, so the order of the two tail copies below
  // does not matter.
  while (i < nl && j < nr) {
    if (precedes(L[i], R[j]))
      out[k++] = L[i++];
    else
      out[k++] = R[j++];
  }
  while (j < nr) out[k++] = R[j++];
  while (i < nl) out[k++] = L[i++];
}

// The one merge sort behind every routine here. The result of each level
// lands alternately in data and tmp, so no level copies its result back.
template <class T, class Precedes>
void MergeSort(int into, int n, T *data, T *tmp, Precedes precedes) {
  // A count of zero or less touches neither array.
  if (n <= 0) return;
  // A single entry is already sorted; it only needs copying when the result must land in tmp.
  if (n == 1) {
    if (into) tmp[0] = data[0];
    return;
  }
  if (n == 2) {
    // Two entries swap only when the second strictly precedes the first, so a tie keeps its order
    // here, unlike in MergeRuns.
    bool swap = precedes(data[1], data[0]);
    if (!into) {
      if (swap) {
        T t = data[0];
        data[0] = data[1];
        data[1] = t;
      }
    } else {
      // With into set, data is read but left unchanged.
      tmp[0] = data[swap ? 1 : 0];
      tmp[1] = data[swap ? 0 : 1];
    }
    return;
  }
  // For n = 5, h = 2, so the halves hold 2 and 3 entries.
  int h = n / 2;
  // For a result in data the halves are sorted into tmp and merged back into data, and the other
  // way round for tmp. Each level thus merges from the array its children wrote. Example: n = 5
  // into data sorts tmp[0..1] and tmp[2..4]; the 3-entry half sorts 1 and 2 entries into data and
  // merges them into tmp.
  if (!into) {
    MergeSort(1, h, data, tmp, precedes);
    MergeSort(1, n - h, data + h, tmp + h, precedes);
    MergeRuns(tmp, h, tmp + h, n - h, data, precedes);
  } else {
    MergeSort(0, h, data, tmp, precedes);
    MergeSort(0, n - h, data + h, tmp + h, precedes);
    MergeRuns(data, h, data + h, n - h, tmp, precedes);
  }
}

// Whether u precedes v: u > v in a descending sort, u < v in an ascending
// one. NaN compares with nothing, which would make the order intransitive
// and leave even the numbers out of order; it is given one place instead,
// after every number in both directions. NaNs among themselves are ties.
template <bool Descending, class T>
bool Precedes(T u, T v) {
  // Resolved at compile time: integer types skip the NaN test.
  if constexpr (std::is_floating_point_v<T>) {
    // Example: Precedes(1.0, NaN) is true, while Precedes(NaN, 1.0) and Precedes(NaN, NaN) are
    // false, because any comparison with NaN is false.
    if (std::isnan(v)) return !std::isnan(u);
  }
  return Descending ? u > v : u < v;
}

// Returns 1 when row a precedes row b and 0 otherwise, equal rows included; the first column in
// which either row precedes the other decides.
template <bool Descending, class T>
int RowCmp(int ncols, const T *data, int a, int b) {
  // The row offset is formed in long rather than int.
  const T *ra = data + static_cast<long>(a) * ncols;
  const T *rb = data + static_cast<long>(b) * ncols;
  for (int c = 0; c < ncols; ++c) {
    if (Precedes<Descending>(ra[c], rb[c])) return 1;
    if (Precedes<Descending>(rb[c], ra[c])) return 0;
  }
  return 0;
}

// Passes the Precedes instantiation for the chosen direction as a plain function.
template <class T>
void SortValues(bool descending, int into, int n, T *data, T *tmp) {
  if (descending)
    MergeSort(into, n, data, tmp, Precedes<true, T>);
  else
    MergeSort(into, n, data, tmp, Precedes<false, T>);
}

// Only idx is permuted; each entry is an index into key and compares by the key value it names,
// while key itself never moves.
template <class T>
void SortIndex(bool descending, int into, int n, const T *key, int32_t *idx, int32_t *tmp) {
  if (descending)
    MergeSort(into, n, idx, tmp, [key](int32_t a, int32_t b) { return Precedes<true>(key[a], key[b]); });
  else
    MergeSort(into, n, idx, tmp, [key](int32_t a, int32_t b) { return Precedes<false>(key[a], key[b]); });
}

// idx holds row numbers of data, compared whole rows at a time through RowCmp; equal rows are
// ties.
template <class T>
void SortRows(bool descending, int into, int n, int ncols, const T *data, int32_t *idx,
              int32_t *tmp) {
  if (descending)
    MergeSort(into, n, idx, tmp,
              [=](int32_t a, int32_t b) { return RowCmp<true>(ncols, data, a, b) != 0; });
  else
    MergeSort(into, n, idx, tmp,
              [=](int32_t a, int32_t b) { return RowCmp<false>(ncols, data, a, b) != 0; });
}

}  // namespace

// The Desc and Asc forms take into. The forms taking order return at once for n of 1 or less, sort
// ascending only when order is 1 and descending for any other value.
#define DEFINE_SORTS(P, T)                                                                      \
  void P##SortDesc(int into, int n, T *data, T *tmp) { SortValues(true, into, n, data, tmp); } \
  void P##SortAsc(int into, int n, T *data, T *tmp) { SortValues(false, into, n, data, tmp); } \
  void P##Sort(int order, int n, T *data, T *tmp) {                                            \
    if (n <= 1) return;                                                                         \
    if (order == 1)                                                                             \
      P##SortAsc(0, n, data, tmp);                                                              \
    else                                                                                        \
      P##SortDesc(0, n, data, tmp);                                                             \
  }                                                                                             \
  void P##SortIndexDesc(int into, int n, const T *key, int32_t *idx, int32_t *tmp) {           \
    SortIndex(true, into, n, key, idx, tmp);                                                    \
  }                                                                                             \
  void P##SortIndexAsc(int into, int n, const T *key, int32_t *idx, int32_t *tmp) {            \
    SortIndex(false, into, n, key, idx, tmp);                                                   \
  }                                                                                             \
  void P##SortIndex(int order, int n, const T *key, int32_t *idx, int32_t *tmp) {              \
    if (n <= 1) return;                                                                         \
    if (order == 1)                                                                             \
      P##SortIndexAsc(0, n, key, idx, tmp);                                                     \
    else                                                                                        \
      P##SortIndexDesc(0, n, key, idx, tmp);                                                    \
  }                                                                                             \
  void P##SortRowsDesc(int into, int n, int ncols, const T *data, int32_t *idx, int32_t *tmp) { \
    SortRows(true, into, n, ncols, data, idx, tmp);                                             \
  }                                                                                             \
  void P##SortRowsAsc(int into, int n, int ncols, const T *data, int32_t *idx, int32_t *tmp) {  \
    SortRows(false, into, n, ncols, data, idx, tmp);                                            \
  }                                                                                             \
  void P##SortRows(int order, int n, int ncols, const T *data, int32_t *idx, int32_t *tmp) {    \
    if (n <= 1) return;                                                                         \
    if (order == 1)                                                                             \
      P##SortRowsAsc(0, n, ncols, data, idx, tmp);                                              \
    else                                                                                        \
      P##SortRowsDesc(0, n, ncols, data, idx, tmp);                                             \
  }                                                                                             \
  int P##RowCmpDesc(int ncols, const T *data, int a, int b) {                                  \
    return RowCmp<true>(ncols, data, a, b);                                                     \
  }                                                                                             \
  int P##RowCmpAsc(int ncols, const T *data, int a, int b) {                                   \
    return RowCmp<false>(ncols, data, a, b);                                                    \
  }

// The prefixes i, s and d name the int32_t, float and double versions, as in dSortIndexAsc.
DEFINE_SORTS(i, int32_t)
DEFINE_SORTS(s, float)
DEFINE_SORTS(d, double)
