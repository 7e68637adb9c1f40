// Dense and decomposed data drivers and the fit entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "engine/fit.h"
#include "engine/layout.h"
#include "tests/engine/driver_support.h"
#include "tests/support/subprocess.h"

namespace {

TestModel RandomModel(std::vector<int32_t> extents, int rank, bool cx, unsigned seed) {
  std::mt19937_64 rng(seed);
  TestModel m(std::move(extents), rank, cx);
  m.Randomise(rng);
  return m;
}

// A copy of m with every factor value moved by up to `amount` (relative).
TestModel Perturbed(const TestModel &m, double amount, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-amount, amount);
  TestModel p(m);
  for (auto &f : p.F)
    for (auto &v : f) v += u(rng);
  return p;
}

UpdateFunc Recorder(bool cx) { return cx ? UpdateRecorder::Complex : UpdateRecorder::Real; }

void Dense(bool cx, Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc up, int every,
           IterFunc rep) {
  (cx ? zDenseParaFac : dDenseParaFac)(data, sol, MaxIter, Const, Mask, up, every, rep);
}
void Decomposed(bool cx, Dec *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc up, int every,
                IterFunc rep) {
  (cx ? zDecParaFac : dDecParaFac)(data, sol, MaxIter, Const, Mask, up, every, rep);
}

// ---------------------------------------------------------------------------
// The dense contraction against a direct sum over the whole grid.

struct ContractCase {
  std::vector<int32_t> N;
  int R;
};

