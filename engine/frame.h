// The sweep and report cycle of the drivers that update one dimension's
// free rows in one block (dense data and data given as a decomposition).
#pragma once
#include <cstdint>

#include "engine/parafac.h"
#include "runtime/timer.h"

// What one fit's cycle works on. The solution is merged with the component
// index fastest; F receives the right-hand sides of the dimension being
// updated, G and W the normal matrices that hadamard builds from Grams.
struct SweepCycle {
  int NDim, R, Const, MaxIter, ReportEvery;
  const int *Mask;
  const int32_t *N;       // merged extents
  Dec *sol;
  double *F, *G, *W;
  const double *Grams;
  double normX2;
  double flopsPerSweep;   // millions of operations of one sweep
  UpdateFunc update;
  IterFunc report;
  void (*hadamard)(int NDim, int p, int R, int Const, const double *Grams, double *G, double *W);
};

// Runs the sweeps: rhs(p) fills F for dimension p, refresh(p) recomputes
// what depends on the new factor of p, beforeReport() runs just before the
// callback. Timer slot 1 measures each report period. With every component
// fixed, one update of dimension 0 computes the statistics, the weights stay
// as they are, and no callback follows.
template <class Rhs, class Refresh, class BeforeReport>
void RunSweeps(const SweepCycle &c, IterInfo &info, Rhs rhs, Refresh refresh, BeforeReport beforeReport) {
  IterStats stats{};
  if (c.Const == c.R) {
    rhs(0);
    c.hadamard(c.NDim, 0, c.R, c.Const, c.Grams, c.G, c.W);
    c.update(c.R, 0, c.N[0], 0, c.sol->A, c.sol->D[0], c.F, c.G, c.W, c.normX2, &stats);
    return;
  }
  for (int it = 0; it < c.MaxIter; ++it) {
    for (int p = 0; p < c.NDim; ++p) {
      if (c.Mask && c.Mask[p] == 0) continue;
      rhs(p);
      c.hadamard(c.NDim, p, c.R, c.Const, c.Grams, c.G, c.W);
      c.update(c.Const, c.R - c.Const, c.N[p], 1, c.sol->A, c.sol->D[p], c.F, c.G, c.W, c.normX2, &stats);
      refresh(p);
    }
    if (it % c.ReportEvery == 0) {
      TimerStop(1);
      TimerGet(1, &info.Seconds, nullptr);
      info.Iter = it;
      stats.MFlops = c.flopsPerSweep / info.Seconds;
      if (it != 0) stats.MFlops *= c.ReportEvery;
      beforeReport();
      if (c.report && c.report(&info, &stats) == -1) break;
      // The callback may have changed the solution.
      for (int i = 0; i < c.NDim; ++i) refresh(i);
      TimerReset(1);
      TimerStart(1);
    }
  }
}
