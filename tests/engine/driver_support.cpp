/*
 * Defines the recorders' shared lists and two helpers the tests use to compare models: DecValues
 * expands a decomposition into its dense grid values, and MaxRelDiff measures how far two such
 * lists differ. StopAt starts at -1, so no report stops a run until a test sets it.
 */
#include "tests/engine/driver_support.h"

#include <algorithm>

std::vector<UpdateCall> UpdateRecorder::calls;
std::vector<ReportCall> ReportRecorder::calls;
int ReportRecorder::StopAt = -1;

std::vector<cplx> DecValues(const Dec *dec, bool complex) {
  const int NDim = dec->NDim, R = dec->Rank;
  std::vector<int32_t> N(NDim);
  for (int i = 0; i < NDim; ++i) N[i] = static_cast<int32_t>(ExtentOf(dec->N, NDim, dec->st, i));
  auto at = [&](int m, int r, int x) {
    // With RankPos set, component r varies fastest (r + R*x); otherwise the element index does (x
    // + N[m]*r). Complex entries take two doubles.
    const long e = DecRankPos(dec) ? r + static_cast<long>(R) * x : x + static_cast<long>(N[m]) * r;
    return complex ? cplx(dec->D[m][2 * e], dec->D[m][2 * e + 1]) : cplx(dec->D[m][e], 0.0);
  };
  std::vector<cplx> v;
  std::vector<int32_t> c(NDim, 0);
  for (;;) {
    cplx sum = 0.0;
    for (int r = 0; r < R; ++r) {
      cplx p = dec->A[r];
      for (int m = 0; m < NDim; ++m) p *= at(m, r, c[m]);
      sum += p;
    }
    v.push_back(sum);
    // Odometer step: with N={2,3}, c runs (0,0),(1,0),(0,1)…; when every index wraps, m reaches
    // NDim.
    int m = 0;
    while (m < NDim && ++c[m] == N[m]) c[m++] = 0;
    if (m == NDim) break;
  }
  return v;
}

double MaxRelDiff(const std::vector<cplx> &a, const std::vector<cplx> &b) {
  double scale = 0, diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    scale = std::max(scale, std::abs(a[i]));
    diff = std::max(diff, std::abs(a[i] - (i < b.size() ? b[i] : cplx(0.0))));
  }
  // Lists of different lengths count as maximally different.
  if (a.size() != b.size()) return INFINITY;
  return diff / scale;
}
