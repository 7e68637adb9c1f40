/*
 * Checks the mdd writer and reader against exact expectations: records of every type are saved and
 * loaded in big-endian, little-endian and text encodings, and saved bytes, header words, free
 * text, standard input, damaged bodies, byte swapping and text number parsing are each compared
 * with what the tests expect. Loads and saves that must fail run in a child process through
 * RunInChild, so the printed report and exit status 1 can be compared without ending the test
 * binary. Binary bodies are built item by item with Bytes, and Report gives the exact text a
 * failing routine prints to standard output.
 */
#include "engine/mddfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/record_fixtures.h"
#include "tests/support/subprocess.h"

namespace {

// Rebuilds the whole two-line report, so a test compares the complete output of the child,
// including the final "Terminated" line, rather than a prefix.
std::string Report(const char *routine, const std::string &message) {
  return std::string("Unrecoverable error occur in ") + routine + " (" + message + ")\nTerminated\n";
}

// Runs the load of path in a child and returns what it printed and its status.
ChildResult LoadInChild(const std::string &path) {
  // Path is captured by reference, which is fine because RunInChild returns only after the child
  // ends. The ten-second limit keeps a reader that hangs from stalling the suite.
  return RunInChild([&] { NWLoad(path.c_str()); }, 10);
}

// Checks three things: the child ended by exiting rather than by a signal, with status 1, and with
// exactly the expected standard output.
void ExpectFails(const ChildResult &r, const std::string &out) {
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, out);
}

// Big-endian or little-endian bytes of int32 and float64 items.
struct Bytes {
  bool little;
  std::string s;
  // The memcpy moves the signed value into an unsigned word, so the shifts that pick out bytes are
  // well defined for negative values. Byte k is taken from the low end for little-endian and from
  // the high end otherwise; for example, 1 gives 01 00 00 00 or 00 00 00 01.
  Bytes &I(int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int k = 0; k < 4; ++k) s += static_cast<char>(little ? (u >> (8 * k)) : (u >> (8 * (3 - k))));
    return *this;
  }
  // Like I, but for the eight bytes of a float64 bit pattern, so a value such as 0.25 is written
  // as its exact IEEE bits in the chosen order.
  Bytes &D(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int k = 0; k < 8; ++k) s += static_cast<char>(little ? (u >> (8 * k)) : (u >> (8 * (7 - k))));
    return *this;
  }
};

// ---- Round trips -----------------------------------------------------------

bool Same(double a, double b, bool exact) {
  // Exact mode compares bit patterns, so -0 and +0 differ and a NaN matches an identical NaN.
  // Otherwise the relative tolerance of 1e-15 accepts text output, where "%24.15le" keeps 16
  // significant digits, which is an error of at most about 5e-16 of the value; when a is zero only
  // an exact zero passes.
  if (exact) return std::memcmp(&a, &b, 8) == 0;
  return std::fabs(a - b) <= 1e-15 * std::fabs(a);
}

// N holds NDim * st entries and Index holds Size * NDim entries when present. Complex values are
// stored as pairs, so twice Size doubles are compared.
void ExpectSameTensor(const Tensor *a, const Tensor *b, bool cplx, bool exact) {
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->NDim, b->NDim);
  ASSERT_EQ(a->st, b->st);
  ASSERT_EQ(a->Size, b->Size);
  for (int k = 0; k < a->NDim * a->st; ++k) EXPECT_EQ(a->N[k], b->N[k]);
  ASSERT_EQ(a->Index == nullptr, b->Index == nullptr);
  if (a->Index) {
    for (int k = 0; k < a->Size * a->NDim; ++k) EXPECT_EQ(a->Index[k], b->Index[k]);
  }
  for (int k = 0; k < a->Size * (cplx ? 2 : 1); ++k)
    EXPECT_TRUE(Same(a->Values[k], b->Values[k], exact)) << k << ": " << a->Values[k] << " " << b->Values[k];
}

// b is read back from a file: RankPos 1 and the same split table.
void ExpectSameDec(const Dec *a, const Dec *b, bool cplx, bool exact) {
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->NDim, b->NDim);
  ASSERT_EQ(a->st, b->st);
  ASSERT_EQ(a->Rank, b->Rank);
  // A record read from a file always has RankPos 1, whatever the RankPos of the record that was
  // saved.
  EXPECT_EQ(DecRankPos(b), 1);
  for (int k = 0; k < a->NDim * a->st; ++k) EXPECT_EQ(a->N[k], b->N[k]);
  for (int r = 0; r < a->Rank; ++r) EXPECT_TRUE(Same(a->A[r], b->A[r], exact));
  // Each factor row count comes from ExtentOf over the split table, and each (row, rank) entry is
  // compared through FactorAt for both real and imaginary parts when complex.
  for (int i = 0; i < a->NDim; ++i)
    for (int64_t x = 0; x < ExtentOf(a->N, a->NDim, a->st, i); ++x)
      for (int r = 0; r < a->Rank; ++r)
        for (int c = 0; c < (cplx ? 2 : 1); ++c)
          ASSERT_TRUE(Same(FactorAt(a, i, x, r, c, cplx), FactorAt(b, i, x, r, c, cplx), exact))
              << "D[" << i << "](" << x << ", " << r << ")";
}

