// Random initial models, concatenation, release and the rank-increasing start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/fit.h"
#include "engine/growrank.h"
#include "engine/layout.h"
#include "engine/random.h"
#include "engine/recutil.h"
#include "tests/engine/driver_support.h"
#include "tests/support/subprocess.h"

namespace {

// Maps one rand() draw to a model value by a fixed affine map; a draw of 0 gives -0.5.
// DrawOrderOfTheWorkedExample compares a model built this way with dNWDecRand to 1e-14.
double Scaled(int r) { return r * 4.656612875245797e-10 - 0.5; }

// A Dec over vectors in the RankPos 0 layout, filled from raw draws in
// memory order: mode by mode, then the weights.
struct RawDec {
  // Fields are declared in this order so the vectors exist before dec is pointed into them. dec
  // holds raw pointers into this object's own vectors, so a copy's dec would still point into the
  // original.
  std::vector<int32_t> N;
  std::vector<std::vector<double>> F;
  std::vector<double *> ptr;
  std::vector<double> A;
  Dec dec{};
  // Consumes the draws strictly in order. For each mode with extent e it takes (cx ? 2 : 1) * R *
  // e values, then R weights. Extents {2, 3} at rank 2 take 4 + 6 + 2 = 12 draws, or 8 + 12 + 2 =
  // 22 when complex.
  RawDec(std::vector<int32_t> n, int R, bool cx, const std::vector<int> &draws) : N(std::move(n)) {
    size_t k = 0;
    for (int32_t e : N) {
      F.emplace_back((cx ? 2 : 1) * R * e);
      for (double &v : F.back()) v = Scaled(draws.at(k++));
    }
    for (int r = 0; r < R; ++r) A.push_back(Scaled(draws.at(k++)));
    // draws.at throws if there are too few draws, and this check fails if any are left over, so a
    // wrong count in the caller cannot go unnoticed.
    EXPECT_EQ(k, draws.size());
    for (auto &f : F) ptr.push_back(f.data());
    dec.NDim = static_cast<int32_t>(N.size());
    dec.st = 1;
    dec.N = N.data();
    dec.Rank = R;
    // In RankPos 0 each component's column is contiguous: D[m][r * n * el + x], as
    // ExpectNormalised and the offset check in AppendsTheSecondOperandsComponents read it.
    SetDecRankPos(&dec, 0);
    dec.D = ptr.data();
    dec.A = A.data();
  }
};

// Reseeds the C generator, so calling srand with the same seed later replays exactly this sequence
// for the code under test.
std::vector<int> Draws(unsigned seed, int n) {
  srand(seed);
  std::vector<int> d(n);
  for (int &v : d) v = rand();
  return d;
}

// Unit columns, non-negative weights in descending order.
void ExpectNormalised(const Dec *d, bool cx) {
  const int R = d->Rank;
  for (int r = 0; r + 1 < R; ++r) EXPECT_GE(d->A[r], d->A[r + 1]);
  for (int r = 0; r < R; ++r) EXPECT_GE(d->A[r], 0.0);
  for (int m = 0; m < d->NDim; ++m) {
    // ExtentOf merges the st rows of the table into one extent per mode. el counts the doubles per
    // value: 2 for complex (real, imaginary), 1 for real.
    const int n = static_cast<int>(ExtentOf(d->N, d->NDim, d->st, m)), el = cx ? 2 : 1;
    for (int r = 0; r < R; ++r) {
      double s = 0;
      // Summing the squares of the real and imaginary doubles gives the squared modulus, so this
      // checks unit norm for complex columns too.
      for (int x = 0; x < n * el; ++x) s += std::pow(d->D[m][r * n * el + x], 2);
      EXPECT_NEAR(s, 1.0, 1e-13);
    }
  }
}

// The worked example: a model of rank 2 after extents 2 and 3 takes 12 draws
// (22 when complex) in the fixed order, then is normalised and sorted.
TEST(DecRand, DrawOrderOfTheWorkedExample) {
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx ? "complex" : "real");
    const int count = cx ? 22 : 12;
    const std::vector<int> draws = Draws(7, count + 1);
    RawDec raw({2, 3}, 2, cx, std::vector<int>(draws.begin(), draws.begin() + count));
    std::vector<int32_t> N = {2, 3};
    Tensor tmpl{2, 1, N.data(), 6, nullptr, nullptr};
    srand(7);
    Dec *d = cx ? zNWDecRand(&tmpl, 2) : dNWDecRand(&tmpl, 2);
    EXPECT_EQ(rand(), draws[count]);  // exactly `count` draws were taken
    EXPECT_EQ(d->Rank, 2);
    EXPECT_EQ(DecRankPos(d), 0);
    EXPECT_EQ(d->st, 1);
    EXPECT_EQ(std::vector<int32_t>(d->N, d->N + 2), N);
    // Normalisation and sorting change the factors and weights but not the model's value, so the
    // unnormalised raw model is compared by values only.
    EXPECT_LT(MaxRelDiff(DecValues(&raw.dec, cx), DecValues(d, cx)), 1e-14);
    ExpectNormalised(d, cx);
    (cx ? zNWDecFree : dNWDecFree)(d);
  }
}

