// The factor update against a direct solution of the same regularised
// least-squares problem, for one block per row (sparse data) and one block
// for all rows (dense data), real and complex, with and without fixed
// components; and the update's edge cases.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <limits>
#include <memory>

#include "engine/fit.h"
#include "engine/parafac.h"
#include "engine/sparse_lines.h"
#include "runtime/mem.h"
#include "tests/engine/driver_support.h"
#include "tests/engine/fit_support.h"
#include "tests/support/subprocess.h"

namespace {

struct LambdaGuard {
  explicit LambdaGuard(double v) { Lambda = v; }
  ~LambdaGuard() { Lambda = 0.0; }
};

// What the capturing update saw and produced.
struct Capture {
  TestModel *model = nullptr;          // the driver's solution (arrays shared with the Dec)
  std::unique_ptr<TestModel> before;   // its state when the update was called
  int calls = 0, R0 = -1, R1 = -1, Np = -1, nb = -1;
  bool gNull = false, wNull = false;
  std::vector<cplx> x;                 // new free values: weight times row
  IterStats stats{};
};
Capture *capture = nullptr;

void CaptureUpdate(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                   double normX2, IterStats *stats) {
  Capture &c = *capture;
  ++c.calls;
  c.before = std::make_unique<TestModel>(*c.model);
  c.R0 = R0, c.R1 = R1, c.Np = Np, c.nb = nb, c.gNull = G == nullptr, c.wNull = W == nullptr;
  const bool cx = c.model->complex;
  (cx ? zParaFacUpdate : dParaFacUpdate)(R0, R1, Np, nb, A, Dp, B, G, W, normX2, stats);
  const int R = R0 + R1;
  c.x.clear();
  for (int row = 0; row < Np; ++row)
    for (int j = 0; j < R1; ++j) {
      const size_t e = static_cast<size_t>(R0 + j) + static_cast<size_t>(R) * row;
      c.x.push_back(A[R0 + j] * (cx ? cplx(Dp[2 * e], Dp[2 * e + 1]) : cplx(Dp[e], 0.0)));
    }
  c.stats = *stats;
}

double NormY2(const TestSparse &d) {
  double s = 0;
  for (int i = 0; i < d.Size(); ++i) s += std::norm(d.Value(i));
  return s;
}

struct UpdateCase {
  const char *name;
  bool complex;
  int R, Const;
  int mode;
  double lambda;
};
void PrintTo(const UpdateCase &c, std::ostream *os) { *os << c.name; }

class SparseUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

// One sweep of the sparse driver restricted to one mode: the update solves
// the mode's problem exactly as a dense least-squares solve over the
// samples does.
TEST_P(SparseUpdateTest, MatchesDirectSolution) {
  const UpdateCase k = GetParam();
  LambdaGuard lg(k.lambda);
  std::mt19937_64 rng(11 + k.R * 7 + k.Const + k.mode);
  TestModel truth({7, 6, 5}, 3, k.complex);
  truth.Randomise(rng);
  TestSparse data = SampleModel(truth, 0.5, rng, 0.05);
  TestModel sol({7, 6, 5}, k.R, k.complex);
  sol.Randomise(rng);

  Capture c;
  c.model = &sol;
  capture = &c;
  int mask[3] = {0, 0, 0};
  mask[k.mode] = 1;
  (k.complex ? zSparseParaFac : dSparseParaFac)(&data.t, &sol.dec, 1, k.Const, mask, CaptureUpdate, 1, nullptr);
  capture = nullptr;

  ASSERT_EQ(c.calls, 1);
  EXPECT_EQ(c.nb, sol.N[k.mode]);
  EXPECT_EQ(c.gNull, k.Const == 0);
  const BruteForce bf = SolveModeDirect(*c.before, data, k.mode, k.Const, k.lambda);
  EXPECT_LT(RelDiff(c.x, bf.x), 1e-9);
  const double normX2 = NormY2(data);
  EXPECT_NEAR(c.stats.TrueRes, std::sqrt(bf.residual2 / normX2), 1e-9);
  EXPECT_NEAR(c.stats.LRes, std::sqrt((bf.residual2 + k.lambda * bf.penalty2) / normX2), 1e-9);
  EXPECT_EQ(c.stats.Lambda, k.lambda);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseUpdateTest,
    ::testing::Values(UpdateCase{"RealFree", false, 3, 0, 0, 0.0}, UpdateCase{"RealFreeLambda", false, 4, 0, 1, 0.3},
                      UpdateCase{"RealFixed", false, 4, 2, 0, 0.1}, UpdateCase{"RealFixedMode2", false, 3, 1, 2, 0.0},
                      UpdateCase{"ComplexFree", true, 3, 0, 1, 0.0},
                      UpdateCase{"ComplexFreeLambda", true, 4, 0, 0, 0.2},
                      UpdateCase{"ComplexFixed", true, 4, 2, 0, 0.1},
                      UpdateCase{"ComplexFixedMode2", true, 3, 1, 2, 0.0}),
    [](const auto &info) { return std::string(info.param.name); });

class DenseUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

// One block for all rows, built from Gram matrices as the dense driver does.
TEST_P(DenseUpdateTest, MatchesDirectSolution) {
  const UpdateCase k = GetParam();
  LambdaGuard lg(k.lambda);
  std::mt19937_64 rng(5 + k.R * 3 + k.Const);
  TestModel truth({5, 4, 3}, 2, k.complex);
  truth.Randomise(rng);
  TestSparse data = FullGrid(truth);
  std::normal_distribution<double> g(0.0, 0.05);
  for (auto &v : data.Values) v += g(rng);
  TestModel sol({5, 4, 3}, k.R, k.complex);
  sol.Randomise(rng);
  const int R = k.R, p = k.mode, R1 = R - k.Const, Np = sol.N[p];

  std::vector<cplx> grams(3 * R * R, 0.0);
  for (int m = 0; m < 3; ++m)
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < R; ++j)
        for (int c = 0; c < sol.N[m]; ++c) grams[m * R * R + j + i * R] += sol.At(m, j, c) * std::conj(sol.At(m, i, c));
  std::vector<cplx> B(static_cast<size_t>(R) * Np, 0.0);
  for (int s = 0; s < data.Size(); ++s) {
    const int32_t *co = &data.Index[3 * s];
    for (int r = 0; r < R; ++r) {
      cplx z = data.Value(s);
      for (int m = 0; m < 3; ++m)
        if (m != p) z *= std::conj(sol.At(m, r, co[m]));
      B[r + R * co[p]] += z;
    }
  }
  // Interleave into the update's storage (real: real parts only).
  auto store = [&](const std::vector<cplx> &v) {
    std::vector<double> out;
    for (const cplx &e : v) {
      out.push_back(e.real());
      if (k.complex) out.push_back(e.imag());
    }
    return out;
  };
  std::vector<double> Gr = store(grams), Bd = store(B);
  const int el = k.complex ? 2 : 1;
  std::vector<double> G(el * std::max(1, k.Const * k.Const), 0.0), W(el * R1 * R, 0.0);
  (k.complex ? zGramHadamard : dGramHadamard)(3, p, R, k.Const, Gr.data(), G.data(), W.data());