Mdd *MakeMdd(int32_t type, bool cplx, const char *text) {
  auto *m = static_cast<Mdd *>(MemAlloc(sizeof(Mdd), 1));
  std::memset(m, 0, sizeof *m);
  m->Type = type;
  m->IsComplex = cplx;
  // The text is copied into memory from MemAlloc, so the record owns a modifiable buffer rather
  // than pointing at a string literal.
  m->Text = static_cast<char *>(MemAlloc(1, static_cast<int>(std::strlen(text) + 1)));
  std::strcpy(m->Text, text);
  // The switch uses the base type, so the plain and "m" variants of a type get the same contents.
  // Mosaic records get neither an array nor a model.
  switch (MddBaseType(type)) {
    case MddDense:
      m->Array = MakeTensor(3, 2, {2, 3, 1, 1, 1, 2}, 12, cplx);
      break;
    case MddSparse:
      m->Array = MakeTensor(2, 1, {4, 5}, 3, cplx, true, {0, 1, 3, 4, 2, 2});
      break;
    case MddParafac:
      m->Model = MakeDec(3, 2, {2, 3, 1, 2, 1, 3}, 3, 0, cplx);
      break;
    case MddTucker:
      // Factors of 3 x 2 and 4 x 3 values around a core of 2 x 3.
      m->Array = MakeTensor(2, 1, {2, 3}, 6, cplx);
      m->Model = MakeDec(2, 2, {3, 4, 2, 3}, 1, 1, cplx);
      break;
  }
  return m;
}

struct RoundTrip {
  int32_t type;
  bool cplx;
  int32_t order;
};

std::string Name(const RoundTrip &c) {
  static const char *orders[] = {"BigEndian", "LittleEndian", "Text"};
  return std::string(MddTypeWords[c.type]) + (c.cplx ? "Complex" : "Real") + orders[c.order];
}

class MddRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Also checks that saving leaves the record as it was before the load compares it with the file
// contents.
TEST_P(MddRoundTrip, SaveThenLoadGivesTheRecordBack) {
  const RoundTrip &c = GetParam();
  TempDir dir;
  std::string path = dir.File("x.mdd");
  Mdd *m = MakeMdd(c.type, c.cplx, "Solution\nsecond line");
  // A shallow copy of the model's fields taken before saving, so RankPos and st can be compared
  // after the writer has run.
  Dec before{};
  if (m->Model) before = *m->Model;
  NWSave(path.c_str(), m, c.order);
  // The writer gives the record back as it was.
  if (m->Model) {
    EXPECT_EQ(DecRankPos(m->Model), DecRankPos(&before));
    EXPECT_EQ(m->Model->st, before.st);
  }
  Mdd *l = NWLoad(path.c_str());
  // Only the binary encodings carry the exact bits; text goes through the tolerance in Same.
  bool exact = c.order != MddSaveText;
  EXPECT_EQ(l->Type, c.type);
  EXPECT_EQ(l->IsComplex, c.cplx ? 1 : 0);
  EXPECT_STREQ(l->Text, "Solution\nsecond line");
  EXPECT_EQ(l->Mosaic, nullptr);
  // A loaded record is expected to have both reserved fields zero and no mosaic, whatever the
  // record that was written held.
  EXPECT_EQ(l->Reserved[0], 0);
  EXPECT_EQ(l->Reserved[1], 0);
  EXPECT_EQ(l->Array == nullptr, m->Array == nullptr);
  EXPECT_EQ(l->Model == nullptr, m->Model == nullptr);
  if (m->Array) ExpectSameTensor(m->Array, l->Array, c.cplx, exact);
  if (m->Model) ExpectSameDec(m->Model, l->Model, c.cplx, exact);
}

// Eight types, real and complex, and orders 0, 1 and 2 give 48 cases, named by Name from the same
// order table, where 2 is text.
std::vector<RoundTrip> AllRoundTrips() {
  std::vector<RoundTrip> v;
  for (int32_t type : {MddDense, MddSparse, MddParafac, MddTucker, MddMDense, MddMSparse, MddMParafac, MddMTucker})
    for (bool cplx : {false, true})
      for (int32_t order : {0, 1, 2}) v.push_back({type, cplx, order});
  return v;
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndEncoding, MddRoundTrip, ::testing::ValuesIn(AllRoundTrips()),
                         [](const auto &info) { return Name(info.param); });

// ---- Exact bytes written ------------------------------------------------

TEST(MddSave, TextParafacLayout) {
  TempDir dir;
  Mdd *m = MakeMdd(MddParafac, false, "T");
  Dec *d = MakeDec(2, 1, {4, 5}, 3, 0, false);
  m->Model = d;
  NWSave(dir.File("p").c_str(), m, MddSaveText);
  auto dbl = [](double v, const char *sep) {
    char b[64];
    std::snprintf(b, sizeof b, "%24.15le%s", v, sep);
    return std::string(b);
  };
  // The expected text: the header line, the free text, "$", then NDim 2, st 1, rank 3 and the
  // extents "4 5", each on its own line, followed by one line of weights and one line per factor
  // row.
  std::string want = "mdd parafac asc\nT\n$\n2\n1\n3\n4 5\n";
  for (int r = 0; r < 3; ++r) want += dbl(d->A[r], r == 2 ? "\n" : " ");
  for (int i = 0; i < 2; ++i)
    for (int x = 0; x < (i ? 5 : 4); ++x)
      for (int r = 0; r < 3; ++r) want += dbl(FactorAt(d, i, x, r), r == 2 ? "\n" : " ");
  EXPECT_EQ(ReadFile(dir.File("p")), want);
  // The writer leaves the caller's RankPos at 0 after saving, even though a loaded record has
  // RankPos 1.
  EXPECT_EQ(DecRankPos(d), 0);
}

