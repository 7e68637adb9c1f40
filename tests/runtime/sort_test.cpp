/*
 * Checks the int32_t, float and double sort routines: value sorts, index sorts that reorder an
 * index array by keys, row sorts over a row-major matrix, row comparisons and order dispatchers.
 * RoutinesFor gathers each type's routines into a Sorts table, so the typed tests run one body for
 * all three types. Random keys with heavy repetition are checked against std::sort or pairwise
 * order, and fixed cases pin the tie order and where NaN goes. For the direction-specific
 * routines, a first argument of 0 leaves the result in the data or index array, and any other
 * value leaves it in the scratch array.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "runtime/sort.h"

namespace {

using IVec = std::vector<int32_t>;

// One set of routines of one element type, for tests shared by all three.
template <class T>
struct Sorts {
  // Value sorts take (into, n, data, tmp); into 0 leaves the result in data, while 1 and -3 both
  // leave it in tmp.
  void (*desc)(int, int, T *, T *);
  void (*asc)(int, int, T *, T *);
  // Dispatchers take the order in place of into: 1 sorts ascending, and 0, -1 and 2 all sort
  // descending in the cases below.
  void (*dispatch)(int, int, T *, T *);
  // Index sorts read the keys without changing them and reorder the entries already in the index
  // array, so the caller fills that array first (the identity, or a sub-block as in
  // IndexSortOnSubBlockWithScratchAfterIt).
  void (*indexDesc)(int, int, const T *, int32_t *, int32_t *);
  void (*indexAsc)(int, int, const T *, int32_t *, int32_t *);
  void (*indexDispatch)(int, int, const T *, int32_t *, int32_t *);
  // Row sorts add the column count before a row-major matrix and compare rows lexicographically.
  void (*rowsDesc)(int, int, int, const T *, int32_t *, int32_t *);
  void (*rowsAsc)(int, int, int, const T *, int32_t *, int32_t *);
  void (*rowsDispatch)(int, int, int, const T *, int32_t *, int32_t *);
  // Row compares take (ncols, matrix, a, b). In RowCompareTable, cmpAsc gives 1 when row a is
  // strictly less than row b, cmpDesc gives 1 when it is strictly greater, and equal rows give 0
  // both ways.
  int (*cmpDesc)(int, const T *, int, int);
  int (*cmpAsc)(int, const T *, int, int);
};

// Each specialisation lists that type's routines in field order.
template <class T>
Sorts<T> RoutinesFor();
template <>
Sorts<int32_t> RoutinesFor() {
  return {iSortDesc,  iSortAsc,      iSort,
          iSortIndexDesc, iSortIndexAsc, iSortIndex,
          iSortRowsDesc,  iSortRowsAsc,  iSortRows,
          iRowCmpDesc,    iRowCmpAsc};
}
template <>
Sorts<float> RoutinesFor() {
  return {sSortDesc,     sSortAsc,      sSort,     sSortIndexDesc, sSortIndexAsc, sSortIndex,
          sSortRowsDesc, sSortRowsAsc, sSortRows, sRowCmpDesc,    sRowCmpAsc};
}
template <>
Sorts<double> RoutinesFor() {
  return {dSortDesc,     dSortAsc,      dSort,     dSortIndexDesc, dSortIndexAsc, dSortIndex,
          dSortRowsDesc, dSortRowsAsc, dSortRows, dRowCmpDesc,    dRowCmpAsc};
}

template <class T>
class TypedSort : public ::testing::Test {};
using ElementTypes = ::testing::Types<int32_t, float, double>;
TYPED_TEST_SUITE(TypedSort, ElementTypes);

// Keys with many repeats so that ties occur at every level.
template <class T>
std::vector<T> RandomKeys(std::mt19937 &rng, int n) {
  // Draws the integers -4..4 and halves them. The floating types get steps of 0.5 from -2 to 2,
  // but int32_t divides as integers and truncates toward zero, so only -2..2 occur and 0 comes
  // from three of the nine draws.
  std::uniform_int_distribution<int> d(-4, 4);
  std::vector<T> v(n);
  for (auto &x : v) x = static_cast<T>(d(rng)) / 2;
  return v;
}

IVec Iota(int n) {
  IVec v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// Takes its own copy, so sorting it leaves the caller's order intact. It is true when the entries
// are exactly 0..size-1, each once.
bool IsPermutation(IVec v) {
  std::sort(v.begin(), v.end());
  return v == Iota(static_cast<int>(v.size()));
}

TYPED_TEST(TypedSort, ValueSortsMatchReferenceInBothDirectionsAndTargets) {
  using T = TypeParam;
  auto R = RoutinesFor<T>();
  std::mt19937 rng(7);
  for (int n = 1; n <= 40; ++n) {
    for (int trial = 0; trial < 4; ++trial) {
      auto keys = RandomKeys<T>(rng, n);
      for (bool descending : {true, false}) {
        auto expect = keys;
        if (descending)
          std::sort(expect.begin(), expect.end(), std::greater<T>());
        else
          std::sort(expect.begin(), expect.end());
        auto sortFn = descending ? R.desc : R.asc;
        for (int into : {0, 1, -3}) {
          auto data = keys;
          // tmp starts as 99s so a result written to the wrong array shows up; with into 0 only
          // data is compared.
          std::vector<T> tmp(n, T(99));
          sortFn(into, n, data.data(), tmp.data());
          EXPECT_EQ(into == 0 ? data : tmp, expect)
              << "n=" << n << " desc=" << descending << " into=" << into;
        }
      }
    }
  }
}

TYPED_TEST(TypedSort, IndexSortsOrderKeysAndLeaveKeysUntouched) {
  using T = TypeParam;
  auto R = RoutinesFor<T>();
  std::mt19937 rng(11);
  for (int n = 1; n <= 40; ++n) {
    auto keys = RandomKeys<T>(rng, n);
    const auto saved = keys;
    for (bool descending : {true, false}) {
      for (int into : {0, 1}) {
        // idx starts as the identity and tmp as -1, so an entry that is never written fails the
        // permutation check.
        IVec idx = Iota(n), tmp(n, -1);
        (descending ? R.indexDesc : R.indexAsc)(into, n, keys.data(), idx.data(), tmp.data());
        const IVec &out = into ? tmp : idx;
        ASSERT_TRUE(IsPermutation(out));
        for (int k = 1; k < n; ++k) {
          if (descending)
            EXPECT_GE(keys[out[k - 1]], keys[out[k]]);
          else
            EXPECT_LE(keys[out[k - 1]], keys[out[k]]);
        }
      }
    }
    // Keys are compared after both directions and both targets, since index sorts must only read
    // them.
    EXPECT_EQ(keys, saved);
  }
}

// The tie rule: a pair keeps equal values in order, a merge takes equal
// values from the right run first.
TYPED_TEST(TypedSort, EqualKeysEndInTheFixedOrder) {
  using T = TypeParam;
  auto R = RoutinesFor<T>();
  struct Case {
    int n;
    IVec expect;
  };
  // For n 4, the pairs (0,1) and (2,3) keep their order and the merge takes the right run first,
  // giving 2, 3, 0, 1. The n 5 result fits a left run 0, 1 and a right run 2, 3, 4 ordered 3, 4, 2
  // as in the n 3 case, merged right first.
  const Case cases[] = {{2, {0, 1}}, {3, {1, 2, 0}}, {4, {2, 3, 0, 1}}, {5, {3, 4, 2, 0, 1}}};
  for (const auto &c : cases) {
    // All keys are equal, so the descending and ascending routines must give the same order.
    std::vector<T> keys(c.n, T(3));
    for (auto fn : {R.indexDesc, R.indexAsc}) {
      IVec idx = Iota(c.n), tmp(c.n);
      fn(0, c.n, keys.data(), idx.data(), tmp.data());
      EXPECT_EQ(idx, c.expect) << "n=" << c.n;
    }
    // Equal rows behave the same way.
    for (auto fn : {R.rowsDesc, R.rowsAsc}) {
      IVec idx = Iota(c.n), tmp(c.n);
      // With one column each key is a row, so row sorts must match the index sorts' tie order.
      fn(0, c.n, 1, keys.data(), idx.data(), tmp.data());
      EXPECT_EQ(idx, c.expect) << "rows n=" << c.n;
    }
  }
}

TYPED_TEST(TypedSort, TiesAmongDistinctKeysFollowTheRule) {
  using T = TypeParam;
  auto R = RoutinesFor<T>();
  // Key 1 at positions 0 and 2, key 5 at 1 and 3. Descending, the pairs give
  // (1, 0) and (3, 2), and the merge takes 3 before 1 and 2 before 0.
  std::vector<T> keys = {1, 5, 1, 5};
  IVec idx = Iota(4), tmp(4);
  R.indexDesc(0, 4, keys.data(), idx.data(), tmp.data());
  EXPECT_EQ(idx, (IVec{3, 1, 2, 0}));
  idx = Iota(4);
  // Ascending, the pairs give (0, 1) and (2, 3), and the merge takes 2 before 0 for key 1 and 3
  // before 1 for key 5.
  R.indexAsc(0, 4, keys.data(), idx.data(), tmp.data());
  EXPECT_EQ(idx, (IVec{2, 0, 3, 1}));
}

TYPED_TEST(TypedSort, RowSortsOrderRowsLexicographically) {
  using T = TypeParam;
  auto R = RoutinesFor<T>();
  std::mt19937 rng(3);
  // Values 0..2 make rows often share a prefix or be equal, which exercises every column of the
  // comparison.
  std::uniform_int_distribution<int> d(0, 2);
  for (int ncols : {1, 2, 3}) {
    for (int n = 1; n <= 30; ++n) {
      std::vector<T> m(static_cast<size_t>(n) * ncols);
      for (auto &x : m) x = static_cast<T>(d(rng));
      const auto saved = m;
      // Copies row r out, so std::vector's lexicographic operators give the expected order for
      // EXPECT_GE and EXPECT_LE.
      auto row = [&](int r) {
        return std::vector<T>(m.begin() + r * ncols, m.begin() + (r + 1) * ncols);
      };
      for (bool descending : {true, false}) {
        for (int into : {0, 1}) {
          IVec idx = Iota(n), tmp(n, -1);
          (descending ? R.rowsDesc : R.rowsAsc)(into, n, ncols, m.data(), idx.data(), tmp.data());
          const IVec &out = into ? tmp : idx;
          ASSERT_TRUE(IsPermutation(out));
          for (int k = 1; k < n; ++k) {
            if (descending)
              EXPECT_GE(row(out[k - 1]), row(out[k]));
            else
              EXPECT_LE(row(out[k - 1]), row(out[k]));
          }
        }
      }
      EXPECT_EQ(m, saved);
    }
  }
}

TYPED_TEST(TypedSort, RowCompareTable) {
  using T = TypeParam;
  auto R = RoutinesFor<T>();
  // Rows: 0 = (1, 2), 1 = (1, 3), 2 = (0, 9), 3 = (1, 2).
  const std::vector<T> m = {1, 2, 1, 3, 0, 9, 1, 2};
  struct Case {
    int a, b, desc, asc;
  };
  // Case (2, 0): row 2 (0, 9) is less than row 0 (1, 2) in the first column, so ascending gives 1
  // and descending 0. Rows 0 and 3 are equal and give 0 both ways.
  const Case cases[] = {{0, 1, 0, 1}, {1, 0, 1, 0}, {2, 0, 0, 1},
                        {0, 2, 1, 0}, {0, 3, 0, 0}, {3, 0, 0, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(R.cmpDesc(2, m.data(), c.a, c.b), c.desc) << c.a << "," << c.b;
    EXPECT_EQ(R.cmpAsc(2, m.data(), c.a, c.b), c.asc) << c.a << "," << c.b;
  }
}

TYPED_TEST(TypedSort, DispatchersPickDirectionAndSkipShortArrays) {
  using T = TypeParam;
  auto R = RoutinesFor<T>();
  const std::vector<T> keys = {2, 7, 1};
  struct Case {
    int order;
    std::vector<T> values;
    IVec idx;
  };
  // Keys 2, 7, 1 ascend as indices 2, 0, 1 and descend as 1, 0, 2. The value dispatcher leaves its
  // result in v itself.
  const Case cases[] = {{1, {1, 2, 7}, {2, 0, 1}},
                        {0, {7, 2, 1}, {1, 0, 2}},
                        {-1, {7, 2, 1}, {1, 0, 2}},
                        {2, {7, 2, 1}, {1, 0, 2}}};
  for (const auto &c : cases) {
    auto v = keys;
    std::vector<T> tmp(3);
    R.dispatch(c.order, 3, v.data(), tmp.data());
    EXPECT_EQ(v, c.values) << "order " << c.order;
    IVec idx = Iota(3), itmp(3);
    R.indexDispatch(c.order, 3, keys.data(), idx.data(), itmp.data());
    EXPECT_EQ(idx, c.idx) << "order " << c.order;
    idx = Iota(3);
    // One column makes each key a row, so the row dispatcher must agree with the index dispatcher.
    R.rowsDispatch(c.order, 3, 1, keys.data(), idx.data(), itmp.data());
    EXPECT_EQ(idx, c.idx) << "order " << c.order;
  }
  // n 0 and 1: nothing is read or written, tmp included.
  for (int n : {0, 1}) {
    std::vector<T> v = {5, 4}, tmp = {9, 9};
    R.dispatch(1, n, v.data(), tmp.data());
    EXPECT_EQ(v, (std::vector<T>{5, 4}));
    EXPECT_EQ(tmp, (std::vector<T>{9, 9}));
    IVec idx = {1, 0}, itmp = {9, 9};
    R.indexDispatch(1, n, keys.data(), idx.data(), itmp.data());
    R.rowsDispatch(1, n, 1, keys.data(), idx.data(), itmp.data());
    EXPECT_EQ(idx, (IVec{1, 0}));
    EXPECT_EQ(itmp, (IVec{9, 9}));
  }
}

template <class T>
class FloatingSort : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FloatingSort, FloatingTypes);

// Where a value goes in a sort: numbers by value (negated for a descending
// sort), then NaN, after every number in both directions.
template <class T>
std::pair<bool, T> Place(T x, bool descending) {
  // std::pair compares the bool first, so a NaN (true) ranks after every number (false). Negating
  // makes a descending order ascending under <=, and giving every NaN the same second member makes
  // NaNs tie.
  if (std::isnan(x)) return {true, T(0)};
  return {false, descending ? -x : x};
}

template <class T>
std::vector<std::pair<bool, T>> RowPlace(const std::vector<T> &m, int ncols, int r, bool descending) {
  std::vector<std::pair<bool, T>> p;
  for (int c = 0; c < ncols; ++c) p.push_back(Place(m[r * ncols + c], descending));
  return p;
}

TYPED_TEST(FloatingSort, NaNGoesAfterEveryNumberInBothDirections) {
  using T = TypeParam;
  auto R = RoutinesFor<T>();
  const T nan = std::numeric_limits<T>::quiet_NaN();
  {
    // 3, NaN, 1, NaN, 2, 0, NaN: the numbers in order, then the three NaNs.
    const std::vector<T> keys = {3, nan, 1, nan, 2, 0, nan};
    for (bool descending : {true, false}) {
      IVec idx = Iota(7), tmp(7);
      (descending ? R.indexDesc : R.indexAsc)(0, 7, keys.data(), idx.data(), tmp.data());
      // Descending, the numbers 3, 2, 1, 0 sit at 0, 4, 2, 5, and ascending reverses them. The
      // order of the three NaNs among themselves is not checked here.
      EXPECT_EQ(IVec(idx.begin(), idx.begin() + 4), descending ? (IVec{0, 4, 2, 5}) : (IVec{5, 2, 4, 0}));
      for (int k = 4; k < 7; ++k) EXPECT_TRUE(std::isnan(keys[idx[k]])) << "descending " << descending;
    }
  }
  {
    // NaNs among themselves are ties and keep the fixed tie order.
    const std::vector<T> keys(4, nan);
    for (auto fn : {R.indexDesc, R.indexAsc}) {
      // Three and four all-NaN keys must give the same orders as the equal numbers in
      // EqualKeysEndInTheFixedOrder.
      IVec idx = Iota(3), tmp(3);
      fn(0, 3, keys.data(), idx.data(), tmp.data());
      EXPECT_EQ(idx, (IVec{1, 2, 0}));
      idx = Iota(4), tmp.resize(4);
      fn(0, 4, keys.data(), idx.data(), tmp.data());
      EXPECT_EQ(idx, (IVec{2, 3, 0, 1}));
    }
  }
  // Random keys with NaNs, through value, index and row sorts.
  std::mt19937 rng(19);
  for (int n = 1; n <= 40; ++n) {
    for (int trial = 0; trial < 4; ++trial) {
      // There are 2n keys because the row sort reads n rows of two columns, while the value and
      // index sorts use only the first n.
      auto keys = RandomKeys<T>(rng, 2 * n);
      for (auto &x : keys)
        if (rng() % 4 == 0) x = nan;
      for (bool descending : {true, false}) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " desc=" << descending);
        for (int into : {0, 1}) {
          std::vector<T> data(keys.begin(), keys.begin() + n), tmp(n, T(99));
          (descending ? R.desc : R.asc)(into, n, data.data(), tmp.data());
          const auto &out = into ? tmp : data;
          // Consecutive outputs must not go down in Place order, which puts NaNs after every
          // number in both directions.
          for (int k = 1; k < n; ++k) EXPECT_LE(Place(out[k - 1], descending), Place(out[k], descending));

          IVec idx = Iota(n), itmp(n, -1);
          (descending ? R.indexDesc : R.indexAsc)(into, n, keys.data(), idx.data(), itmp.data());
          const IVec &iout = into ? itmp : idx;
          ASSERT_TRUE(IsPermutation(iout));
          for (int k = 1; k < n; ++k)
            EXPECT_LE(Place(keys[iout[k - 1]], descending), Place(keys[iout[k]], descending));

          idx = Iota(n), itmp.assign(n, -1);
          (descending ? R.rowsDesc : R.rowsAsc)(into, n, 2, keys.data(), idx.data(), itmp.data());
          // iout still refers to idx or itmp, which now hold the row sort's output.
          ASSERT_TRUE(IsPermutation(iout));
          for (int k = 1; k < n; ++k)
            EXPECT_LE(RowPlace(keys, 2, iout[k - 1], descending), RowPlace(keys, 2, iout[k], descending));
        }
      }
    }
  }
}

TEST(Sort, WeightIndexExample) {
  const double key[] = {5.0, 9.0, 7.0};
  IVec idx = Iota(3), tmp(3);
  // Weights 9, 7, 5 sit at 1, 2, 0.
  dSortIndexDesc(0, 3, key, idx.data(), tmp.data());
  EXPECT_EQ(idx, (IVec{1, 2, 0}));
  idx = Iota(3);
  dSortIndexAsc(0, 3, key, idx.data(), tmp.data());
  EXPECT_EQ(idx, (IVec{0, 2, 1}));
  // The key array is only read.
  EXPECT_EQ(key[0], 5.0);
  EXPECT_EQ(key[1], 9.0);
  EXPECT_EQ(key[2], 7.0);
}

// The engine sorts a sub-block of an index array and uses the room after the
// first Rank entries as scratch.
TEST(Sort, IndexSortOnSubBlockWithScratchAfterIt) {
  const double weights[] = {1.0, 3.0, 2.0, 0.5, 4.0};
  const int rank = 5, cnst = 2;
  // Entries past rank start at -7 and serve as scratch for both calls.
  IVec idx(2 * rank, -7);
  std::iota(idx.begin(), idx.begin() + rank, 0);
  // The first block holds entries 0 and 1 with weights 1 and 3, which become 1, 0.
  dSortIndexDesc(0, cnst, weights, idx.data(), idx.data() + rank);
  // The second block starts at entry cnst and holds 2, 3, 4 with weights 2, 0.5, 4, which become
  // 4, 2, 3. Both calls share the same scratch.
  dSortIndexDesc(0, rank - cnst, weights, idx.data() + cnst, idx.data() + rank);
  EXPECT_EQ(IVec(idx.begin(), idx.begin() + rank), (IVec{1, 0, 4, 2, 3}));
}

TEST(Sort, SingleElementAndIntoTable) {
  int32_t data[1] = {42}, tmp[1] = {0};
  // With n 1 the element already sits in data, so into 0 leaves tmp at 0, while into 1 copies the
  // element to tmp.
  iSortDesc(0, 1, data, tmp);
  EXPECT_EQ(tmp[0], 0);
  EXPECT_EQ(data[0], 42);
  iSortDesc(1, 1, data, tmp);
  EXPECT_EQ(tmp[0], 42);

  IVec v = {3, 1, 4, 1, 5}, t(5);
  iSortAsc(0, 5, v.data(), t.data());
  EXPECT_EQ(v, (IVec{1, 1, 3, 4, 5}));
  v = {3, 1, 4, 1, 5};
  iSortAsc(1, 5, v.data(), t.data());
  EXPECT_EQ(t, (IVec{1, 1, 3, 4, 5}));
}

TEST(Sort, RowsExample) {
  const int32_t m[] = {1, 2, 1, 3, 0, 9};
  const IVec saved(m, m + 6);
  IVec idx = Iota(3), tmp(3);
  // Rows (1,2), (1,3), (0,9) ascend as 2, 0, 1, and the matrix stays as it was.
  iSortRowsAsc(0, 3, 2, m, idx.data(), tmp.data());
  EXPECT_EQ(idx, (IVec{2, 0, 1}));
  EXPECT_EQ(IVec(m, m + 6), saved);
}

}  // namespace
