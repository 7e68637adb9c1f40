#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/arena.h"
#include "runtime/mem.h"
#include "tests/support/subprocess.h"

namespace {

// Every test leaves the memory manager's globals as it found them.
class Mem : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = MemTop;
    kind_ = MemKind;
    handler_ = MemHandler;
    level_ = MemLevel;
    debug_ = MemDebug;
    cur_ = MemCurUse;
    max_ = MemMaxUse;
  }
  void TearDown() override {
    while (MemTop != nullptr && MemTop != top_) MemInit(nullptr, 0, -1);
    EXPECT_EQ(MemKind, kind_);
    MemHandler = handler_;
    MemLevel = level_;
    MemDebug = debug_;
    MemCurUse = cur_;
    MemMaxUse = max_;
  }

  // Pushes a block arena or DEC of the given cells (header cell included)
  // on memory owned by the test.
  void Push(int kind, int cells) {
    areas_.emplace_back(static_cast<size_t>(cells));
    MemInit(areas_.back().data(), cells * 16, kind);
  }

  int IndexOf(void *block) {
    return static_cast<int>((static_cast<char *>(block) - reinterpret_cast<char *>(MemBase)) / 16);
  }

  std::vector<std::vector<MemCell>> areas_;
  MemArena *top_;
  int32_t kind_;
  MemHandlerFunc handler_;
  int32_t level_, debug_, cur_, max_;
};

int32_t FirstWord(void *block) { return *static_cast<int32_t *>(block); }

// Records what the handler is asked and answers from a script.
struct HandlerLog {
  std::vector<int32_t> asked;
  std::vector<int32_t> set_to;   // new count per call (-2: leave it)
  std::vector<int32_t> answers;  // result per call
};
HandlerLog handler_log;

int32_t ScriptedHandler(int32_t *cells) {
  size_t call = handler_log.asked.size();
  handler_log.asked.push_back(*cells);
  if (call < handler_log.set_to.size() && handler_log.set_to[call] != -2) *cells = handler_log.set_to[call];
  return call < handler_log.answers.size() ? handler_log.answers[call] : 0;
}

void Script(std::vector<int32_t> set_to, std::vector<int32_t> answers) {
  handler_log = HandlerLog{{}, std::move(set_to), std::move(answers)};
  MemSetHandler(ScriptedHandler);
}

TEST_F(Mem, RequestsAreCountedInCellsAndCharged) {
  Push(1, 1024);
  struct Case {
    int size, n;
    int cells;
  };
  const Case cases[] = {
      {8, 0, 1}, {1, 1, 1}, {16, 1, 1}, {17, 1, 2}, {-17, 1, 2}, {8, 6, 3}, {-1, 48, 3}, {100, 3, 19},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " x " << c.n);
    int32_t before = MemCurUse;
    void *block = MemAlloc(c.size, c.n);
    ASSERT_NE(block, nullptr);
    // The arena records the user cells in the block's first word; a request
    // with n = 0 gets its size in bytes there instead.
    EXPECT_EQ(FirstWord(block), c.n == 0 ? 16 : c.cells);
    EXPECT_EQ(MemCurUse - before, 16 * c.cells + 32);
    EXPECT_GE(MemMaxUse, MemCurUse);
    MemFree(block);
    EXPECT_EQ(MemCurUse, before);
  }
}

