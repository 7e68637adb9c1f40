// Disk segment store: memory blocks (segments) that can be paged out to a
// backing file and back. Images in memory that are not pinned wait in a
// least-recently-used ring, from which the memory manager's default
// out-of-memory handler pages the oldest one out.
//
// Positions and lengths on disk are counted in 16-byte units (MemCell);
// the file offset of position p is 16 * p, formed in 64 bits. Free ranges of
// the file are kept in two weight-balanced trees, one keyed by position (for
// merging on release) and one by length (for best-fit placement). All
// records come from MemAlloc in the current arena.
#pragma once
#include <cstdint>

#include "runtime/tree.h"

// The store: one backing file.
struct dFile {
  int32_t fd;      // descriptor of the backing file
  lTreeCell *Pos;  // free extents keyed by position
  lTreeCell *Len;  // free extents keyed by length
  int64_t End;     // end of the used area of the file, in units
};

// One block that can be paged.
struct dSegment {
  int64_t dPos;    // position of the disk image in units; -1 = none
  void *mPos;      // memory image (Len cells from MemAlloc); NULL = none
  dFile *fd;       // the store the segment belongs to
  int32_t Status;  // pin flags: 1 read, 2 write; 0 = not pinned
  int32_t Len;     // length in units
  dSegment *Next;  // ring successor (towards older); NULL = not in the ring
  dSegment *Last;  // ring predecessor; NULL = not in the ring
};

// One free range of the file: a cell in the position tree (Val = position)
// and a cell in the length tree (Val = length), both with Data = the store.
struct dExtent {
  lTreeCell AtPos;
  lTreeCell AtLen;
};

// Head of the ring: the most recently linked segment; NULL = empty ring.
// The head's Last is the least recently linked one.
extern dSegment *dRing;

// Opens or creates the backing file (read-write, 0644, not truncated).
dFile *dOpen(const char *path);
// NULL does nothing. truncate != 0 first cuts the file to 16 * End bytes.
// Closes the file and frees the store record.
void dClose(dFile *f, int truncate);
// A segment of (bytes - 1) / 16 + 1 units. A position >= 0 reserves that
// disk range; a memory image puts the segment into the ring.
dSegment *dNew(dFile *f, int bytes, void *image, int64_t position);
// Releases the segment's disk range and memory image, takes it out of the
// ring and sets it up again like dNew in the same store.
void dReset(dSegment *s, int bytes, void *image, int64_t position);
// NULL does nothing. Releases disk range and memory image, unlinks the
// segment and frees its record.
void dDelete(dSegment *s);
// Writes the memory image to disk, frees it and takes the segment out of
// the ring; returns the disk position.
int64_t dSwapOut(dSegment *s);
// flags != 0 pins (1 read, 2 write, 3 both) and returns the memory image;
// 0 unpins, returning the segment to the head of the ring.
void *dFix(dSegment *s, int flags);
// Pages out the least recently used segment: 1, or 0 when the ring is empty.
int dEvict();
void dUnlink(dSegment *s);
void dLink(dSegment *s);
// Reserves the disk range [dPos, dPos + Len); a range that is not free ends
// the run.
void diSet(dSegment *s);
// Releases the segment's disk range and sets dPos to -1.
void diFree(dSegment *s);
// Formats the segment and its store into one of two static buffers, used in
// turn.
const char *dPrint(dSegment *s);
// Prints End and both free-extent trees on standard output.
void dPrintFile(dFile *f);
