// Memory manager: the arena stack, allocation with the out-of-memory
// handler protocol, and usage accounting.
#include "runtime/mem.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "runtime/arena.h"
#include "runtime/diskstore.h"

MemArena *MemTop = nullptr;
MemCell *MemBase = nullptr;
MemHandlerFunc MemHandler = MemDefaultHandler;
int32_t MemKind = 2;
int32_t MemDebug = 0;
int32_t MemLevel = 0;
int32_t MemCurUse = 0;
int32_t MemMaxUse = 0;
alignas(16) MemCell MemOrigin;

namespace {

// Ends the run for a request of the given cells (-1: a largest block).
[[noreturn]] void Exhausted(int64_t cells) {
  long bytes = cells < 0 ? -1L : static_cast<long>(16 * cells);
  std::printf("MEM: Cannot allocate %ld bytes of memory\nTerminated\n", bytes);
  std::exit(1);
}

// Cells of a request of the given bytes; 0 bytes take one cell.
int64_t CellsFor(int64_t bytes) { return (bytes - 1) / 16 + 1; }

// Adds to MemCurUse. The counter is 32 bits wide; the sum is formed in 64
// bits and wraps instead of overflowing.
void Charge(int64_t bytes) {
  MemCurUse = static_cast<int32_t>(static_cast<int64_t>(MemCurUse) + bytes);
}

int32_t &FirstWord(void *block) { return *static_cast<int32_t *>(block); }

// One attempt at the current arena for want cells (-1: the largest free
// block) from the end dir of a DEC. On success *granted receives the user
// cells the block offers.
void *Attempt(int64_t want, int dir, int32_t *granted) {
  if (MemKind == 0 || MemKind == 1) {
    // Cell indices and counts of an arena are 32 bits: a larger request can
    // never be served.
    if (want > INT32_MAX) return nullptr;
    int c = static_cast<int>(want);
    int i = MemKind == 1 ? BufAlloc(MemBase, c) : DAlloc(MemBase, dir, c);
    if (i == 0) return nullptr;
    MemCell *block = MemBase + i;
    // A count of 0 or less (a largest-block request, or a count a handler
    // lowered to 0) gets the largest block: it costs the cells granted.
    int32_t cells = c <= 0 ? block->Word[0] : c;
    // A block costs the cells its release gives back: for the first block at
    // a DEC's top end that includes the spare cell under the end cell.
    int32_t charged = cells;
    if (MemKind == 0 && dir <= 0) {
      int top = MemBase[0].Word[1];
      charged = top - MemBase[top].Word[1] - 1;
    }
    Charge(16 * static_cast<int64_t>(charged) + 32);
    *granted = cells;
    return block;
  }
  // The system heap has no largest block, and a count beyond 32 bits is
  // refused like in the arenas.
  if (want < 0 || want > INT32_MAX) return nullptr;
  // A count a handler lowered to 0 still gets one cell, the room for the
  // block's first word.
  if (want == 0) want = 1;
  void *block = std::malloc(static_cast<size_t>(16 * want));
  if (block != nullptr) FirstWord(block) = static_cast<int32_t>(16 * want);
  *granted = static_cast<int32_t>(want);
  return block;
}

void CheckCurrent(int flag) {
  if (MemKind == 1)
    DCheck(MemBase, flag);
  else if (MemKind == 0)
    DecCheck(MemBase, flag);
}

void PrintAmount(long v, const char *mega, const char *kilo, const char *unit) {
  if (v > 9000000)
    std::printf(mega, v >> 20);
  else if (v > 9000)
    std::printf(kilo, v >> 10);
  else
    std::printf(unit, v);
}

// MemAlloc for any count; a negative n asks for the largest free block.
void *Request(int size, int64_t n) {
  // The request is worked out in 64 bits, so that no product of size and n
  // can wrap into a smaller block.
  int64_t want;
  int dir = size > 0 ? 1 : -1;
  if (n < 0) {
    want = -1;
  } else {
    want = CellsFor((size > 0 ? int64_t{size} : -int64_t{size}) * n);
  }
  // The handler sees a 32-bit count; a larger request shows as INT32_MAX
  // and stays as large as it was unless the handler changes the count.
  int32_t cells = want > INT32_MAX ? INT32_MAX : static_cast<int32_t>(want);
  int32_t granted = 0;
  void *block = nullptr;
  for (;;) {
    block = Attempt(want, dir, &granted);
    if (block != nullptr || MemHandler == nullptr) break;
    int32_t asked = cells;
    if (MemHandler(&cells) == 0) break;
    if (cells != asked) want = cells;
  }

  if (MemCurUse > MemMaxUse) {
    MemMaxUse = MemCurUse;
    if (MemLevel > 0) MemPrint();
  } else if (MemLevel == 2) {
    MemPrint();
  }

  if (block != nullptr && n <= 0 && (MemKind == 0 || MemKind == 1))
    FirstWord(block) = static_cast<int32_t>(16 * static_cast<int64_t>(granted));
  return block;
}

}  // namespace

int64_t MemBlockBytes(int64_t bytes) { return 16 * CellsFor(bytes) + 32; }

void *MemAlloc(int size, int n) { return Request(size, n); }