TEST(DecRand, KeepsTheTemplatesSplitExtentTable) {
  // Extents 4 and 6 stored as (2, 3) x (2, 2).
  std::vector<int32_t> N = {2, 3, 2, 2};
  Dec tmpl{};
  tmpl.NDim = 2;
  tmpl.st = 2;
  tmpl.N = N.data();
  // Extents 4 and 6 at rank 3 need 3 * 4 + 3 * 6 = 30 factor draws plus 3 weights.
  const std::vector<int> draws = Draws(9, 3 * 10 + 3);
  RawDec raw({4, 6}, 3, false, draws);
  srand(9);
  Dec *d = dNWDecRand(&tmpl, 3);
  EXPECT_EQ(d->st, 2);
  EXPECT_EQ(std::vector<int32_t>(d->N, d->N + 4), N);
  // The result carries its own copy of the extent table, so it does not depend on the template's
  // array.
  EXPECT_NE(d->N, N.data());
  EXPECT_LT(MaxRelDiff(DecValues(&raw.dec, false), DecValues(d, false)), 1e-14);
  dNWDecFree(d);
}

TEST(NWGenRandIni, ShapesTheModelAfterTheRightRecord) {
  std::vector<int32_t> arrayN = {4, 3, 2}, modelN = {5, 2, 3};
  std::vector<double> values(24 * 2, 0.0);
  Tensor array{3, 1, arrayN.data(), 24, values.data(), nullptr};
  Dec model{};
  model.NDim = 3;
  model.st = 1;
  model.N = modelN.data();
  for (int32_t type = 0; type <= 7; ++type) {
    for (bool cx : {false, true}) {
      SCOPED_TRACE(testing::Message() << MddTypeWords[type] << (cx ? " complex" : " real"));
      Mdd data = MddOf(type, cx, &model, &array);
      const int base = MddBaseType(type);
      // Dense and sparse records shape the model after the data array; every other type in 0..7
      // shapes it after the record's model.
      const std::vector<int32_t> &want = (base == MddDense || base == MddSparse) ? arrayN : modelN;
      srand(3);
      const char *name = "Solution";
      Mdd *sol = NWGenRandIni(&data, name, 2);
      ASSERT_NE(sol->Text, nullptr);
      EXPECT_STREQ(sol->Text, "Solution");
      // The name is copied, not aliased.
      EXPECT_NE(sol->Text, name);
      EXPECT_EQ(sol->Type, MddParafac);
      EXPECT_EQ(sol->IsComplex, cx ? 1 : 0);
      EXPECT_EQ(sol->Array, nullptr);
      EXPECT_EQ(sol->Mosaic, nullptr);
      EXPECT_EQ(sol->Reserved[0], 0);
      EXPECT_EQ(sol->Reserved[1], 0);
      ASSERT_NE(sol->Model, nullptr);
      EXPECT_EQ(sol->Model->Rank, 2);
      EXPECT_EQ(std::vector<int32_t>(sol->Model->N, sol->Model->N + 3), want);
      // The same seed gives the same model.
      srand(3);
      // Reseeding and calling DecRand directly on the template the record should choose must give
      // identical values, bit for bit.
      Dec *again = (base == MddDense || base == MddSparse) ? (cx ? zNWDecRand(&array, 2) : dNWDecRand(&array, 2))
                                                            : (cx ? zNWDecRand(&model, 2) : dNWDecRand(&model, 2));
      EXPECT_EQ(DecValues(again, cx), DecValues(sol->Model, cx));
      (cx ? zNWDecFree : dNWDecFree)(again);
      NWFree(sol);
    }
  }
  Mdd data = MddOf(MddDense, false, nullptr, &array);
  // A null name gives a null Text.
  Mdd *unnamed = NWGenRandIni(&data, nullptr, 1);
  EXPECT_EQ(unnamed->Text, nullptr);
  NWFree(unnamed);
}

