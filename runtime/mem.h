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

extern MemHandlerFunc MemHandler;
extern int32_t MemKind;
extern int32_t MemDebug;
extern int32_t MemLevel;
extern int32_t MemCurUse;
extern int32_t MemMaxUse;

void *MemAlloc(int size, int n);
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
