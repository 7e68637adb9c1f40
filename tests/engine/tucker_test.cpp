// Tucker model: mode products, mode updates with their rank choice, the
// drivers' fit of exact low multilinear-rank data, the report cycle, the
// core, the entry's refusal of sparse data and the release of work arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/tucker.h"
#include "runtime/mem.h"
#include "tests/engine/record_fixtures.h"
#include "tests/support/subprocess.h"

namespace {

using Cx = std::complex<double>;

std::vector<Cx> RandomValues(std::mt19937_64 &rng, size_t n, bool cx) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Cx> v(n);
  for (auto &x : v) x = cx ? Cx(u(rng), u(rng)) : Cx(u(rng), 0);
  return v;
}

// Interleaved doubles of v (real parts only when not complex), in the arena.
double *ToArena(const std::vector<Cx> &v, bool cx) {
  std::vector<double> d;
  for (const Cx &x : v) {
    d.push_back(x.real());
    if (cx) d.push_back(x.imag());
  }
  return DoubleArray(d);
}

std::vector<Cx> FromArray(const double *p, size_t n, bool cx) {
  std::vector<Cx> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = cx ? Cx(p[2 * i], p[2 * i + 1]) : Cx(p[i], 0);
  return v;
}

// Column-major n x r matrices with orthonormal columns (Gram-Schmidt).
std::vector<Cx> Orthonormal(std::mt19937_64 &rng, int n, int r, bool cx) {
  std::vector<Cx> m = RandomValues(rng, static_cast<size_t>(n) * r, cx);
  for (int l = 0; l < r; ++l) {
    Cx *col = &m[static_cast<size_t>(n) * l];
    for (int p = 0; p < l; ++p) {
      const Cx *prev = &m[static_cast<size_t>(n) * p];
      Cx dot = 0;
      for (int j = 0; j < n; ++j) dot += std::conj(prev[j]) * col[j];
      for (int j = 0; j < n; ++j) col[j] -= dot * prev[j];
    }
    double norm = 0;
    for (int j = 0; j < n; ++j) norm += std::norm(col[j]);
    for (int j = 0; j < n; ++j) col[j] /= std::sqrt(norm);
  }
  return m;
}

// Every value of core x_i F_i (first index fastest); the factors are n_i x
// r_i column-major. With conjugate set, the contraction runs the other way:
// out[l] = sum_x X[x] prod conj(F_i(x_i, l_i)), where X has the extents n.
std::vector<Cx> MultiplyOut(const std::vector<Cx> &core, const std::vector<std::vector<Cx>> &F,
                            const std::vector<int32_t> &n, const std::vector<int32_t> &r) {
  const size_t d = n.size();
  size_t total = 1;
  for (int32_t e : n) total *= e;
  std::vector<Cx> out(total);
  std::vector<int32_t> x(d);
  for (size_t k = 0; k < total; ++k) {
    size_t rest = k;
    for (size_t i = 0; i < d; ++i) x[i] = static_cast<int32_t>(rest % n[i]), rest /= n[i];
    Cx sum = 0;
    for (size_t l = 0; l < core.size(); ++l) {
      size_t lr = l;
      Cx term = core[l];
      for (size_t i = 0; i < d; ++i) {
        const size_t li = lr % r[i];
        lr /= r[i];
        term *= F[i][x[i] + static_cast<size_t>(n[i]) * li];
      }
      sum += term;
    }
    out[k] = sum;
  }
  return out;
}

std::vector<Cx> Project(const std::vector<Cx> &X, const std::vector<std::vector<Cx>> &F,
                        const std::vector<int32_t> &n, const std::vector<int32_t> &r) {
  size_t total = 1;
  for (int32_t e : r) total *= e;
  std::vector<Cx> out(total, 0.0);
  std::vector<int32_t> x(n.size());
  for (size_t k = 0; k < X.size(); ++k) {
    size_t rest = k;
    for (size_t i = 0; i < n.size(); ++i) x[i] = static_cast<int32_t>(rest % n[i]), rest /= n[i];
    for (size_t l = 0; l < total; ++l) {
      size_t lr = l;
      Cx term = X[k];
      for (size_t i = 0; i < n.size(); ++i) {
        const size_t li = lr % r[i];
        lr /= r[i];
        term *= std::conj(F[i][x[i] + static_cast<size_t>(n[i]) * li]);
      }
      out[l] += term;
    }
  }
  return out;
}