TEST(NWGenRandIni, OtherTypesEndTheProgram) {
  for (int32_t type : {8, -3}) {
    // The call ends the process, so it runs in a child. "returned" would appear in the output only
    // if NWGenRandIni came back.
    ChildResult r = RunInChild([&] {
      std::vector<int32_t> N = {2, 2};
      Tensor t{2, 1, N.data(), 4, nullptr, nullptr};
      Mdd data = MddOf(type, false, nullptr, &t);
      NWGenRandIni(&data, "Solution", 1);
      printf("returned\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unrecoverable error occur in NWGenRandIni (Other types are not implemented yet)\nTerminated\n");
  }
}

// ---------------------------------------------------------------------------
// Concatenation.

// A Dec over vectors with the given extent table (st rows) and layout.
struct ShapedDec {
  std::vector<int32_t> N;
  TestModel m;
  ShapedDec(std::vector<int32_t> table, int st, int R, bool cx, int pos, unsigned seed)
      : N(std::move(table)), m(Merged(N, st), R, cx) {
    std::mt19937_64 rng(seed);
    m.Randomise(rng);
    m.dec.N = N.data();
    m.dec.st = st;
    if (pos == 0) (cx ? zNWOneSt(&m.dec, st) : dNWOneSt(&m.dec, st));
  }
  // The table holds st rows of nd entries, and each extent is the product down its column. For {2,
  // 3, 3, 1, 2, 1} with st 2, the rows are {2, 3, 3} and {1, 2, 1}, giving 2, 6, 3.
  static std::vector<int32_t> Merged(const std::vector<int32_t> &t, int st) {
    const int nd = static_cast<int>(t.size()) / st;
    std::vector<int32_t> e(nd);
    for (int i = 0; i < nd; ++i) e[i] = static_cast<int32_t>(ExtentOf(t.data(), nd, st, i));
    return e;
  }
};

TEST(NWDecAdd, IncompatibleOperandsEndTheProgram) {
  struct Case {
    std::vector<int32_t> a;
    int sta;
    std::vector<int32_t> b;
    int stb;
    const char *message;
  };
  const Case cases[] = {
      {{2, 3}, 1, {2, 3, 4}, 1, "Incompatible total amount of dimensions"},
      {{2, 6}, 1, {2, 3, 1, 2}, 2, "Incompatible strade"},
      {{2, 3}, 1, {2, 4}, 1, "Incompatible dimensions"},
      // Same merged extents (2, 6), different rows.
      {{2, 3, 1, 2}, 2, {2, 6, 1, 1}, 2, "Incompatible dimensions"},
  };
  for (bool cx : {false, true}) {
    for (const Case &c : cases) {
      // Both operands are built inside the child, so the process exit on an incompatible pair
      // leaves the test process running.
      ChildResult r = RunInChild([&] {
        ShapedDec a(c.a, c.sta, 1, cx, 0, 1), b(c.b, c.stb, 1, cx, 0, 2);
        (cx ? zNWDecAdd : dNWDecAdd)(&a.m.dec, &b.m.dec);
        printf("returned\n");
      });
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, std::string("Unrecoverable error occur in ") + (cx ? "z" : "d") + "NWDecAdd (" + c.message +
                           ")\nTerminated\n");
    }
  }
}

TEST(NWDecAdd, AppendsTheSecondOperandsComponents) {
  struct Case {
    std::vector<int32_t> table;  // extents 2, 6 and 3
    int st, posA, posB;
  };
  const Case cases[] = {
      // Merged, the first with the components fastest, as the sparse driver
      // leaves a solution.
      {{2, 6, 3}, 1, 1, 0},
      // Split into two rows.
      {{2, 3, 3, 1, 2, 1}, 2, 0, 1},
  };
  for (bool cx : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (cx ? "complex" : "real") << " st " << c.st);
      // a has two components and b one, each with its own seed, so their contributions differ.
      ShapedDec a(c.table, c.st, 2, cx, c.posA, 11), b(c.table, c.st, 1, cx, c.posB, 12);
      const TestModel a0(a.m), b0(b.m);
      const std::vector<cplx> va = DecValues(&a.m.dec, cx), vb = DecValues(&b.m.dec, cx);
      Dec *sum = (cx ? zNWDecAdd : dNWDecAdd)(&a.m.dec, &b.m.dec);
      EXPECT_EQ(sum->Rank, 3);
      EXPECT_EQ(DecRankPos(sum), 0);
      EXPECT_EQ(sum->st, c.st);
      EXPECT_EQ(std::vector<int32_t>(sum->N, sum->N + c.table.size()), c.table);
      EXPECT_EQ(std::vector<double>(sum->A, sum->A + 3), (std::vector<double>{a0.A[0], a0.A[1], b0.A[0]}));
      std::vector<cplx> want(va.size());
      // Concatenating the components adds the two models' values element by element.
      for (size_t i = 0; i < va.size(); ++i) want[i] = va[i] + vb[i];
      EXPECT_LT(MaxRelDiff(want, DecValues(sum, cx)), 1e-15);
      // The last component is the second operand's, column by column (a
      // one-component array reads the same in either layout).
      const int el = cx ? 2 : 1;
      const int n[3] = {2, 6, 3};
      for (int m = 0; m < 3; ++m)
        for (int x = 0; x < n[m] * el; ++x) EXPECT_EQ(sum->D[m][2 * n[m] * el + x], b.m.F[m][x]);
      // Both operands come back as they were.
      EXPECT_EQ(a.m.dec.st, c.st);
      EXPECT_EQ(b.m.dec.st, c.st);
      EXPECT_EQ(DecRankPos(&a.m.dec), c.posA);
      EXPECT_EQ(DecRankPos(&b.m.dec), c.posB);
      EXPECT_EQ(a.m.F, a0.F);
      EXPECT_EQ(b.m.F, b0.F);
      EXPECT_EQ(a.N, c.table);
      EXPECT_EQ(b.N, c.table);
      (cx ? zNWDecFree : dNWDecFree)(sum);
    }
  }
}

