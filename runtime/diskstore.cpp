// Disk segment store. Only the ring head and dEvict exist so far: the
// segment routines that open a store and link segments into the ring are
// not built yet, so the ring is always empty and dEvict always reports that
// there is nothing to page out. Paging out the ring's oldest segment
// (dRing's Last) arrives with those routines.
#include "runtime/diskstore.h"

dSegment *dRing = nullptr;

int dEvict() { return 0; }