double MaxDiff(const std::vector<Cx> &a, const std::vector<Cx> &b) {
  double m = 0, scale = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    m = std::max(m, std::abs(a[i] - b[i]));
    scale = std::max(scale, std::abs(a[i]));
  }
  return a.size() == b.size() ? m / scale : 1e300;
}

// A Tucker model with no factors: extent table (extents / ranks).
Dec *EmptyModel(const std::vector<int32_t> &n, const std::vector<int32_t> &r) {
  auto *d = static_cast<Dec *>(MemAlloc(sizeof(Dec), 1));
  *d = Dec{};
  d->NDim = static_cast<int32_t>(n.size());
  d->st = 2;
  std::vector<int32_t> table(n);
  table.insert(table.end(), r.begin(), r.end());
  d->N = IntArray(table);
  d->D = static_cast<double **>(MemAlloc(sizeof(double *), d->NDim));
  for (int32_t i = 0; i < d->NDim; ++i) d->D[i] = nullptr;
  return d;
}

std::vector<Cx> FactorOf(const Dec *m, int i, bool cx) {
  const int32_t d = m->NDim;
  return FromArray(m->D[i], static_cast<size_t>(m->N[i]) * m->N[d + i], cx);
}

// Largest deviation of F^H F from the identity.
double OrthoError(const std::vector<Cx> &F, int n, int r) {
  double e = 0;
  for (int a = 0; a < r; ++a)
    for (int b = 0; b < r; ++b) {
      Cx dot = 0;
      for (int j = 0; j < n; ++j) dot += std::conj(F[j + n * a]) * F[j + n * b];
      e = std::max(e, std::abs(dot - (a == b ? 1.0 : 0.0)));
    }
  return e;
}

// Dense data of exact multilinear rank r: a random core times random
// (not orthonormal) factors.
std::vector<Cx> LowRankData(std::mt19937_64 &rng, const std::vector<int32_t> &n, const std::vector<int32_t> &r,
                            bool cx) {
  size_t coreSize = 1;
  for (int32_t e : r) coreSize *= e;
  std::vector<std::vector<Cx>> F;
  for (size_t i = 0; i < n.size(); ++i) F.push_back(RandomValues(rng, static_cast<size_t>(n[i]) * r[i], cx));
  return MultiplyOut(RandomValues(rng, coreSize, cx), F, n, r);
}

Tensor *DenseTensor(const std::vector<int32_t> &table, int32_t st, const std::vector<Cx> &X, bool cx) {
  auto *t = static_cast<Tensor *>(MemAlloc(sizeof(Tensor), 1));
  t->NDim = static_cast<int32_t>(table.size()) / st;
  t->st = st;
  t->N = IntArray(table);
  t->Size = static_cast<int32_t>(X.size());
  t->Values = ToArena(X, cx);
  t->Index = nullptr;
  return t;
}

struct Reports {
  static std::vector<IterInfo> infos;
  static std::vector<IterStats> stats;
  static int StopAt;
  static int Func(IterInfo *info, IterStats *s) {
    infos.push_back(*info);
    stats.push_back(*s);
    return static_cast<int>(infos.size()) - 1 == StopAt ? -1 : 0;
  }
  static void Clear() {
    infos.clear();
    stats.clear();
    StopAt = -1;
  }
};
std::vector<IterInfo> Reports::infos;
std::vector<IterStats> Reports::stats;
int Reports::StopAt = -1;