// ---------------------------------------------------------------------------
// The rank-increasing start.

struct GrowData {
  TestModel truth;
  TestDense dense;
  Mdd data;
  // truth is declared before dense, so Fill randomises truth in place before dense is built from
  // it. data refers to dense.t, so a GrowData must not be copied.
  explicit GrowData(bool cx) : truth({6, 5, 4}, 3, cx), dense(Fill(truth)) {
    data = MddOf(MddDense, cx, nullptr, &dense.t);
  }
  static TestModel &Fill(TestModel &m) {
    std::mt19937_64 rng(101);
    m.Randomise(rng);
    return m;
  }
};

TEST(NWGrowRank, StagesFixTheEarlierComponents) {
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx ? "complex" : "real");
    GrowData g(cx);
    ReportRecorder::Clear();
    srand(5);
    // Runs 2 sweeps per stage up to rank 3 with the recording update, so every update call and
    // report can be counted.
    Mdd *sol = NWGrowRank(&g.data, 2, 3, cx ? UpdateRecorder::Complex : UpdateRecorder::Real, 1,
                          ReportRecorder::Func);
    ASSERT_EQ(UpdateRecorder::calls.size(), 18u);  // 3 stages x 2 sweeps x 3 dimensions
    for (size_t i = 0; i < 18; ++i) {
      // Calls i / 6 belong to stage i / 6, which fixes that many earlier components and frees one
      // new one.
      EXPECT_EQ(UpdateRecorder::calls[i].R0, static_cast<int>(i / 6));
      EXPECT_EQ(UpdateRecorder::calls[i].R1, 1);
    }
    ASSERT_EQ(ReportRecorder::calls.size(), 6u);  // sweep numbers restart in each stage
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ReportRecorder::calls[i].info.Iter, static_cast<int>(i % 2));
    EXPECT_STREQ(sol->Text, "Solution");
    EXPECT_EQ(sol->Type, MddParafac);
    EXPECT_EQ(sol->IsComplex, cx ? 1 : 0);
    EXPECT_EQ(sol->Model->Rank, 3);
    // Every stage explains more of the data.
    const double s1 = UpdateRecorder::calls[5].stats.TrueRes, s3 = UpdateRecorder::calls[17].stats.TrueRes;
    EXPECT_LT(s3, s1);
    NWFree(sol);
  }
}

