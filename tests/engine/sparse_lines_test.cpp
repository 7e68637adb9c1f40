// The sparse drivers on data recorded as whole lines: the line path against
// the sample-by-sample path on the same data, which data take which path,
// and what the line path keeps in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "engine/parafac.h"
#include "engine/sparse_lines.h"
#include "runtime/mem.h"
#include "tests/engine/driver_support.h"
#include "tests/engine/fit_support.h"

namespace {

struct LambdaGuard {
  explicit LambdaGuard(double v) { Lambda = v; }
  ~LambdaGuard() { Lambda = 0.0; }
};

struct PathGuard {
  explicit PathGuard(bool lines) { SparseWholeLines = lines; }
  ~PathGuard() { SparseWholeLines = true; }
};

// Whole lines along dimension d of a noisy model: a fraction of the points
// of the other dimensions, each with every coordinate of d, either one line
// after the other (d fastest) or with all samples shuffled.
TestSparse WholeLines(const TestModel &truth, int d, double fraction, bool shuffle, unsigned seed) {
  std::mt19937_64 rng(seed);
  const TestSparse grid = FullGrid(truth);
  const int ndim = grid.ndim;
  // Points of the other dimensions, in grid order of their first sample.
  std::vector<std::vector<int32_t>> points;
  for (int s = 0; s < grid.Size(); ++s) {
    const int32_t *c = &grid.Index[static_cast<size_t>(s) * ndim];
    if (c[d] != 0) continue;
    points.emplace_back(c, c + ndim);
  }
  std::shuffle(points.begin(), points.end(), rng);
  points.resize(std::max<size_t>(1, static_cast<size_t>(fraction * points.size())));
  std::normal_distribution<double> g(0.0, 0.01);
  TestSparse s;
  s.complex = truth.complex;
  s.ndim = ndim;
  s.N = truth.N;
  for (auto &c : points)
    for (int x = 0; x < truth.N[d]; ++x) {
      c[d] = x;
      const cplx v = truth.Value(c.data()) + cplx(g(rng), truth.complex ? g(rng) : 0.0);
      s.Push(c, v);
    }
  if (shuffle) {
    std::vector<int> order(s.Size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    TestSparse t = s;
    t.Index.clear();
    t.Values.clear();
    for (int k : order) t.Push(std::vector<int32_t>(&s.Index[k * ndim], &s.Index[(k + 1) * ndim]), s.Value(k));
    s = t;
  }
  s.Bind();
  return s;
}

std::vector<std::string> printed;
int PrintResiduals(IterInfo *, IterStats *st) {
  char line[128];
  std::snprintf(line, sizeof line, "LRes=%lg, TrueRes=%lg", st->LRes, st->TrueRes);
  printed.emplace_back(line);
  return 0;
}

struct PathCase {
  const char *name;
  bool complex;
  std::vector<int32_t> N;
  int d;         // line dimension
  bool shuffle;  // samples in random order
  int R, Const;
  double lambda;
  std::vector<int> mask;  // empty: every dimension
};
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class LinePath : public testing::TestWithParam<PathCase> {};

// Ten sweeps of both paths from one start print the same residuals and end
// with the same model.
TEST_P(LinePath, MatchesTheGeneralPath) {
  const PathCase &k = GetParam();
  LambdaGuard lg(k.lambda);
  std::mt19937_64 rng(101 + k.R);
  TestModel truth(k.N, 3, k.complex);
  truth.Randomise(rng);
  TestSparse data = WholeLines(truth, k.d, 0.4, k.shuffle, 7 + k.d);
  TestModel start(k.N, k.R, k.complex);
  start.Randomise(rng);
  ASSERT_EQ(SparseLineDim(data.ndim, data.Size(), data.N.data(), data.Index.data()), k.d);

  auto run = [&](bool lines, TestModel &sol) {
    PathGuard pg(lines);
    printed.clear();
    (k.complex ? zSparseParaFac : dSparseParaFac)(&data.t, &sol.dec, 10, k.Const, k.mask.empty() ? nullptr : k.mask.data(),
                                                  k.complex ? zParaFacUpdate : dParaFacUpdate, 1, PrintResiduals);
    return printed;
  };
  TestModel general(start), lines(start);
  const std::vector<std::string> want = run(false, general);
  const std::vector<std::string> got = run(true, lines);
  ASSERT_EQ(want.size(), 10u);
  EXPECT_EQ(got, want);
  EXPECT_LT(MaxRelDiff(DecValues(&general.dec, k.complex), DecValues(&lines.dec, k.complex)), 1e-10);
  for (size_t m = 0; m < k.N.size(); ++m) EXPECT_LT(RelDiff(std::vector<cplx>(general.F[m].begin(), general.F[m].end()),
                                                             std::vector<cplx>(lines.F[m].begin(), lines.F[m].end())),
                                                     1e-10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinePath,
    testing::Values(PathCase{"Real3DInOrder", false, {12, 6, 5}, 0, false, 3, 0, 0.0, {}},
                    PathCase{"Real3DShuffledLambdaConst", false, {12, 6, 5}, 0, true, 4, 1, 0.05, {}},
                    PathCase{"Real3DLastDimMask", false, {5, 6, 12}, 2, true, 3, 0, 0.01, {1, 0, 1}},
                    PathCase{"Real3DLineDimMasked", false, {12, 6, 5}, 0, false, 3, 1, 0.0, {0, 1, 1}},
                    PathCase{"Real4DInOrderConst", false, {10, 4, 3, 5}, 0, false, 4, 2, 0.02, {}},
                    PathCase{"Real4DMiddleShuffled", false, {4, 10, 3, 5}, 1, true, 3, 0, 0.0, {1, 1, 0, 1}},
                    PathCase{"Complex3DInOrder", true, {12, 6, 5}, 0, false, 3, 0, 0.0, {}},
                    PathCase{"Complex3DShuffledLambdaConst", true, {12, 6, 5}, 0, true, 4, 2, 0.05, {}},
                    PathCase{"Complex3DMiddleMask", true, {5, 12, 6}, 1, false, 3, 1, 0.01, {1, 1, 0}},
                    PathCase{"Complex4DShuffledConst", true, {10, 4, 3, 5}, 0, true, 4, 1, 0.02, {}},
                    PathCase{"Real2D", false, {16, 9}, 0, true, 3, 0, 0.01, {}},
                    PathCase{"Complex2DLastDim", true, {9, 16}, 1, false, 2, 1, 0.0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// With every component fixed, the one statistics-only update gives the same
// figures on both paths (line dimension first or not).
TEST(LinePath, AllFixedStatisticsMatch) {
  for (bool cx : {false, true})
    for (int d : {0, 1}) {
      SCOPED_TRACE(testing::Message() << cx << " d " << d);
      std::mt19937_64 rng(3);
      std::vector<int32_t> N = d == 0 ? std::vector<int32_t>{12, 6, 5} : std::vector<int32_t>{6, 12, 5};
      TestModel truth(N, 2, cx), start(N, 3, cx);
      truth.Randomise(rng);
      start.Randomise(rng);
      TestSparse data = WholeLines(truth, d, 0.5, true, 5);
      std::vector<IterStats> stats;
      for (bool lines : {false, true}) {
        PathGuard pg(lines);
        TestModel sol(start);
        UpdateRecorder::calls.clear();
        (cx ? zSparseParaFac : dSparseParaFac)(&data.t, &sol.dec, 3, 3, nullptr,
                                               cx ? UpdateRecorder::Complex : UpdateRecorder::Real, 1, nullptr);
        ASSERT_EQ(UpdateRecorder::calls.size(), 1u);
        stats.push_back(UpdateRecorder::calls[0].stats);
      }
      EXPECT_NEAR(stats[0].TrueRes, stats[1].TrueRes, 1e-12);
      EXPECT_NEAR(stats[0].LRes, stats[1].LRes, 1e-12);
    }
}

// Which data form whole lines. Each case starts from whole lines along
// dimension 0 of a 6 x 4 x 3 grid and spoils them in one way.
TEST(LinePath, DetectsOnlyWholeLines) {
  TestModel truth({6, 4, 3}, 2, false);
  std::mt19937_64 rng(1);
  truth.Randomise(rng);
  struct Case {
    const char *name;
    std::function<void(TestSparse &)> spoil;
    int want;
  };
  auto dropLast = [](TestSparse &s, int n) {
    s.Index.resize(s.Index.size() - 3 * n);
    s.Values.resize(s.Values.size() - n);
  };
  const Case cases[] = {
      {"whole lines", [](TestSparse &) {}, 0},
      {"one value missing", [&](TestSparse &s) { dropLast(s, 1); }, -1},
      {"a size that cuts the last line", [&](TestSparse &s) { dropLast(s, 4); }, -1},
      {"a sample twice",
       [](TestSparse &s) { s.Push({s.Index[0], s.Index[1], s.Index[2]}, 1.0); }, -1},
      {"two lines each with one coordinate twice",  // counts per coordinate stay even
       [](TestSparse &s) {
         s.Index[3 * 1 + 0] = 0;   // line 0: coordinate 0 twice, 1 missing
         s.Index[3 * 6 + 0] = 1;   // line 1: coordinate 1 twice, 0 missing
       },
       -1},
      {"a line split over two points",  // as many samples, one point more
       [](TestSparse &s) {
         // A point that carries no line yet takes the second half of line 0
         // and the first half of line 1.
         std::set<std::pair<int32_t, int32_t>> used;
         for (int k = 0; k < s.Size(); ++k) used.insert({s.Index[3 * k + 1], s.Index[3 * k + 2]});
         std::pair<int32_t, int32_t> free{-1, -1};
         for (int32_t a = 0; a < 4; ++a)
           for (int32_t b = 0; b < 3; ++b)
             if (!used.count({a, b})) free = {a, b};
         for (int k : {3, 4, 5, 6, 7, 8}) s.Index[3 * k + 1] = free.first, s.Index[3 * k + 2] = free.second;
       },
       -1},
      {"scattered samples", [&](TestSparse &s) { s = SampleModel(truth, 0.5, rng); }, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSparse s = WholeLines(truth, 0, 0.5, false, 3);
    c.spoil(s);
    s.Bind();
    EXPECT_EQ(SparseLineDim(3, s.Size(), s.N.data(), s.Index.data()), c.want);
    // The driver's choice shows in the blocks of dimension 0: one for a
    // line dimension, one per row otherwise.
    TestModel sol({6, 4, 3}, 2, false);
    sol.Randomise(rng);
    UpdateRecorder::calls.clear();
    dSparseParaFac(&s.t, &sol.dec, 1, 0, nullptr, UpdateRecorder::Real, 1, nullptr);
    ASSERT_EQ(UpdateRecorder::calls.size(), 3u);
    EXPECT_EQ(UpdateRecorder::calls[0].nb, c.want == 0 ? 1 : 6);
  }
  // A dense grid listed as samples is whole lines along its first
  // dimension; lines along a later one are found there.
  TestSparse grid = FullGrid(truth);
  EXPECT_EQ(SparseLineDim(3, grid.Size(), grid.N.data(), grid.Index.data()), 0);
  TestSparse last = WholeLines(truth, 2, 0.5, true, 4);
  EXPECT_EQ(SparseLineDim(3, last.Size(), last.N.data(), last.Index.data()), 2);
}

// The line path keeps no table per sample: with the values in line order
// its work areas take less than one double per sample, and a reordered
// copy of the values is all that shuffled data adds.
TEST(LinePath, KeepsNoTablePerSample) {
  TestModel truth({256, 16, 16}, 3, false);
  std::mt19937_64 rng(9);
  truth.Randomise(rng);
  for (bool shuffle : {false, true}) {
    SCOPED_TRACE(shuffle ? "shuffled" : "in order");
    TestSparse data = WholeLines(truth, 0, 0.5, shuffle, 2);
    const double perSample = 8.0 * data.Size();
    for (bool lines : {true, false}) {
      PathGuard pg(lines);
      TestModel sol({256, 16, 16}, 5, false);
      sol.Randomise(rng);
      MemInit(nullptr, 1 << 26, 1);
      MemMaxUse = 0;
      dSparseParaFac(&data.t, &sol.dec, 2, 0, nullptr, dParaFacUpdate, 1, nullptr);
      const double peak = MemMaxUse;
      MemInit(nullptr, 0, -1);
      if (lines)
        EXPECT_LT(peak, (shuffle ? 1.0 : 0.0) * perSample + 0.5 * perSample);
      else
        EXPECT_GT(peak, 9.0 * perSample);  // the reference list: nine pointers a sample
    }
  }
}

// The line path is taken only where its tables take no more memory than the
// sample-by-sample path's: lines carry R values per point, so scattered
// samples along a dimension of extent 1 (every sample a line of one value),
// or lines of two values at a high rank, go the general way. Either way the
// run prints what the general path prints; the path shows in the peak of
// the arena, which equals the general path's when that path is taken.
TEST(LinePath, TakenOnlyWhereItCostsNoMoreMemory) {
  struct Case {
    const char *name;
    bool complex;
    std::vector<int32_t> N;
    int d;  // -1: scattered samples
    int R;
    int detected;  // SparseLineDim
    bool lines;    // the line path is taken
  };
  const Case cases[] = {
      {"extent 1, scattered, rank 40", false, {16, 16, 1}, -1, 40, -1, false},
      {"extent 1, scattered, rank 3", true, {16, 16, 1}, -1, 3, -1, false},
      {"extent 1 first, scattered", false, {1, 16, 16}, -1, 4, -1, false},
      {"lines of two values, rank 40", false, {2, 12, 10}, 0, 40, 0, false},
      {"lines of two values, rank 2", true, {2, 12, 10}, 0, 2, 0, true},
      {"lines of 32 values, rank 6", false, {32, 6, 5}, 0, 6, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(17);
    TestModel truth(c.N, 3, c.complex), start(c.N, c.R, c.complex);
    truth.Randomise(rng);
    start.Randomise(rng);
    TestSparse data = c.d < 0 ? SampleModel(truth, 0.4, rng, 0.01) : WholeLines(truth, c.d, 0.5, true, 3);
    data.Bind();
    EXPECT_EQ(SparseLineDim(data.ndim, data.Size(), data.N.data(), data.Index.data()), c.detected);
    int64_t peak[2];
    std::vector<std::string> shown[2];
    std::vector<cplx> model[2];
    for (bool lines : {false, true}) {
      PathGuard pg(lines);
      TestModel sol(start);
      MemInit(nullptr, 1 << 26, 1);
      const int32_t base = MemCurUse;
      MemMaxUse = base;
      printed.clear();
      (c.complex ? zSparseParaFac : dSparseParaFac)(&data.t, &sol.dec, 3, 0, nullptr,
                                                    c.complex ? zParaFacUpdate : dParaFacUpdate, 1, PrintResiduals);
      peak[lines] = MemMaxUse - base;
      MemInit(nullptr, 0, -1);
      shown[lines] = printed;
      model[lines] = DecValues(&sol.dec, c.complex);
    }
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_LT(MaxRelDiff(model[0], model[1]), 1e-9);
    if (c.lines)
      EXPECT_LT(peak[1], peak[0]);
    else
      EXPECT_EQ(peak[1], peak[0]);
  }
}

}  // namespace