  const TestModel before(sol);
  IterStats stats{};
  (k.complex ? zParaFacUpdate : dParaFacUpdate)(k.Const, R1, Np, 1, sol.A.data(), sol.F[p].data(), Bd.data(),
                                               k.Const ? G.data() : nullptr, W.data(), NormY2(data), &stats);
  std::vector<cplx> x;
  for (int c = 0; c < Np; ++c)
    for (int j = 0; j < R1; ++j) x.push_back(sol.A[k.Const + j] * sol.At(p, k.Const + j, c));
  const BruteForce bf = SolveModeDirect(before, data, p, k.Const, k.lambda);
  EXPECT_LT(RelDiff(x, bf.x), 1e-9);
  EXPECT_NEAR(stats.TrueRes, std::sqrt(bf.residual2 / NormY2(data)), 1e-9);
  EXPECT_NEAR(stats.LRes, std::sqrt((bf.residual2 + k.lambda * bf.penalty2) / NormY2(data)), 1e-9);
  // The fixed components keep their profiles and weights.
  for (int r = 0; r < k.Const; ++r) {
    EXPECT_EQ(sol.A[r], before.A[r]);
    for (int c = 0; c < Np; ++c) EXPECT_EQ(sol.At(p, r, c), before.At(p, r, c));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DenseUpdateTest,
    ::testing::Values(UpdateCase{"RealFree", false, 3, 0, 0, 0.0}, UpdateCase{"RealFixed", false, 4, 2, 1, 0.2},
                      UpdateCase{"RealFixedMode2", false, 3, 1, 2, 0.0}, UpdateCase{"ComplexFree", true, 3, 0, 2, 0.1},
                      UpdateCase{"ComplexFixed", true, 4, 2, 1, 0.0},
                      UpdateCase{"ComplexFixedLambda", true, 3, 2, 0, 0.3}),
    [](const auto &info) { return std::string(info.param.name); });

// The Const = Rank call: only the statistics change; slots 5 and 6 are the
// change against slots 3 and 4 as they stood.
TEST(ParaFacUpdate, AllFixedWritesOnlyStatistics) {
  const int R = 2, Np = 3;
  double Dp[R * Np] = {0.6, 0.0, 0.8, 0.6, 0.0, 0.8};
  double B[R * Np] = {1.0, 2.0, 0.5, 1.0, 0.0, 3.0};
  double G[R * R] = {1.0, 0.0, 0.0, 1.0};
  double A[R] = {7.0, 9.0};
  const double Dcopy[R * Np] = {0.6, 0.0, 0.8, 0.6, 0.0, 0.8};
  IterStats st{};
  st.PrevLRes = 0.5;
  st.PrevTrueRes = 0.25;
  dParaFacUpdate(R, 0, Np, 0, A, Dp, B, G, nullptr, 100.0, &st);
  EXPECT_EQ(A[0], 7.0);
  EXPECT_EQ(A[1], 9.0);
  for (int i = 0; i < R * Np; ++i) EXPECT_EQ(Dp[i], Dcopy[i]);
  // t = (0.6*1 + 0.8*0.5, 0.6*1 + 0.8*3) = (1, 3), G = I: S = 10.
  EXPECT_NEAR(st.LRes, std::sqrt(0.9), 1e-15);
  EXPECT_NEAR(st.TrueRes, std::sqrt(0.9), 1e-15);
  EXPECT_NEAR(st.DLRes, std::sqrt(0.9) - 0.5, 1e-15);
  EXPECT_NEAR(st.DTrueRes, std::sqrt(0.9) - 0.25, 1e-15);
  EXPECT_EQ(st.PrevLRes, st.LRes);
  EXPECT_EQ(st.PrevTrueRes, st.TrueRes);
}

// A right-hand side that is zero gives a zero row with weight 0, without a
// division; explained energy equal to the data norm gives LRes 0.
TEST(ParaFacUpdate, ZeroRowAndExactFit) {
  const int R = 1, Np = 2;
  double Dp[2] = {0.3, 0.4}, A[1] = {5.0};
  double B[2] = {0.0, 0.0}, W[1] = {2.0};
  IterStats st{};
  dParaFacUpdate(0, R, Np, 1, A, Dp, B, nullptr, W, 1.0, &st);
  EXPECT_EQ(A[0], 0.0);
  EXPECT_EQ(Dp[0], 0.0);
  EXPECT_EQ(Dp[1], 0.0);

  // One block per row, exact data: y = (3, 4) with unit normal matrix.
  double B2[2] = {3.0, 4.0}, W2[2] = {1.0, 1.0}, Dp2[2] = {0, 0}, A2[1] = {0};
  dParaFacUpdate(0, 1, 2, 2, A2, Dp2, B2, nullptr, W2, 25.0, &st);
  EXPECT_EQ(st.LRes, 0.0);
  EXPECT_EQ(A2[0], 5.0);
  EXPECT_DOUBLE_EQ(Dp2[0], 0.6);
  EXPECT_DOUBLE_EQ(Dp2[1], 0.8);
}

// With Lambda 0 an empty block cannot be factored; its row solves to 0 and
// the other rows are untouched by it.
TEST(ParaFacUpdate, SingularBlockGivesZeroRow) {
  for (bool cx : {false, true}) {
    const int el = cx ? 2 : 1;
    const int R = 2, Np = 2;
    // Row 0: identity block, right-hand side (1, 2); row 1: empty.
    std::vector<double> W(el * R * R * Np, 0.0), B(el * R * Np, 0.0), Dp(el * R * Np, 1.0);
    W[el * 0] = 1.0;
    W[el * 3] = 1.0;
    B[el * 0] = 1.0;
    B[el * 1] = 2.0;
    double A[R] = {1, 1};
    IterStats st{};
    (cx ? zParaFacUpdate : dParaFacUpdate)(0, R, Np, Np, A, Dp.data(), B.data(), nullptr, W.data(), 5.0, &st);
    for (double v : Dp) EXPECT_TRUE(std::isfinite(v)) << cx;
    for (double a : A) EXPECT_TRUE(std::isfinite(a)) << cx;
    EXPECT_DOUBLE_EQ(A[0], 1.0);
    EXPECT_DOUBLE_EQ(A[1], 2.0);
    EXPECT_EQ(Dp[el * 2], 0.0);  // row 1, component 0
    EXPECT_EQ(Dp[el * 3], 0.0);  // row 1, component 1
    EXPECT_NEAR(st.TrueRes, 0.0, 1e-7);
  }
}

// A singular normal matrix with a NaN goes to the eigen-decomposition, which
// fails on it (LAPACK reports it): the run ends instead of going on with
// whatever the decomposition left. The matrix is the free block (one block
// for all rows, or one per row) or the fixed block.
TEST(ParaFacUpdate, FailedEigenDecompositionEndsTheRun) {
  struct Row {
    const char *name;
    int R0, R1, nb;
  };
  const Row rows[] = {{"free block, one for all rows", 0, 3, 1},
                      {"free blocks, one per row", 0, 3, 2},
                      {"fixed block", 3, 2, 1}};
  // Lower triangle of ((0, 1, 1), (1, 2, 1), (1, 1, NaN)): a zero pivot
  // that Cholesky refuses and a NaN that the decomposition cannot converge
  // on. Other blocks are 2 I.
  const double bad[9] = {0, 1, 1, 0, 2, 1, 0, 0, std::nan("")};
  for (const Row &row : rows)
    for (bool cx : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.name << (cx ? ", complex" : ", real"));
      ChildResult r = RunInChild([&] {
        const int el = cx ? 2 : 1, R0 = row.R0, R1 = row.R1, R = R0 + R1, Np = 2;
        std::vector<double> W(static_cast<size_t>(el) * R1 * R * row.nb, 0.0), G(el * 9, 0.0);
        std::vector<double> B(static_cast<size_t>(el) * R * Np, 1.0), Dp(static_cast<size_t>(el) * R * Np, 0.5);
        for (int b = 0; b < row.nb; ++b)
          for (int k = 0; k < R1; ++k) W[el * (b * R1 * R + R0 * R1 + k * (R1 + 1))] = 2.0;
        double *M = R0 > 0 ? G.data() : W.data();
        for (int e = 0; e < 9; ++e) M[el * e] = bad[e];
        double A[5] = {1, 1, 1, 1, 1};
        IterStats st{};
        (cx ? zParaFacUpdate : dParaFacUpdate)(R0, R1, Np, row.nb, A, Dp.data(), B.data(), R0 ? G.data() : nullptr,
                                               W.data(), 10.0, &st);
        printf("returned\n");
      });
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 1);
      const std::string head = std::string("Unrecoverable error occur in ") + (cx ? "zParaFacUpdate" : "dParaFacUpdate") +
                               " (The eigen-decomposition of a normal matrix failed (" + (cx ? "zheev" : "dsyev") +
                               " info ";
      const std::string tail = "))\nTerminated\n";
      if (r.out.size() <= head.size() + tail.size()) {
        ADD_FAILURE() << r.out;
        continue;
      }
      EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
      // LAPACK's info: positive, the decomposition itself failed.
      const std::string info = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
      char *end = nullptr;
      EXPECT_GT(std::strtol(info.c_str(), &end, 10), 0) << info;
      EXPECT_EQ(*end, '\0') << info;
    }
}