void *lMemAlloc(int size, int64_t a, int64_t b, int64_t c) {
  // The request in bytes, held at a bound no arena can serve (2^31 cells and
  // more) when the product does not fit 64 bits or a factor is negative.
  constexpr int64_t kBeyond = int64_t{1} << 40;
  int64_t bytes = size < 0 ? -int64_t{size} : int64_t{size};
  if (a < 0 || b < 0 || c < 0 || __builtin_mul_overflow(bytes, a, &bytes) ||
      __builtin_mul_overflow(bytes, b, &bytes) || __builtin_mul_overflow(bytes, c, &bytes) || bytes > kBeyond)
    bytes = kBeyond;
  return Request(size > 0 ? 1 : -1, bytes);
}

void MemFree(void *block) {
  if (block != nullptr) {
    if (MemKind == 0 || MemKind == 1) {
      int i = static_cast<int>((static_cast<char *>(block) - reinterpret_cast<char *>(MemBase)) / 16);
      int span = MemKind == 1 ? BufFree(MemBase, i) : DFree(MemBase, i);
      Charge(-(16 * static_cast<int64_t>(span - 1) + 32));
    } else {
      std::free(block);
    }
  }
  if (MemLevel == 2) MemPrint();
}

void MemInit(void *block, int bytes, int kind) {
  if (kind == -1) {
    if (MemTop == nullptr) return;
    MemArena *popped = MemTop;
    MemTop = popped->Top;
    MemKind = popped->Kind;
    MemBase = MemTop != nullptr ? reinterpret_cast<MemCell *>(MemTop) + 1 : nullptr;
    return;
  }

  void *area;
  int64_t usable;
  int64_t asked;  // cells asked for, for the report when none can be had
  bool given = false;
  if (MemTop != nullptr && kind == 2) {
    asked = 1;
    area = MemAlloc(8, 1);
    usable = 0;
  } else if (bytes > 0) {
    usable = bytes / 16 * 16;
    asked = bytes / 16 > 0 ? bytes / 16 : 1;
    given = block != nullptr;
    area = given ? block : MemAlloc(16, bytes / 16);
  } else {
    asked = -1;
    area = MemAlloc(16, -1);
    usable = area != nullptr ? FirstWord(area) : 0;
  }
  // Without its block (the handler switched off or giving up) the push
  // cannot go on.
  if (area == nullptr) Exhausted(asked);

  // An arena too small for its own control cells, or a block given for the
  // heap that cannot hold the header, is refused before anything is written
  // into it.
  int64_t n = usable / 16 - 1;
  bool too_small = kind == 1 ? n < BufMinCells : kind == 0 ? n < DecMinCells : given && n < 0;
  if (too_small) Exhausted(usable / 16);

  MemArena *header = static_cast<MemArena *>(area);
  header->Top = MemTop;
  header->Kind = MemKind;
  MemTop = header;
  MemKind = kind;
  MemBase = reinterpret_cast<MemCell *>(header) + 1;
  if (kind == 1)
    BufInit(MemBase, static_cast<int>(n));
  else if (kind == 0)
    DInit(MemBase, static_cast<int>(n));
}

void MemStat(int *mode) {
  if (*mode == -1)
    MemPrint();
  else if (*mode == -2)
    *mode = MemCurUse;
  else
    MemLevel = *mode;
}

void MemSetHandler(MemHandlerFunc h) { MemHandler = h; }

void MemInitHandler(MemHandlerFunc h) { MemHandler = h != nullptr ? h : MemDefaultHandler; }

void MemSetCheck(int flag) {
  MemDebug = flag;
  if (flag != 0) CheckCurrent(flag);
}

void MemCheck(int flag) { CheckCurrent(flag); }

void MemPrint() {
  std::printf("MemMaxUse = ");
  PrintAmount(MemMaxUse, "%ld M", "%ld K", "%ld ");
  std::printf("B  MemCurUse = ");
  PrintAmount(MemCurUse, "%ld MB\n", "%ld KB\n", "%ld B\n");
}

int32_t MemDefaultHandler(int32_t *cells) {
  if (dEvict() != 0) return 1;
  Exhausted(*cells);
}

void MemAlloc_(int *size, int *n, ptrdiff_t *offset) {
  void *block = MemAlloc(*size, *n);
  // Offsets are counted in elements of |size| bytes; a size of 0 counts bytes.
  int64_t element = *size < 0 ? -int64_t{*size} : int64_t{*size};
  if (element == 0) element = 1;
  intptr_t distance = reinterpret_cast<intptr_t>(block) - reinterpret_cast<intptr_t>(&MemOrigin);
  *offset = static_cast<ptrdiff_t>(distance / element);
  if (*n <= 0 && block != nullptr) *n = static_cast<int>(FirstWord(block) / element);
}

void MemFree_(void *block) { MemFree(block); }

void MemInit_(void *block, int *bytes, int *kind) { MemInit(block, *bytes, *kind); }

void MemStat_(int *mode) { MemStat(mode); }

void MemSetCheck_(int *flag) { MemSetCheck(*flag); }

void MemCheck_(int *flag) { MemCheck(*flag); }