TEST(MddSave, TextSparseComplexLayout) {
  TempDir dir;
  // The text is empty, so the second line of the expected output is blank. After NDim, st, Size
  // and the extents, each index row is on its own line, and each complex value is on its own line
  // as a real and imaginary pair.
  Mdd *m = MakeMdd(MddMSparse, true, "");
  m->Array = MakeTensor(2, 1, {4, 5}, 2, true, true, {0, 1, 3, 4});
  NWSave(dir.File("s").c_str(), m, MddSaveText);
  char want[512];
  const double *v = m->Array->Values;
  std::snprintf(want, sizeof want,
                "mdd msparse complex asc\n\n$\n2\n1\n2\n4 5\n0 1\n3 4\n%24.15le %24.15le\n%24.15le %24.15le\n", v[0],
                v[1], v[2], v[3]);
  EXPECT_EQ(ReadFile(dir.File("s")), want);
}

// An item whose count is not a multiple of its values per line ends with a
// blank, and the next item goes on in the same line.
TEST(MddSave, TextItemsRunOnAfterAnIncompleteLine) {
  TempDir dir;
  FILE *f = std::fopen(dir.File("t").c_str(), "w");
  int32_t a[5] = {1, -2, 3, 4, 5};
  NWReadWrite(MddHandle{f, -1}, 5, 2, a, 0, MddText, 1);
  NWReadWrite(MddHandle{f, -1}, 0, 2, a, 0, MddText, 1);
  NWReadWrite(MddHandle{f, -1}, 1, 1, a, 0, MddText, 1);
  std::fclose(f);
  // Five items at two a line give "1 -2\n3 4\n5 ". The zero-count call adds nothing, and the
  // single item at one a line then writes "1\n", which closes the line left open.
  EXPECT_EQ(ReadFile(dir.File("t")), "1 -2\n3 4\n5 1\n");
}

// The big-endian file has no encoding word, while the little-endian one says "sgi". Both bodies
// hold NDim 1, st 1, Size 2 and the extent 2, then the two doubles.
TEST(MddSave, BinaryHeaderAndByteOrder) {
  for (int32_t order : {MddSaveBigEndian, MddSaveLittleEndian}) {
    TempDir dir;
    Mdd *m = MakeMdd(MddDense, false, "abc");
    m->Array = MakeTensor(1, 1, {2}, 2, false);
    NWSave(dir.File("b").c_str(), m, order);
    Bytes body{order == MddSaveLittleEndian, ""};
    body.I(1).I(1).I(2).I(2).D(m->Array->Values[0]).D(m->Array->Values[1]);
    std::string head = order == MddSaveLittleEndian ? "mdd dense sgi\nabc\n$" : "mdd dense\nabc\n$";
    EXPECT_EQ(ReadFile(dir.File("b")), head + body.s);
    // After writing, the values in memory are back in host order, even where the writer swapped
    // them to write big-endian bytes.
    EXPECT_EQ(m->Array->Values[0], Sample(0, 0));  // values swapped back
  }
}