// Work arrays whose element count is beyond 32 bits: the pseudo-inverse of
// a singular free block applied to 2^30 rows, and the Schur products of
// 46341 fixed components. The count is formed in 64 bits, so the request
// ends with the out-of-memory report instead of wrapping into a block of
// one element (or a largest-block request) that the product then overruns.
// The caller's arrays of that size are reserved address space that the
// update touches only where the fixture says.
TEST(ParaFacUpdate, WorkCountsBeyond32BitsEndWithTheMemReport) {
  struct Row {
    const char *name;
    int R0, R1, Np;
  };
  const Row rows[] = {{"pseudo-inverse of 2 x 2^30 values", 0, 2, 1 << 30},
                      {"fixed block of 46341 x 46341", 46341, 1, 1}};
  for (const Row &row : rows)
    for (bool cx : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.name << (cx ? ", complex" : ", real"));
      const int el = cx ? 2 : 1, R0 = row.R0, R1 = row.R1, R = R0 + R1, Np = row.Np;
      const int64_t big = row.R0 > 0 ? int64_t{R0} * R0 : int64_t{R1} * Np;  // the work array's elements
      ChildResult r = RunInChild([&] {
        auto reserve = [&](int64_t elements) {
          void *p = mmap(nullptr, static_cast<size_t>(elements) * 8 * el, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
          if (p == MAP_FAILED) {
            printf("no address space\n");
            exit(2);
          }
          return static_cast<double *>(p);
        };
        MemInit(nullptr, 16 << 20, 1);
        // B and Dp: R x Np; G: R0 x R0 (the huge one only where it is used).
        double *B = reserve(int64_t{R} * Np), *Dp = reserve(int64_t{R} * Np);
        double *G = R0 > 0 ? reserve(int64_t{R0} * R0) : nullptr;
        std::vector<double> W(static_cast<size_t>(el) * R1 * R, 0.0), A(R, 1.0);
        if (R0 > 0) {
          // A regular free block (2), fixed profiles and right-hand sides.
          W[el * R0 * R1] = 2.0;
          for (int k = 0; k < R; ++k) B[el * k] = 1.0, Dp[el * k] = 0.5;
        }  // else a zero free block: singular, solved by its pseudo-inverse.
        IterStats st{};
        (cx ? zParaFacUpdate : dParaFacUpdate)(R0, R1, Np, 1, A.data(), Dp, B, G, W.data(), 1.0, &st);
        printf("returned\n");
      });
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 1);
      // The report counts cells as the handler sees them, at most INT32_MAX.
      const int64_t bytes = 16 * std::min<int64_t>((big * 8 * el + 15) / 16, INT32_MAX);
      EXPECT_EQ(r.out, "MEM: Cannot allocate " + std::to_string(bytes) + " bytes of memory\nTerminated\n");
    }
}

