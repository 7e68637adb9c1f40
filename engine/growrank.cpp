// Rank-increasing start: one component is fitted, then each further random
// component is appended and fitted alone with the earlier ones held fixed.
#include "engine/growrank.h"

#include <cstdio>

#include "engine/fit.h"
#include "engine/random.h"
#include "engine/recutil.h"

Mdd *NWGrowRank(Mdd *Data, int MaxIter, int Rank, UpdateFunc update, int ReportEvery, IterFunc report) {
  const bool cx = Data->IsComplex != 0;
  Mdd *sol = NWGenRandIni(Data, "Solution", 1);
  NWParaFac(Data, sol, MaxIter, 0, nullptr, update, ReportEvery, report);
  for (int r = 2; r <= Rank; ++r) {
    Mdd *p = NWGenRandIni(Data, "Solution", 1);
    Dec *grown = cx ? zNWDecAdd(sol->Model, p->Model) : dNWDecAdd(sol->Model, p->Model);
    (cx ? zNWDecFree : dNWDecFree)(sol->Model);
    sol->Model = grown;
    NWFree(p);
    printf("Rank=%ld\n", static_cast<long>(r));
    NWParaFac(Data, sol, MaxIter, r - 1, nullptr, update, ReportEvery, report);
  }
  return sol;
}