TEST(DenseContract, MatchesDirectSum) {
  const ContractCase cases[] = {
      {{3, 4}, 2},        // two dimensions: the top call is the bottom level
      {{5, 3, 3}, 3},     // N0 > N1
      {{4, 4, 3}, 2},     // N0 = N1: dimension 0 goes into the product
      {{3, 5, 2}, 4},     // N0 < N1
      {{2, 3, 4, 3}, 3},  // running products of outer dimensions
      {{3, 2, 2, 3, 2}, 2},
  };
  for (bool cx : {false, true}) {
    for (const ContractCase &c : cases) {
      const int NDim = static_cast<int>(c.N.size()), R = c.R, el = cx ? 2 : 1;
      TestModel m = RandomModel(c.N, R, cx, 11 + NDim);
      std::vector<int64_t> P(NDim + 1, 1);
      for (int i = 0; i < NDim; ++i) P[i + 1] = P[i] * c.N[i];
      std::mt19937_64 rng(5);
      std::normal_distribution<double> g;
      std::vector<double> X(el * P[NDim]);
      for (auto &v : X) v = g(rng);
      auto x = [&](long e) { return cx ? cplx(X[2 * e], X[2 * e + 1]) : cplx(X[e], 0.0); };
      for (int p = 0; p < NDim; ++p) {
        SCOPED_TRACE(testing::Message() << (cx ? "complex" : "real") << " NDim " << NDim << " p " << p);
        // Exactly the documented scratch size, so that an overrun shows.
        std::vector<double> scratch(static_cast<size_t>(el) * (std::max(c.N[0], c.N[1]) + NDim - 2) * R);
        std::vector<double> out(static_cast<size_t>(el) * R * c.N[p], 0.0);
        DenseContext ctx{NDim, R, p, c.N.data(), P.data(), m.Dptr.data()};
        (cx ? zDenseContract : dDenseContract)(&ctx, NDim - 1, out.data(), nullptr, X.data(), scratch.data());

        std::vector<cplx> want(static_cast<size_t>(R) * c.N[p], 0.0), got(want.size());
        for (long e = 0; e < P[NDim]; ++e) {
          std::vector<int> idx(NDim);
          for (int k = 0; k < NDim; ++k) idx[k] = static_cast<int>(e / P[k] % c.N[k]);
          for (int r = 0; r < R; ++r) {
            cplx prod = x(e);
            for (int k = 0; k < NDim; ++k)
              if (k != p) prod *= std::conj(m.At(k, r, idx[k]));
            want[r + static_cast<size_t>(R) * idx[p]] += prod;
          }
        }
        for (size_t i = 0; i < got.size(); ++i) got[i] = cx ? cplx(out[2 * i], out[2 * i + 1]) : cplx(out[i], 0);
        EXPECT_LT(RelDiff(got, want), 1e-13);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Fits of exact low-rank data from a nearby start reach rounding level.

struct FitCase {
  std::vector<int32_t> N;
  int R;
  bool cx;
};

class ExactFit : public testing::TestWithParam<FitCase> {};

TEST_P(ExactFit, DenseDriverConverges) {
  const FitCase &c = GetParam();
  const TestModel truth = RandomModel(c.N, c.R, c.cx, 21);
  TestDense data(truth);
  TestModel sol = Perturbed(truth, 0.2, 22);
  ReportRecorder::Clear();
  Dense(c.cx, &data.t, &sol.dec, 200, 0, nullptr, c.cx ? zParaFacUpdate : dParaFacUpdate, 1, ReportRecorder::Func);
  ASSERT_EQ(ReportRecorder::calls.size(), 200u);
  const ReportCall &last = ReportRecorder::calls.back();
  EXPECT_EQ(last.info.Kind, c.cx ? 6 : 5);
  EXPECT_LT(last.stats.TrueRes, 1e-7);
  EXPECT_LT(MaxRelDiff(DecValues(&truth.dec, c.cx), DecValues(&sol.dec, c.cx)), 1e-10);
}

TEST_P(ExactFit, DecomposedDriverConverges) {
  const FitCase &c = GetParam();
  TestModel truth = RandomModel(c.N, c.R, c.cx, 31);
  const std::vector<cplx> want = DecValues(&truth.dec, c.cx);
  TestModel sol = Perturbed(truth, 0.2, 32);
  ReportRecorder::Clear();
  Decomposed(c.cx, &truth.dec, &sol.dec, 200, 0, nullptr, c.cx ? zParaFacUpdate : dParaFacUpdate, 1,
             ReportRecorder::Func);
  ASSERT_EQ(ReportRecorder::calls.size(), 200u);
  EXPECT_EQ(ReportRecorder::calls.back().info.Kind, c.cx ? 8 : 7);
  EXPECT_LT(ReportRecorder::calls.back().stats.TrueRes, 1e-7);
  EXPECT_LT(MaxRelDiff(want, DecValues(&sol.dec, c.cx)), 1e-10);
  // The data decomposition is left as it was.
  EXPECT_EQ(MaxRelDiff(want, DecValues(&truth.dec, c.cx)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExactFit,
                         testing::Values(FitCase{{6, 5}, 2, false}, FitCase{{7, 5, 4}, 3, false},
                                         FitCase{{7, 5, 4}, 3, true}, FitCase{{4, 3, 5, 3}, 2, false},
                                         FitCase{{4, 3, 5, 3}, 2, true}));

// The two drivers solve the same problem: on the tensor a decomposition
// describes they give the same models sweep by sweep. (Lambda keeps the
// rank-2 fit of rank-1 data, whose factors turn collinear, regular.)
TEST(Drivers, DecomposedAgreesWithDenseOnTheFormedTensor) {
  Lambda = 0.05;
  struct Case {
    int r, R, Const;
  };
  for (bool cx : {false, true}) {
    for (Case c : {Case{1, 2, 0}, Case{3, 3, 0}, Case{2, 3, 1}}) {
      SCOPED_TRACE(testing::Message() << cx << " r " << c.r << " R " << c.R << " Const " << c.Const);
      TestModel x = RandomModel({5, 4, 6}, c.r, cx, 41);
      TestDense dense(x);
      TestModel start = RandomModel({5, 4, 6}, c.R, cx, 42);
      TestModel a(start), b(start);
      UpdateFunc up = cx ? zParaFacUpdate : dParaFacUpdate;
      Dense(cx, &dense.t, &a.dec, 3, c.Const, nullptr, up, 100, nullptr);
      Decomposed(cx, &x.dec, &b.dec, 3, c.Const, nullptr, up, 100, nullptr);
      EXPECT_LT(MaxRelDiff(DecValues(&a.dec, cx), DecValues(&b.dec, cx)), 1e-9);
    }
  }
  Lambda = 0.0;
}

// The squared norm of a decomposition and the magnitude of its terms: one
// without components is 0 at once, whatever its extents (no rank-k update
// of order 0, no switch of its layout); components that cancel leave terms
// far above the norm; terms that underflow leave both below the smallest
// normal double.
TEST(DecomposedNorm, NoComponentsCancellingAndUnderflowingTerms) {
  auto res = RunInChild([] {
    std::vector<int32_t> N(16, 2147483647);
    std::vector<double *> D(16, nullptr);
    Dec d{};
    d.NDim = 16;
    d.st = 1;
    d.N = N.data();
    d.Rank = 0;
    SetDecRankPos(&d, 1);
    d.D = D.data();
    for (bool cx : {false, true}) {
      double terms = -1;
      if ((cx ? zNWDecNorm2 : dNWDecNorm2)(&d, &terms) != 0 || terms != 0) _exit(3);
    }
  });
  EXPECT_TRUE(res.exited && res.status == 0) << res.status << " " << res.signal;
  EXPECT_EQ(res.out + res.err, "");

  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx);
    TestModel cancel = RandomModel({3, 2}, 2, cx, 5);
    for (int m = 0; m < 2; ++m)
      for (int c = 0; c < cancel.N[m]; ++c) cancel.Set(m, 1, c, cancel.At(m, 0, c));
    cancel.A = {2.0, -2.0};
    double terms = 0;
    const double n = (cx ? zNWDecNorm2 : dNWDecNorm2)(&cancel.dec, &terms);
    EXPECT_LT(std::fabs(n), 1e-12 * terms);
    EXPECT_GT(terms, 1.0);

    TestModel tiny = RandomModel({3, 2}, 1, cx, 6);
    tiny.A = {1e-170};
    const double t = (cx ? zNWDecNorm2 : dNWDecNorm2)(&tiny.dec, &terms);
    EXPECT_LT(t, std::numeric_limits<double>::min());
    EXPECT_LT(terms, std::numeric_limits<double>::min());
  }
}

TEST(DecomposedDriver, DataAsStartIsReproducedAtOnce) {
  for (bool cx : {false, true}) {
    TestModel data = RandomModel({6, 5, 4}, 3, cx, 51);
    (cx ? zNWDecNormSort : dNWDecNormSort)(&data.dec, 0);
    TestModel sol(data);
    const std::vector<cplx> want = DecValues(&data.dec, cx);
    UpdateRecorder::calls.clear();
    Decomposed(cx, &data.dec, &sol.dec, 1, 0, nullptr, Recorder(cx), 1, nullptr);
    ASSERT_EQ(UpdateRecorder::calls.size(), 3u);
    EXPECT_LT(UpdateRecorder::calls[0].stats.TrueRes, 1e-6);
    EXPECT_LT(UpdateRecorder::calls[0].stats.LRes, 1e-6);
    EXPECT_LT(MaxRelDiff(want, DecValues(&sol.dec, cx)), 1e-12);
  }
}

// Complex data whose imaginary parts are all 0 gives the real numbers.
TEST(Drivers, ComplexWithZeroImaginaryPartsGivesRealNumbers) {
  auto complexOf = [](const TestModel &m) {
    TestModel z(m.N, m.R(), true);
    for (size_t k = 0; k < m.F.size(); ++k)
      for (size_t e = 0; e < m.F[k].size(); ++e) z.F[k][2 * e] = m.F[k][e];
    z.A = m.A;
    return z;
  };
  const TestModel x = RandomModel({5, 6, 4}, 2, false, 61);
  const TestModel start = RandomModel({5, 6, 4}, 3, false, 62);
  for (bool dec : {false, true}) {
    SCOPED_TRACE(dec ? "decomposed" : "dense");
    TestModel xr(x), xz = complexOf(x), sr(start), sz = complexOf(start);
    TestDense dr(xr), dz(xz);
    std::vector<ReportCall> real, cplxCalls;
    std::vector<UpdateCall> realUp;
    ReportRecorder::Clear();
    if (dec)
      dDecParaFac(&xr.dec, &sr.dec, 4, 1, nullptr, UpdateRecorder::Real, 1, ReportRecorder::Func);
    else
      dDenseParaFac(&dr.t, &sr.dec, 4, 1, nullptr, UpdateRecorder::Real, 1, ReportRecorder::Func);
    real = ReportRecorder::calls;
    realUp = UpdateRecorder::calls;
    ReportRecorder::Clear();
    if (dec)
      zDecParaFac(&xz.dec, &sz.dec, 4, 1, nullptr, UpdateRecorder::Complex, 1, ReportRecorder::Func);
    else
      zDenseParaFac(&dz.t, &sz.dec, 4, 1, nullptr, UpdateRecorder::Complex, 1, ReportRecorder::Func);
    ASSERT_EQ(ReportRecorder::calls.size(), real.size());
    EXPECT_EQ(ReportRecorder::calls[0].info.Kind, real[0].info.Kind + 1);
    ASSERT_EQ(UpdateRecorder::calls.size(), realUp.size());
    for (size_t i = 0; i < realUp.size(); ++i) {
      EXPECT_NEAR(UpdateRecorder::calls[i].stats.LRes, realUp[i].stats.LRes, 1e-12);
      EXPECT_NEAR(UpdateRecorder::calls[i].stats.TrueRes, realUp[i].stats.TrueRes, 1e-12);
    }
    for (size_t k = 0; k < sr.F.size(); ++k)
      for (size_t e = 0; e < sr.F[k].size(); ++e) {
        EXPECT_NEAR(sz.F[k][2 * e], sr.F[k][e], 1e-12);
        EXPECT_EQ(sz.F[k][2 * e + 1], 0.0);
      }
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(sz.A[r], sr.A[r], 1e-12);
  }
}

// ---------------------------------------------------------------------------
// The frame, for the four drivers of this file, through the fit entry.

struct DriverKind {
  const char *name;
  bool cx;
  bool dec;
};
const DriverKind kDrivers[] = {
    {"dDenseParaFac", false, false},
    {"zDenseParaFac", true, false},
    {"dDecParaFac", false, true},
    {"zDecParaFac", true, true},
};

// Data of rank 2 over 5 x 4 x 3 (distinct extents show which dimension an
// update was for) and a rank-3 start, as Mdds.
struct FrameSetup {
  TestModel x;
  TestDense dense;
  TestModel sol;
  Mdd data, solMdd;
  FrameSetup(const DriverKind &k)
      : x(RandomModel({5, 4, 3}, 2, k.cx, 71)), dense(x), sol(RandomModel({5, 4, 3}, 3, k.cx, 72)) {
    data = k.dec ? MddOf(MddParafac, k.cx, &x.dec, nullptr) : MddOf(MddDense, k.cx, nullptr, &dense.t);
    solMdd = MddOf(MddParafac, k.cx, &sol.dec, nullptr);
  }
};

TEST(DriverFrame, ReportsMaskStopAndMaxIter) {
  for (const DriverKind &k : kDrivers) {
    SCOPED_TRACE(k.name);
    {  // ReportEvery 3, MaxIter 7: reports after sweeps 0, 3 and 6.
      FrameSetup s(k);
      ReportRecorder::Clear();
      NWParaFac(&s.data, &s.solMdd, 7, 0, nullptr, Recorder(k.cx), 3, ReportRecorder::Func);
      ASSERT_EQ(ReportRecorder::calls.size(), 3u);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReportRecorder::calls[i].info.Iter, 3 * i);
        EXPECT_GT(ReportRecorder::calls[i].stats.MFlops, 0.0);
      }
      EXPECT_EQ(UpdateRecorder::calls.size(), 21u);
    }
    {  // A callback returning -1 at its first call: exactly one sweep.
      FrameSetup s(k);
      ReportRecorder::Clear();
      ReportRecorder::StopAt = 0;
      NWParaFac(&s.data, &s.solMdd, 5, 0, nullptr, Recorder(k.cx), 1, ReportRecorder::Func);
      EXPECT_EQ(ReportRecorder::calls.size(), 1u);
      EXPECT_EQ(UpdateRecorder::calls.size(), 3u);
    }
    {  // A mask that skips dimension 0.
      FrameSetup s(k);
      const int mask[3] = {0, 1, 1};
      ReportRecorder::Clear();
      NWParaFac(&s.data, &s.solMdd, 2, 0, mask, Recorder(k.cx), 1, ReportRecorder::Func);
      ASSERT_EQ(UpdateRecorder::calls.size(), 4u);
      const int want[] = {4, 3, 4, 3};
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(UpdateRecorder::calls[i].Np, want[i]);
        EXPECT_EQ(UpdateRecorder::calls[i].nb, 1);
      }
      EXPECT_EQ(ReportRecorder::calls.size(), 2u);
    }
    {  // A mask of zeros: no update, every report still made.
      FrameSetup s(k);
      const int mask[3] = {0, 0, 0};
      ReportRecorder::Clear();
      NWParaFac(&s.data, &s.solMdd, 3, 0, mask, Recorder(k.cx), 1, ReportRecorder::Func);
      EXPECT_EQ(UpdateRecorder::calls.size(), 0u);
      EXPECT_EQ(ReportRecorder::calls.size(), 3u);
    }
    {  // MaxIter 0: no sweep, no callback; the model only normalised.
      FrameSetup s(k);
      const std::vector<cplx> before = DecValues(&s.sol.dec, k.cx);
      ReportRecorder::Clear();
      NWParaFac(&s.data, &s.solMdd, 0, 0, nullptr, Recorder(k.cx), 1, ReportRecorder::Func);
      EXPECT_EQ(UpdateRecorder::calls.size(), 0u);
      EXPECT_EQ(ReportRecorder::calls.size(), 0u);
      EXPECT_LT(MaxRelDiff(before, DecValues(&s.sol.dec, k.cx)), 1e-14);
      EXPECT_GE(s.sol.A[0], s.sol.A[1]);
      EXPECT_GE(s.sol.A[1], s.sol.A[2]);
      double n2 = 0;
      for (int x = 0; x < 4; ++x) n2 += std::norm(s.sol.At(1, 2, x));
      EXPECT_NEAR(n2, 1.0, 1e-14);
    }
  }
}

// Const equal to Rank: one statistics-only update of dimension 0, no
// report, and the model, weights included, stays as it was.
TEST(DriverFrame, AllComponentsFixedKeepsTheModel) {
  for (const DriverKind &k : kDrivers) {
    SCOPED_TRACE(k.name);
    FrameSetup s(k);
    (k.cx ? zNWDecNormSort : dNWDecNormSort)(&s.sol.dec, 3);
    const TestModel before(s.sol);
    const std::vector<cplx> values = DecValues(&s.sol.dec, k.cx);
    ReportRecorder::Clear();
    NWParaFac(&s.data, &s.solMdd, 5, 3, nullptr, Recorder(k.cx), 1, ReportRecorder::Func);
    EXPECT_EQ(ReportRecorder::calls.size(), 0u);
    ASSERT_EQ(UpdateRecorder::calls.size(), 1u);
    const UpdateCall &u = UpdateRecorder::calls[0];
    EXPECT_EQ(u.R0, 3);
    EXPECT_EQ(u.R1, 0);
    EXPECT_EQ(u.Np, 5);
    EXPECT_EQ(u.nb, 0);
    EXPECT_GT(u.stats.TrueRes, 0.0);
    EXPECT_LT(u.stats.TrueRes, 1.0);
    // (The normalisation at the start may only round.)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(s.sol.A[r], before.A[r], 1e-12 * before.A[r]);
    EXPECT_LT(MaxRelDiff(values, DecValues(&s.sol.dec, k.cx)), 1e-14);
  }
}

// What a callback sees: the solution merged with the components fastest;
// the dense drivers normalise and sort it before every report, the drivers
// for decomposed data leave it as the last update did.
Dec *watched = nullptr;
bool watchedComplex = false;
std::vector<std::vector<double>> afterUpdate, atReport;
std::vector<std::vector<cplx>> valuesAfterUpdate, valuesAtReport;
void WatchUpdate(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                 double normX2, IterStats *stats) {
  (watchedComplex ? zParaFacUpdate : dParaFacUpdate)(R0, R1, Np, nb, A, Dp, B, G, W, normX2, stats);
  afterUpdate.emplace_back(A, A + watched->Rank);
  valuesAfterUpdate.push_back(DecValues(watched, watchedComplex));
}
int WatchReport(IterInfo *, IterStats *) {
  EXPECT_EQ(watched->st, 1);
  EXPECT_EQ(DecRankPos(watched), 1);
  atReport.emplace_back(watched->A, watched->A + watched->Rank);
  valuesAtReport.push_back(DecValues(watched, watchedComplex));
  return 0;
}

TEST(DriverFrame, WhatTheCallbackSees) {
  for (const DriverKind &k : kDrivers) {
    SCOPED_TRACE(k.name);
    FrameSetup s(k);
    std::vector<int32_t> solN = {5, 2, 3, 1, 2, 1};
    s.sol.dec.N = solN.data();
    s.sol.dec.st = 2;
    watched = &s.sol.dec;
    watchedComplex = k.cx;
    afterUpdate.clear();
    atReport.clear();
    valuesAfterUpdate.clear();
    valuesAtReport.clear();
    NWParaFac(&s.data, &s.solMdd, 4, 0, nullptr, WatchUpdate, 1, WatchReport);
    ASSERT_EQ(atReport.size(), 4u);
    ASSERT_EQ(afterUpdate.size(), 12u);
    bool anyUnsorted = false;
    for (int it = 0; it < 4; ++it) {
      const std::vector<double> &upd = afterUpdate[3 * it + 2], &rep = atReport[it];
      EXPECT_LT(MaxRelDiff(valuesAfterUpdate[3 * it + 2], valuesAtReport[it]), 1e-13);
      if (k.dec) {
        EXPECT_EQ(rep, upd);
      } else {
        EXPECT_TRUE(std::is_sorted(rep.rbegin(), rep.rend()));
      }
      anyUnsorted |= !std::is_sorted(upd.rbegin(), upd.rend());
    }
    // The updates do leave the weights out of order here, so the sorting shows.
    EXPECT_TRUE(anyUnsorted);
  }
}

// Split extent tables and a component-slowest solution come back as they were.
TEST(DriverFrame, EntryLayoutsAreRestored) {
  for (const DriverKind &k : kDrivers) {
    SCOPED_TRACE(k.name);
    FrameSetup s(k);
    // Extents 5, 4, 3 = (5, 2, 3) x (1, 2, 1) for both records.
    std::vector<int32_t> dataN = {5, 2, 3, 1, 2, 1}, solN = dataN;
    if (k.dec) {  // the data decomposition keeps its RankPos 1 layout
      s.x.dec.N = dataN.data();
      s.x.dec.st = 2;
    } else {
      s.dense.t.N = dataN.data();
      s.dense.t.st = 2;
    }
    s.sol.dec.N = solN.data();
    s.sol.dec.st = 2;
    const int32_t was = k.cx ? zNWOneSt(&s.sol.dec, 2) : dNWOneSt(&s.sol.dec, 2);
    EXPECT_EQ(static_cast<uint32_t>(was), 0x80000002u);
    const std::vector<cplx> start = DecValues(&s.sol.dec, k.cx);
    NWParaFac(&s.data, &s.solMdd, 2, 1, nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(s.sol.dec.st, 2);
    EXPECT_EQ(DecRankPos(&s.sol.dec), 0);
    EXPECT_EQ(solN, (std::vector<int32_t>{5, 2, 3, 1, 2, 1}));
    EXPECT_EQ(dataN, (std::vector<int32_t>{5, 2, 3, 1, 2, 1}));
    if (k.dec) {
      EXPECT_EQ(s.x.dec.st, 2);
      EXPECT_EQ(DecRankPos(&s.x.dec), 1);
    } else {
      EXPECT_EQ(s.dense.t.st, 2);
    }
    // The fit moved the model toward the data.
    EXPECT_GT(MaxRelDiff(start, DecValues(&s.sol.dec, k.cx)), 1e-3);
  }
}

// ---------------------------------------------------------------------------
// The fit entry.

TEST(NWParaFac, PicksTheDriverByTypeAndComplexFlag) {
  struct Row {
    int32_t type;
    int kind;    // real driver's Kind; complex is one more
    bool block;  // one normal-matrix block (dense, decomposed) or one per row (sparse)
  };
  const Row rows[] = {
      {MddDense, 5, true},  {MddSparse, 7, false},  {MddParafac, 7, true},  {MddTucker, 5, true},
      {MddMDense, 5, true}, {MddMSparse, 7, false}, {MddMParafac, 7, true}, {MddMTucker, 5, true},
  };
  for (bool cx : {false, true}) {
    for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << MddTypeWords[row.type] << (cx ? " complex" : " real"));
      TestModel x = RandomModel({5, 4, 3}, 2, cx, 81);
      TestDense dense(x);
      std::mt19937_64 rng(82);
      TestSparse sparse = SampleModel(x, 0.7, rng);
      // A Tucker data set carries factors too; its core array is what is fitted.
      TestModel tuckerFactors = RandomModel({2, 2, 2}, 2, cx, 83);
      Mdd data{};
      switch (MddBaseType(row.type)) {
        case MddDense: data = MddOf(row.type, cx, nullptr, &dense.t); break;
        case MddSparse: data = MddOf(row.type, cx, nullptr, &sparse.t); break;
        case MddParafac: data = MddOf(row.type, cx, &x.dec, nullptr); break;
        default: data = MddOf(row.type, cx, &tuckerFactors.dec, &dense.t); break;
      }
      TestModel sol = RandomModel({5, 4, 3}, 2, cx, 84);
      Mdd solMdd = MddOf(MddParafac, !cx, &sol.dec, nullptr);  // the solution's flag is not consulted
      ReportRecorder::Clear();
      NWParaFac(&data, &solMdd, 1, 0, nullptr, Recorder(cx), 1, ReportRecorder::Func);
      ASSERT_EQ(ReportRecorder::calls.size(), 1u);
      EXPECT_EQ(ReportRecorder::calls[0].info.Kind, row.kind + (cx ? 1 : 0));
      ASSERT_EQ(UpdateRecorder::calls.size(), 3u);
      EXPECT_EQ(UpdateRecorder::calls[0].nb, row.block ? 1 : 5);
    }
  }
}