// Runs f with standard output captured and returns what it printed.
std::string Printed(const std::function<void()> &f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

auto Driver(bool cx) { return cx ? zDenseTucker : dDenseTucker; }
auto Mode(bool cx) { return cx ? zTuckerMode : dTuckerMode; }

// ---------------------------------------------------------------------------

TEST(TuckerMul, ContractsTheSlowestModeIntoTheFastest) {
  struct Case {
    int a, b, c;
    bool factor;
  };
  const Case cases[] = {{3, 2, 5, true}, {4, 4, 1, true}, {1, 1, 3, true}, {5, 3, 7, true},
                        {3, 3, 5, false}, {6, 6, 1, false}};
  std::mt19937_64 rng(7);
  for (bool cx : {false, true})
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "cx " << cx << " a " << k.a << " b " << k.b << " c " << k.c);
      auto F = RandomValues(rng, static_cast<size_t>(k.a) * k.b, cx);
      auto Y = RandomValues(rng, static_cast<size_t>(k.c) * k.a, cx);
      const int outRows = k.factor ? k.b : k.a;
      std::vector<Cx> want(static_cast<size_t>(outRows) * k.c);
      for (int x = 0; x < k.c; ++x)
        for (int l = 0; l < outRows; ++l) {
          Cx sum = 0;
          if (k.factor)
            for (int j = 0; j < k.a; ++j) sum += std::conj(F[j + k.a * l]) * Y[x + k.c * j];
          else
            sum = Y[x + k.c * l];
          want[l + outRows * x] = sum;
        }
      double *Fa = k.factor ? ToArena(F, cx) : nullptr;
      double *Ya = ToArena(Y, cx);
      auto *Z = static_cast<double *>(MemAlloc(cx ? 16 : 8, outRows * k.c));
      (cx ? zTuckerMul : dTuckerMul)(k.a, outRows, k.c, Fa, Ya, Z);
      EXPECT_LT(MaxDiff(want, FromArray(Z, want.size(), cx)), 1e-14);
      MemFree(Z);
      MemFree(Ya);
      if (Fa) MemFree(Fa);
    }
}

// Exact multilinear-rank data and a model without factors: the init pass
// finds the ranks, one sweep fits to rounding, and core times factors gives
// the data back.
TEST(DenseTucker, FitsExactLowMultilinearRankData) {
  struct Case {
    std::vector<int32_t> table;  // data extent table
    int32_t st;
    std::vector<int32_t> n, r;
  };
  const Case cases[] = {
      {{4, 5, 6}, 1, {4, 5, 6}, {2, 2, 2}},
      {{2, 5, 3, 2, 1, 2}, 2, {4, 5, 6}, {2, 3, 2}},  // split table: restored afterwards
      {{3, 4, 2, 5}, 1, {3, 4, 2, 5}, {2, 2, 2, 3}},
  };
  std::mt19937_64 rng(11);
  for (bool cx : {false, true})
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "cx " << cx << " modes " << k.n.size() << " st " << k.st);
      const auto X = LowRankData(rng, k.n, k.r, cx);
      Tensor *data = DenseTensor(k.table, k.st, X, cx);
      const std::vector<double> before(data->Values, data->Values + X.size() * (cx ? 2 : 1));
      const int d = static_cast<int>(k.n.size());
      Dec *model = EmptyModel(k.n, std::vector<int32_t>(d, 0));
      Reports::Clear();
      Tensor *core = nullptr;
      const std::string out = Printed([&] { core = Driver(cx)(data, model, 1, 1e-6, 1, Reports::Func); });

      for (int i = 0; i < d; ++i) EXPECT_EQ(model->N[d + i], k.r[i]) << "mode " << i;
      ASSERT_EQ(Reports::infos.size(), 1u);
      EXPECT_EQ(Reports::infos[0].Kind, cx ? 8 : 7);
      EXPECT_EQ(Reports::infos[0].Iter, 0);
      EXPECT_GE(Reports::infos[0].Seconds, 0);
      EXPECT_LT(Reports::stats[0].Lambda, 1e-6);

      ASSERT_NE(core, nullptr);
      EXPECT_EQ(core->NDim, d);
      EXPECT_EQ(core->st, 1);
      EXPECT_EQ(core->Index, nullptr);
      int32_t size = 1;
      for (int i = 0; i < d; ++i) {
        EXPECT_EQ(core->N[i], k.r[i]);
        size *= k.r[i];
      }
      EXPECT_EQ(core->Size, size);

      std::vector<std::vector<Cx>> F;
      for (int i = 0; i < d; ++i) {
        F.push_back(FactorOf(model, i, cx));
        EXPECT_LT(OrthoError(F[i], k.n[i], k.r[i]), 1e-12) << "mode " << i;
      }
      EXPECT_LT(MaxDiff(X, MultiplyOut(FromArray(core->Values, size, cx), F, k.n, k.r)), 1e-10);

      // The data is untouched and its table back in its form.
      EXPECT_EQ(data->st, k.st);
      EXPECT_EQ(std::vector<int32_t>(data->N, data->N + k.table.size()), k.table);
      EXPECT_EQ(std::vector<double>(data->Values, data->Values + before.size()), before);

      // One line per mode update (init pass, sweep, core): extent and rank
      // of mode 0 as they stand when the update starts.
      std::string want = std::to_string(k.n[0]) + ", -" + std::to_string(k.n[0]) + "\n";
      const std::string settled = std::to_string(k.n[0]) + ", " + std::to_string(k.r[0]) + "\n";
      for (int i = 1; i < 2 * d + 1; ++i) want += settled;
      EXPECT_EQ(out, want);
    }
}