TEST(NWGrowRank, PrintsOneLinePerAddedComponent) {
  struct Case {
    int rank;
    const char *out;
    int components;
  };
  // Only ranks above 1 print one line per added component from rank 2 on. Ranks 1, 0 and -2 print
  // nothing and still return one component.
  for (Case c : {Case{3, "Rank=2\nRank=3\n", 3}, Case{1, "", 1}, Case{0, "", 1}, Case{-2, "", 1}}) {
    ChildResult r = RunInChild([&] {
      GrowData g(false);
      Mdd *sol = NWGrowRank(&g.data, 1, c.rank, nullptr, 10, nullptr);
      fflush(stdout);
      // The final rank goes to stderr so it stays apart from the lines compared in r.out.
      fprintf(stderr, "%d", static_cast<int>(sol->Model->Rank));
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << "Rank " << c.rank;
    EXPECT_EQ(r.err, std::to_string(c.components));
  }
}

// MaxIter 0: each stage only normalises, so the model is the concatenation
// of the random components drawn one after another.
TEST(NWGrowRank, NoSweepsKeepTheRandomComponents) {
  GrowData g(false);
  srand(17);
  Mdd *sol = NWGrowRank(&g.data, 0, 3, nullptr, 1, nullptr);
  // Reseeding replays the draws NWGrowRank made: with MaxIter 0, its three stages equal three
  // single-component random starts drawn in turn and summed.
  srand(17);
  std::vector<cplx> want(6 * 5 * 4, 0.0);
  for (int k = 0; k < 3; ++k) {
    Mdd *one = NWGenRandIni(&g.data, nullptr, 1);
    const std::vector<cplx> v = DecValues(one->Model, false);
    for (size_t i = 0; i < v.size(); ++i) want[i] += v[i];
    NWFree(one);
  }
  EXPECT_LT(MaxRelDiff(want, DecValues(sol->Model, false)), 1e-14);
  NWFree(sol);
}

// Split extent tables: the dense driver gives them back split, the sparse
// one leaves data and solution merged; the stages agree either way.
TEST(NWGrowRank, SplitExtentTablesOfDenseAndSparseData) {
  GrowData g(false);
  // Rows {3, 5, 2} and {2, 1, 2} give extents 6, 5 and 4.
  std::vector<int32_t> table = {3, 5, 2, 2, 1, 2};  // extents 6, 5, 4
  // data points at dense.t, so changing the table here changes what NWGrowRank reads.
  g.dense.t.N = table.data();
  g.dense.t.st = 2;
  Mdd *sol = NWGrowRank(&g.data, 3, 2, nullptr, 1, nullptr);
  EXPECT_EQ(sol->Model->Rank, 2);
  EXPECT_EQ(sol->Model->st, 2);
  NWFree(sol);

  std::mt19937_64 rng(7);
  TestSparse sparse = SampleModel(g.truth, 0.8, rng);
  // A separate copy of the table is used, as the sparse run leaves its data merged (st 1, checked
  // below).
  std::vector<int32_t> stable = table;
  sparse.t.N = stable.data();
  sparse.t.st = 2;
  Mdd data = MddOf(MddSparse, false, nullptr, &sparse.t);
  sol = NWGrowRank(&data, 3, 3, nullptr, 1, nullptr);
  EXPECT_EQ(sol->Model->Rank, 3);
  EXPECT_EQ(sol->Model->st, 1);
  EXPECT_EQ(sparse.t.st, 1);
  NWFree(sol);
}

}  // namespace