// Hadamard products: G over every dimension, W over all but p; the complex
// twin stores the conjugate.
TEST(GramHadamard, ProductsAndConjugation) {
  const int R = 2, C = 1;
  // Two dimensions; Gram m has entries (m+1)*(10*row + col + 1), lower part.
  double g[2 * R * R];
  for (int m = 0; m < 2; ++m)
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < R; ++j) g[m * R * R + j + i * R] = (m + 1) * (10 * j + i + 1);
  double G[1] = {-1}, W[2] = {-1, -1};
  dGramHadamard(2, 0, R, C, g, G, W);
  EXPECT_EQ(G[0], 1.0 * 2.0);
  EXPECT_EQ(W[0], 2.0 * 11.0);  // row 1, column 0 of dimension 1 only
  EXPECT_EQ(W[1], 2.0 * 12.0);  // row 1, column 1

  double zg[2 * 2 * R * R];
  for (int e = 0; e < 2 * R * R; ++e) {
    zg[2 * e] = g[e];
    zg[2 * e + 1] = 1.0;
  }
  double zG[2], zW[4];
  zGramHadamard(2, 1, R, C, zg, zG, zW);
  const cplx expectG = std::conj(cplx(1, 1) * cplx(2, 1));
  EXPECT_EQ(cplx(zG[0], zG[1]), expectG);
  EXPECT_EQ(cplx(zW[0], zW[1]), std::conj(cplx(11, 1)));
}