TEST(NWParaFac, NullUpdateSelectsTheDefault) {
  for (bool cx : {false, true}) {
    TestModel x = RandomModel({5, 4, 3}, 2, cx, 91);
    TestDense dense(x);
    TestModel a = Perturbed(x, 0.1, 92), b(a);
    Mdd data = MddOf(MddDense, cx, nullptr, &dense.t);
    Mdd ma = MddOf(MddParafac, cx, &a.dec, nullptr), mb = MddOf(MddParafac, cx, &b.dec, nullptr);
    ReportRecorder::Clear();
    NWParaFac(&data, &ma, 4, 1, nullptr, nullptr, 1, ReportRecorder::Func);
    const std::vector<ReportCall> byDefault = ReportRecorder::calls;
    ReportRecorder::Clear();
    NWParaFac(&data, &mb, 4, 1, nullptr, cx ? zParaFacUpdate : dParaFacUpdate, 1, ReportRecorder::Func);
    ASSERT_EQ(byDefault.size(), 4u);
    ASSERT_EQ(ReportRecorder::calls.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(byDefault[i].stats.TrueRes, ReportRecorder::calls[i].stats.TrueRes);
    EXPECT_LT(byDefault.back().stats.TrueRes, byDefault.front().stats.TrueRes);
    EXPECT_EQ(a.F, b.F);
    EXPECT_EQ(a.A, b.A);
  }
}

TEST(NWParaFac, OtherTypesEndTheProgram) {
  for (int32_t type : {8, 9, -1}) {
    ChildResult r = RunInChild([&] {
      TestModel x = RandomModel({3, 3}, 1, false, 1);
      Mdd data = MddOf(type, false, &x.dec, nullptr), sol = MddOf(MddParafac, false, &x.dec, nullptr);
      NWParaFac(&data, &sol, 1, 0, nullptr, nullptr, 1, nullptr);
      printf("returned\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unrecoverable error occur in NWParaFac (Other types are not implemented yet)\nTerminated\n");
  }
}

// Data whose shape the contraction cannot use end the program before any
// value is read: one dimension, or a number of values other than the
// product of the extents (also one beyond 32 bits).
TEST(DenseDriver, ShapesItCannotContractEndTheProgram) {
  struct Row {
    const char *name;
    std::vector<int32_t> N;
    int32_t Size;
    const char *message;
  };
  const Row rows[] = {
      {"one dimension", {4}, 4, "The data must have at least two dimensions"},
      {"one value for 50 x 50 x 50", {50, 50, 50}, 1, "The number of values is not the product of the extents"},
      {"one value too many", {3, 4}, 13, "The number of values is not the product of the extents"},
      {"one value too few", {3, 4}, 11, "The number of values is not the product of the extents"},
      {"product beyond 32 bits", {65536, 65537}, 65536, "The number of values is not the product of the extents"},
  };
  for (const Row &row : rows)
    for (bool cx : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.name << (cx ? ", complex" : ", real"));
      ChildResult r = RunInChild([&] {
        std::vector<int32_t> N = row.N;
        std::vector<double> v(static_cast<size_t>(row.Size) * (cx ? 2 : 1), 1.0);
        Tensor t{static_cast<int32_t>(N.size()), 1, N.data(), row.Size, v.data(), nullptr};
        TestModel sol(row.N, 1, cx);
        Dense(cx, &t, &sol.dec, 1, 0, nullptr, cx ? zParaFacUpdate : dParaFacUpdate, 1, nullptr);
        printf("returned\n");
      });
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, std::string("Unrecoverable error occur in ") + (cx ? "z" : "d") + "DenseParaFac (" +
                           row.message + ")\nTerminated\n");
    }
}

}  // namespace
