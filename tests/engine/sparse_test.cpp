// The sparse data driver: grouping of the samples, the kernels, whole fits
// and the frame of sweeps and reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/parafac.h"
#include "runtime/mem.h"
#include "tests/engine/fit_support.h"
#include "tests/support/subprocess.h"

namespace {

struct LambdaGuard {
  explicit LambdaGuard(double v) { Lambda = v; }
  ~LambdaGuard() { Lambda = 0.0; }
};

TEST(GenRefSparse, WorkedExample) {
  // Extents 2 and 3; s0 at (1, 0), s1 at (0, 2), s2 at (1, 2).
  const int R = 2;
  int offset[3] = {0, 2, 5};
  int32_t index[6] = {1, 0, 0, 2, 1, 2};
  double values[3] = {10, 11, 12};
  double d0[2 * R], d1[3 * R];
  double *D[2] = {d0, d1};
  int group[6];
  double *ref[3 * 2 * 2];
  dGenRefSparseParaFac(2, 3, R, offset, index, D, values, group, ref);
  const int expectGroup[6] = {0, 1, 3, 4, 4, 6};
  for (int g = 0; g < 6; ++g) EXPECT_EQ(group[g], expectGroup[g]) << g;
  const double *expectRef[12] = {d1 + 2 * R, values + 1, d1 + 0 * R, values + 0, d1 + 2 * R, values + 2,
                                 d0 + 1 * R, values + 0, d0 + 0 * R, values + 1, d0 + 1 * R, values + 2};
  for (int e = 0; e < 12; ++e) EXPECT_EQ(ref[e], expectRef[e]) << e;

  // The complex twin points at pairs.
  double zv[6], z0[4 * R], z1[6 * R];
  double *ZD[2] = {z0, z1};
  zGenRefSparseParaFac(2, 3, R, offset, index, ZD, zv, group, ref);
  EXPECT_EQ(ref[0], z1 + 2 * 2 * R);
  EXPECT_EQ(ref[1], zv + 2);
  EXPECT_EQ(ref[11], zv + 4);
}

TEST(GenRefSparse, CoordinateOutsideItsExtentStops) {
  struct Case {
    int32_t bad;
    bool complex;
    const char *name;
  };
  for (const Case c : {Case{3, false, "dGenRefSparseParaFac"}, Case{-1, false, "dGenRefSparseParaFac"},
                       Case{3, true, "zGenRefSparseParaFac"}}) {
    ChildResult r = RunInChild([&] {
      int offset[3] = {0, 2, 5};
      int32_t index[6] = {1, 0, 0, c.bad, 1, 2};
      double values[6] = {}, d0[8], d1[12];
      double *D[2] = {d0, d1};
      int group[6] = {7, 7, 7, 7, 7, 7};
      double *ref[12];
      (c.complex ? zGenRefSparseParaFac : dGenRefSparseParaFac)(2, 3, 2, offset, index, D, values, group, ref);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Unrecoverable error occur in ") + c.name +
                         " (Incorrect or corrupted index array of the sparse data)\nTerminated\n");
  }
}

// Normal matrix and right-hand side of a group, summed sample by sample.
void DirectNormal(bool cx, int NDim, int R, int n, double **ref, std::vector<cplx> &H, std::vector<cplx> &b) {
  H.assign(R * R, 0.0);
  b.assign(R, 0.0);
  for (int s = 0; s < n; ++s) {
    double **e = ref + s * NDim;
    std::vector<cplx> z(R, 1.0);
    for (int k = 0; k + 1 < NDim; ++k)
      for (int r = 0; r < R; ++r) z[r] *= cx ? cplx(e[k][2 * r], e[k][2 * r + 1]) : cplx(e[k][r], 0);
    const cplx y = cx ? cplx(e[NDim - 1][0], e[NDim - 1][1]) : cplx(e[NDim - 1][0], 0);
    for (int i = 0; i < R; ++i) {
      b[i] += std::conj(z[i]) * y;
      for (int j = i; j < R; ++j) H[j + i * R] += std::conj(z[j]) * z[i];
    }
  }
}

TEST(SparseNormal, KernelsMatchSampleSums) {
  std::mt19937_64 rng(9);
  std::normal_distribution<double> g(0.0, 1.0);
  const SparseNormalFunc real[] = {nullptr, nullptr, dSparseNormal2, dSparseNormal3, dSparseNormal4, dSparseNormal5};
  const SparseNormalFunc cplxk[] = {nullptr, nullptr, zSparseNormal2, zSparseNormal3, zSparseNormal4, zSparseNormal5};
  for (bool cx : {false, true})
    for (int NDim = 2; NDim <= 6; ++NDim)
      // Ranks around the kernels' 8-wide blocks: the value row as the last
      // row of a block (7), a rank of whole blocks (8), blocks taken three
      // and one at a time (20, 50).
      for (int R : {1, 3, 7, 8, 20, 50})
        // Groups of 0, R, R+1 samples and one longer than a whole chunk.
        for (int n : {0, R, R + 1, SparseChunk(R) + 1}) {
          const int el = cx ? 2 : 1;
          std::vector<double> rows(static_cast<size_t>(n) * NDim * el * R), vals(el * std::max(n, 1));
          for (auto &v : rows) v = g(rng);
          for (auto &v : vals) v = g(rng);
          std::vector<double *> ref(static_cast<size_t>(n) * NDim + 1);
          for (int s = 0; s < n; ++s) {
            for (int k = 0; k + 1 < NDim; ++k) ref[s * NDim + k] = &rows[(static_cast<size_t>(s) * NDim + k) * el * R];
            ref[s * NDim + NDim - 1] = &vals[el * s];
          }
          std::vector<double> H(el * R * R, 0.0), b(el * R, 0.0);
          // Whatever the scratch held before must not reach the sums.
          const double junk = std::numeric_limits<double>::quiet_NaN();
          std::vector<double> Z(el * SparseScratch(R), junk), kv(el * SparseChunk(R), junk);
          std::vector<double> H5(H), b5(b);
          SparseNormalFunc k = NDim <= 5 ? (cx ? cplxk : real)[NDim] : (cx ? zSparseNormalN : dSparseNormalN);
          k(NDim, R, n, ref.data(), H.data(), b.data(), Z.data(), kv.data());
          std::vector<cplx> eH, eb;
          DirectNormal(cx, NDim, R, n, ref.data(), eH, eb);
          auto at = [&](const std::vector<double> &v, int i) { return cx ? cplx(v[2 * i], v[2 * i + 1]) : cplx(v[i], 0); };
          for (int i = 0; i < R; ++i) {
            EXPECT_LE(std::abs(at(b, i) - eb[i]), 1e-12 * (1 + std::abs(eb[i]))) << cx << NDim << R << n;
            for (int j = i; j < R; ++j)
              EXPECT_LE(std::abs(at(H, j + i * R) - eH[j + i * R]), 1e-12 * (1 + std::abs(eH[j + i * R])));
            for (int j = 0; j < i; ++j) EXPECT_EQ(at(H, j + i * R), cplx(0.0)) << "upper triangle left alone";
            if (cx) {
              EXPECT_EQ(at(H, i + i * R).imag(), 0.0);  // Hermitian: real diagonal
            }
          }
          if (NDim == 5) {
            // The general kernel gives the same sums.
            (cx ? zSparseNormalN : dSparseNormalN)(NDim, R, n, ref.data(), H5.data(), b5.data(), Z.data(), kv.data());
            for (size_t i = 0; i < H.size(); ++i) EXPECT_NEAR(H5[i], H[i], 1e-12);
            for (size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(b5[i], b[i], 1e-12);
          }
        }
}

// The run as the callback sees it.
struct Seen {
  std::vector<int> iters;
  std::vector<double> seconds, mflops;
  IterStats last{};
  int kind = 0;
  int stopAt = -1;  // return -1 at this call
};
Seen *seen = nullptr;
int updates = 0;

int Record(IterInfo *info, IterStats *stats) {
  seen->iters.push_back(info->Iter);
  seen->seconds.push_back(info->Seconds);
  seen->mflops.push_back(stats->MFlops);
  seen->last = *stats;
  seen->kind = info->Kind;
  return static_cast<int>(seen->iters.size()) - 1 == seen->stopAt ? -1 : 0;
}

void CountingUpdate(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                    double normX2, IterStats *stats) {
  ++updates;
  dParaFacUpdate(R0, R1, Np, nb, A, Dp, B, G, W, normX2, stats);
}

double Fit(bool cx, const TestModel &truth, TestModel &sol, TestSparse &data, int iters, int Const = 0) {
  Seen s;
  seen = &s;
  (cx ? zSparseParaFac : dSparseParaFac)(&data.t, &sol.dec, iters, Const, nullptr, cx ? zParaFacUpdate : dParaFacUpdate,
                                        iters - 1, Record);
  seen = nullptr;
  (void)truth;
  EXPECT_EQ(s.iters.back(), iters - 1);
  return s.last.TrueRes;
}

TEST(SparseParaFac, ExactLowRankFitReachesRoundingLevel) {
  for (bool cx : {false, true}) {
    std::mt19937_64 rng(cx ? 21 : 20);
    TestModel truth({9, 8, 7}, 3, cx);
    truth.Randomise(rng);
    TestSparse data = SampleModel(truth, 0.4, rng);
    TestModel sol({9, 8, 7}, 3, cx);
    sol.Randomise(rng);
    Seen s;
    seen = &s;
    (cx ? zSparseParaFac : dSparseParaFac)(&data.t, &sol.dec, 400, 0, nullptr, cx ? zParaFacUpdate : dParaFacUpdate,
                                          399, Record);
    seen = nullptr;
    ASSERT_EQ(s.iters, (std::vector<int>{0, 399}));
    EXPECT_EQ(s.kind, cx ? 8 : 7);
    // TrueRes is the root of a difference of energies: its rounding level is
    // about the root of the machine epsilon.
    EXPECT_LT(s.last.TrueRes, 1e-7) << cx;
    // The fitted model reproduces every sample.
    double err = 0;
    for (int i = 0; i < data.Size(); ++i)
      err = std::max(err, std::abs(sol.Value(&data.Index[3 * i]) - data.Value(i)));
    EXPECT_LT(err, 1e-8) << cx;
    EXPECT_EQ(DecRankPos(&sol.dec), 1);
  }
}

TEST(SparseParaFac, ComplexFitWithFixedComponentsConverges) {
  std::mt19937_64 rng(33);
  TestModel truth({8, 7, 6}, 3, true);
  truth.Randomise(rng);
  TestSparse data = SampleModel(truth, 0.5, rng);
  // Fixed: the true components 0 and 1 with unit columns (their weights are
  // eliminated, so any weight will do); free: a random third component.
  TestModel sol({8, 7, 6}, 3, true);
  sol.Randomise(rng);
  for (int r = 0; r < 2; ++r)
    for (int m = 0; m < 3; ++m)
      for (int c = 0; c < sol.N[m]; ++c) sol.Set(m, r, c, truth.At(m, r, c));
  sol.A[0] = 1.0;
  sol.A[1] = 1.0;
  // TrueRes is the root of a difference of energies: its rounding level is
  // about the root of the machine epsilon.
  const double res = Fit(true, truth, sol, data, 400, 2);
  EXPECT_LT(res, 1e-7);
}

TEST(SparseParaFac, ComplexWithZeroImaginaryPartsMatchesReal) {
  std::mt19937_64 rng(44);
  TestModel truth({6, 5, 4}, 2, false);
  truth.Randomise(rng);
  TestSparse rdata = SampleModel(truth, 0.6, rng, 0.1);
  TestModel rsol({6, 5, 4}, 3, false);
  rsol.Randomise(rng);
  TestModel zsol({6, 5, 4}, 3, true);
  for (int m = 0; m < 3; ++m)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < rsol.N[m]; ++c) zsol.Set(m, r, c, rsol.At(m, r, c));
  zsol.A = rsol.A;
  TestSparse zdata;
  zdata.complex = true;
  zdata.ndim = 3;
  zdata.N = rdata.N;
  for (int s = 0; s < rdata.Size(); ++s)
    zdata.Push({rdata.Index[3 * s], rdata.Index[3 * s + 1], rdata.Index[3 * s + 2]}, rdata.Value(s));
  zdata.Bind();
  LambdaGuard lg(0.01);
  for (int Const : {0, 1}) {
    Seen rs, zs;
    seen = &rs;
    dSparseParaFac(&rdata.t, &rsol.dec, 5, Const, nullptr, dParaFacUpdate, 1, Record);
    seen = &zs;
    zSparseParaFac(&zdata.t, &zsol.dec, 5, Const, nullptr, zParaFacUpdate, 1, Record);
    seen = nullptr;
    EXPECT_NEAR(zs.last.TrueRes, rs.last.TrueRes, 1e-12);
    EXPECT_NEAR(zs.last.LRes, rs.last.LRes, 1e-12);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(zsol.A[r], rsol.A[r], 1e-10);
    for (int m = 0; m < 3; ++m)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < rsol.N[m]; ++c) EXPECT_NEAR(std::abs(zsol.At(m, r, c) - rsol.At(m, r, c)), 0.0, 1e-10);
  }
}

struct FrameFixture {
  std::mt19937_64 rng{5};
  TestModel truth{{5, 4, 3}, 2, false};
  TestSparse data;
  TestModel sol{{5, 4, 3}, 2, false};
  FrameFixture() {
    truth.Randomise(rng);
    data = SampleModel(truth, 0.7, rng, 0.01);
    sol.Randomise(rng);
  }
};

TEST(SparseParaFac, ReportsEveryReportEverySweeps) {
  FrameFixture f;
  Seen s;
  seen = &s;
  updates = 0;
  dSparseParaFac(&f.data.t, &f.sol.dec, 7, 0, nullptr, CountingUpdate, 3, Record);
  seen = nullptr;
  EXPECT_EQ(s.iters, (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(updates, 7 * 3);
  // MFlops is one sweep's count over the period, times 3 after sweep 0.
  const double R = 2, T = 5 + 4 + 3, ops = R * R * 1e-6 * (4 * R * T + f.data.Size());
  ASSERT_EQ(s.mflops.size(), 3u);
  EXPECT_NEAR(s.mflops[0] * s.seconds[0], ops, 1e-9 * ops);
  EXPECT_NEAR(s.mflops[1] * s.seconds[1], 3 * ops, 1e-9 * ops);
  EXPECT_NEAR(s.mflops[2] * s.seconds[2], 3 * ops, 1e-9 * ops);
}

TEST(SparseParaFac, CallbackMinusOneStopsAfterThatSweep) {
  FrameFixture f;
  Seen s;
  s.stopAt = 0;
  seen = &s;
  updates = 0;
  dSparseParaFac(&f.data.t, &f.sol.dec, 10, 0, nullptr, CountingUpdate, 1, Record);
  seen = nullptr;
  EXPECT_EQ(s.iters, (std::vector<int>{0}));
  EXPECT_EQ(updates, 3);
}

TEST(SparseParaFac, MaskOfZerosStillReports) {
  FrameFixture f;
  const TestModel before(f.sol);
  const int mask[3] = {0, 0, 0};
  Seen s;
  seen = &s;
  updates = 0;
  dSparseParaFac(&f.data.t, &f.sol.dec, 4, 0, mask, CountingUpdate, 2, Record);
  seen = nullptr;
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(s.iters, (std::vector<int>{0, 2}));
  for (double m : s.mflops) EXPECT_GT(m, 0.0);
  // Only normalised: every component keeps its value.
  for (int c0 = 0; c0 < 5; ++c0) {
    const int32_t co[3] = {c0, 1, 2};
    EXPECT_NEAR(std::abs(f.sol.Value(co) - before.Value(co)), 0.0, 1e-12);
  }
  // A mask that allows mode 1 only updates mode 1 only.
  const int one[3] = {0, 1, 0};
  updates = 0;
  dSparseParaFac(&f.data.t, &f.sol.dec, 4, 0, one, CountingUpdate, 1, nullptr);
  EXPECT_EQ(updates, 4);
}

TEST(SparseParaFac, MaxIterZeroOnlyNormalises) {
  FrameFixture f;
  f.sol.A = {1.0, 3.0};
  f.data.t.st = 1;
  Seen s;
  seen = &s;
  updates = 0;
  dSparseParaFac(&f.data.t, &f.sol.dec, 0, 0, nullptr, CountingUpdate, 1, Record);
  seen = nullptr;
  EXPECT_TRUE(s.iters.empty());
  EXPECT_EQ(updates, 0);
  EXPECT_GE(f.sol.A[0], f.sol.A[1]);
  EXPECT_EQ(DecRankPos(&f.sol.dec), 1);
  EXPECT_EQ(f.sol.dec.st, 1);
}

// Const = Rank: one statistics-only update of mode 0, no callback, and the
// model (weights included) stays as it was after normalisation.
TEST(SparseParaFac, AllFixedComputesStatisticsOnly) {
  FrameFixture f;
  for (int m = 0; m < 3; ++m)
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < f.sol.N[m]; ++c) f.sol.Set(m, r, c, f.truth.At(m, r, c));
  f.sol.A = f.truth.A;
  dNWDecNormSort(&f.sol.dec, 2);
  const TestModel before(f.sol);
  struct Probe {
    int calls = 0, R0 = -1, R1 = -1, Np = -1, nb = -1;
    bool wNull = false;
    IterStats st{};
  };
  static Probe probe;
  probe = Probe{};
  UpdateFunc u = [](int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                    double normX2, IterStats *stats) {
    ++probe.calls;
    probe.R0 = R0, probe.R1 = R1, probe.Np = Np, probe.nb = nb, probe.wNull = W == nullptr;
    dParaFacUpdate(R0, R1, Np, nb, A, Dp, B, G, W, normX2, stats);
    probe.st = *stats;
  };
  Seen s;
  seen = &s;
  dSparseParaFac(&f.data.t, &f.sol.dec, 5, 2, nullptr, u, 1, Record);
  seen = nullptr;
  EXPECT_TRUE(s.iters.empty());
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.R0, 2);
  EXPECT_EQ(probe.R1, 0);
  EXPECT_EQ(probe.Np, 5);
  EXPECT_EQ(probe.nb, 0);
  EXPECT_TRUE(probe.wNull);
  for (int r = 0; r < 2; ++r) EXPECT_NEAR(f.sol.A[r], before.A[r], 1e-13);
  for (int m = 0; m < 3; ++m)
    for (size_t i = 0; i < f.sol.F[m].size(); ++i) EXPECT_NEAR(f.sol.F[m][i], before.F[m][i], 1e-13);
  // The true components fit the data up to its small noise.
  EXPECT_LT(probe.st.TrueRes, 0.05);
}

// A coordinate that no sample hits, fitted with Lambda 0: the model stays
// finite and that coordinate's row is 0.
TEST(SparseParaFac, UnsampledCoordinateStaysFinite) {
  for (bool cx : {false, true}) {
    std::mt19937_64 rng(77);
    TestModel truth({6, 5, 4}, 2, cx);
    truth.Randomise(rng);
    TestSparse full = FullGrid(truth);
    TestSparse data;
    data.complex = cx;
    data.ndim = 3;
    data.N = full.N;
    for (int s = 0; s < full.Size(); ++s)
      if (full.Index[3 * s] != 3) data.Push({full.Index[3 * s], full.Index[3 * s + 1], full.Index[3 * s + 2]}, full.Value(s));
    data.Bind();
    TestModel sol({6, 5, 4}, 2, cx);
    sol.Randomise(rng);
    (cx ? zSparseParaFac : dSparseParaFac)(&data.t, &sol.dec, 3, 0, nullptr, cx ? zParaFacUpdate : dParaFacUpdate, 1,
                                          nullptr);
    for (const auto &f : sol.F)
      for (double v : f) ASSERT_TRUE(std::isfinite(v)) << cx;
    for (double a : sol.A) EXPECT_TRUE(std::isfinite(a));
    for (int r = 0; r < 2; ++r) EXPECT_EQ(std::abs(sol.At(0, r, 3)), 0.0) << cx;
  }
}

// One-dimensional data has no other mode to contract with: both twins end
// with the fatal report before any work.
TEST(SparseParaFac, OneDimensionalDataIsRefused) {
  for (bool cx : {false, true}) {
    ChildResult r = RunInChild([&] {
      TestModel sol({3}, 1, cx);
      TestSparse data;
      data.complex = cx;
      data.ndim = 1;
      data.N = {3};
      data.Push({0}, 1.0);
      data.Push({2}, 4.0);
      data.Bind();
      (cx ? zSparseParaFac : dSparseParaFac)(&data.t, &sol.dec, 1, 0, nullptr, cx ? zParaFacUpdate : dParaFacUpdate,
                                            1, nullptr);
    });
    EXPECT_EQ(r.status, 1) << cx;
    EXPECT_EQ(r.out, std::string("Unrecoverable error occur in ") + (cx ? "z" : "d") +
                         "SparseParaFac (The data must have at least two dimensions)\nTerminated\n");
  }
}

// Coordinates are numbered across all modes in ints: extents that add up to
// INT32_MAX or more end with a report that says so, before any table is
// taken. Just below that bound the run goes on and asks for its tables (here
// more than the arena holds). The model's factors are never read.
TEST(SparseParaFac, ExtentsBeyond32BitCoordinateNumbersAreRefused) {
  struct Row {
    const char *name;
    std::vector<int32_t> N;
    const char *out;  // after the driver's name
  };
  const Row rows[] = {
      {"2^30 + 2^30 + 1", {1 << 30, 1 << 30, 1},
       " (The extents add up to 2147483649 coordinates, more than 32-bit coordinate numbers can count)\nTerminated\n"},
      {"exactly INT32_MAX", {2147483646, 1},
       " (The extents add up to 2147483647 coordinates, more than 32-bit coordinate numbers can count)\nTerminated\n"},
      {"one below", {2147483645, 1}, nullptr},
  };
  for (const Row &row : rows)
    for (bool cx : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.name << (cx ? ", complex" : ", real"));
      ChildResult r = RunInChild([&] {
        MemInit(nullptr, 1 << 20, 1);
        std::vector<int32_t> N = row.N, dataN = row.N;
        const int NDim = static_cast<int>(N.size());
        double factor[2] = {1, 0}, weight = 1;
        std::vector<double *> D(NDim, factor);
        Dec sol{};
        sol.NDim = NDim;
        sol.st = 1;
        sol.N = N.data();
        sol.Rank = 1;
        SetDecRankPos(&sol, 1);
        sol.D = D.data();
        sol.A = &weight;
        std::vector<int32_t> index(NDim, 0);
        double value[2] = {1, 0};
        Tensor data{NDim, 1, dataN.data(), 1, value, index.data()};
        (cx ? zSparseParaFac : dSparseParaFac)(&data, &sol, 1, 0, nullptr, cx ? zParaFacUpdate : dParaFacUpdate, 1,
                                              nullptr);
        printf("returned\n");
      });
      EXPECT_EQ(r.status, 1);
      if (row.out)
        EXPECT_EQ(r.out, std::string("Unrecoverable error occur in ") + (cx ? "z" : "d") + "SparseParaFac" + row.out);
      else
        EXPECT_EQ(r.out, "MEM: Cannot allocate " + std::to_string(16 * ((2147483645LL * 8 * (cx ? 2 : 1) + 15) / 16)) +
                             " bytes of memory\nTerminated\n");
    }
}

}  // namespace
