// Rank-increasing start: a starting model built one component at a time.
#pragma once

#include "engine/parafac.h"
#include "engine/records.h"

// Fits a random one-component model to Data, then for r = 2 .. Rank appends
// one random component (printing "Rank=r") and fits it with the r - 1
// earlier components fixed; each stage runs MaxIter sweeps. A Rank of 0 or
// below is treated as 1. Returns the new solution Mdd, "Solution".
Mdd *NWGrowRank(Mdd *Data, int MaxIter, int Rank, UpdateFunc update, int ReportEvery, IterFunc report);
