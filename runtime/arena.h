// The two arenas that the memory manager carves inside one block of memory,
// both counted in MemCell units and addressed by cell indices from cell 0
// (the base argument).
//
// Block arena (kind 1): best-fit blocks in any order, free neighbours merged
// on release. Free blocks of one to three user cells wait in three rings,
// larger ones in a weight-balanced size tree; all bookkeeping lives in the
// free blocks themselves.
//
//   cells 0-1    control: size-tree root, then the ring heads Head[0..2]
//   cells 2..n-2 blocks in address order, each starting with a BufHeader
//   cell n-1     end sentinel, never free
//
// Double-ended arena, DEC (kind 0): a stack at each end of the area; each end
// releases only its newest block.
//
//   cell 0       newest bottom header, newest top header
//   cell 1       bottom end, initially {1, 1}
//   cell n-1     top end, initially {n-1, n-1}
#pragma once
#include <cstdint>

#include "runtime/mem.h"
#include "runtime/tree.h"

// First cell of every block of a block arena.
struct BufHeader {
  int32_t Last;  // previous block's header; the first block's is the sentinel
  int32_t Next;  // next block's header; span = Next - own index
  int32_t Free;  // 1 free, 0 in use
  int32_t Unused;
};

// Control cells of a block arena.
struct BufControl {
  lTreeCell *Root;  // size tree of the free blocks of five cells or more
  int32_t Head[3];  // rings of free blocks with 1, 2, 3 user cells (0 = empty)
};

// A block arena needs a first free block of span 5 for its size tree.
constexpr int BufMinCells = 8;
// A DEC needs its control cell and its bottom end cell.
constexpr int DecMinCells = 2;

void BufInit(MemCell *base, int n);
int BufAlloc(MemCell *base, int c);
int BufFree(MemCell *base, int u);
void BufLink(int b, MemCell *base);
void BufUnlink(int b, MemCell *base);
void DCheck(MemCell *base, int flag);

void DInit(MemCell *base, int n);
int DAlloc(MemCell *base, int dir, int c);
int DFree(MemCell *base, int a);
void DecCheck(MemCell *base, int flag);