// Mode-0 unfolding with singular values (8, 4, 2, 1) over Q = 4 columns and
// n_0 = 6 rows: relative residuals after 1, 2, 3, 4 components are
// sqrt(21/85), sqrt(5/85), sqrt(1/85), 0.
TEST(TuckerMode, ChoosesTheRankFromTheToleranceAndTheCap) {
  struct Case {
    int32_t rank;  // the model's rank entry
    double tol;
    int32_t want;
  };
  const Case cases[] = {
      {0, 0.3, 2},    // smallest rank below the tolerance
      {0, 0.5, 1},
      {0, 0.05, 4},
      {-3, 0.05, 3},  // the cap wins over the tolerance
      {-2, 0, 2},
      {2, 0.01, 2},   // a positive rank stays, whatever the tolerance
      {3, 0.9, 3},
      {0, 0, 4},      // tol 0 keeps min(Q, n_0)
      {-10, 0, 4},
  };
  const double sigma[] = {8, 4, 2, 1};
  const double normX2 = 85;
  const std::vector<int32_t> n = {6, 2, 2};
  std::mt19937_64 rng(5);
  for (bool cx : {false, true}) {
    const auto U = Orthonormal(rng, 6, 4, cx);
    const auto V = Orthonormal(rng, 4, 4, cx);
    std::vector<Cx> X(24, 0.0);
    for (int l = 0; l < 4; ++l)
      for (int q = 0; q < 4; ++q)
        for (int j = 0; j < 6; ++j) X[j + 6 * q] += sigma[l] * U[j + 6 * l] * V[q + 4 * l];
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "cx " << cx << " rank " << k.rank << " tol " << k.tol);
      Tensor *data = DenseTensor(n, 1, X, cx);
      Dec *model = EmptyModel(n, {k.rank, 0, 0});
      double res = -1;
      double *ret = nullptr;
      const std::string out = Printed([&] { ret = Mode(cx)(data, model, 0, k.tol, normX2, &res); });
      EXPECT_EQ(ret, nullptr);
      EXPECT_EQ(out, "6, " + std::to_string(k.rank) + "\n");
      EXPECT_EQ(model->N[3], k.want);
      double rest = 0;
      for (int l = k.want; l < 4; ++l) rest += sigma[l] * sigma[l];
      EXPECT_NEAR(res * res, rest / normX2, 1e-13);
      // The columns are the leading left singular vectors, up to a phase.
      ASSERT_NE(model->D[0], nullptr);
      const auto F = FactorOf(model, 0, cx);
      for (int l = 0; l < k.want; ++l) {
        Cx dot = 0;
        for (int j = 0; j < 6; ++j) dot += std::conj(U[j + 6 * l]) * F[j + 6 * l];
        EXPECT_NEAR(std::abs(dot), 1, 1e-12) << "column " << l;
      }
      EXPECT_EQ(model->D[1], nullptr);
      EXPECT_EQ(model->D[2], nullptr);
    }
  }
}