TEST(MddSave, NullPathWritesTextToStandardOutput) {
  ChildResult r = RunInChild([] {
    Mdd *m = MakeMdd(MddDense, false, "x");
    m->Array = MakeTensor(1, 1, {1}, 1, false);
    m->Array->Values[0] = 0.5;
    // With no path the record goes to standard output as text, so the header says "asc" even
    // though big-endian binary was asked for.
    NWSave(nullptr, m, MddSaveBigEndian);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "mdd dense asc\nx\n$\n1\n1\n1\n1\n   5.000000000000000e-01\n");
}

// Saving in binary over a longer file keeps the old tail; a reader stops
// where the body ends.
TEST(MddSave, BinaryOverLongerFileKeepsTail) {
  TempDir dir;
  std::string path = dir.File("b");
  WriteFile(path, std::string(4000, 'Z'));
  Mdd *m = MakeMdd(MddSparse, false, "short");
  NWSave(path.c_str(), m, MddSaveLittleEndian);
  std::string content = ReadFile(path);
  // The file keeps its 4000 bytes, so the binary writer did not truncate it. The load still gives
  // back the sparse record, because the reader stops at the end of the body.
  ASSERT_EQ(content.size(), 4000u);
  EXPECT_EQ(content.back(), 'Z');
  Mdd *l = NWLoad(path.c_str());
  ExpectSameTensor(m->Array, l->Array, false, true);
}

TEST(MddSave, Failures) {
  TempDir dir;
  // The same report is expected for order 2 (text) and order 1 (little-endian), since the failure
  // happens when the file is opened.
  ChildResult r = RunInChild([&] { NWSave((dir.path + "/no/such").c_str(), MakeMdd(MddDense, false, ""), 2); });
  ExpectFails(r, Report("NWSave", "Cannot open " + dir.path + "/no/such for writing"));
  r = RunInChild([&] { NWSave((dir.path + "/no/such").c_str(), MakeMdd(MddDense, false, ""), 1); });
  ExpectFails(r, Report("NWSave", "Cannot open " + dir.path + "/no/such for writing"));
  // A full disk is reported in binary at the header and in text at the
  // latest when the stream is closed.
  r = RunInChild([&] { NWSave("/dev/full", MakeMdd(MddDense, false, ""), 0); });
  // On /dev/full every write fails, so the binary writer reports at the header, while text output
  // may stay buffered until the stream is closed.
  ExpectFails(r, Report("NWSave", "Cannot write to the file, disk full?"));
  r = RunInChild([&] { NWSave("/dev/full", MakeMdd(MddDense, false, ""), 2); });
  ExpectFails(r, Report("NWSave", "Cannot write to the file, disk full?"));
  r = RunInChild([&] {
    Mdd *m = MakeMdd(MddMosaic, false, "");
    NWSave(dir.File("m").c_str(), m, 2);
  });
  // A mosaic record is refused with a bare "Not yet implemented" line rather than the usual
  // two-line report.
  ExpectFails(r, "Not yet implemented\n");
}

// A path with a format directive is printed as it is.
TEST(MddLoad, PathIsNotAFormat) {
  // If the path were used as a printf format, "%s" and "%n" would read or write through arguments
  // that were never passed; the test expects the literal characters in the report.
  ChildResult r = LoadInChild("/nonexistent/%s%n%d");
  ExpectFails(r, Report("NWLoad", "Cannot open /nonexistent/%s%n%d for reading"));
}

// ---- Header grammar -----------------------------------------------------

enum Body { kText, kBig, kLittle };

struct HeaderCase {
  const char *name;
  std::string first;  // the first line, newline included
  Body body;          // how the dense 1-value body after "$" is written
  bool cplx;
  int32_t type;
  std::string failure;  // empty: loads
};

// Body of a dense record with one sample: NDim 1, st 1, Size 1 and the extent 1, then 0.25,
// followed by -0.5 as the imaginary part when complex.
std::string DenseBody(Body b, bool cplx) {
  if (b == kText) return cplx ? "\n1 1 1 1\n0.25 -0.5\n" : "\n1 1 1 1\n0.25\n";
  Bytes x{b == kLittle, ""};
  x.I(1).I(1).I(1).I(1).D(0.25);
  if (cplx) x.D(-0.5);
  return x.s;
}

class MddHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MddHeader, WordsAreReadAsTheGrammarSays) {
  const HeaderCase &c = GetParam();
  TempDir dir;
  std::string path = dir.File("h");
  // The free text is always "text", so each case differs only in its first line and in how the
  // body after "$" is written.
  WriteFile(path, c.first + "text\n$" + DenseBody(c.body, c.cplx));
  if (!c.failure.empty()) {
    ExpectFails(LoadInChild(path), Report("NWLoad", c.failure));
    return;
  }
  Mdd *m = NWLoad(path.c_str());
  EXPECT_EQ(m->Type, c.type);
  EXPECT_EQ(m->IsComplex, c.cplx ? 1 : 0);
  EXPECT_STREQ(m->Text, "text");
  Tensor *t = m->Type == MddTucker ? nullptr : m->Array;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Size, 1);
  EXPECT_EQ(t->Values[0], 0.25);
  if (c.cplx) {
    EXPECT_EQ(t->Values[1], -0.5);
  }
}

const char *const kNotMdd = "The input is not a mdd file";
const char *const kUnrecognized = "Unrecognized word in the header";

// Fourteen cases. Word matching ignores case and blanks but not the "mdd" at the start of the
// line. A word may run into the next one, as in "sparsecomplexasc". When "asc" and "sgi" both
// appear, the later one decides the encoding, and the later type word decides the type. "ascii"
// reads as "asc" followed by the unknown word "ii".
INSTANTIATE_TEST_SUITE_P(
    Grammar, MddHeader,
    ::testing::Values(HeaderCase{"BareMddIsDenseRealBigEndian", "mdd\n", kBig, false, MddDense, ""},
                      HeaderCase{"CapitalMddIsNotMdd", "MDD dense asc\n", kText, false, 0, kNotMdd},
                      HeaderCase{"WordsIgnoreCase", "mdd DENSE ASC\n", kText, false, MddDense, ""},
                      HeaderCase{"AsciiIsAscThenUnknown", "mdd dense ascii\n", kText, false, 0, kUnrecognized},
                      HeaderCase{"RunTogetherWords", "mdd sparsecomplexasc\n", kText, true, MddSparse, ""},
                      HeaderCase{"DenseComplex", "mdd densecomplex asc\n", kText, true, MddDense, ""},
                      HeaderCase{"LastEncodingWinsText", "mdd dense sgi asc\n", kText, false, MddDense, ""},
                      HeaderCase{"LastEncodingWinsSgi", "mdd dense asc sgi\n", kLittle, false, MddDense, ""},
                      HeaderCase{"LastTypeWins", "mdd sparse mdense asc\n", kText, false, MddMDense, ""},
                      HeaderCase{"AnyBlanksBetweenWords", "mdd\t\vdense\r\fasc  \r\n", kText, false, MddDense, ""},
                      HeaderCase{"NoWordAfterMdd", "mddasc\n", kText, false, MddDense, ""},
                      HeaderCase{"UnknownWord", "mdd dense foo\n", kText, false, 0, kUnrecognized},
                      HeaderCase{"ShortFirstLine", "md\n", kText, false, 0, kNotMdd},
                      HeaderCase{"EmptyFile", "", kText, false, 0, kNotMdd}),
    [](const auto &info) { return std::string(info.param.name); });