// ---------------------------------------------------------------------------
// Singular normal matrices with Lambda 0: a start whose components `twin`
// and `twin`+1 are equal makes the free block (or, with both fixed, the
// amplitude block) singular. Every driver's update then gives the
// least-norm solution of the mode's problem, and so its residual, and never
// clears the model.

struct TwinCase {
  const char *name;
  int driver;  // 0 dense, 1 sparse, 2 decomposed
  bool complex;
  int R, Const, twin;
};
void PrintTo(const TwinCase &c, std::ostream *os) { *os << c.name; }

// The data of a twin case: a noisy rank-3 model on every point (dense and
// sparse drivers) or the model itself (decomposed driver), and the start.
struct TwinSetup {
  TestModel truth, sol;
  TestSparse grid;
  std::unique_ptr<TestDense> dense;

  explicit TwinSetup(const TwinCase &k) : truth({7, 6, 5}, 3, k.complex), sol({7, 6, 5}, k.R, k.complex) {
    std::mt19937_64 rng(23 + k.driver * 5 + k.R + k.twin);
    truth.Randomise(rng);
    grid = FullGrid(truth);
    if (k.driver != 2) {
      std::normal_distribution<double> g(0.0, 0.05);
      for (auto &v : grid.Values) v += g(rng);
    }
    dense = std::make_unique<TestDense>(truth);
    dense->Values = grid.Values;
    dense->Bind();
    sol.Randomise(rng);
    for (int m = 0; m < 3; ++m)
      for (int c = 0; c < sol.N[m]; ++c) sol.Set(m, k.twin + 1, c, sol.At(m, k.twin, c));
    sol.A[k.twin + 1] = sol.A[k.twin];
  }
  void Run(const TwinCase &k, int MaxIter, const int *mask, UpdateFunc update, IterFunc report) {
    switch (k.driver) {
      case 0: (k.complex ? zDenseParaFac : dDenseParaFac)(&dense->t, &sol.dec, MaxIter, k.Const, mask, update, 1, report); break;
      case 1: (k.complex ? zSparseParaFac : dSparseParaFac)(&grid.t, &sol.dec, MaxIter, k.Const, mask, update, 1, report); break;
      default: (k.complex ? zDecParaFac : dDecParaFac)(&truth.dec, &sol.dec, MaxIter, k.Const, mask, update, 1, report); break;
    }
  }
};

class TwinComponents : public ::testing::TestWithParam<TwinCase> {};

TEST_P(TwinComponents, UpdateGivesTheLeastNormSolution) {
  const TwinCase k = GetParam();
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    TwinSetup run(k);
    Capture c;
    c.model = &run.sol;
    capture = &c;
    int mask[3] = {0, 0, 0};
    mask[mode] = 1;
    run.Run(k, 1, mask, CaptureUpdate, nullptr);
    capture = nullptr;
    ASSERT_EQ(c.calls, 1);
    const BruteForce bf = SolveModeDirect(*c.before, run.grid, mode, k.Const, 0.0, true);
    EXPECT_LT(RelDiff(c.x, bf.x), 1e-8);
    const double res = std::sqrt(bf.residual2 / NormY2(run.grid));
    EXPECT_NEAR(c.stats.TrueRes, res, 1e-9);
    EXPECT_NEAR(c.stats.LRes, res, 1e-9);
  }
}