TEST_F(Mem, LargestBlockOfABlockArena) {
  Push(1, 101);  // arena of 100 cells: one free block of 96 user cells
  int32_t before = MemCurUse;
  void *block = MemAlloc(8, -1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(FirstWord(block), 16 * 96);
  EXPECT_EQ(MemCurUse - before, 16 * 96 + 32);
  MemSetHandler(nullptr);
  EXPECT_EQ(MemAlloc(8, 1), nullptr);  // nothing left
  MemFree(block);
  EXPECT_EQ(MemCurUse, before);
}

TEST_F(Mem, SystemHeapIsNotCounted) {
  ASSERT_EQ(MemKind, 2);
  int32_t before = MemCurUse;
  void *block = MemAlloc(8, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(FirstWord(block), 16);
  void *big = MemAlloc(8, 1000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(FirstWord(big), 8000);
  EXPECT_EQ(MemCurUse, before);
  MemFree(block);
  MemFree(big);
  MemFree(nullptr);
  EXPECT_EQ(MemCurUse, before);
  // The heap has no largest block.
  MemSetHandler(nullptr);
  EXPECT_EQ(MemAlloc(8, -1), nullptr);
}

TEST_F(Mem, HandlerProtocol) {
  Push(1, 101);
  {
    // A handler that lowers the request gets a second attempt with the
    // lower count.
    Script({10}, {1});
    void *block = MemAlloc(16, 1000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(handler_log.asked, std::vector<int32_t>{1000});
    EXPECT_EQ(FirstWord(block), 10);
    MemFree(block);
  }
  {
    // Retrying with the same count until the handler gives up.
    Script({-2, -2, -2}, {1, 1, 0});
    EXPECT_EQ(MemAlloc(16, 1000), nullptr);
    EXPECT_EQ(handler_log.asked, (std::vector<int32_t>{1000, 1000, 1000}));
  }
  {
    // A largest-block request shows as -1.
    void *all = MemAlloc(16, -1);
    ASSERT_NE(all, nullptr);
    Script({}, {0});
    EXPECT_EQ(MemAlloc(16, -1), nullptr);
    EXPECT_EQ(handler_log.asked, std::vector<int32_t>{-1});
    MemFree(all);
  }
  {
    // Without a handler there is no retry.
    MemSetHandler(nullptr);
    EXPECT_EQ(MemHandler, nullptr);
    EXPECT_EQ(MemAlloc(16, 1000), nullptr);
    MemInitHandler(nullptr);
    EXPECT_EQ(MemHandler, MemDefaultHandler);
    MemInitHandler(ScriptedHandler);
    EXPECT_EQ(MemHandler, ScriptedHandler);
  }
}

TEST_F(Mem, HandlerThatLowersTheRequestToNothing) {
  // A count of 0 gets an arena's largest block, which is charged as it
  // stands and given back whole; the heap hands out one cell.
  // The request, beyond 32 bits, fails in every kind before the handler
  // lowers it.
  struct Case {
    int kind, dir;
    int spare;  // cells charged beyond the user cells: the top end's spare cell
  };
  const Case cases[] = {{1, 1, 0}, {0, 1, 0}, {0, -1, 1}, {2, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", direction " << c.dir);
    if (c.kind != 2) Push(c.kind, 1001);
    int32_t before = MemCurUse;
    Script({0}, {1});
    void *block = MemAlloc(c.dir * INT_MAX, INT_MAX);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(handler_log.asked, std::vector<int32_t>{INT32_MAX});
    if (c.kind == 2) {
      EXPECT_EQ(FirstWord(block), 16);
      EXPECT_EQ(MemCurUse, before);
    } else {
      EXPECT_GT(FirstWord(block), 900);
      EXPECT_EQ(MemCurUse - before, 16 * (FirstWord(block) + c.spare) + 32);
    }
    MemFree(block);
    EXPECT_EQ(MemCurUse, before);
    if (c.kind != 2) MemInit(nullptr, 0, -1);
  }
}

TEST_F(Mem, RequestsBeyondThirtyTwoBitsNeverShrink) {
  Push(1, 65536);  // 1 MB
  struct Case {
    int size, n;
    int32_t cells_seen;
  };
  const Case cases[] = {
      {65536, 32768, 134217728},         // 2^31 bytes
      {-65536, 32768, 134217728},        // the same from the other end
      {1 << 20, 1 << 12, 268435456},     // 2^32 bytes, which wraps to 0 in 32 bits
      {INT_MAX, INT_MAX, INT32_MAX},     // beyond any 32-bit count
      {INT_MIN, 2, 268435456},        // |INT_MIN| x 2 = 2^32 bytes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " x " << c.n);
    Script({}, {0});
    EXPECT_EQ(MemAlloc(c.size, c.n), nullptr);
    EXPECT_EQ(handler_log.asked, std::vector<int32_t>{c.cells_seen});
  }
  // A handler that frees something and retries without changing the count
  // does not turn the request into a smaller one.
  Script({-2, -2}, {1, 0});
  EXPECT_EQ(MemAlloc(INT_MAX, INT_MAX), nullptr);
  EXPECT_EQ(handler_log.asked, (std::vector<int32_t>{INT32_MAX, INT32_MAX}));

  // The system heap refuses counts beyond 32 bits as well.
  MemInit(nullptr, 0, -1);
  ASSERT_EQ(MemKind, 2);
  Script({}, {0});
  EXPECT_EQ(MemAlloc(INT_MAX, INT_MAX), nullptr);
  EXPECT_EQ(handler_log.asked, std::vector<int32_t>{INT32_MAX});
}

// Counts formed in 64 bits: served as MemAlloc serves them when they fit,
// asked for whole when they do not, so that they end with the report (or
// NULL without a handler), never as a smaller or a largest block.
TEST_F(Mem, SixtyFourBitCounts) {
  Push(1, 256);
  int32_t use = MemCurUse;
  ASSERT_NE(lMemAlloc(8, 3, 5, 2), nullptr);
  EXPECT_EQ(MemCurUse - use, 16 * 15 + 32);  // 30 doubles in 15 cells
  use = MemCurUse;
  ASSERT_NE(lMemAlloc(-16, 7), nullptr);
  EXPECT_EQ(MemCurUse - use, 16 * 7 + 32);
  MemSetHandler(nullptr);
  for (int64_t n : {int64_t{1} << 32, (int64_t{1} << 31) + 1, int64_t{-1}}) EXPECT_EQ(lMemAlloc(8, n), nullptr) << n;
  EXPECT_EQ(lMemAlloc(8, INT64_MAX, 3), nullptr);
  EXPECT_EQ(lMemAlloc(8, 1, -2), nullptr);

  const struct {
    const char *name;
    std::function<void()> body;
    const char *out;
  } cases[] = {
      {"a product beyond 32 bits", [] { lMemAlloc(8, 1100000000, 2); },
       "MEM: Cannot allocate 17600000000 bytes of memory\nTerminated\n"},
      {"a product that wraps to a negative int", [] { lMemAlloc(8, 2148, 1000, 1000); },
       "MEM: Cannot allocate 17184000000 bytes of memory\nTerminated\n"},
      {"a product beyond 64 bits", [] { lMemAlloc(16, INT64_MAX, INT64_MAX); },
       "MEM: Cannot allocate 34359738352 bytes of memory\nTerminated\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      static MemCell area[256];
      MemInit(area, sizeof area, 1);
      MemInitHandler(nullptr);  // the default handler
      c.body();
      std::printf("returned\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Mem, DefaultHandlerEndsTheRun) {
  struct Case {
    const char *name;
    std::function<void()> body;
    const char *out;
  };
  const Case cases[] = {
      {"exhausted block arena",
       [] {
         static MemCell area[256];
         MemInit(area, sizeof area, 1);
         MemAlloc(16, 1000);
       },
       "MEM: Cannot allocate 16000 bytes of memory\nTerminated\n"},
      {"largest block of the heap", [] { MemAlloc(8, -1); },
       "MEM: Cannot allocate -1 bytes of memory\nTerminated\n"},
      {"beyond 32 bits", [] { MemAlloc(INT_MAX, INT_MAX); },
       "MEM: Cannot allocate 34359738352 bytes of memory\nTerminated\n"},
      {"exhausted DEC",
       [] {
         static MemCell area[64];
         MemInit(area, sizeof area, 0);
         MemAlloc(-16, 61);
       },
       "MEM: Cannot allocate 976 bytes of memory\nTerminated\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild(c.body);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Mem, FailedRequestStillComparesThePeak) {
  Push(1, 64);
  MemSetHandler(nullptr);
  MemMaxUse = MemCurUse - 1;  // as if the last block had just been taken
  MemLevel = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(MemAlloc(16, 1000), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(MemMaxUse, MemCurUse);
  EXPECT_NE(out.find("MemMaxUse = "), std::string::npos);
}

TEST_F(Mem, UsageLineAndReportLevels) {
  struct Case {
    int32_t max, cur;
    const char *line;
  };
  const Case cases[] = {
      {40000000, 12000, "MemMaxUse = 38 MB  MemCurUse = 11 KB\n"},
      {9000000, 9000, "MemMaxUse = 8789 KB  MemCurUse = 9000 B\n"},
      {9001, 0, "MemMaxUse = 8 KB  MemCurUse = 0 B\n"},
      {0, -48, "MemMaxUse = 0 B  MemCurUse = -48 B\n"},
  };
  for (const Case &c : cases) {
    MemMaxUse = c.max;
    MemCurUse = c.cur;
    testing::internal::CaptureStdout();
    MemPrint();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    int mode = -1;
    testing::internal::CaptureStdout();
    MemStat(&mode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    mode = -2;
    MemStat(&mode);
    EXPECT_EQ(mode, c.cur);
  }

  Push(1, 1024);
  MemCurUse = 0;
  MemMaxUse = 1000;
  int mode = 2;
  MemStat(&mode);
  EXPECT_EQ(MemLevel, 2);
  testing::internal::CaptureStdout();
  void *block = MemAlloc(16, 1);
  MemFree(block);
  MemFree(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MemMaxUse = 1000 B  MemCurUse = 48 B\n"
            "MemMaxUse = 1000 B  MemCurUse = 0 B\n"
            "MemMaxUse = 1000 B  MemCurUse = 0 B\n");

  // Level 1 prints only on a new peak.
  mode = 1;
  MemStat_(&mode);
  testing::internal::CaptureStdout();
  block = MemAlloc(16, 1);  // 48: no new peak
  MemFree(block);
  block = MemAlloc(16, 100);  // 1632: new peak
  MemFree(block);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MemMaxUse = 1632 B  MemCurUse = 1632 B\n");
}

TEST_F(Mem, PushAndPop) {
  Push(1, 4096);
  MemArena *outer = MemTop;
  MemCell *outer_base = MemBase;
  void *small = MemAlloc(16, 20);
  ASSERT_NE(small, nullptr);

  // (NULL, 0, 1): the parent's largest free block becomes a block arena.
  int32_t before = MemCurUse;
  MemInit(nullptr, 0, 1);
  EXPECT_EQ(MemKind, 1);
  EXPECT_EQ(MemTop->Top, outer);
  EXPECT_EQ(MemTop->Kind, 1);
  char *inner_lo = reinterpret_cast<char *>(MemTop);
  char *inner_hi = reinterpret_cast<char *>(outer_base + 4095);
  EXPECT_GT(inner_lo, static_cast<char *>(small));
  void *inside = MemAlloc(16, 10);
  ASSERT_NE(inside, nullptr);
  EXPECT_GT(static_cast<char *>(inside), inner_lo);
  EXPECT_LT(static_cast<char *>(inside), inner_hi);
  MemFree(inside);

  // A heap arena on top takes only a header from the block arena.
  int32_t inner_use = MemCurUse;
  MemInit(nullptr, 123, 2);
  EXPECT_EQ(MemCurUse - inner_use, 48);
  EXPECT_EQ(MemKind, 2);
  void *heap = MemAlloc(16, 10);
  EXPECT_EQ(MemCurUse - inner_use, 48);
  MemFree(heap);
  MemInit(nullptr, 0, -1);
  EXPECT_EQ(MemKind, 1);

  int bytes = 0, pop = -1;
  MemInit_(nullptr, &bytes, &pop);
  EXPECT_EQ(MemTop, outer);
  EXPECT_EQ(MemBase, outer_base);
  // The popped arena's block stays taken in the parent; what the parent
  // still has is the block released here.
  EXPECT_GT(MemCurUse, before);
  MemFree(small);
  void *after = MemAlloc(16, 10);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after, small);
  EXPECT_LT(static_cast<char *>(after), inner_lo);
  MemFree(after);
}

TEST_F(Mem, PopWithNothingPushedDoesNothing) {
  ASSERT_EQ(MemTop, nullptr);
  MemInit(nullptr, 0, -1);
  EXPECT_EQ(MemTop, nullptr);
  EXPECT_EQ(MemKind, 2);
}

TEST_F(Mem, DoubleEndedArena) {
  Push(0, 101);  // DEC of 100 cells
  int32_t before = MemCurUse;
  void *low = MemAlloc(16, 2);
  void *high = MemAlloc(-16, 5);  // first block at the top end
  void *high2 = MemAlloc(-32, 1);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  ASSERT_NE(high2, nullptr);
  EXPECT_EQ(IndexOf(low), 2);
  EXPECT_EQ(IndexOf(high), 93);
  EXPECT_EQ(IndexOf(high2), 90);
  EXPECT_EQ(FirstWord(high), 5);
  // Ends are released newest first, in any interleaving; the accounting
  // comes back to where it was, spare cell included.
  MemFree(high2);
  MemFree(low);
  MemFree(high);
  EXPECT_EQ(MemCurUse, before);
}

TEST_F(Mem, LargestBlockOfADecCanBeReleased) {
  // The direction of a largest-block request is the sign of the size, so
  // element sizes other than 1 and 2 give releasable blocks too.
  for (int size : {24, -24, 8, -8, 0, 1}) {
    SCOPED_TRACE(size);
    ChildResult r = RunInChild([size] {
      static MemCell area[101];
      MemInit(area, sizeof area, 0);
      int32_t before = MemCurUse;
      void *block = MemAlloc(size, -1);
      if (block == nullptr) std::exit(3);
      if (FirstWord(block) != 16 * 95) std::exit(4);
      MemFree(block);
      if (MemCurUse != before) std::exit(5);
      // The whole area is free again.
      block = MemAlloc(size, -1);
      if (block == nullptr || FirstWord(block) != 16 * 95) std::exit(6);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Mem, DecReleasesOnlyTheNewestBlock) {
  ChildResult r = RunInChild([] {
    static MemCell area[101];
    MemInit(area, sizeof area, 0);
    void *older = MemAlloc(16, 1);
    MemAlloc(16, 1);
    MemFree(older);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "DFree: memory DEC seems to be corrupted\nTerminated\n");
}

// A shared mapping, so that the parent sees what a child wrote into it.
struct SharedArea {
  size_t bytes;
  unsigned char *p;
  explicit SharedArea(size_t n) : bytes(n) {
    p = static_cast<unsigned char *>(mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    std::memset(p, 0xAB, n);
  }
  ~SharedArea() { munmap(p, bytes); }
  bool Untouched() const {
    for (size_t i = 0; i < bytes; ++i)
      if (p[i] != 0xAB) return false;
    return true;
  }
};

TEST_F(Mem, PushesThatCannotGoOn) {
  {
    // No block for the push and no handler: the run ends, nothing is written.
    ChildResult r = RunInChild([] {
      static MemCell area[256];
      MemInit(area, sizeof area, 1);
      MemSetHandler(nullptr);
      MemInit(nullptr, 1 << 20, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "MEM: Cannot allocate 1048576 bytes of memory\nTerminated\n");
  }
  {
    // The system heap has no largest block to push.
    for (bool handler : {true, false}) {
      ChildResult r = RunInChild([handler] {
        if (!handler) MemSetHandler(nullptr);
        MemInit(nullptr, 0, 1);
      });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "MEM: Cannot allocate -1 bytes of memory\nTerminated\n");
    }
  }
  {
    // Arenas too small for their control cells are refused untouched.
    struct Case {
      int bytes, kind;
      const char *out;
    };
    const Case cases[] = {
        {128, 1, "MEM: Cannot allocate 128 bytes of memory\nTerminated\n"},
        {143, 1, "MEM: Cannot allocate 128 bytes of memory\nTerminated\n"},
        {16, 0, "MEM: Cannot allocate 16 bytes of memory\nTerminated\n"},
        {40, 0, "MEM: Cannot allocate 32 bytes of memory\nTerminated\n"},
        {8, 1, "MEM: Cannot allocate 0 bytes of memory\nTerminated\n"},
        {15, 2, "MEM: Cannot allocate 0 bytes of memory\nTerminated\n"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.bytes << " bytes, kind " << c.kind);
      SharedArea area(256);
      ChildResult r = RunInChild([&] { MemInit(area.p, c.bytes, c.kind); });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_TRUE(area.Untouched());
    }
  }
}

TEST_F(Mem, SmallestArenasWork) {
  std::vector<MemCell> block(9);
  MemInit(block.data(), 144, 1);  // 8 cells
  void *all = MemAlloc(16, 4);
  ASSERT_NE(all, nullptr);
  MemSetHandler(nullptr);
  EXPECT_EQ(MemAlloc(16, 1), nullptr);
  MemFree(all);
  MemInit(nullptr, 0, -1);

  // A heap arena on a given block needs only its header.
  MemCell header;
  MemInit(&header, 16, 2);
  EXPECT_EQ(MemTop, reinterpret_cast<MemArena *>(&header));
  EXPECT_EQ(MemKind, 2);
  MemInit(nullptr, 0, -1);

  std::vector<MemCell> dec(3);
  MemInit(dec.data(), 48, 0);  // 2 cells: nothing fits, but nothing breaks
  EXPECT_EQ(MemAlloc(16, 1), nullptr);
  MemInit(nullptr, 0, -1);
}

TEST_F(Mem, ByReferenceAllocationReturnsElementOffsets) {
  Push(1, 1024);
  char *origin = reinterpret_cast<char *>(&MemOrigin);
  {
    int size = 8, n = 10;
    ptrdiff_t offset = 0;
    MemAlloc_(&size, &n, &offset);
    double *block = reinterpret_cast<double *>(origin) + offset;
    EXPECT_EQ(n, 10);
    EXPECT_EQ(FirstWord(block), 5);  // the arena's user cells
    MemFree_(block);
  }
  {
    // n = -1: the largest block, with its number of doubles.
    int size = -8, n = -1;
    ptrdiff_t offset = 0;
    MemAlloc_(&size, &n, &offset);
    EXPECT_EQ(n, 2 * (1023 - 4));
    double *block = reinterpret_cast<double *>(origin) + offset;
    EXPECT_EQ(FirstWord(block), 16 * (1023 - 4));
    MemFree_(block);
  }
  {
    // n = 0 reports the single cell's elements.
    int size = 4, n = 0;
    ptrdiff_t offset = 0;
    MemAlloc_(&size, &n, &offset);
    EXPECT_EQ(n, 4);
    MemFree(origin + 4 * offset);
  }
  {
    // A size of 0 counts the offset in bytes.
    int size = 0, n = 0;
    ptrdiff_t offset = 0;
    MemAlloc_(&size, &n, &offset);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(FirstWord(origin + offset), 16);
    MemFree(origin + offset);
  }
}

TEST_F(Mem, ChecksOfTheCurrentArena) {
  Push(1, 256);
  testing::internal::CaptureStdout();
  int flag = 1;
  MemSetCheck_(&flag);
  EXPECT_EQ(MemDebug, 1);
  void *block = MemAlloc(16, 3);
  MemFree(block);
  MemCheck_(&flag);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A damaged block chain shows at the next check.
  reinterpret_cast<BufHeader *>(MemBase + 2)->Next = 1;
  testing::internal::CaptureStdout();
  MemCheck(0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("DCheck: Buf=2,"), std::string::npos);
  reinterpret_cast<BufHeader *>(MemBase + 2)->Next = 254;
  flag = 0;
  MemSetCheck_(&flag);
  EXPECT_EQ(MemDebug, 0);

  Push(0, 32);
  testing::internal::CaptureStdout();
  MemCheck(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DCheck: ");
  MemInit(nullptr, 0, -1);
  MemInit(nullptr, 0, -1);
  // Nothing to check on the system heap.
  testing::internal::CaptureStdout();
  MemCheck(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