// With every factor given, the core is the data projected on them
// (conjugated for complex data), and MaxIter 0 runs no sweep and no report.
// The init pass leaves modes that have a factor alone.
TEST(DenseTucker, CoreIsTheDataProjectedOnTheFactors) {
  const std::vector<int32_t> n = {3, 4, 5}, r = {2, 3, 2};
  std::mt19937_64 rng(3);
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx);
    const auto X = RandomValues(rng, 60, cx);
    Tensor *data = DenseTensor(n, 1, X, cx);
    Dec *model = EmptyModel(n, r);
    std::vector<std::vector<Cx>> F;
    for (int i = 0; i < 3; ++i) {
      F.push_back(Orthonormal(rng, n[i], r[i], cx));
      model->D[i] = ToArena(F[i], cx);
    }
    std::vector<double *> given(model->D, model->D + 3);
    Reports::Clear();
    Tensor *core = nullptr;
    const std::string out = Printed([&] { core = Driver(cx)(data, model, 0, 0.5, 1, Reports::Func); });
    EXPECT_EQ(out, "3, 2\n");
    EXPECT_TRUE(Reports::infos.empty());
    EXPECT_EQ(std::vector<double *>(model->D, model->D + 3), given);
    EXPECT_EQ(core->Size, 12);
    EXPECT_LT(MaxDiff(Project(X, F, n, r), FromArray(core->Values, 12, cx)), 1e-13);

    // The residual of the core matches the one of a sweep's last update.
    double total = 0;
    for (const Cx &x : X) total += std::norm(x);
    double kept = 0;
    for (const Cx &x : Project(X, F, n, r)) kept += std::norm(x);
    double res = -1;
    double *again = nullptr;
    Printed([&] { again = Mode(cx)(data, model, -1, 0, total, &res); });
    EXPECT_NEAR(res, std::sqrt(1 - kept / total), 1e-12);
    EXPECT_LT(MaxDiff(Project(X, F, n, r), FromArray(again, 12, cx)), 1e-13);
    MemFree(again);
  }
}

// The init pass computes every missing factor from the data alone: each
// mode's factor and rank equal those of a lone update on a model without
// factors.
TEST(DenseTucker, InitPassProjectsOnlyOnFactorsThatExistedBefore) {
  const std::vector<int32_t> n = {4, 5, 3};
  std::mt19937_64 rng(13);
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx);
    const auto X = RandomValues(rng, 60, cx);
    double normX2 = 0;
    for (const Cx &x : X) normX2 += std::norm(x);
    Tensor *data = DenseTensor(n, 1, X, cx);
    Dec *model = EmptyModel(n, {3, 3, 3});  // ranks of missing factors are replaced
    Printed([&] { Driver(cx)(data, model, 0, 0.4, 1, nullptr); });
    EXPECT_LT(model->N[3], n[0]);  // a truncated mode 0 would shrink the others' projections
    for (int i = 0; i < 3; ++i) {
      Dec *lone = EmptyModel(n, {0, 0, 0});
      lone->N[3 + i] = -n[i];
      Printed([&] { Mode(cx)(data, lone, i, 0.4, normX2, nullptr); });
      EXPECT_EQ(model->N[3 + i], lone->N[3 + i]) << "mode " << i;
      EXPECT_LT(MaxDiff(FactorOf(lone, i, cx), FactorOf(model, i, cx)), 1e-14) << "mode " << i;
    }
  }
}

TEST(DenseTucker, ReportsEveryPeriodAndStopsOnRequest) {
  const std::vector<int32_t> n = {4, 3, 5}, r = {2, 2, 2};
  std::mt19937_64 rng(9);
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx);
    const auto X = LowRankData(rng, n, r, cx);
    {
      Tensor *data = DenseTensor(n, 1, X, cx);
      Dec *model = EmptyModel(n, {0, 0, 0});
      Reports::Clear();
      Printed([&] { Driver(cx)(data, model, 12, 1e-6, 5, Reports::Func); });
      ASSERT_EQ(Reports::infos.size(), 3u);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Reports::infos[k].Iter, 5 * k);
        EXPECT_EQ(Reports::infos[k].Kind, cx ? 8 : 7);
      }
    }
    {
      // -1 after sweep 0 ends the sweeps; the core still comes back.
      Tensor *data = DenseTensor(n, 1, X, cx);
      Dec *model = EmptyModel(n, {0, 0, 0});
      Reports::Clear();
      Reports::StopAt = 0;
      Tensor *core = nullptr;
      const std::string out = Printed([&] { core = Driver(cx)(data, model, 12, 1e-6, 1, Reports::Func); });
      EXPECT_EQ(Reports::infos.size(), 1u);
      // 3 init updates, 3 of sweep 0, 1 for the core.
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
      ASSERT_NE(core, nullptr);
      EXPECT_EQ(core->Size, 8);
      std::vector<std::vector<Cx>> F;
      for (int i = 0; i < 3; ++i) F.push_back(FactorOf(model, i, cx));
      EXPECT_LT(MaxDiff(X, MultiplyOut(FromArray(core->Values, 8, cx), F, n, r)), 1e-10);
    }
    {
      // Without a callback the sweeps run to the end.
      Tensor *data = DenseTensor(n, 1, X, cx);
      Dec *model = EmptyModel(n, {0, 0, 0});
      const std::string out = Printed([&] { Driver(cx)(data, model, 2, 1e-6, 1, nullptr); });
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3 + 6 + 1);
    }
  }
}

