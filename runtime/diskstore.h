// Disk segment store: memory blocks (segments) that can be paged out to a
// backing file and back. Images in memory that are not pinned wait in a
// least-recently-used ring, from which the memory manager's default
// out-of-memory handler pages the oldest one out.
#pragma once

struct dSegment;

// Head of the ring: the most recently linked segment; NULL = empty ring.
extern dSegment *dRing;

// Pages out the least recently used segment: 1, or 0 when the ring is empty.
int dEvict();
