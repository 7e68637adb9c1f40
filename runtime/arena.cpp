// Block arena and double-ended arena (DEC).
#include "runtime/arena.h"

#include <cstdio>
#include <cstdlib>

// Cells 0 and 1 hold the control record, so the first block header sits at cell 2.
static_assert(sizeof(BufControl) <= 2 * sizeof(MemCell), "control must fit in cells 0 and 1");
// Free blocks of span 5 or more (a header plus four user cells) are filed in the size tree. Spans
// 2 to 4 go to the rings Head[0..2], and a span-1 block, a bare header, is filed nowhere.
static_assert(sizeof(lTreeCell) <= 4 * sizeof(MemCell),
              "a tree block (span 5) must hold its lTreeCell in its user cells");

namespace {

BufControl *Control(MemCell *base) { return reinterpret_cast<BufControl *>(base); }
BufHeader *Header(MemCell *base, int b) { return reinterpret_cast<BufHeader *>(base + b); }
// A free block filed by size keeps its tree cell in its first user cells.
lTreeCell *TreeCell(MemCell *base, int b) { return reinterpret_cast<lTreeCell *>(base + b + 1); }
// Ring links of a member cell (a free block's first user cell).
int32_t &RingLast(MemCell *base, int m) { return base[m].Word[0]; }
// Ring heads store the member cell b + 1, so a head of 0 can mean an empty ring.
int32_t &RingNext(MemCell *base, int m) { return base[m].Word[1]; }

// DEC cells use their first two words.
int32_t &Prior(MemCell *base, int h) { return base[h].Word[0]; }
// In a DEC, cell 0 holds the current bottom frame cell in Prior and the current top frame cell in
// Limit. Each frame cell holds the previous frame of its end in Prior (itself for the base frames
// 1 and n-1) and that end's edge in Limit.
int32_t &Limit(MemCell *base, int h) { return base[h].Word[1]; }

// Floor of v / 2, also for negative v: -1 gives -1 and -3 gives -2.
int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

// Lays out one free block from cell 2 up to a sentinel header at n - 1, whose Free of 0 stops
// merging at both ends; the header list is circular through the sentinel. For n = 100 the block
// spans 97 cells and enters the tree with Val 96, its user cells.
void BufInit(MemCell *base, int n) {
  BufHeader *first = Header(base, 2);
  first->Last = n - 1;
  first->Next = n - 1;
  first->Free = 1;
  BufHeader *sentinel = Header(base, n - 1);
  sentinel->Last = 2;
  sentinel->Next = 2;
  sentinel->Free = 0;
  BufControl *ctl = Control(base);
  ctl->Root = nullptr;
  ctl->Head[0] = ctl->Head[1] = ctl->Head[2] = 0;
  // The first free block goes into the size tree whatever its span.
  lTreeCell *cell = TreeCell(base, 2);
  cell->Val = n - 4;
  cell->Data = 2;
  lTreeInsert(&ctl->Root, cell);
  if (MemDebug) DCheck(base, 0);
}

int BufAlloc(MemCell *base, int c) {
  if (MemDebug) DCheck(base, 0);
  BufControl *ctl = Control(base);
  int b = 0;
  // For c <= 0, a non-empty tree supplies the block through lTreeSelect(Root, -1). Otherwise the
  // block comes from the non-empty ring with the largest span, and the result is 0 when everything
  // is empty.
  if (c <= 0) {
    if (ctl->Root != nullptr) {
      b = static_cast<int>(lTreeSelect(ctl->Root, -1)->Data);
    } else {
      for (int i = 2; i >= 0 && b == 0; --i)
        if (ctl->Head[i] != 0) b = ctl->Head[i] - 1;
      if (b == 0) return 0;
    }
  } else {
    // Ring i holds blocks of i + 1 user cells, so the scan starts at the ring whose blocks hold
    // exactly c cells and moves up. Larger requests and empty rings fall through to the tree's
    // ceiling search on user cells.
    for (int i = c - 1; i < 3 && b == 0; ++i)
      if (ctl->Head[i] != 0) b = ctl->Head[i] - 1;
    if (b == 0) {
      lTreeCell *fit = lTreeCeil(ctl->Root, c, nullptr);
      if (fit == nullptr) return 0;
      b = static_cast<int>(fit->Data);
    }
  }
  // Unlinked before Next changes, because BufUnlink derives the span, and so the list to leave,
  // from Next.
  BufUnlink(b, base);
  BufHeader *h = Header(base, b);
  int next = h->Next;
  int e = c <= 0 ? next : b + 1 + c;
  h->Free = 0;
  if (e < next) {
    // The rest becomes a free block of its own, even a bare header.
    BufHeader *rest = Header(base, e);
    rest->Last = b;
    rest->Next = next;
    Header(base, next)->Last = e;
    h->Next = e;
    BufLink(e, base);
  }
  // The first user word records the cells handed out. In a fresh 100-cell arena, c = 10 gives b =
  // 2 and e = 13: the call returns 3 with a count of 10 and leaves a free block of span 86 at 13.
  base[b + 1].Word[0] = e - (b + 1);
  return b + 1;
}

// Returns the freed block's span in cells, header included. Each free neighbour is unlinked while
// its own Next still holds, then the merged block is linked once.
int BufFree(MemCell *base, int u) {
  if (MemDebug) DCheck(base, 0);
  int b = u - 1;
  BufHeader *h = Header(base, b);
  int span = h->Next - b;
  int start = b;
  if (Header(base, h->Last)->Free) {
    start = h->Last;
    BufUnlink(start, base);
  }
  int next = h->Next;
  int end = next;
  if (Header(base, next)->Free) {
    BufUnlink(next, base);
    end = Header(base, next)->Next;
  }
  Header(base, start)->Next = end;
  Header(base, end)->Last = start;
  BufLink(start, base);
  if (MemDebug) DCheck(base, 0);
  return span;
}

void BufLink(int b, MemCell *base) {
  BufHeader *h = Header(base, b);
  h->Free = 1;
  int span = h->Next - b;
  if (span >= 5) {
    lTreeCell *cell = TreeCell(base, b);
    cell->Val = span - 1;
    cell->Data = b;
    lTreeInsert(&Control(base)->Root, cell);
  } else if (span >= 2) {
    // The new member becomes the ring's head, so a ring hands out its
    // blocks last in, first out.
    int32_t &head = Control(base)->Head[span - 2];
    int m = b + 1;
    // The new member is spliced in between the old tail and the old head, then made the head.
    if (head != 0) {
      int last = RingLast(base, head);
      RingNext(base, m) = head;
      RingLast(base, m) = last;
      RingNext(base, last) = m;
      RingLast(base, head) = m;
    } else {
      RingNext(base, m) = m;
      RingLast(base, m) = m;
    }
    head = m;
  }
}

void BufUnlink(int b, MemCell *base) {
  int span = Header(base, b)->Next - b;
  if (span >= 5) {
    lTreeDelete(&Control(base)->Root, TreeCell(base, b));
  } else if (span >= 2) {
    int32_t &head = Control(base)->Head[span - 2];
    int m = b + 1;
    int next = RingNext(base, m), last = RingLast(base, m);
    // Removing the head moves it to the next member, or empties the ring when the member was
    // alone.
    if (head == m) head = next == m ? 0 : next;
    RingNext(base, last) = next;
    RingLast(base, next) = last;
  }
}

// Starts from lTreeCheck's result, adds every ring member, then subtracts each free block of span
// 2 or more met on the header walk; a nonzero remainder is reported. Broken links are printed, not
// fatal, and stop only the walk they occur in.
void DCheck(MemCell *base, int /*flag*/) {
  BufControl *ctl = Control(base);
  long nb = lTreeCheck(ctl->Root);

  for (int i = 0; i < 3; ++i) {
    int head = ctl->Head[i];
    if (head == 0) continue;
    int d = head;
    do {
      int next = RingNext(base, d);
      if (RingLast(base, next) != d) {
        std::printf("DCheck: Head[%ld]=%ld, buf[buf[%ld].Next].Last=%ld(%p)\n", static_cast<long>(i),
                    static_cast<long>(d), static_cast<long>(d),
                    static_cast<long>(RingLast(base, next)), static_cast<void *>(base + next));
        break;
      }
      int last = RingLast(base, d);
      if (RingNext(base, last) != d) {
        std::printf("DCheck: Head[%ld]=%ld, buf[buf[%ld].Last].Next=%ld(%p)\n", static_cast<long>(i),
                    static_cast<long>(d), static_cast<long>(d),
                    static_cast<long>(RingNext(base, last)), static_cast<void *>(base + last));
        break;
      }
      ++nb;
      d = next;
    } while (d != head);
  }

  int d = 2;
  do {
    BufHeader *h = Header(base, d);
    BufHeader *following = Header(base, h->Next);
    // Headers must rise along Next, except for the wrap from the sentinel back to cell 2.
    if (following->Last != d || (h->Next != 2 && h->Next <= d)) {
      std::printf("DCheck: Buf=%ld, buf[buf[%ld].Next].Last=%ld(%p)\n", static_cast<long>(d),
                  static_cast<long>(d), static_cast<long>(following->Last),
                  static_cast<void *>(following));
      break;
    }
    BufHeader *preceding = Header(base, h->Last);
    if (preceding->Next != d || (d != 2 && h->Last >= d)) {
      std::printf("DCheck: Buf=%ld, buf[buf[%ld].Last].Next=%ld(%p)\n", static_cast<long>(d),
                  static_cast<long>(d), static_cast<long>(preceding->Next),
                  static_cast<void *>(preceding));
      break;
    }
    if (h->Free && h->Next > d + 1) --nb;
    d = h->Next;
  } while (d != 2);

  if (nb != 0) std::printf("DCheck: NB=%ld seems to be corrupted\n", nb);
}

void DInit(MemCell *base, int n) {
  Prior(base, 0) = 1;
  Limit(base, 0) = n - 1;
  Prior(base, 1) = 1;
  Limit(base, 1) = 1;
  Prior(base, n - 1) = n - 1;
  Limit(base, n - 1) = n - 1;
}

// With step = |dir|, the block is aligned to 2^(step-1) cells; a positive dir allocates at the
// bottom end and a negative one at the top. avail leaves room for frame cells: for dir = 1 on a
// fresh 100-cell DEC, lo = 1 and hi = 99 give (98 - 1) * 1 - 2 = 95.
int DAlloc(MemCell *base, int dir, int c) {
  // A direction of 0 counts as the top end with no alignment, like -1.
  if (dir == 0) dir = -1;
  int64_t step = dir < 0 ? -static_cast<int64_t>(dir) : dir;
  int s = static_cast<int>(step - 1);  // the user block is aligned to 2^s cells
  if (s > 30) return 0;                // no such alignment inside an arena
  int64_t align = int64_t{1} << s;
  int bottom = Prior(base, 0), top = Limit(base, 0);
  int lo = Limit(base, bottom), hi = Limit(base, top);
  int64_t avail = (((static_cast<int64_t>(hi) - lo) >> s) - 1) * align - 2;
  if (c > 0) {
    if (c > avail) return 0;
  } else {
    if (avail <= 0) return 0;
    c = static_cast<int>(avail);
  }
  int h;
  // The old bottom edge lo becomes the new frame cell. With lo = 1 and c = 10, the block starts at
  // 2 and the edge moves to 12, where the next bottom frame goes.
  if (dir > 0) {
    h = static_cast<int>(((lo >> s) + 1) * align);
    Prior(base, lo) = bottom;
    Limit(base, lo) = h + c;
    Prior(base, 0) = lo;
  } else {
    // Takes the highest aligned start whose block ends at or below hi. On the first top call with
    // hi = top = 99 and c = 10 this gives 89, moved down to 88, with the new edge at 87.
    h = static_cast<int>(((hi - c) >> s) * align);
    // The first block of the top end leaves a spare cell under the end cell.
    if (h + c >= top) h -= static_cast<int>(step);
    Prior(base, hi) = top;
    Limit(base, hi) = h - 1;
    Limit(base, 0) = hi;
  }
  base[h].Word[0] = c;
  return h;
}

// Only the newest block of either end can be freed. a - 1 must share its cell pair with the bottom
// frame cell or the top edge, which also accepts the one-cell gap of a 2-cell alignment. Popping a
// base frame resets its edge instead, and any other address ends the program.
int DFree(MemCell *base, int a) {
  int bottom = Prior(base, 0), top = Limit(base, 0);
  if (FloorHalf(a - 1) == FloorHalf(bottom)) {
    int span = Limit(base, bottom) - bottom;
    if (Prior(base, bottom) == bottom)
      Limit(base, bottom) = bottom;
    else
      Prior(base, 0) = Prior(base, bottom);
    return span;
  }
  if (FloorHalf(a - 1) == FloorHalf(Limit(base, top))) {
    int span = top - Limit(base, top);
    if (Prior(base, top) == top)
      Limit(base, top) = top;
    else
      Limit(base, 0) = Prior(base, top);
    return span;
  }
  std::printf("DFree: memory DEC seems to be corrupted\nTerminated\n");
  std::exit(1);
}

void DecCheck(MemCell * /*base*/, int /*flag*/) { std::printf("DCheck: "); }