std::vector<double> *reported = nullptr;
int RecordTrueRes(IterInfo *, IterStats *stats) {
  reported->push_back(stats->TrueRes);
  return 0;
}

// Whole sweeps from the twin start: every report a finite residual that
// never grows (each update minimises over its block), and a finite model
// that keeps its weight.
TEST_P(TwinComponents, SweepsKeepAFiniteModel) {
  const TwinCase k = GetParam();
  TwinSetup s(k);
  std::vector<double> res;
  reported = &res;
  s.Run(k, 4, nullptr, k.complex ? zParaFacUpdate : dParaFacUpdate, RecordTrueRes);
  reported = nullptr;
  ASSERT_EQ(res.size(), 4u);
  for (size_t i = 0; i < res.size(); ++i) {
    EXPECT_TRUE(std::isfinite(res[i]));
    EXPECT_LT(res[i], 0.99);
    if (i > 0) {
      EXPECT_LE(res[i], res[i - 1] + 1e-12);
    }
  }
  double weight = 0;
  for (double a : s.sol.A) {
    EXPECT_TRUE(std::isfinite(a));
    weight += a;
  }
  EXPECT_GT(weight, 0.1);
  for (const auto &f : s.sol.F)
    for (double v : f) ASSERT_TRUE(std::isfinite(v));
}