// The parafac words with both encodings: text when "asc" comes last,
// little-endian binary when "sgi" does.
TEST(MddHeaderEncodings, ParafacSgiAscAndAscSgi) {
  TempDir dir;
  Bytes le{true, ""};
  // Little-endian ints: NDim 1, st 1, rank 1 and the extent 2, then the weight 2.0 and the two
  // factor entries 3.0 and 4.0.
  le.I(1).I(1).I(1).I(2).D(2.0).D(3.0).D(4.0);
  // The text body puts the counts and the first value on one line, so the reader does not care
  // where the lines break.
  WriteFile(dir.File("a"), "mdd parafac sgi asc\n$\n1 1 1 2 2.0\n3.0\n4.0\n");
  WriteFile(dir.File("b"), "mdd parafac asc sgi\n$" + le.s);
  for (const char *f : {"a", "b"}) {
    Mdd *m = NWLoad(dir.File(f).c_str());
    EXPECT_EQ(m->Type, MddParafac);
    EXPECT_STREQ(m->Text, "");
    ASSERT_EQ(m->Model->Rank, 1);
    EXPECT_EQ(m->Model->A[0], 2.0);
    // D[0][1] is the second row of the only factor, so it shows that the whole body, up to the
    // last value, was read.
    EXPECT_EQ(m->Model->D[0][1], 4.0);
  }
}

// ---- Free text ------------------------------------------------------------

TEST(MddFreeText, NewlineHandlingAndBodyStart) {
  // Each file uses the encoding its header names. A '$' may follow the text directly. The newline
  // just before '$' is not part of the text. A "\r" at the end of the header line counts as a
  // blank, but a "\r" inside the free text is kept.
  TempDir dir;
  struct {
    std::string file, text;
  } cases[] = {
      {"mdd dense\nabc$" + DenseBody(kBig, false), "abc"},
      {"mdd dense\n$" + DenseBody(kBig, false), ""},
      {"mdd dense asc\n\n\n$" + DenseBody(kText, false), "\n"},
      {"mdd dense asc\r\nline\r\n$" + DenseBody(kText, false), "line\r"},
      {"mdd dense sgi\ntwo\nlines\n$" + DenseBody(kLittle, false), "two\nlines"},
  };
  for (auto &c : cases) {
    WriteFile(dir.File("f"), c.file);
    Mdd *m = NWLoad(dir.File("f").c_str());
    EXPECT_EQ(std::string(m->Text), c.text);
    EXPECT_EQ(m->Array->Values[0], 0.25);
  }
}

// A first line longer than the buffer is cut, and its rest opens the free
// text; a free text that does not end within the buffer, or a file without
// '$', is not an mdd file.
TEST(MddFreeText, LongLinesStayInTheirBuffers) {
  TempDir dir;
  std::string path = dir.File("f");
  // The first line is MddHeaderBuffer + 50 characters long. The expected 51 spaces are what
  // remains once MddHeaderBuffer - 1 of them fill the header buffer, and that remainder opens the
  // free text before "\nT".
  std::string first = "mdd dense asc" + std::string(MddHeaderBuffer + 50 - 13, ' ') + "\n";
  WriteFile(path, first + "T\n$" + DenseBody(kText, false));
  Mdd *m = NWLoad(path.c_str());
  EXPECT_EQ(std::string(m->Text), std::string(51, ' ') + "\nT");

  // MddHeaderBuffer - 1 characters are the longest free text that is accepted; one more character
  // before '$', as in the next file, makes the load fail.
  std::string longest(MddHeaderBuffer - 1, 'x');
  WriteFile(path, "mdd dense asc\n" + longest + "$" + DenseBody(kText, false));
  EXPECT_EQ(std::string(NWLoad(path.c_str())->Text), longest);

  WriteFile(path, "mdd dense asc\n" + longest + "y$" + DenseBody(kText, false));
  ExpectFails(LoadInChild(path), Report("NWLoad", kNotMdd));
  WriteFile(path, "mdd dense asc\nno dollar\n1 1 1 1\n");
  ExpectFails(LoadInChild(path), Report("NWLoad", kNotMdd));
}

// ---- Standard input ---------------------------------------------------------

