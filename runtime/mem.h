// Memory manager: a stack of arenas (double-ended, block, system heap)
// serving requests in 16-byte cells, with usage accounting and a
// replaceable out-of-memory handler.
#pragma once
#include <cstddef>
#include <cstdint>

// Out-of-memory handler: receives the address of the request's cell count
// (-1 for a largest-block request); non-zero asks MemAlloc to try again with
// the count left there, zero gives up.
typedef int32_t (*MemHandlerFunc)(int32_t *cells);

// The unit of allocation: arena sizes and block sizes are counted in cells.
struct MemCell {
  int32_t Word[4];
};
static_assert(sizeof(MemCell) == 16);

// Header at the start of every pushed arena's block: what MemInit restores
// when the arena is popped. It fills exactly one cell, so cell 0 of a kind-0
// or kind-1 arena starts one cell after the header.
struct MemArena {
  MemArena *Top;  // previous MemTop
  int32_t Kind;   // previous MemKind
};
static_assert(sizeof(MemArena) <= sizeof(MemCell));

extern MemArena *MemTop;  // top arena's header; NULL = no arena pushed
extern MemCell *MemBase;  // cell 0 of the current arena (kinds 0 and 1)
extern MemHandlerFunc MemHandler;
extern int32_t MemKind;
extern int32_t MemDebug;
extern int32_t MemLevel;
extern int32_t MemCurUse;
extern int32_t MemMaxUse;
// Fixed anchor from which MemAlloc_ measures element offsets.
extern MemCell MemOrigin;

void *MemAlloc(int size, int n);
// MemAlloc of a b c elements of size bytes, the count formed in 64 bits: a
// count that a 32-bit n cannot carry is asked for as it is, so that it ends
// with the out-of-memory report (or NULL without a handler) instead of
// wrapping into a smaller block or a largest-block request.
void *lMemAlloc(int size, int64_t a, int64_t b = 1, int64_t c = 1);
// What a block of the given bytes adds to MemCurUse in a block or
// double-ended arena: its cells and the block's bookkeeping.
int64_t MemBlockBytes(int64_t bytes);
void MemFree(void *block);
void MemInit(void *block, int bytes, int kind);
void MemStat(int *mode);
void MemSetHandler(MemHandlerFunc h);
void MemInitHandler(MemHandlerFunc h);
void MemSetCheck(int flag);
void MemCheck(int flag);
void MemPrint();
int32_t MemDefaultHandler(int32_t *cells);

// By-reference twins.
void MemAlloc_(int *size, int *n, ptrdiff_t *offset);
void MemFree_(void *block);
void MemInit_(void *block, int *bytes, int *kind);
void MemStat_(int *mode);
void MemSetCheck_(int *flag);
void MemCheck_(int *flag);