// A rank above an extent (12 x 2 data, rank 3) makes the other dimension's
// normal matrix singular; a rank-3 model still fits such data exactly.
TEST(SingularNormalMatrix, RankAboveAnExtentFitsExactly) {
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx ? "complex" : "real");
    std::mt19937_64 rng(31);
    TestModel truth({12, 2}, 2, cx), sol({12, 2}, 3, cx);
    truth.Randomise(rng);
    sol.Randomise(rng);
    TestDense data(truth);
    std::vector<double> res;
    reported = &res;
    (cx ? zDenseParaFac : dDenseParaFac)(&data.t, &sol.dec, 3, 0, nullptr, cx ? zParaFacUpdate : dParaFacUpdate, 1,
                                         RecordTrueRes);
    reported = nullptr;
    ASSERT_EQ(res.size(), 3u);
    for (double r : res) EXPECT_LT(r, 1e-6);
    EXPECT_LT(MaxRelDiff(DecValues(&truth.dec, cx), DecValues(&sol.dec, cx)), 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, TwinComponents,
    ::testing::Values(TwinCase{"DenseRealFree", 0, false, 3, 0, 0}, TwinCase{"DenseRealFreeWithFixed", 0, false, 4, 1, 2},
                      TwinCase{"DenseRealFixed", 0, false, 3, 2, 0}, TwinCase{"DenseComplexFree", 0, true, 3, 0, 1},
                      TwinCase{"DenseComplexFixed", 0, true, 4, 2, 0},
                      TwinCase{"SparseRealFree", 1, false, 3, 0, 0},
                      TwinCase{"SparseRealFreeWithFixed", 1, false, 4, 1, 2},
                      TwinCase{"SparseRealFixed", 1, false, 3, 2, 0}, TwinCase{"SparseComplexFree", 1, true, 3, 0, 1},
                      TwinCase{"SparseComplexFixed", 1, true, 4, 2, 0},
                      TwinCase{"DecomposedRealFree", 2, false, 3, 0, 0},
                      TwinCase{"DecomposedRealFixed", 2, false, 3, 2, 0},
                      TwinCase{"DecomposedComplexFree", 2, true, 3, 0, 1},
                      TwinCase{"DecomposedComplexFreeWithFixed", 2, true, 4, 1, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Data of large magnitude (values near 1e149) and a start whose first two
// components differ by 1e-6: the first updates give rows of nearly
// opposite large components, whose squared norm T exceeds the range of a
// double while the explained energy S stays below normX2. TrueRes stays
// finite: with Lambda 0 it equals LRes, and with Lambda > 0 it is the
// residual after the penalty Lambda T / normX2, which the test forms from
// the weights the update wrote (T is the sum of their squares).

struct LargeCall {
  int nb;
  double LRes, TrueRes;
  double penalty;  // Lambda T / normX2 from the weights, relative to normX2
  bool overflow;   // T itself beyond the range of a double
};
std::vector<LargeCall> *largeCalls = nullptr;

template <bool Cx>
void LargeRecordingUpdate(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                          double normX2, IterStats *stats) {
  (Cx ? zParaFacUpdate : dParaFacUpdate)(R0, R1, Np, nb, A, Dp, B, G, W, normX2, stats);
  double T = 0, scaled = 0;
  for (int j = R0; j < R0 + R1; ++j) {
    T += A[j] * A[j];
    const double q = A[j] / std::sqrt(normX2);
    scaled += q * q;
  }
  largeCalls->push_back({nb, stats->LRes, stats->TrueRes, Lambda * scaled, !std::isfinite(T)});
}

struct LargeCase {
  const char *name;
  int driver;  // 0 dense, 1 sparse sample by sample, 2 sparse whole lines, 3 decomposed
  bool complex;
  double lambda;
};
void PrintTo(const LargeCase &c, std::ostream *os) { *os << c.name; }

class LargeData : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeData, TrueResStaysFinite) {
  const LargeCase k = GetParam();
  LambdaGuard lg(k.lambda);
  std::mt19937_64 rng(61);
  TestModel truth({7, 6, 5}, 3, k.complex), sol({7, 6, 5}, 2, k.complex);
  truth.Randomise(rng);
  for (double &a : truth.A) a *= 1e149;
  sol.Randomise(rng);
  for (int m = 0; m < 3; ++m)
    for (int c = 0; c < sol.N[m]; ++c) sol.Set(m, 1, c, sol.At(m, 0, c) * (1.0 + 1e-6 * (c + 1)));
  TestSparse grid = FullGrid(truth);
  TestDense dense(truth);
  std::vector<LargeCall> calls;
  largeCalls = &calls;
  const UpdateFunc update = k.complex ? LargeRecordingUpdate<true> : LargeRecordingUpdate<false>;
  switch (k.driver) {
    case 0: (k.complex ? zDenseParaFac : dDenseParaFac)(&dense.t, &sol.dec, 3, 0, nullptr, update, 1, nullptr); break;
    case 3: (k.complex ? zDecParaFac : dDecParaFac)(&truth.dec, &sol.dec, 3, 0, nullptr, update, 1, nullptr); break;
    default: {
      SparseWholeLines = k.driver == 2;
      (k.complex ? zSparseParaFac : dSparseParaFac)(&grid.t, &sol.dec, 3, 0, nullptr, update, 1, nullptr);
      SparseWholeLines = true;
    }
  }
  largeCalls = nullptr;
  ASSERT_EQ(calls.size(), 9u);
  // The path taken shows in the blocks of dimension 0: one for all rows on
  // the line path and in the dense and decomposed drivers, one per row on
  // the sample-by-sample path.
  EXPECT_EQ(calls[0].nb, k.driver == 1 ? 7 : 1);
  int overflows = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const LargeCall &c = calls[i];
    overflows += c.overflow;
    ASSERT_TRUE(std::isfinite(c.LRes));
    ASSERT_TRUE(std::isfinite(c.TrueRes));
    if (k.lambda == 0) {
      EXPECT_EQ(c.TrueRes, c.LRes);
    } else {
      // LRes^2 = 1 - S/normX2 and TrueRes^2 = LRes^2 - Lambda T/normX2.
      EXPECT_NEAR(c.TrueRes, std::sqrt(std::fabs(c.LRes * c.LRes - c.penalty)), 1e-6);
    }
  }
  EXPECT_GT(overflows, 0) << "no update reached a squared norm beyond the range of a double";
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LargeData,
    ::testing::Values(LargeCase{"DenseReal", 0, false, 0.0}, LargeCase{"DenseComplex", 0, true, 0.0},
                      LargeCase{"DenseComplexLambda", 0, true, 1e-12},
                      LargeCase{"SparseReal", 1, false, 0.0}, LargeCase{"SparseComplexLambda", 1, true, 1e-12},
                      LargeCase{"LinesReal", 2, false, 1e-12}, LargeCase{"LinesComplex", 2, true, 0.0},
                      LargeCase{"DecomposedReal", 3, false, 1e-12}, LargeCase{"DecomposedComplex", 3, true, 0.0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// ---- A penalty so large that the factors vanish ------------------------------

namespace {

struct VanishCase {
  const char *name;
  int driver;  // 0 dense, 1 sparse sample by sample, 2 sparse whole lines, 3 decomposed
  bool complex;
  double scale, lambda;  // data times scale, fitted with Lambda lambda
  int Const;
};
void PrintTo(const VanishCase &c, std::ostream *os) { *os << c.name; }

class PenaltyVanish : public ::testing::TestWithParam<VanishCase> {};

}  // namespace

// The new rows come out at or below the smallest normal double, where 1/norm
// overflows: every free component ends as a zero component (weight 0, rows
// 0), and every figure of every sweep is finite and that of the zero model.
TEST_P(PenaltyVanish, FreeComponentsEndAsZeroComponents) {
  const VanishCase k = GetParam();
  LambdaGuard lg(k.lambda);
  std::mt19937_64 rng(71);
  TestModel truth({3, 2, 2}, 2, k.complex), sol({3, 2, 2}, 2, k.complex);
  truth.Randomise(rng);
  for (double &a : truth.A) a *= k.scale;
  sol.Randomise(rng);
  TestSparse grid = FullGrid(truth);
  TestDense dense(truth);
  ReportRecorder::Clear();
  const UpdateFunc update = k.complex ? zParaFacUpdate : dParaFacUpdate;
  switch (k.driver) {
    case 0:
      (k.complex ? zDenseParaFac : dDenseParaFac)(&dense.t, &sol.dec, 3, k.Const, nullptr, update, 1,
                                                  ReportRecorder::Func);
      break;
    case 3:
      (k.complex ? zDecParaFac : dDecParaFac)(&truth.dec, &sol.dec, 3, k.Const, nullptr, update, 1,
                                              ReportRecorder::Func);
      break;
    default: {
      SparseWholeLines = k.driver == 2;
      (k.complex ? zSparseParaFac : dSparseParaFac)(&grid.t, &sol.dec, 3, k.Const, nullptr, update, 1,
                                                    ReportRecorder::Func);
      SparseWholeLines = true;
    }
  }
  ASSERT_EQ(ReportRecorder::calls.size(), 3u);
  for (const ReportCall &c : ReportRecorder::calls) {
    SCOPED_TRACE(c.info.Iter);
    EXPECT_EQ(c.stats.LRes, 1.0);
    EXPECT_EQ(c.stats.TrueRes, 1.0);
  }
  // The sparse drivers leave the solution merged with the components fastest.
  const TestModel &m = sol;
  for (int r = 0; r < m.R(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(std::isfinite(m.A[r]));
    if (r < k.Const) continue;
    EXPECT_EQ(m.A[r], 0.0);
    for (int d = 0; d < 3; ++d)
      for (int c = 0; c < m.N[d]; ++c) EXPECT_TRUE(std::isfinite(std::abs(m.At(d, r, c))));
  }
  ReportRecorder::Clear();
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, PenaltyVanish,
    ::testing::Values(VanishCase{"DenseReal", 0, false, 1e-3, 1e308, 0},
                      VanishCase{"DenseComplex", 0, true, 1e-3, 1e308, 0},
                      VanishCase{"DenseRealSmallData", 0, false, 1e-150, 1e160, 0},
                      VanishCase{"DenseRealOneFixed", 0, false, 1e-3, 1e308, 1},
                      VanishCase{"SparseReal", 1, false, 1e-3, 1e308, 0},
                      VanishCase{"SparseComplexSmallData", 1, true, 1e-150, 1e160, 0},
                      VanishCase{"LinesReal", 2, false, 1e-150, 1e160, 0},
                      VanishCase{"LinesComplex", 2, true, 1e-3, 1e308, 0},
                      VanishCase{"DecomposedReal", 3, false, 1e-3, 1e308, 0},
                      VanishCase{"DecomposedComplex", 3, true, 1e-150, 1e160, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The update itself: a free row whose norm lies at or below the smallest
// normal double becomes a row of zeros with weight 0; a row just above it
// is scaled to unit norm as any other.
TEST(ParaFacUpdate, RowsAtTheSmallestNormalBecomeZero) {
  const double tiny = std::numeric_limits<double>::min();
  struct Case {
    double b0, b1;  // right-hand side of the one free component (unit normal matrix)
    bool zero;
  } cases[] = {{3e-309, 4e-309, true}, {tiny, 0.0, true}, {4e-320, 0.0, true}, {0.6 * 4 * tiny, 0.8 * 4 * tiny, false}};
  for (bool cx : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << cx << " " << c.b0);
      const int el = cx ? 2 : 1;
      std::vector<double> Dp(2 * el, 0.5), B(2 * el, 0.0), W(el, 0.0);
      B[0] = c.b0;
      B[el] = c.b1;
      W[0] = 1.0;
      double A[1] = {7.0};
      IterStats st{};
      (cx ? zParaFacUpdate : dParaFacUpdate)(0, 1, 2, 1, A, Dp.data(), B.data(), nullptr, W.data(), 1.0, &st);
      EXPECT_TRUE(std::isfinite(st.LRes) && std::isfinite(st.TrueRes));
      for (double v : Dp) EXPECT_TRUE(std::isfinite(v));
      if (c.zero) {
        EXPECT_EQ(A[0], 0.0);
        for (double v : Dp) EXPECT_EQ(v, 0.0);
      } else {
        EXPECT_DOUBLE_EQ(A[0], 4 * tiny);
        EXPECT_DOUBLE_EQ(Dp[0], 0.6);
        EXPECT_DOUBLE_EQ(Dp[el], 0.8);
      }
    }
  }
}
