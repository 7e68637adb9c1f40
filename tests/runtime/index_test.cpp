/*
 * Tests the integer-vector and index routines from runtime/index.h: strided fill, copy and
 * multiply, byte-block swap, in-place permutation by an index array, intersection and union of
 * sorted arrays, binary search, and sorting keys while carrying data along. Most routines are
 * checked against a table of cases. Each trailing-underscore twin takes every scalar by pointer
 * and must give the same result on the same cases. Calls that end the run are made inside
 * RunInChild, and the test checks the exit status 1 and the exact stdout text.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "runtime/index.h"
#include "tests/support/subprocess.h"

namespace {

using IVec = std::vector<int32_t>;

TEST(iSet, StridesTable) {
  struct Case {
    int n, inc;
    IVec expect;
  };
  // By these expectations, only a positive n with a positive inc writes anything. For example, n=3
  // with inc=2 sets positions 0, 2 and 4, while a zero or negative n or inc leaves all six zeros.
  const Case cases[] = {
      {3, 1, {7, 7, 7, 0, 0, 0}},  {3, 2, {7, 0, 7, 0, 7, 0}}, {2, 3, {7, 0, 0, 7, 0, 0}},
      {3, 0, {0, 0, 0, 0, 0, 0}},  {3, -1, {0, 0, 0, 0, 0, 0}}, {0, 1, {0, 0, 0, 0, 0, 0}},
      {-2, 1, {0, 0, 0, 0, 0, 0}}, {-2, 2, {0, 0, 0, 0, 0, 0}}, {-2, -1, {0, 0, 0, 0, 0, 0}},
      {-1, -3, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    IVec x(6, 0);
    iSet(c.n, 7, x.data(), c.inc);
    EXPECT_EQ(x, c.expect) << "n=" << c.n << " inc=" << c.inc;
    IVec y(6, 0);
    int n = c.n, value = 7, inc = c.inc;
    iSet_(&n, &value, y.data(), &inc);
    EXPECT_EQ(y, c.expect);
  }
  // The calculation program's mask fill.
  IVec mask(64, 0);
  iSet(64, 1, mask.data(), 1);
  EXPECT_EQ(mask, IVec(64, 1));
}

TEST(iCopy, StridesTable) {
  const IVec x = {1, 2, 3, 4, 5, 6};
  struct Case {
    int n, incx, incy;
    IVec expect;
  };
  // With n=3 and incx=2, the reads are x[0], x[2] and x[4], giving 1, 3 and 5. With incy=0, every
  // copy lands in y[0], so the last one (x[4]=5) remains. A zero or negative incx, or a negative
  // n, copies nothing.
  const Case cases[] = {
      {3, 1, 1, {1, 2, 3, 0, 0, 0}}, {3, 2, 1, {1, 3, 5, 0, 0, 0}},
      {3, 1, 2, {1, 0, 2, 0, 3, 0}}, {2, 0, 1, {0, 0, 0, 0, 0, 0}},
      {2, -1, 1, {0, 0, 0, 0, 0, 0}}, {3, 2, 0, {5, 0, 0, 0, 0, 0}},
      {-2, 1, 1, {0, 0, 0, 0, 0, 0}}, {-2, -1, 1, {0, 0, 0, 0, 0, 0}},
      {-2, -1, -1, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    IVec y(6, 0);
    iCopy(c.n, x.data(), c.incx, y.data(), c.incy);
    EXPECT_EQ(y, c.expect) << c.n << " " << c.incx << " " << c.incy;
    IVec z(6, 0);
    int n = c.n, incx = c.incx, incy = c.incy;
    iCopy_(&n, x.data(), &incx, z.data(), &incy);
    EXPECT_EQ(z, c.expect);
  }
}

TEST(iMul, StridesAndWrapping) {
  struct Case {
    int n, incx, incy;
    IVec x, y, expect;
  };
  // Each y[i*incy] is multiplied by x[i*incx]. In the second case, y[0]=5*2=10 and y[1]=6*x[2]=18,
  // while y[2] stays 7. With incx 0 or a negative n, y is left unchanged.
  const Case cases[] = {
      {3, 1, 1, {2, 3, 4}, {5, 6, 7}, {10, 18, 28}},
      {2, 2, 1, {2, 9, 3}, {5, 6, 7}, {10, 18, 7}},
      {2, 1, 2, {2, 3, 9}, {5, 6, 7}, {10, 6, 21}},
      {3, 0, 1, {2, 3, 4}, {5, 6, 7}, {5, 6, 7}},
      {-2, 1, 1, {2, 3, 4}, {5, 6, 7}, {5, 6, 7}},
      {-2, -1, 1, {2, 3, 4}, {5, 6, 7}, {5, 6, 7}},
      {-2, -1, -1, {2, 3, 4}, {5, 6, 7}, {5, 6, 7}},
      // 32-bit wrapping products.
      {3, 1, 1, {2, 65536, -1}, {INT32_MAX, 65536, INT32_MIN}, {-2, 0, INT32_MIN}},
  };
  for (const auto &c : cases) {
    IVec y = c.y;
    iMul(c.n, c.x.data(), c.incx, y.data(), c.incy);
    EXPECT_EQ(y, c.expect);
    IVec z = c.y;
    int n = c.n, incx = c.incx, incy = c.incy;
    iMul_(&n, c.x.data(), &incx, z.data(), &incy);
    EXPECT_EQ(z, c.expect);
  }
}

// The two ranges start 32 bytes apart and len is at most 11, so they never overlap. This lets
// std::swap_ranges on a copy serve as the reference.
TEST(SwapBlock, EveryLengthUpToTwoWordsAndARemainder) {
  for (unsigned len = 0; len <= 11; ++len) {
    // Unaligned starts as well.
    for (unsigned offset : {0u, 1u, 3u}) {
      std::vector<unsigned char> buf(64);
      for (size_t k = 0; k < buf.size(); ++k) buf[k] = static_cast<unsigned char>(k);
      auto expect = buf;
      std::swap_ranges(expect.begin() + offset, expect.begin() + offset + len,
                       expect.begin() + 32 + offset);
      SwapBlock(buf.data() + offset, buf.data() + 32 + offset, len);
      EXPECT_EQ(buf, expect) << "len=" << len << " offset=" << offset;
    }
  }
}

// Reference: new element i is old element perm[i].
std::vector<unsigned char> Gather(const std::vector<unsigned char> &data, const IVec &perm,
                                  int elemsize) {
  // out is sized like data, so it holds n elements of elemsize bytes each. The index is widened to
  // size_t before multiplying so the byte offset is not formed in int.
  std::vector<unsigned char> out(data.size());
  for (size_t i = 0; i < perm.size(); ++i)
    std::memcpy(&out[i * elemsize], &data[perm[i] * static_cast<size_t>(elemsize)], elemsize);
  return out;
}

// The fixed seed makes every shuffle and every data byte repeat from run to run. Besides the moved
// data, the test requires iPermut to leave perm holding the same entries it was given.
TEST(iPermut, RandomPermutationsForEveryElementSize) {
  std::mt19937 rng(5);
  for (int elemsize = 1; elemsize <= 17; ++elemsize) {
    for (int n : {1, 2, 3, 5, 8, 13, 40}) {
      IVec perm(n);
      std::iota(perm.begin(), perm.end(), 0);
      std::shuffle(perm.begin(), perm.end(), rng);
      std::vector<unsigned char> data(static_cast<size_t>(n) * elemsize);
      for (auto &b : data) b = static_cast<unsigned char>(rng());
      const auto expect = Gather(data, perm, elemsize);
      const IVec saved = perm;
      std::vector<unsigned char> work(elemsize);
      iPermut(n, elemsize, perm.data(), data.data(), work.data());
      EXPECT_EQ(data, expect) << "elemsize=" << elemsize << " n=" << n;
      EXPECT_EQ(perm, saved);
    }
  }
}

TEST(iPermut, CycleExamplesAndTwin) {
  struct Case {
    IVec perm;
    std::string data, expect;
  };
  // New element i is old element perm[i]. For {2,0,1} on "abc", new[0]=old[2]='c',
  // new[1]=old[0]='a' and new[2]=old[1]='b', giving "cab".
  const Case cases[] = {
      {{2, 0, 1}, "abc", "cab"},
      {{1, 0}, "ab", "ba"},
      {{0, 1, 2}, "abc", "abc"},
      {{1, 0, 3, 2}, "abcd", "badc"},
      {{1, 2, 0, 4, 3, 5}, "abcdef", "bcaedf"},
  };
  for (const auto &c : cases) {
    std::string data = c.data;
    IVec perm = c.perm;
    // With elemsize 1, a single char is enough work space for one element.
    char work = '?';
    iPermut(static_cast<int>(perm.size()), 1, perm.data(), data.data(), &work);
    EXPECT_EQ(data, c.expect);
    EXPECT_EQ(perm, c.perm);

    data = c.data;
    int n = static_cast<int>(perm.size()), elemsize = 1;
    iPermut_(&n, &elemsize, perm.data(), data.data(), &work);
    EXPECT_EQ(data, c.expect);
    EXPECT_EQ(perm, c.perm);
  }
}

TEST(iPermut, CyclesOfOneAndTwoLeaveWorkUntouched) {
  double data[] = {1.5, 2.5, 3.5, 4.5, 5.5};
  int32_t perm[] = {1, 0, 2, 4, 3};
  // Every cycle in perm is of length one or two, and the check on work shows that such cycles are
  // moved without it.
  double work = -99;
  iPermut(5, 8, perm, data, &work);
  EXPECT_EQ(work, -99);
  const double expect[] = {2.5, 1.5, 3.5, 5.5, 4.5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(data[i], expect[i]);
}

// Shared with a forked child, so the parent can see what a failing call
// left in the data.
struct SharedBuf {
  char *p;
  size_t size;
  explicit SharedBuf(size_t n) : size(n) {
    p = static_cast<char *>(mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  }
  ~SharedBuf() { munmap(p, size); }
};

// Each entry below 0 or not below n is printed with its position, and all of them are listed
// before the termination message. The shared buffer proves that no element was moved before the
// run ended.
TEST(iPermut, BadEntriesAreReportedBeforeAnyMove) {
  struct Case {
    IVec perm;
    std::string out;
  };
  const Case cases[] = {
      {{0, 3, 1},
       "iPermut: Index array contain '3' in the 1-th position\n"
       "Unrecoverable error occur in iPermut ( )\nTerminated\n"},
      {{-1, 5, 1, 7},
       "iPermut: Index array contain '-1' in the 0-th position\n"
       "iPermut: Index array contain '5' in the 1-th position\n"
       "iPermut: Index array contain '7' in the 3-th position\n"
       "Unrecoverable error occur in iPermut ( )\nTerminated\n"},
  };
  for (const auto &c : cases) {
    // The buffer is shared with the child, so the parent can read the data after the child has
    // exited. With elemsize 2, "abcdefgh" holds four elements.
    SharedBuf shared(64);
    std::strcpy(shared.p, "abcdefgh");
    auto r = RunInChild([&] {
      IVec perm = c.perm;
      char work;
      iPermut(static_cast<int>(perm.size()), 2, perm.data(), shared.p, &work);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    // Both the per-entry lines and the termination text go to stdout, so stderr must stay empty.
    EXPECT_EQ(r.err, "");
    EXPECT_STREQ(shared.p, "abcdefgh");
  }
}

TEST(iPermut, RepeatedEntryIsReported) {
  struct Case {
    IVec perm;
    std::string out;
  };
  // A repeat is found while walking the cycles and ends the run with a single message. That
  // message names the entry and place where the walk failed, which is not always the later of the
  // two repeats.
  const Case cases[] = {
      {{1, 1},
       "Unrecoverable error occur in iPermut (Index array contain '1' in the 1-th position)\n"
       "Terminated\n"},
      {{0, 0},
       "Unrecoverable error occur in iPermut (Index array contain '0' in the 0-th position)\n"
       "Terminated\n"},
      // The swap of the first two places marks both; the walk from place 2
      // then meets place 0, whose entry was 1.
      {{1, 0, 0},
       "Unrecoverable error occur in iPermut (Index array contain '1' in the 0-th position)\n"
       "Terminated\n"},
      {{1, 2, 2, 0},
       "Unrecoverable error occur in iPermut (Index array contain '2' in the 2-th position)\n"
       "Terminated\n"},
  };
  for (const auto &c : cases) {
    auto r = RunInChild([&] {
      IVec perm = c.perm;
      std::string data(c.perm.size(), 'x');
      char work;
      iPermut(static_cast<int>(perm.size()), 1, perm.data(), data.data(), &work);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(iIntersect, Table) {
  struct Case {
    IVec a, b, expect;
  };
  // Both inputs are sorted. A value shared by both appears as often as in the input that has fewer
  // copies, so {1,1} with {1} gives {1}.
  const Case cases[] = {
      {{1, 3, 5}, {2, 3, 4, 5}, {3, 5}},
      {{1}, {2}, {}},
      {{}, {1, 2}, {}},
      {{1, 2}, {}, {}},
      {{1, 1}, {1}, {1}},
      {{1, 1}, {1, 1}, {1, 1}},
      {{-5, 0, 7, 9}, {-5, 9, 10}, {-5, 9}},
  };
  for (const auto &c : cases) {
    // Filling with -99 shows that nothing is written past the k results. Passing nullptr as output
    // must still return the same count.
    IVec out(8, -99);
    const int na = static_cast<int>(c.a.size()), nb = static_cast<int>(c.b.size());
    const int k = iIntersect(na, c.a.data(), nb, c.b.data(), out.data());
    ASSERT_EQ(k, static_cast<int>(c.expect.size()));
    EXPECT_EQ(IVec(out.begin(), out.begin() + k), c.expect);
    EXPECT_EQ(out[k], -99);
    EXPECT_EQ(iIntersect(na, c.a.data(), nb, c.b.data(), nullptr), k);
  }
}

TEST(iUnion, Table) {
  struct Case {
    IVec a, b, expect;
  };
  // A shared value appears as often as in the input with more copies: {1,1,2} with {1,3} gives
  // {1,1,2,3}. Disjoint inputs come out merged in order, whichever comes first.
  const Case cases[] = {
      {{1, 3, 5}, {2, 3, 4}, {1, 2, 3, 4, 5}},
      {{}, {7, 8}, {7, 8}},
      {{7, 8}, {}, {7, 8}},
      {{1, 1, 2}, {1, 3}, {1, 1, 2, 3}},
      {{1, 1}, {1, 1}, {1, 1}},
      {{5, 6}, {1, 2}, {1, 2, 5, 6}},
  };
  for (const auto &c : cases) {
    IVec out(10, -99);
    const int na = static_cast<int>(c.a.size()), nb = static_cast<int>(c.b.size());
    const int k = iUnion(na, c.a.data(), nb, c.b.data(), out.data());
    ASSERT_EQ(k, static_cast<int>(c.expect.size()));
    EXPECT_EQ(IVec(out.begin(), out.begin() + k), c.expect);
    EXPECT_EQ(out[k], -99);
    EXPECT_EQ(iUnion(na, c.a.data(), nb, c.b.data(), nullptr), k);
  }
}

TEST(iSearch, Examples) {
  const IVec a = {10, 20, 30};
  // The result is the first position whose value is not below key. A key above every value, such
  // as 31, gives n (here 3).
  const std::pair<int, int> cases[] = {{5, 0}, {10, 0}, {15, 1}, {20, 1}, {25, 2}, {30, 2}, {31, 3}};
  for (auto [key, pos] : cases) EXPECT_EQ(iSearch(3, a.data(), key), pos) << key;
  const IVec one = {4};
  EXPECT_EQ(iSearch(1, one.data(), 3), 0);
  EXPECT_EQ(iSearch(1, one.data(), 4), 0);
  EXPECT_EQ(iSearch(1, one.data(), 5), 1);
}

TEST(iSearch, MatchesLowerBoundWithoutRepeats) {
  for (int n = 1; n <= 17; ++n) {
    IVec a(n);
    // Values are spaced three apart, so the keys from -2 to 3n+1 hit every value, both gaps
    // between values, and both ends.
    for (int i = 0; i < n; ++i) a[i] = 3 * i;
    for (int key = -2; key <= 3 * n + 1; ++key) {
      const int expect = static_cast<int>(std::lower_bound(a.begin(), a.end(), key) - a.begin());
      EXPECT_EQ(iSearch(n, a.data(), key), expect) << "n=" << n << " key=" << key;
    }
  }
}

TEST(iSearch, WithRepeatsReturnsSomePositionOfTheKey) {
  const IVec a = {1, 2, 2, 2, 2, 2, 2, 9};
  // With runs of equal keys, only landing inside the run is required, not on its first element.
  const int pos = iSearch(8, a.data(), 2);
  EXPECT_EQ(a[pos], 2);
}

TEST(iSortWith, ExampleAndRandom) {
  {
    IVec keys = {3, 1, 2};
    std::string data = "xyz";
    IVec work(6, -1);
    iSortWith(3, 1, keys.data(), data.data(), work.data());
    EXPECT_EQ(keys, (IVec{1, 2, 3}));
    // Keys 3, 1, 2 sort to 1, 2, 3, and each char moves with its key: 'y' had key 1, so data
    // becomes "yzx".
    EXPECT_EQ(data, "yzx");
  }
  std::mt19937 rng(9);
  for (int elemsize : {1, 4, 8, 24}) {
    for (int n : {1, 2, 7, 30}) {
      IVec keys(n);
      for (auto &k : keys) k = static_cast<int32_t>(rng() % 10);
      // Each element carries its original key in its first byte.
      std::vector<unsigned char> data(static_cast<size_t>(n) * elemsize, 0);
      for (int i = 0; i < n; ++i) data[static_cast<size_t>(i) * elemsize] = static_cast<unsigned char>(keys[i]);
      // The work buffer gets n ints plus the larger of n and the element size rounded up to whole
      // ints. For example, elemsize 24 with n 2 gives 2 + max(2, 6) = 8.
      const int workInts = n + std::max(n, (elemsize + 3) / 4);
      IVec work(workInts);
      IVec sorted = keys;
      std::sort(sorted.begin(), sorted.end());
      iSortWith(n, elemsize, keys.data(), data.data(), work.data());
      EXPECT_EQ(keys, sorted);
      for (int i = 0; i < n; ++i) EXPECT_EQ(data[static_cast<size_t>(i) * elemsize], keys[i]);
    }
  }
}

}  // namespace