TEST(MddLoad, StandardInput) {
  TempDir dir;
  // The text body holds NDim 1, st 1, Size 1 and the extent 3, then the index 2 and the value 0.5,
  // which the child prints back so the parent can check them.
  WriteFile(dir.File("t"), "mdd sparse asc\nin\n$\n1 1 1\n3\n2\n0.5\n");
  ChildResult r = RunInChild([&] {
    // Exit status 3 tells a failed redirection apart from the reader's own status 1.
    if (!std::freopen(dir.File("t").c_str(), "r", stdin)) std::_Exit(3);
    Mdd *m = NWLoad(nullptr);
    std::printf("%s %d %d %g\n", m->Text, m->Array->Size, m->Array->Index[0], m->Array->Values[0]);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "in 1 2 0.5\n");
  // Binary data from standard input is refused with its own report, even though the header is
  // valid.
  WriteFile(dir.File("b"), "mdd sparse sgi\n$");
  r = RunInChild([&] {
    if (!std::freopen(dir.File("b").c_str(), "r", stdin)) std::_Exit(3);
    NWLoad(nullptr);
  });
  ExpectFails(r, Report("NWLoad", "Cannot read binary data from stdin"));
}

// ---- Bodies ---------------------------------------------------------------

TEST(MddBody, SparseOfZeroSamples) {
  // Complex only for order 1, so both real and complex sparse records with no samples are covered.
  for (int32_t order : {0, 1, 2}) {
    TempDir dir;
    Mdd *m = MakeMdd(MddSparse, order == 1, "");
    m->Array = MakeTensor(2, 1, {3, 3}, 0, order == 1, true, {});
    NWSave(dir.File("z").c_str(), m, order);
    Mdd *l = NWLoad(dir.File("z").c_str());
    EXPECT_EQ(l->Array->Size, 0);
    // Even with no samples the loaded sparse record has an index array, so code that uses it need
    // not test for null.
    EXPECT_NE(l->Array->Index, nullptr);
  }
}

TEST(MddBody, MosaicIsNotImplemented) {
  TempDir dir;
  WriteFile(dir.File("m"), "mdd mosaic asc\n$\n1\n");
  ExpectFails(LoadInChild(dir.File("m")), "Not yet implemented\n");
}

// Damaged bodies end with the item routine's report, whatever their counts
// say, and never with an allocation the file could not fill.
struct BadBodyCase {
  const char *name;
  std::string file;
  const char *message;
};

class MddBadBody : public ::testing::TestWithParam<BadBodyCase> {};

TEST_P(MddBadBody, EndsWithTheItemReport) {
  TempDir dir;
  WriteFile(dir.File("b"), GetParam().file);
  ExpectFails(LoadInChild(dir.File("b")), Report("NWReadWrite", GetParam().message));
}

// Text bodies with bad numbers end with the first message, and binary bodies that run out of bytes
// end with the second.
const char *const kIncorrect = "Incorrect input file";
const char *const kTooSmall = "Too small data in the input file";

// Big-endian ints, the byte order of a binary header that names no encoding.
std::string Be(std::initializer_list<int32_t> ints) {
  Bytes b{false, ""};
  for (int32_t v : ints) b.I(v);
  return b.s;
}

// n text values of 1, one a line.
std::string Ones(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += "1\n";
  return s;
}

// Worked cases: 65536 * 65536 is 2^32, which does not fit 32 bits. Two extents of 2 need a Size of
// 4, not 3. A complex body of 0x40000000 samples needs 2^31 doubles, one past INT32_MAX. A binary
// Size of 0x7fffffff with no data after it is reported as too small rather than being allocated.
INSTANTIATE_TEST_SUITE_P(
    Counts, MddBadBody,
    ::testing::Values(
        BadBodyCase{"TextMissingValue", "mdd dense asc\n$\n1 1 2 2\n0.5\n", kIncorrect},
        BadBodyCase{"TextMalformedValue", "mdd dense asc\n$\n1 1 1 1\nabc\n", kIncorrect},
        BadBodyCase{"TextMalformedInteger", "mdd sparse asc\n$\n1 1 1 3\nx\n1.0\n", kIncorrect},
        BadBodyCase{"TextNegativeNDim", "mdd dense asc\n$\n-1 1 1\n", kIncorrect},
        BadBodyCase{"TextZeroSt", "mdd dense asc\n$\n1 0 1\n", kIncorrect},
        BadBodyCase{"TextNegativeSize", "mdd sparse asc\n$\n1 1 -5 3\n", kIncorrect},
        BadBodyCase{"TextHugeSize", "mdd sparse asc\n$\n3 1 2000000000 4 4 4\n0 0 0\n", kIncorrect},
        BadBodyCase{"TextHugeTable", "mdd dense asc\n$\n100000 100000 1\n", kIncorrect},
        BadBodyCase{"TextIntegerBeyond32Bits", "mdd dense asc\n$\n4294967297 1 1\n1\n1.0\n", kIncorrect},
        BadBodyCase{"TextZeroExtent", "mdd parafac asc\n$\n2 2 1\n1 1 0 1\n1.0\n", kIncorrect},
        BadBodyCase{"TextNegativeExtent", "mdd parafac asc\n$\n1 1 1\n-3\n1.0\n", kIncorrect},
        BadBodyCase{"TextExtentProductOverflow", "mdd parafac asc\n$\n1 2 1\n65536 65536\n1.0\n", kIncorrect},
        BadBodyCase{"TextNegativeRank", "mdd parafac asc\n$\n1 1 -2\n3\n", kIncorrect},
        BadBodyCase{"TextRankBeyondField", "mdd parafac asc\n$\n1 1 1073741824\n3\n", kIncorrect},
        BadBodyCase{"TextHugeRankTimesExtent", "mdd parafac asc\n$\n1 1 100000\n100000\n", kIncorrect},
        BadBodyCase{"TextTuckerFactorsMissing", "mdd tucker asc\n$\n1 1 1 1\n2.0\n", kIncorrect},
        BadBodyCase{"TextDenseSizeNotTheProduct", "mdd dense asc\n$\n3 1 1\n50 50 50\n1.0\n", kIncorrect},
        BadBodyCase{"TextDenseSizeOneShort", "mdd dense asc\n$\n2 1 3\n2 2\n1.0 2.0 3.0\n", kIncorrect},
        BadBodyCase{"TextDenseProductBeyond32Bits", "mdd dense asc\n$\n2 1 1\n65536 65536\n1.0\n", kIncorrect},
        BadBodyCase{"TextTuckerCoreNotTheRanks",
                    "mdd tucker asc\n$\n2 1 4\n2 2\n1 2 3 4\n2 2 1\n3 2 3 2\n1.0\n" + Ones(13),
                    kIncorrect},
        BadBodyCase{"TextTuckerFactorsWithTwoComponents",
                    "mdd tucker asc\n$\n2 1 4\n2 2\n1 2 3 4\n2 2 2\n3 2 2 2\n1.0 1.0\n" + Ones(20),
                    kIncorrect},
        BadBodyCase{"TextTuckerFactorsOfOneRow", "mdd tucker asc\n$\n1 1 1\n1\n5.0\n1 1 1\n3\n1.0\n1 1 1\n",
                    kIncorrect},
        BadBodyCase{"TextTuckerDimensionsDiffer",
                    "mdd tucker asc\n$\n1 1 2\n2\n1 2\n2 2 1\n3 3 2 1\n1.0\n" + Ones(9),
                    kIncorrect},
        BadBodyCase{"BinaryEmptyBody", "mdd dense\n$", kTooSmall},
        BadBodyCase{"BinaryCutValues", "mdd dense\n$" + Be({1, 1, 2, 2}) + std::string(12, '\0'), kTooSmall},
        BadBodyCase{"BinaryHugeSize", "mdd sparse\n$" + Be({1, 1, 0x7fffffff, 1}), kTooSmall},
        BadBodyCase{"BinaryHugeRank", "mdd parafac\n$" + Be({1, 1, 0x3fffffff, 8}), kTooSmall},
        // A count that no body can have is refused as incorrect, however
        // long the file.
        BadBodyCase{"BinaryNegativeSize", "mdd sparse\n$" + Be({1, 1, -1, 1}) + std::string(64, '\0'), kIncorrect},
        BadBodyCase{"BinaryZeroNDim", "mdd dense\n$" + Be({0, 1, 1}) + std::string(64, '\0'), kIncorrect},
        BadBodyCase{"BinaryNegativeNDim", "mdd dense\n$" + Be({-4, 1, 1}), kIncorrect},
        BadBodyCase{"BinaryNegativeRank", "mdd parafac\n$" + Be({1, 1, -3, 2}) + std::string(64, '\0'), kIncorrect},
        BadBodyCase{"BinaryZeroExtentInSplit", "mdd parafac\n$" + Be({1, 2, 1, 4, 0}) + std::string(64, '\0'),
                    kIncorrect},
        BadBodyCase{"BinaryHugeTable", "mdd dense\n$" + Be({0x10000, 0x10000, 1}), kIncorrect},
        BadBodyCase{"BinaryComplexValuesBeyond32Bits", "mdd dense complex\n$" + Be({1, 1, 0x40000000, 0x40000000}),
                    kIncorrect},
        BadBodyCase{"BinaryDenseSizeNotTheProduct", "mdd dense\n$" + Be({3, 1, 1, 50, 50, 50}) + std::string(8, '\0'),
                    kIncorrect}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Item routine and byte order -----------------------------------------

TEST(MddItems, SgiArchAndSwap) {
  // SgiSwap reverses the bytes of each item, with the last argument choosing 4-byte ints (0) or
  // 8-byte doubles (1). For -2, the bytes fe ff ff ff reversed give 0xfeffffff.
  EXPECT_EQ(SgiArch(), 1);  // this host is little-endian
  int32_t i[2] = {0x01020304, -2};
  SgiSwap(i, 2, 0);
  EXPECT_EQ(i[0], 0x04030201);
  EXPECT_EQ(i[1], static_cast<int32_t>(0xfeffffff));
  double d[1] = {1.0};
  SgiSwap(d, 1, 1);
  uint64_t u;
  std::memcpy(&u, d, 8);
  // 1.0 has the bits 0x3ff0000000000000; reversed, they read 0x000000000000f03f.
  EXPECT_EQ(u, 0xf03fULL);
}

TEST(MddItems, BinaryReadReversesOnlyInMode1) {
  TempDir dir;
  // The big-endian bytes of 7 and 8.
  WriteFile(dir.File("i"), Be({7, 8}));
  for (int32_t mode : {0, 1}) {
    int fd = open(dir.File("i").c_str(), O_RDONLY);
    int32_t v[2];
    NWReadWrite(MddHandle{nullptr, fd}, 2, 1, v, 0, mode, 0);
    close(fd);
    // With mode 1 the big-endian bytes are reversed on this little-endian host, so 8 comes back.
    // With mode 0 the bytes 00 00 00 08 stay as they are and read as 0x08000000.
    EXPECT_EQ(v[1], mode == 1 ? 8 : 0x08000000);
  }
}

}  // namespace

// ---- Numbers of a text body ----------------------------------------------

namespace {

// What a run of reads gives: for each read, whether it succeeded, the bits
// of its value and where the next number starts (white space skipped); the
// run ends at the first failure.
struct ReadRun {
  // ok has one more entry than bits and next when the run stopped at a failure; the defaulted
  // operator== compares all three vectors.
  std::vector<bool> ok;
  std::vector<uint64_t> bits;
  std::vector<long> next;
  bool operator==(const ReadRun &) const = default;
};

// Lets googletest print a ReadRun as bit patterns with their next positions, ending in "fails"
// where a read failed.
void PrintTo(const ReadRun &r, std::ostream *os) {
  for (size_t k = 0; k < r.ok.size(); ++k) {
    if (!r.ok[k]) {
      *os << " fails";
      break;
    }
    char bits[32];
    std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(r.bits[k]));
    *os << " " << bits << "@" << r.next[k];
  }
}

ReadRun ReadNumbers(const std::string &text, bool isDouble, bool withScanf) {
  // An empty text gets an empty temporary file, since fmemopen may refuse a size of zero.
  FILE *f = text.empty() ? std::tmpfile() : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  ReadRun run;
  // At most 64 reads per run; longer inputs are cut at that count.
  for (int k = 0; k < 64; ++k) {
    bool ok;
    uint64_t bits = 0;
    if (isDouble) {
      double d = 0;
      ok = withScanf ? std::fscanf(f, "%le", &d) == 1 : MddReadNumber(f, &d, 0, 1);
      std::memcpy(&bits, &d, 8);
    } else {
      int32_t v = 0;
      if (withScanf) {
        long l = 0;
        // fscanf has no 32-bit conversion that fails on overflow, so "%ld" is read and then
        // limited to the int32 range, which is the range MddReadNumber is expected to accept.
        ok = std::fscanf(f, "%ld", &l) == 1 && l >= INT32_MIN && l <= INT32_MAX;
        v = static_cast<int32_t>(l);
      } else {
        ok = MddReadNumber(f, &v, 0, 0);
      }
      bits = static_cast<uint32_t>(v);
    }
    run.ok.push_back(ok);
    if (!ok) break;
    run.bits.push_back(bits);
    // Positions are compared after the blanks that follow are skipped, so the two readers may
    // differ in how much trailing white space they consume but not in where the next number
    // starts.
    long p = std::ftell(f);
    while (p < static_cast<long>(text.size()) && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    run.next.push_back(p);
  }
  std::fclose(f);
  return run;
}

void ExpectReadAsScanf(const std::string &text) {
  for (bool isDouble : {true, false}) {
    // Runs both readers over the same text, once as doubles and once as ints, and expects
    // identical values, failures and positions.
    ReadRun want = ReadNumbers(text, isDouble, true), got = ReadNumbers(text, isDouble, false);
    EXPECT_EQ(got, want) << (isDouble ? "%le" : "%ld") << " of \"" << text << "\"";
  }
}

}  // namespace

// The reader takes the same numbers as fscanf's "%le" and "%ld" (within 32
// bits) did: the same values to the bit, the same failures, and the next
// number found where it was.
TEST(MddTextNumbers, ReadAsScanfReadsThem) {
  // A mantissa of 401 digits before the point, scaled down by e-380, to check long digit strings.
  const std::string longDigits = "1" + std::string(400, '0') + ".5e-380";
  // About 4.9e-331, far below the smallest denormal, so it tests underflow after many zeros.
  const std::string tiny = "0." + std::string(330, '0') + "49406564584124654";
  const char *const tokens[] = {
      // signs, points and exponents
      "0", "-0", "+0", "7", "+1.5", "-2.5e-3", "1e10", "1E+10", "1.e5", ".5", "5.", "-.5e-1", "00012", "0.000",
      "1e", "1e+", "1e-", "1ex", "1.5.3", "1..2", "1e5e5", "1e+-5", "1.5e3.2", "-", "+", ".", "-.", "e5", "--1", "+-1",
      // limits, overflow and denormals
      "1e400", "-1e400", "1e-400", "4.9406564584124654e-324", "2.4703282292062327e-324",
      "2.4703282292062328e-324", "2.2250738585072011e-308", "2.2250738585072012e-308", "1.7976931348623157e308",
      "1.7976931348623159e308", "9007199254740993", "0.1", "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031250001", "2147483647", "2147483648", "-2147483648",
      "-2147483649", "21474836470", "-21474836480", "99999999999999999999", "-99999999999999999999",
      "-0000000000000000000000000000042",
      // nan and inf as printf writes them and as strtod reads them
      "nan", "NaN", "-nan", "+nan", "nan(123)", "nanx", "na", "n", "inf", "-INF", "Infinity", "-infinity", "infinit",
      "infx", "infin", "infinityy", "i", "+i",
      // hexadecimal
      "0x1p3", "0X1.8P+1", "-0x.8p-1", "0x", "-0x", "0xg", "0x1", "0x1p", "0x1e3", "0x1.2.3", "0x1p+-3", "0xp3",
      // other characters
      "abc", "12abc", "1,2", "%d", "(1)", "1_000",
  };
  for (const char *t : tokens) {
    ExpectReadAsScanf(t);
    // Each token is also read with leading blanks and a following "7", so what the reader leaves
    // behind after a token, or after a failure, is checked as well.
    ExpectReadAsScanf(std::string(" \t") + t + "\n 7");
  }
  ExpectReadAsScanf(longDigits);
  ExpectReadAsScanf(tiny + " " + longDigits + " 1");
  ExpectReadAsScanf("");
  ExpectReadAsScanf(" \n\t\v\f\r");
  ExpectReadAsScanf("1 2\n3\t4\v5\f6\r7\r\n8  \n\n 9");

  // Values as the writer and other programs print them.
  std::mt19937_64 rng(5);
  std::string written;
  for (int k = 0; k < 3000; ++k) {
    uint64_t bits = rng();
    // Keeping only the sign and mantissa bits zeroes the exponent, so every third value is a
    // denormal or a zero.
    if (k % 3 == 0) bits &= 0x800fffffffffffffULL;  // denormals
    double d;
    std::memcpy(&d, &bits, 8);
    char buf[64];
    // Four formats in turn: the writer's own "%24.15le", round-trip "%.17g", hexadecimal "%a" and
    // a short "%.3e".
    const char *fmt = k % 4 == 0 ? "%24.15le" : k % 4 == 1 ? "%.17g" : k % 4 == 2 ? "%a" : "%.3e";
    std::snprintf(buf, sizeof buf, fmt, d);
    ExpectReadAsScanf(buf);
    // The first 64 values are also joined into one text, with blanks and newlines between them, to
    // check reads that follow one another.
    if (k < 64) written += std::string(buf) + (k % 3 ? " " : "\n");
  }
  ExpectReadAsScanf(written);

  // Random text of the characters numbers are made of, and a few others.
  const std::string alphabet = "0123456789+-.eEpPxXnNaAiIfFtTyY(), \n\t";
  // 20000 strings of 1 to 16 characters drawn from digits, signs, exponent and hex letters, the
  // letters of nan and infinity, brackets and white space.
  for (int k = 0; k < 20000; ++k) {
    std::string s(1 + rng() % 16, ' ');
    for (char &c : s) c = alphabet[rng() % alphabet.size()];
    ExpectReadAsScanf(s);
  }
}