// Every work array goes back to the arena: after the fit, releasing the
// core and the factors leaves the arena as it was.
TEST(DenseTucker, ReleasesEveryWorkArray) {
  for (bool cx : {false, true}) {
    ChildResult res = RunInChild([cx] {
      MemInit(nullptr, 1 << 22, 1);
      std::mt19937_64 rng(2);
      const std::vector<int32_t> n = {5, 4, 3, 3}, r = {2, 2, 2, 2};
      Tensor *data = DenseTensor(n, 1, LowRankData(rng, n, r, cx), cx);
      Dec *model = EmptyModel(n, {0, 0, 0, 0});
      const int32_t base = MemCurUse;
      Tensor *core = Driver(cx)(data, model, 3, 1e-6, 1, nullptr);
      MemFree(core->Values);
      MemFree(core->N);
      MemFree(core);
      for (int i = 0; i < 4; ++i) MemFree(model->D[i]);
      std::printf("left %d\n", MemCurUse - base);
    });
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_NE(res.out.find("left 0\n"), std::string::npos) << res.out;
  }
}

TEST(NWTucker, StoresTheCoreInTheSolution) {
  const std::vector<int32_t> n = {3, 4, 3}, r = {2, 2, 2};
  std::mt19937_64 rng(4);
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx);
    const auto X = LowRankData(rng, n, r, cx);
    Mdd data{};
    data.Type = MddDense;
    data.IsComplex = cx;
    data.Array = DenseTensor(n, 1, X, cx);
    Mdd sol{};
    sol.Type = MddTucker;
    sol.IsComplex = cx;
    sol.Model = EmptyModel(n, {0, 0, 0});
    Tensor previous{};
    sol.Array = &previous;
    Tensor *core = nullptr;
    Printed([&] { core = dNWTucker(&data, &sol, 2, 1e-6, 1, nullptr); });
    EXPECT_EQ(sol.Array, core);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->Size, 8);
    std::vector<std::vector<Cx>> F;
    for (int i = 0; i < 3; ++i) F.push_back(FactorOf(sol.Model, i, cx));
    // The complex twin ran: a real fit of complex data would not give it back.
    EXPECT_LT(MaxDiff(X, MultiplyOut(FromArray(core->Values, 8, cx), F, n, r)), 1e-10);
  }
}

TEST(NWTucker, RefusesDataWithoutDenseSamples) {
  const std::string want = "Unrecoverable error occur in dNWTucker (Tucker algorithm works only with dense data)\n"
                           "Terminated\n";
  for (bool sparse : {true, false}) {
    ChildResult res = RunInChild([sparse] {
      Mdd data{};
      if (sparse) {
        data.Type = MddSparse;
        data.Array = MakeTensor(2, 1, {3, 3}, 2, false, true, {0, 0, 1, 2});
      } else {
        data.Type = MddParafac;  // a decomposition, no sample array
        data.Model = MakeDec(2, 1, {3, 3}, 1, 0, false);
      }
      Mdd sol{};
      sol.Model = EmptyModel({3, 3}, {1, 1});
      dNWTucker(&data, &sol, 1, 0.1, 1, nullptr);
    });
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, want);
  }
}

}  // namespace
