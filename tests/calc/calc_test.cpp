// The calculation programs, run as the built executables on small mdd files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calc/calc.h"
#include "calc/loader.h"
#include "engine/mddfile.h"
#include "tests/support/install.h"
#include "tests/support/subprocess.h"

namespace {

std::string BuildDir() {
  const char *d = std::getenv("QUARNEL_BUILD_DIR");
  return d ? d : "build";
}
std::string Quarnel() { return BuildDir() + "/calc/quarnel"; }
std::string QuarnelStatic() { return BuildDir() + "/calc/quarnel-static"; }
std::string Nusgen() { return BuildDir() + "/bench/nusgen"; }
bool HaveStatic() { return std::filesystem::exists(QuarnelStatic()); }

// An exactly rank-2 sparse 3D data set in text form, every point sampled.
std::string RankTwoSparse(int n0, int n1, int n2) {
  std::ostringstream idx, val;
  int size = 0;
  for (int z = 0; z < n2; ++z)
    for (int y = 0; y < n1; ++y)
      for (int x = 0; x < n0; ++x) {
        double v = (1.0 + x) * (2.0 - 0.1 * y) * (0.5 + z) + 0.3 * std::cos(x) * (1.0 + 0.2 * y) * std::sin(1.0 + z);
        idx << x << ' ' << y << ' ' << z << '\n';
        char buf[64];
        std::snprintf(buf, sizeof buf, "%24.15le\n", v);
        val << buf;
        ++size;
      }
  std::ostringstream f;
  f << "mdd sparse asc\nrank two\n$\n3\n1\n" << size << '\n' << n0 << ' ' << n1 << ' ' << n2 << '\n'
    << idx.str() << val.str();
  return f.str();
}

std::vector<std::string> IterLines(const std::string &out) {
  std::vector<std::string> lines;
  std::istringstream s(out);
  for (std::string l; std::getline(s, l);)
    if (l.rfind("ITER[", 0) == 0) lines.push_back(l);
  return lines;
}

double TrueResOf(const std::string &iterLine) {
  auto p = iterLine.find("TrueRes=");
  return std::atof(iterLine.c_str() + p + 8);
}

struct Scratch {
  TempDir dir;
  ChildResult Go(const std::vector<std::string> &args, const std::string &program = Quarnel()) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, dir.path, 120);
  }
};

}  // namespace

TEST(Calc, UsageLineWithFewerThanSevenArguments) {
  for (const auto &prog : {Quarnel(), QuarnelStatic()}) {
    if (prog == QuarnelStatic() && !HaveStatic()) continue;
    Scratch r;
    auto res = r.Go({"missing.dat", "1", "0", "1", "0", "0"}, prog);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, prog + " <data file> <Rank> <Const> <MaxIter> <Eps> <Lambda> <ini file or seed> <memory Mb> \n");
  }
}

TEST(Calc, LoaderReportsEndWithStatus255) {
  Scratch r;
  WriteFile(r.dir.File("notmdd.dat"), "hello world\n");
  WriteFile(r.dir.File("complex.dat"), "mdd dense complex asc\nx\n$\n");
  WriteFile(r.dir.File("ascii.dat"), "mdd dense ascii\nx\n$\n");
  WriteFile(r.dir.File("five.dat"), "mdd dense asc\n\n$\n5\n1\n1\n1 1 1 1 1\n1.0\n");
  struct Case {
    const char *file;
    std::string out;
  } cases[] = {
      {"nofile.dat", "error:  'Cannot open %s for reading'  'nofile.dat'\n"},
      {"notmdd.dat", "error:  'The input is not a mdd file'  'hello world\n'\n"},
      {"complex.dat", "error:  'Unsupported word in the mdd header'  'complex asc\n'\n"},
      {"ascii.dat", "error:  'Unrecognized word in the mdd header'  'mdd dense ascii\n'\n"},
      {"five.dat", "error:  'Ndim > 4 '  'NWLoadCX'\n"},
  };
  for (const auto &c : cases) {
    auto res = r.Go({c.file, "1", "0", "1", "0", "0", "1"});
    EXPECT_EQ(res.status, 255) << c.file;
    EXPECT_EQ(res.out, c.out) << c.file;
  }
}

TEST(Calc, LoaderRefusesBinaryFromStandardInput) {
  auto res = RunInChild([] {
    FILE *in = std::tmpfile();
    std::fputs("mdd dense sgi\n\n$", in);
    std::rewind(in);
    dup2(fileno(in), 0);
    NWLoadCX(nullptr);
  });
  EXPECT_EQ(res.status, 255);
  EXPECT_EQ(res.out, "error:  'Cannot read binary data from stdin'  'NWLoadCX'\n");
}

TEST(Calc, LoaderAcceptsFourDimensionsAndFiveDimensionalParafac) {
  TempDir d;
  WriteFile(d.File("four.dat"), "mdd dense asc\nfour\n$\n4\n1\n2\n2 1 1 1\n1.0\n2.0\n");
  WriteFile(d.File("pf5.dat"),
            "mdd parafac asc\n\n$\n5\n1\n1\n1 1 1 1 2\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n");
  auto res = RunInChild([&] {
    Mdd *a = NWLoadCX(d.File("four.dat").c_str());
    Mdd *b = NWLoadCX(d.File("pf5.dat").c_str());
    std::printf("%s %d %d %d\n", a->Text, a->Array->NDim, a->Array->Size, b->Model->NDim);
  });
  EXPECT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out, "four 4 2 5\n");
}

TEST(Calc, StaticProgramReportsLoadFailuresInTheEngineFrame) {
  if (!HaveStatic()) GTEST_SKIP() << "no static build";
  Scratch r;
  WriteFile(r.dir.File("notmdd.dat"), "hello\n");
  auto res = r.Go({"nofile.dat", "1", "0", "1", "0", "0", "1"}, QuarnelStatic());
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "Unrecoverable error occur in NWLoad (Cannot open nofile.dat for reading)\nTerminated\n");
  res = r.Go({"notmdd.dat", "1", "0", "1", "0", "0", "1"}, QuarnelStatic());
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "Unrecoverable error occur in NWLoad (The input is not a mdd file)\nTerminated\n");
}

TEST(Calc, BadArgumentsAreRefusedWithOneLine) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(4, 3, 3));
  WriteFile(r.dir.File("dense.dat"), "mdd dense asc\n\n$\n3\n1\n2\n2 1 1\n1.0\n2.0\n");
  WriteFile(r.dir.File("pf.dat"), "mdd parafac asc\n\n$\n2\n1\n1\n2 2\n1.0\n1.0\n1.0\n1.0\n1.0\n");
  WriteFile(r.dir.File("zerofirst.dat"), "mdd sparse asc\n\n$\n2\n1\n3\n3 3\n0 0\n1 1\n2 2\n0\n0\n5\n");
  WriteFile(r.dir.File("tinyfirst.dat"), "mdd sparse asc\n\n$\n2\n1\n3\n3 3\n0 0\n1 1\n2 2\n1e-160\n0\n5\n");
  const std::string longWord(600, 'a');
  ASSERT_EQ(r.Go({"d.dat", "2", "0", "0", "0", "0", "1", "32", "1", "res2.dat"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"d.dat", "x", "0", "1", "0", "0", "1"}, "Rank is not an integer"},
      {{"d.dat", "2", "", "1", "0", "0", "1"}, "Const is not an integer"},
      {{"d.dat", "2", "0", "many", "0", "0", "1"}, "MaxIter is not an integer"},
      {{"d.dat", "2", "0", "1", "0", "0", "1", "0"}, "The memory size must be from 1 to 2047 Mb"},
      {{"d.dat", "2", "0", "1", "0", "0", "1", "-5"}, "The memory size must be from 1 to 2047 Mb"},
      {{"d.dat", "2", "0", "1", "0", "0", "1", "2048"}, "The memory size must be from 1 to 2047 Mb"},
      {{"d.dat", "2", "0", "1", "0", "0", "1", "32", std::string(128, '1')}, "The mask is longer than 127 characters"},
      {{"d.dat", "2", "0", "1", "0", "0", "1", "32", " "}, "The mask is empty"},
      {{"d.dat", "2", "0", "1", "0", "0", "1", "32", "1", longWord}, "The output name is longer than 511 characters"},
      {{"d.dat", "2", "0", "1", "0", "0", "1", "32", "1", ""}, "The output name is empty"},
      {{"d.dat", "2", "0", "1", "0", "0", "1", "32", "1", "out.dat", "37"},
       "The size must be from 1 to the number of values loaded"},
      {{"dense.dat", "1", "0", "1", "0", "0", "1", "32", "1", "out.dat", "1"},
       "Dense data are fitted whole: the size must be the number of values loaded"},
      {{"d.dat", "2", "0", "1", "0", "0", "0", "32", "1", "out.dat", "37"},
       "The size must be from 1 to the number of values loaded"},
      {{"zerofirst.dat", "1", "0", "1", "0", "0", "1", "32", "1", "out.dat", "2"}, "The data hold no nonzero value"},
      {{"tinyfirst.dat", "1", "0", "1", "0", "0", "1", "32", "1", "out.dat", "2"},
       "The data are too small: their sum of squares underflows"},
      {{"d.dat", "2", "0", "1", "0", "nan", "1"}, "Lambda must be a finite number of at least 0"},
      {{"d.dat", "2", "0", "1", "0", "-1", "1"}, "Lambda must be a finite number of at least 0"},
      {{"d.dat", "2", "0", "1", "0", "inf", "1"}, "Lambda must be a finite number of at least 0"},
      {{"d.dat", "2", "0", "1", "0", "1e999", "1"}, "Lambda must be a finite number of at least 0"},
      {{"d.dat", "4294967299", "0", "1", "0", "0", "1"}, "Rank must be from -2147483648 to 2147483647"},
      {{"d.dat", "2", "4294967297", "1", "0", "0", "1"}, "Const must be from -2147483648 to 2147483647"},
      {{"d.dat", "2", "0", "2147483648", "0", "0", "1"}, "MaxIter must be from -2147483648 to 2147483647"},
      {{"d.dat", "2", "0", "-99999999999999999999", "0", "0", "1"}, "MaxIter must be from -2147483648 to 2147483647"},
      {{"d.dat", "0", "0", "1", "0", "0", "1"}, "Rank must be at least 1"},
      {{"d.dat", "2", "3", "1", "0", "0", "1"}, "Const must be from 0 to Rank"},
      {{"d.dat", "2", "-1", "1", "0", "0", "0"}, "Const must be from 0 to Rank"},
      {{"d.dat", "2", "3", "1", "0", "0", "res2.dat"}, "Const must be from 0 to the rank of the initial model"},
      {{"d.dat", "2", "0", "1", "0", "0", "pf.dat"}, "The initial model does not have the shape of the data"},
      {{"d.dat", "2", "0", "1", "0", "0", "dense.dat"}, "The initial model is not a parafac model"},
  };
  for (const auto &c : cases) {
    auto res = r.Go(c.args);
    EXPECT_EQ(res.status, 1) << c.message;
    EXPECT_NE(res.out.find("error:  '" + c.message + "'"), std::string::npos) << res.out;
    EXPECT_EQ(std::count(res.out.begin(), res.out.end(), '\n'), 1) << res.out;
  }
  EXPECT_FALSE(std::filesystem::exists(r.dir.File("res.dat")));
  EXPECT_FALSE(std::filesystem::exists(r.dir.File("out.dat")));
}

TEST(Calc, IterLinesAndSavesOfAPlainRun) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  auto res = r.Go({"d.dat", "2", "0", "25", "0", "0", "3"});
  ASSERT_EQ(res.status, 0) << res.out;
  auto lines = IterLines(res.out);
  ASSERT_EQ(lines.size(), 25u);
  const std::regex line(
      R"(ITER\[(\d+)\]: Lambda=0, LRes=[-+0-9.e]+, TrueRes=[-+0-9.e]+, MFlop/s=[-+0-9.einf]+)");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
    EXPECT_EQ(std::stoul(m[1]), i);
  }
  EXPECT_LT(TrueResOf(lines.back()), TrueResOf(lines.front()));
  std::string saved = ReadFile(r.dir.File("res.dat"));
  EXPECT_EQ(saved.rfind("mdd parafac asc\nSolution\n$\n3\n1\n2\n5 4 3\n", 0), 0u) << saved.substr(0, 80);
  EXPECT_FALSE(std::filesystem::exists(r.dir.File("res.dat.partial")));
}

TEST(Calc, ZeroSweepsWritesTheStartOnce) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(4, 3, 3));
  auto res = r.Go({"d.dat", "2", "0", "0", "0", "0.5", "9", "8", "1", "start.dat"});
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out, "");
  EXPECT_TRUE(std::filesystem::exists(r.dir.File("start.dat")));
  EXPECT_FALSE(std::filesystem::exists(r.dir.File("res.dat")));
}

TEST(Calc, ProgressCallbackSavesEveryTenthSweep) {
  TempDir d;
  auto res = RunInChild([&] {
    WriteFile(d.File("m.dat"), "mdd parafac asc\nm\n$\n2\n1\n1\n2 1\n1.0\n1.0\n0.5\n2.0\n");
    SolMdd = NWLoad(d.File("m.dat").c_str());
    std::snprintf(OutName, sizeof OutName, "%s", d.File("saved.dat").c_str());
    IterInfo info{7, 0, 0.0};
    IterStats stats{};
    for (int it : {3, 9, 11}) {
      info.Iter = it;
      IterPrintSave(&info, &stats);
      std::printf("%d:%d\n", it, std::filesystem::exists(OutName) ? 1 : 0);
    }
    for (int it : {10, 20, 0}) {
      std::filesystem::remove(OutName);
      info.Iter = it;
      IterPrintSave(&info, &stats);
      std::printf("%d:%d\n", it, std::filesystem::exists(OutName) ? 1 : 0);
    }
  });
  ASSERT_EQ(res.status, 0) << res.out;
  for (auto &l : std::vector<std::string>{"3:0", "9:0", "11:0", "10:1", "20:1", "0:1"})
    EXPECT_NE(res.out.find("\n" + l + "\n"), std::string::npos) << l << "\n" << res.out;
  EXPECT_NE(res.out.find("ITER[11]: Lambda=0, LRes=0, TrueRes=0, MFlop/s=0\n"), std::string::npos) << res.out;
}

TEST(Calc, MaskRules) {
  Scratch r;
  WriteFile(r.dir.File("data.dat"), RankTwoSparse(5, 4, 3));
  auto run = [&](const std::string &mask, const std::string &out) {
    auto res = r.Go({"data.dat", "2", "0", "6", "0", "0.01", "5", "32", mask, out});
    EXPECT_EQ(res.status, 0) << res.out;
    return ReadFile(r.dir.File(out));
  };
  EXPECT_EQ(run("1", "a.dat"), run("111", "b.dat"));
  EXPECT_EQ(run("1x1", "c.dat"), run("101", "d.dat"));
  EXPECT_NE(run("110", "e.dat"), run("111", "f.dat"));
  // "110" never updates the last dimension: its factor lines stay those of
  // the random start (up to the order and scale of the components).
  auto start = r.Go({"data.dat", "2", "0", "0", "0", "0.01", "5", "32", "1", "s.dat"});
  ASSERT_EQ(start.status, 0);
  auto lastFactor = [](const std::string &file) {
    // The last 3 lines of a rank-2 model over extents (5, 4, 3) are D[2].
    std::vector<std::string> lines;
    std::istringstream s(file);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    std::vector<std::array<double, 2>> rows;
    for (size_t i = lines.size() - 3; i < lines.size(); ++i) {
      std::array<double, 2> v{};
      std::sscanf(lines[i].c_str(), "%le %le", &v[0], &v[1]);
      rows.push_back(v);
    }
    return rows;
  };
  auto held = lastFactor(ReadFile(r.dir.File("e.dat")));
  auto init = lastFactor(ReadFile(r.dir.File("s.dat")));
  for (int c = 0; c < 2; ++c) {
    bool found = false;
    for (int k = 0; k < 2 && !found; ++k) {
      double dot = 0, nh = 0, ni = 0;
      for (int x = 0; x < 3; ++x) {
        dot += held[x][c] * init[x][k];
        nh += held[x][c] * held[x][c];
        ni += init[x][k] * init[x][k];
      }
      found = std::fabs(std::fabs(dot) - std::sqrt(nh * ni)) < 1e-9 * std::sqrt(nh * ni);
    }
    EXPECT_TRUE(found) << "component " << c << " of the held dimension changed";
  }
}

TEST(Calc, SameSeedSameResultAndResultContinuesAsInitialModel) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  auto a = r.Go({"d.dat", "2", "0", "4", "0", "0", "12345", "32", "1", "a.dat"});
  auto b = r.Go({"d.dat", "2", "0", "4", "0", "0", "12345xyz", "32", "1", "b.dat"});
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(ReadFile(r.dir.File("a.dat")), ReadFile(r.dir.File("b.dat")));
  auto c = r.Go({"d.dat", "2", "0", "4", "0", "0", "54321", "32", "1", "c.dat"});
  EXPECT_NE(ReadFile(r.dir.File("a.dat")), ReadFile(r.dir.File("c.dat")));

  auto more = r.Go({"d.dat", "2", "0", "3", "0", "0", "a.dat", "32", "1", "a2.dat"});
  ASSERT_EQ(more.status, 0) << more.out;
  auto before = IterLines(a.out), after = IterLines(more.out);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_LE(TrueResOf(after[0]), TrueResOf(before.back()) * 1.0000001);
  EXPECT_EQ(ReadFile(r.dir.File("a2.dat")).rfind("mdd parafac asc\nSolution\n$\n", 0), 0u);
}

TEST(Calc, RankIncreasingStart) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  auto res = r.Go({"d.dat", "3", "0", "12", "0", "0", "0"});
  ASSERT_EQ(res.status, 0) << res.out;
  // Each growth stage reports sweeps 0 and 10 only; then the main fit
  // reports all 12.
  std::string expectedShape;
  std::istringstream s(res.out);
  for (std::string l; std::getline(s, l);) {
    if (l.rfind("Rank=", 0) == 0)
      expectedShape += l + ";";
    else if (l.rfind("ITER[", 0) == 0)
      expectedShape += l.substr(0, l.find(']') + 1) + ";";
  }
  std::string want = "ITER[0];ITER[10];Rank=2;ITER[0];ITER[10];Rank=3;ITER[0];ITER[10];";
  for (int i = 0; i < 12; ++i) want += "ITER[" + std::to_string(i) + "];";
  EXPECT_EQ(expectedShape, want);
}

TEST(Calc, ResultFileIsNeverLeftHalfWritten) {
  // Kill runs at many moments: a result file, when present, is always whole.
  Scratch r;
  std::string gen = Nusgen();
  auto g = RunProgram({gen, "-n", "48,12,12", "-f", "0.5", r.dir.File("d.dat")});
  ASSERT_EQ(g.status, 0) << g.err;
  for (int k = 0; k < 12; ++k) {
    std::filesystem::remove(r.dir.File("res.dat"));
    auto res = RunProgram({Quarnel(), "d.dat", "6", "0", "100000", "0", "0", "7"}, r.dir.path,
                          0.05 + 0.04 * k);
    if (!std::filesystem::exists(r.dir.File("res.dat"))) continue;
    auto check = RunInChild([&] {
      Mdd *m = NWLoad(r.dir.File("res.dat").c_str());
      std::printf("%d", m->Model->Rank);
    });
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "6");
  }
}

TEST(Calc, SampleDataSetFitsWell) {
  Scratch r;
  std::string sample = std::string(PROJECT_SOURCE_DIR) + "/data/sample3d.mdd";
  auto res = r.Go({sample, "3", "0", "100", "0", "0", "1"});
  ASSERT_EQ(res.status, 0) << res.out;
  auto lines = IterLines(res.out);
  ASSERT_EQ(lines.size(), 100u);
  // The data carry a little noise: the fit ends at the noise level.
  EXPECT_LT(TrueResOf(lines.back()), 0.03) << lines.back();
}

TEST(Calc, StaticProgramFitsComplexData) {
  if (!HaveStatic()) GTEST_SKIP() << "no static build";
  Scratch r;
  // A rank-one complex sparse tensor over 3 x 3 x 2, every point sampled.
  std::ostringstream f;
  f << "mdd sparse complex asc\ncomplex data\n$\n3\n1\n18\n3 3 2\n";
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) f << x << ' ' << y << ' ' << z << '\n';
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        double ang = 0.3 * x - 0.2 * y + 0.7 * z, mag = (1.0 + x) * (2.0 + y) * (1.0 + z);
        char buf[80];
        std::snprintf(buf, sizeof buf, "%24.15le %24.15le\n", mag * std::cos(ang), mag * std::sin(ang));
        f << buf;
      }
  WriteFile(r.dir.File("c.dat"), f.str());
  auto res = r.Go({"c.dat", "1", "0", "30", "0", "0", "3", "32", "0"}, QuarnelStatic());
  ASSERT_EQ(res.status, 0) << res.out;
  auto lines = IterLines(res.out);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_LT(TrueResOf(lines.back()), 1e-6) << lines.back();
  EXPECT_EQ(ReadFile(r.dir.File("res.dat")).rfind("mdd parafac complex asc\nSolution\n$\n", 0), 0u);
  // quarnel itself refuses complex data.
  auto plain = r.Go({"c.dat", "1", "0", "30", "0", "0", "3"});
  EXPECT_EQ(plain.status, 255);
}

// Starts that make the normal equations singular with Lambda 0: a model
// whose components 0 and 1 are equal, and complex 12 x 2 data with Rank 3.
// The fit goes on from the least-norm solution instead of clearing the model
// (LRes=1 and weights 0) or writing NaN.
TEST(Calc, SingularStartsStillFit) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  std::ostringstream m;
  m << "mdd parafac asc\ntwins\n$\n3\n1\n3\n5 4 3\n";
  const int N[3] = {5, 4, 3};
  for (int d = 0; d < 3; ++d)
    for (int x = 0; x < N[d]; ++x) {
      const double a = 1.0 + 0.3 * x + 0.1 * d, b = std::cos(1.0 + x + d);
      m << a << ' ' << a << ' ' << b << '\n';
    }
  m << "1 1 1\n";
  WriteFile(r.dir.File("twins.dat"), m.str());
  auto res = r.Go({"d.dat", "3", "0", "20", "0", "0", "twins.dat"});
  ASSERT_EQ(res.status, 0) << res.out;
  auto lines = IterLines(res.out);
  ASSERT_EQ(lines.size(), 20u);
  for (const auto &l : lines) {
    EXPECT_EQ(l.find("nan"), std::string::npos) << l;
    EXPECT_EQ(l.find("LRes=1,"), std::string::npos) << l;
  }
  EXPECT_LT(TrueResOf(lines.back()), 0.01) << lines.back();
  Mdd *sol = NWLoad(r.dir.File("res.dat").c_str());
  double weight = 0;
  for (int k = 0; k < 3; ++k) weight += sol->Model->A[k];
  EXPECT_GT(weight, 1.0);

  if (!HaveStatic()) return;
  std::ostringstream c;
  c << "mdd dense complex asc\nrank above an extent\n$\n2\n1\n24\n12 2\n";
  for (int k = 0; k < 24; ++k) c << std::cos(1.7 * k) << ' ' << std::sin(0.3 * k * k) << '\n';
  WriteFile(r.dir.File("c.dat"), c.str());
  auto cres = r.Go({"c.dat", "3", "0", "5", "0", "0", "7"}, QuarnelStatic());
  ASSERT_EQ(cres.status, 0) << cres.out;
  auto clines = IterLines(cres.out);
  ASSERT_EQ(clines.size(), 5u);
  for (const auto &l : clines) EXPECT_LT(TrueResOf(l), 1e-6) << l;
}

TEST(Calc, StaticProgramIsNotDynamic) {
  if (!HaveStatic()) GTEST_SKIP() << "no static build";
  auto res = RunProgram({"ldd", QuarnelStatic()});
  EXPECT_NE((res.out + res.err).find("not a dynamic executable"), std::string::npos) << res.out << res.err;
}

namespace {

// The dynamic loader's account of starting program, asked from a scratch
// folder with nothing from the environment steering it: it lists what it
// would load, and from where, without running the program (out), and logs
// every file it tries on the way (err).
ChildResult TraceLoading(const std::string &program) {
  TempDir scratch;
  return RunInChild([&] {
    if (chdir(scratch.path.c_str()) != 0) _exit(126);
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("LD_PRELOAD");
    setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    setenv("LD_DEBUG", "libs", 1);
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  });
}

// Checks that program loads no library from the folder it is started in:
// the loader tries no file by a relative name, as it would for an empty or
// relative entry of the program's runtime path.
void LoadsNothingFromTheFolderItStartsIn(const std::string &program) {
  SCOPED_TRACE(program);
  const ChildResult traced = TraceLoading(program);
  ASSERT_EQ(traced.status, 0) << traced.out << traced.err;
  ASSERT_NE(traced.out.find("libc.so.6 => /"), std::string::npos) << traced.out;
  const std::regex tried(R"(trying file=(.*))");
  int tries = 0;
  std::vector<std::string> relative;
  std::istringstream log(traced.err);
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, tried)) continue;
    ++tries;
    if (m[1].str().rfind('/', 0) != 0) relative.push_back(m[1]);
  }
  EXPECT_GT(tries, 0) << "the loader logged no search\n" << traced.err;
  EXPECT_EQ(relative, std::vector<std::string>{}) << "tried in the folder it starts in";
}

}  // namespace

// The programs a user runs from the build, quarnel by both its names and
// the wizard, look for their libraries in the folders of their runtime
// path and the system's only, never in whatever folder they are started
// in (a region folder, a shared data folder), where a library that someone
// else put there would run as the user.
TEST(Calc, BuiltProgramsLoadNothingFromTheFolderTheyStartIn) {
  LoadsNothingFromTheFolderItStartsIn(Quarnel());
  LoadsNothingFromTheFolderItStartsIn(BuildDir() + "/calc/quarnel1.2c");
  if (std::filesystem::exists(BuildDir() + "/vimbrel/vimbrel"))
    LoadsNothingFromTheFolderItStartsIn(BuildDir() + "/vimbrel/vimbrel");
}

// An installed quarnel loads libopenblas.so.0 from the folder of the
// single-threaded OpenBLAS that the build links and the tests run, not the
// one the system's alternatives name, which is a threaded one where that is
// installed; and no installed program loads anything from the folder it is
// started in. The install goes to a scratch prefix and leaves the build
// folder's install manifest, the list a user's own install left there, as
// it was.
TEST(Calc, InstalledProgramLoadsTheSerialOpenBlas) {
  TempDir prefix;
  const std::string manifest = BuildDir() + "/install_manifest.txt";
  const KeptAsItWas userManifest(manifest);
  std::string log;
  ASSERT_EQ(InstallBuild(CMAKE_COMMAND, BuildDir(), prefix.path, &log), 0) << log;
  const auto now = std::filesystem::exists(manifest) ? std::optional(ReadFile(manifest)) : std::nullopt;
  EXPECT_TRUE(now == userManifest.contents) << "the install changed " << manifest;
  const std::string installed = prefix.File("bin/quarnel");
  const ChildResult listed = TraceLoading(installed);
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  const std::string serial = std::filesystem::path(OPENBLAS_LIBRARY).parent_path().string();
  const std::regex line(R"(\n\s*libopenblas\.so\.0 => (\S+) )");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listed.out, m, line)) << listed.out;
  EXPECT_EQ(std::filesystem::path(m[1].str()).parent_path().string(), serial) << listed.out;
  LoadsNothingFromTheFolderItStartsIn(installed);
  LoadsNothingFromTheFolderItStartsIn(prefix.File("bin/quarnel1.2c"));
  if (std::filesystem::exists(prefix.File("bin/vimbrel")))
    LoadsNothingFromTheFolderItStartsIn(prefix.File("bin/vimbrel"));
  // And it runs: the usage line, status 0.
  const auto usage = RunProgram({installed});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out.rfind(installed + " <data file>", 0), 0u) << usage.out;
}

// Model sizes whose element counts pass 32 bits end with the memory
// manager's report instead of a smaller block written past its end.
TEST(CalcData, CountsBeyondThirtyTwoBitsEndWithTheMemoryReport) {
  Scratch r;
  const struct {
    const char *name;
    std::string data;
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
      {"a random model of one huge extent", "mdd sparse asc\n\n$\n3\n1\n1\n1100000000 2 2\n0 0 0\n1.0\n",
       {"2", "0", "1", "0", "0", "1"}, "MEM: Cannot allocate 17600000000 bytes of memory\nTerminated\n"},
      {"the normal blocks of one extent at a high rank", "mdd sparse asc\n\n$\n3\n1\n1\n2148 1 1\n0 0 0\n1.0\n",
       {"1000", "0", "1", "0", "0", "1", "128"}, "MEM: Cannot allocate 17184000000 bytes of memory\nTerminated\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(r.dir.File("d.dat"), c.data);
    std::vector<std::string> args{"d.dat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto res = r.Go(args);
    EXPECT_TRUE(res.exited) << "signal " << res.signal;
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, c.out);
  }
}

// ---- Data the fit cannot take ------------------------------------------------

namespace {

// The one-line report of a refused data file: the loader's status, no
// result written, an earlier result left as it was.
void ExpectRefused(Scratch &r, const std::string &file, const std::string &message, bool quarnelStatic) {
  WriteFile(r.dir.File("res.dat"), "previous\n");
  auto res = r.Go({file, "1", "0", "3", "0", "0", "1"}, quarnelStatic ? QuarnelStatic() : Quarnel());
  EXPECT_TRUE(res.exited) << "signal " << res.signal;
  EXPECT_EQ(res.status, quarnelStatic ? 1 : 255);
  EXPECT_EQ(res.out, "error:  '" + message + "'  '" + file + "'\n");
  EXPECT_EQ(ReadFile(r.dir.File("res.dat")), "previous\n");
}

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// A parafac data set of ndim dimensions of extent 1 and one component.
std::string ManyDimensionParafac(int ndim) {
  return "mdd parafac asc\n\n$\n" + std::to_string(ndim) + "\n1\n1\n" + Repeat("1 ", ndim) + "\n1.0\n" +
         Repeat("1.0\n", ndim);
}

}  // namespace

TEST(CalcData, NonFiniteValuesAreRefusedAtLoad) {
  Scratch r;
  std::string binaryNan = "mdd dense\n\n$";
  for (int32_t v : {2, 1, 2, 2, 1}) {
    for (int k = 3; k >= 0; --k) binaryNan += static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xff);
  }
  binaryNan += std::string("\x7f\xf8\0\0\0\0\0\0", 8) + std::string("\x3f\xf0\0\0\0\0\0\0", 8);
  const struct {
    const char *file;
    std::string content;
  } files[] = {
      {"nan.dat", "mdd dense asc\n\n$\n2\n1\n4\n2 2\n1\n2\nnan\n4\n"},
      {"inf.dat", "mdd sparse asc\n\n$\n2\n1\n2\n3 3\n0 0\n1 2\n1.5\n-INF\n"},
      {"infinity.dat", "mdd dense asc\n\n$\n2\n1\n2\n2 1\nInfinity 0.5\n"},
      {"factor.dat", "mdd parafac asc\n\n$\n2\n1\n1\n2 2\n1.0\n0.5\n-inf\n1.0\n1.0\n"},
      {"weight.dat", "mdd parafac asc\n\n$\n2\n1\n1\n1 1\nnan\n1.0\n1.0\n"},
      {"binary.dat", binaryNan},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.file);
    WriteFile(r.dir.File(f.file), f.content);
    ExpectRefused(r, f.file, "The data hold a value that is not a finite number", false);
    if (HaveStatic()) ExpectRefused(r, f.file, "The data hold a value that is not a finite number", true);
  }
}

// Data whose sum of squares is 0 or beyond the range of a double: every
// residual is relative to it, so the fit could only print nan. Below the
// smallest normal double its rounding no longer scales with the data, and
// the figures would be those of other data.
TEST(CalcData, DataWithoutAUsableScaleAreRefusedAtLoad) {
  Scratch r;
  const struct {
    const char *file;
    std::string content;
    const char *message;
  } files[] = {
      {"huge.dat", "mdd dense asc\n\n$\n2\n1\n4\n2 2\n1e300\n2\n3\n4\n",
       "The data are too large: their sum of squares overflows"},
      {"hugepf.dat", "mdd parafac asc\n\n$\n2\n1\n1\n2 2\n1e200\n1.0\n1.0\n1.0\n1.0\n",
       "The data are too large: their sum of squares overflows"},
      {"zero.dat", "mdd dense asc\n\n$\n2\n1\n4\n2 2\n0\n0\n0\n-0\n", "The data hold no nonzero value"},
      {"zerosparse.dat", "mdd sparse asc\n\n$\n2\n1\n2\n3 3\n0 0\n1 2\n0\n0\n", "The data hold no nonzero value"},
      {"zeroweight.dat", "mdd parafac asc\n\n$\n2\n1\n1\n2 2\n0\n1.0\n1.0\n1.0\n1.0\n",
       "The data hold no nonzero value"},
      {"nosample.dat", "mdd sparse asc\n\n$\n2\n1\n0\n4 3\n", "The data hold no sample"},
      // Values whose squares underflow: the sum of squares is below the
      // smallest normal double, or 0, though the data are not.
      {"tiny.dat", "mdd dense asc\n\n$\n3\n1\n8\n2 2 2\n" + Repeat("1e-160\n", 7) + "2e-160\n",
       "The data are too small: their sum of squares underflows"},
      {"tinier.dat", "mdd dense asc\n\n$\n3\n1\n8\n2 2 2\n" + Repeat("3e-163\n", 7) + "6e-163\n",
       "The data are too small: their sum of squares underflows"},
      {"tinysparse.dat", "mdd sparse asc\n\n$\n2\n1\n2\n3 3\n0 0\n1 2\n1e-200\n-1e-200\n",
       "The data are too small: their sum of squares underflows"},
      {"tinypf.dat", "mdd parafac asc\n\n$\n2\n1\n1\n2 2\n1e-170\n1.0\n1.0\n1.0\n1.0\n",
       "The data are too small: their sum of squares underflows"},
      // The tensor decides, not the split of its scale: values of 1e-320
      // and of 1e200.
      {"tinysplitpf.dat", "mdd parafac asc\n\n$\n2\n1\n1\n2 2\n1e-300\n1e-10\n1e-10\n1e-10\n1e-10\n",
       "The data are too small: their sum of squares underflows"},
      {"hugesplitpf.dat", "mdd parafac asc\n\n$\n2\n1\n1\n2 2\n1e-100\n1e150\n1e150\n1e150\n1e150\n",
       "The data are too large: their sum of squares overflows"},
      // Two components that cancel describe the zero tensor.
      {"cancelpf.dat", "mdd parafac asc\n\n$\n2\n1\n2\n2 2\n1.0 -1.0\n1.0 1.0\n0.5 0.5\n1.0 1.0\n1.0 1.0\n",
       "The data hold no nonzero value"},
      // Parafac data without components: refused before anything runs over
      // their extents (no rank-k update of zero order, no transposition).
      {"rank0.dat", "mdd parafac asc\n\n$\n2\n1\n0\n2 2\n", "The data hold no nonzero value"},
      {"rank0huge.dat", "mdd parafac asc\n\n$\n3\n1\n0\n2147483647 2147483647 2147483647\n",
       "The data hold no nonzero value"},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.file);
    WriteFile(r.dir.File(f.file), f.content);
    ExpectRefused(r, f.file, f.message, false);
    if (HaveStatic()) ExpectRefused(r, f.file, f.message, true);
  }
  // Values whose sum of squares still fits are fitted, and every residual
  // is a number, also where the solution's squared norm passes the range of
  // a double (Rank 2 on four values fits them exactly, with a large norm).
  WriteFile(r.dir.File("large.dat"), "mdd dense asc\n\n$\n2\n1\n4\n2 2\n6e153\n6.5e153\n6.2e153\n6.1e153\n");
  for (const char *rank : {"1", "2"}) {
    for (const char *lambda : {"0", "0.001"}) {
      SCOPED_TRACE(std::string("Rank ") + rank + ", Lambda " + lambda);
      auto res = r.Go({"large.dat", rank, "0", "3", "0", lambda, "1"});
      EXPECT_EQ(res.status, 0) << res.out;
      ASSERT_EQ(IterLines(res.out).size(), 3u);
      for (const auto &line : IterLines(res.out)) EXPECT_TRUE(std::isfinite(TrueResOf(line))) << line;
    }
  }
}

// An initial model read from a file is checked as the data are.
TEST(CalcData, NonFiniteInitialModelsAreRefused) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), "mdd dense asc\n\n$\n2\n1\n4\n2 2\n1\n2\n3\n4.5\n");
  WriteFile(r.dir.File("nanweight.dat"), "mdd parafac asc\n\n$\n2\n1\n1\n2 2\nnan\n1.0\n1.0\n1.0\n1.0\n");
  WriteFile(r.dir.File("inffactor.dat"), "mdd parafac asc\n\n$\n2\n1\n1\n2 2\n1.0\n1.0\n1.0\n-inf\n1.0\n");
  for (const char *ini : {"nanweight.dat", "inffactor.dat"}) {
    for (bool quarnelStatic : {false, true}) {
      if (quarnelStatic && !HaveStatic()) continue;
      SCOPED_TRACE(std::string(ini) + (quarnelStatic ? " static" : ""));
      WriteFile(r.dir.File("res.dat"), "previous\n");
      auto res = r.Go({"d.dat", "1", "0", "3", "0", "0", ini}, quarnelStatic ? QuarnelStatic() : Quarnel());
      EXPECT_EQ(res.status, quarnelStatic ? 1 : 255);
      EXPECT_EQ(res.out,
                "error:  'The initial model holds a value that is not a finite number'  '" + std::string(ini) + "'\n");
      EXPECT_EQ(ReadFile(r.dir.File("res.dat")), "previous\n");
    }
  }
}

// Tucker data are refused before any work: the fit would otherwise run on
// the core while the model is shaped after the factors.
TEST(CalcData, TuckerDataAreRefused) {
  Scratch r;
  // A core of 2 x 2 and factors of 3 x 2 and 4 x 2 values.
  WriteFile(r.dir.File("tucker.dat"),
            "mdd tucker asc\nt\n$\n2\n1\n4\n2 2\n1.0\n0.5\n0.25\n2.0\n2\n2\n1\n3 4 2 2\n1.0\n" + Repeat("0.5\n", 14));
  for (const char *seed : {"1", "0"}) {
    SCOPED_TRACE(seed);
    WriteFile(r.dir.File("res.dat"), "previous\n");
    auto res = r.Go({"tucker.dat", "2", "0", "3", "0", "0", seed});
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, "error:  'Tucker data cannot be fitted'  'tucker.dat'\n");
    EXPECT_EQ(ReadFile(r.dir.File("res.dat")), "previous\n");
  }
  if (HaveStatic()) ExpectRefused(r, "tucker.dat", "Tucker data cannot be fitted", true);
}

// The update mask covers 64 dimensions; more are refused, 64 are fitted.
TEST(CalcData, MoreThanSixtyFourDimensionsAreRefused) {
  Scratch r;
  WriteFile(r.dir.File("pf65.dat"), ManyDimensionParafac(65));
  WriteFile(r.dir.File("pf64.dat"), ManyDimensionParafac(64));
  ExpectRefused(r, "pf65.dat", "The data have more than 64 dimensions", false);
  auto res = r.Go({"pf64.dat", "1", "0", "2", "0", "0", "1"});
  EXPECT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(IterLines(res.out).size(), 2u);
  if (!HaveStatic()) return;
  WriteFile(r.dir.File("dense65.dat"), "mdd dense asc\n\n$\n65\n1\n1\n" + Repeat("1 ", 65) + "\n1.0\n");
  ExpectRefused(r, "dense65.dat", "The data have more than 64 dimensions", true);
}

// ---- Fits at the ends of the range of a double --------------------------------

namespace {

// The numbers of a text mdd body (after the '$'); nan and inf included.
std::vector<double> BodyNumbers(const std::string &file) {
  std::vector<double> v;
  std::istringstream s(file.substr(file.find('$') + 1));
  for (std::string w; s >> w;) v.push_back(std::strtod(w.c_str(), nullptr));
  return v;
}

// The weights of a saved real or complex parafac model of three dimensions.
std::vector<double> SavedWeights(const std::string &file) {
  const std::vector<double> v = BodyNumbers(file);
  const size_t rank = static_cast<size_t>(v.at(2));
  return std::vector<double>(v.begin() + 6, v.begin() + 6 + static_cast<long>(rank));
}

// The 2 x 2 x 2 dense data 1 1 1 1 1 1 1 2, times scale.
std::string SmallCube(double scale) {
  std::string f = "mdd dense asc\ncube\n$\n3\n1\n8\n2 2 2\n";
  char buf[64];
  for (int k = 0; k < 8; ++k) {
    std::snprintf(buf, sizeof buf, "%.17g\n", (k == 7 ? 2.0 : 1.0) * scale);
    f += buf;
  }
  return f;
}

std::vector<std::string> BothPrograms() {
  std::vector<std::string> p{Quarnel()};
  if (HaveStatic()) p.push_back(QuarnelStatic());
  return p;
}

// The printed lines without the MFlop/s figures, which depend on the clock.
std::string WithoutRates(const std::string &out) {
  return std::regex_replace(out, std::regex(", MFlop/s=[^\n]*"), "");
}

}  // namespace

// A penalty so large that the new factor rows come out at or below the
// smallest normal double: the components end as zero components, and every
// figure is that of the zero model.
TEST(CalcRange, APenaltyThatDrivesTheFactorsToNothingLeavesZeroComponents) {
  Scratch r;
  WriteFile(r.dir.File("cube.dat"), SmallCube(1));
  WriteFile(r.dir.File("smallcube.dat"), SmallCube(1e-150));
  const struct {
    const char *data, *lambda, *rank;
  } cases[] = {{"cube.dat", "1e308", "1"}, {"smallcube.dat", "1e160", "1"}, {"smallcube.dat", "1e160", "2"}};
  for (const auto &c : cases)
    for (const auto &prog : BothPrograms()) {
      SCOPED_TRACE(std::string(c.data) + " Lambda " + c.lambda + " Rank " + c.rank + " " + prog);
      auto res = r.Go({c.data, c.rank, "0", "3", "0", c.lambda, "5"}, prog);
      EXPECT_EQ(res.status, 0);
      const auto lines = IterLines(res.out);
      ASSERT_EQ(lines.size(), 3u) << res.out;
      for (const auto &line : lines) EXPECT_NE(line.find("LRes=1, TrueRes=1,"), std::string::npos) << line;
      const std::string saved = ReadFile(r.dir.File("res.dat"));
      for (double v : BodyNumbers(saved)) EXPECT_TRUE(std::isfinite(v)) << saved;
      for (double a : SavedWeights(saved)) EXPECT_EQ(a, 0.0) << saved;
    }
}

// Start models of finite values normalise to finite values, also where a
// column's norm times its largest entry is beyond the range of a double;
// one whose normalised weight would be is refused at load.
TEST(CalcRange, StartModelsOfLargeValues) {
  Scratch r;
  WriteFile(r.dir.File("cube.dat"), SmallCube(1));
  // One entry 1e200 in dimension 0: the weight is 1e200 times 2.
  WriteFile(r.dir.File("large.dat"), "mdd parafac asc\nstart\n$\n3\n1\n1\n2 2 2\n1\n1e200\n1\n1\n1\n1\n1\n");
  for (const auto &prog : BothPrograms()) {
    SCOPED_TRACE(prog);
    auto res = r.Go({"cube.dat", "1", "0", "0", "0", "0", "large.dat"}, prog);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "");
    const std::string saved = ReadFile(r.dir.File("res.dat"));
    for (double v : BodyNumbers(saved)) EXPECT_TRUE(std::isfinite(v)) << saved;
    EXPECT_NEAR(SavedWeights(saved).at(0) / 2e200, 1.0, 1e-14) << saved;
  }

  // Weight 1e10 and two columns of norm 1e200: the normalised weight, 1e410
  // times 2, is beyond the range of a double.
  WriteFile(r.dir.File("huge.dat"), "mdd parafac asc\nstart\n$\n3\n1\n1\n2 2 2\n1e10\n1e200\n1\n1e200\n1\n1\n1\n");
  for (const auto &prog : BothPrograms()) {
    SCOPED_TRACE(prog);
    WriteFile(r.dir.File("res.dat"), "previous\n");
    auto res = r.Go({"cube.dat", "1", "0", "3", "0", "0", "huge.dat"}, prog);
    EXPECT_EQ(res.status, prog == Quarnel() ? 255 : 1);
    EXPECT_EQ(res.out, "error:  'The initial model is too large: a component's norm overflows'  'huge.dat'\n");
    EXPECT_EQ(ReadFile(r.dir.File("res.dat")), "previous\n");
  }

  // A complex start model with an entry of 1e308 in its last dimension.
  if (!HaveStatic()) return;
  WriteFile(r.dir.File("ccube.dat"),
            "mdd dense complex asc\n\n$\n3\n1\n8\n2 2 2\n1 0.5\n1 -0.5\n1 0\n1 1\n1 0\n1 0.25\n1 0\n2 -1\n");
  WriteFile(r.dir.File("cstart.dat"),
            "mdd parafac complex asc\nstart\n$\n3\n1\n1\n2 2 2\n0.25\n1 0\n1 0\n1 0\n1 0\n0 1e308\n0 0\n");
  auto res = r.Go({"ccube.dat", "1", "0", "3", "0", "0", "cstart.dat"}, QuarnelStatic());
  EXPECT_EQ(res.status, 0);
  const auto lines = IterLines(res.out);
  ASSERT_EQ(lines.size(), 3u) << res.out;
  for (const auto &line : lines) {
    EXPECT_TRUE(std::isfinite(TrueResOf(line))) << line;
    EXPECT_LT(TrueResOf(line), 1.0) << line;
  }
  for (double v : BodyNumbers(ReadFile(r.dir.File("res.dat")))) EXPECT_TRUE(std::isfinite(v));
}

// Data down to where their sum of squares is still a normal double print
// the figures of the same data at scale 1: 1e-150, and a power of two
// whose squares sum to just above the smallest normal double.
TEST(CalcRange, SmallDataPrintTheFiguresOfTheirScaledCopy) {
  Scratch r;
  WriteFile(r.dir.File("cube.dat"), SmallCube(1));
  WriteFile(r.dir.File("cube150.dat"), SmallCube(1e-150));
  WriteFile(r.dir.File("cube510.dat"), SmallCube(std::ldexp(1.0, -510)));
  for (const char *lambda : {"0", "0.01"}) {
    SCOPED_TRACE(lambda);
    const std::string ref = WithoutRates(r.Go({"cube.dat", "1", "0", "4", "0", lambda, "5"}).out);
    ASSERT_EQ(IterLines(ref).size(), 4u) << ref;
    for (const char *data : {"cube150.dat", "cube510.dat"})
      EXPECT_EQ(WithoutRates(r.Go({data, "1", "0", "4", "0", lambda, "5"}).out), ref) << data;
  }
}

namespace {

// v times 10^k written as a decimal: the same digits with the exponent
// moved, so that files of different splits describe the same decimal tensor.
std::string TimesPowerOfTen(double v, int k) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16e", v);
  const std::string s(buf);
  const size_t e = s.find('e');
  return s.substr(0, e) + "e" + std::to_string(std::stoi(s.substr(e + 1)) + k);
}

// A rank-2 parafac data set of 6 x 5 x 4 values with its weights written
// times 10^w and the values of factor i times 10^f[i]: the same tensor
// times 10^(w + f[0] + f[1] + f[2]), whatever the split.
std::string SplitParafac(int w, const std::array<int, 3> &f, bool complex) {
  const int extents[3] = {6, 5, 4};
  std::string t = std::string("mdd parafac") + (complex ? " complex" : "") + " asc\nsplit\n$\n3\n1\n2\n6 5 4\n" +
                  TimesPowerOfTen(1.5, w) + " " + TimesPowerOfTen(-0.75, w) + "\n";
  for (int i = 0; i < 3; ++i)
    for (int x = 0; x < extents[i]; ++x) {
      for (double v : {1.0 + 0.3 * x + 0.1 * i, std::cos(0.7 * x + i + 1.0) + 0.2 * x}) {
        if (complex)
          t += TimesPowerOfTen(v * std::cos(0.4 * x), f[i]) + " " + TimesPowerOfTen(v * std::sin(0.4 * x + i), f[i]);
        else
          t += TimesPowerOfTen(v, f[i]);
        t += " ";
      }
      t += "\n";
    }
  return t;
}

}  // namespace

// Parafac data are judged and fitted by the tensor they describe, however
// its scale is split between the weights and the factors: every split is
// fitted, prints the lines of the evenly written file of the same tensor
// and saves the same weights.
TEST(CalcRange, ParafacDataFitWhateverTheSplitOfTheirScale) {
  Scratch r;
  const struct {
    const char *name;
    int w;
    std::array<int, 3> f;
    bool complex;
  } cases[] = {
      {"weights 1e150, factors 1e-60", 150, {-60, -60, -60}, false},
      {"factors 1e-90, 1e-90, 1e140", 0, {-90, -90, 140}, false},
      {"factors 1e140, 1e-90, 1e-90", 0, {140, -90, -90}, false},
      // The even file's tensor itself.
      {"weights 1e-300, factors 1e100", -300, {100, 100, 100}, false},
      {"weights 1e200, factors 1e-60", 200, {-60, -60, -60}, false},
      {"complex, weights 1e150, factors 1e-60", 150, {-60, -60, -60}, true},
      {"complex, factors 1e-90, 1e-90, 1e140", 0, {-90, -90, 140}, true},
      {"complex, weights 1e-300, factors 1e100", -300, {100, 100, 100}, true},
  };
  const struct {
    const char *rank, *lambda;
  } fits[] = {{"1", "0"}, {"2", "0.01"}};
  for (const auto &c : cases) {
    WriteFile(r.dir.File("split.dat"), SplitParafac(c.w, c.f, c.complex));
    WriteFile(r.dir.File("even.dat"), SplitParafac(c.w + c.f[0] + c.f[1] + c.f[2], {0, 0, 0}, c.complex));
    std::vector<std::string> programs = BothPrograms();
    if (c.complex) programs.erase(programs.begin());  // quarnel takes real data only
    for (const auto &prog : programs)
      for (const auto &fit : fits) {
        SCOPED_TRACE(std::string(c.name) + ", Rank " + fit.rank + ", Lambda " + fit.lambda + ", " + prog);
        const auto even = r.Go({"even.dat", fit.rank, "0", "4", "0", fit.lambda, "5"}, prog);
        ASSERT_EQ(even.status, 0) << even.out;
        ASSERT_EQ(IterLines(even.out).size(), 4u) << even.out;
        const std::vector<double> evenWeights = SavedWeights(ReadFile(r.dir.File("res.dat")));
        std::filesystem::remove(r.dir.File("res.dat"));
        const auto split = r.Go({"split.dat", fit.rank, "0", "4", "0", fit.lambda, "5"}, prog);
        EXPECT_EQ(split.status, 0);
        EXPECT_EQ(WithoutRates(split.out), WithoutRates(even.out));
        if (split.status != 0) continue;
        const std::vector<double> weights = SavedWeights(ReadFile(r.dir.File("res.dat")));
        ASSERT_EQ(weights.size(), evenWeights.size());
        for (size_t k = 0; k < weights.size(); ++k) EXPECT_NEAR(weights[k] / evenWeights[k], 1.0, 1e-12) << k;
      }
  }
}

// ---- The result save ---------------------------------------------------------

namespace {

const char *const kModelStart = "mdd parafac asc\nSolution\n$\n3\n1\n2\n5 4 3\n";

bool StartsWithModel(const std::string &s) { return s.rfind(kModelStart, 0) == 0; }

// Names in a folder, sorted.
std::vector<std::string> Listing(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a built program with its arguments in workdir after setup() has run
// in the child (limits, a user to run as).
ChildResult RunWith(const std::vector<std::string> &argv, const std::string &workdir,
                    const std::function<void()> &setup, double timeoutSeconds = 120) {
  return RunInChild(
      [&] {
        if (chdir(workdir.c_str()) != 0) _exit(126);
        setup();
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
      },
      timeoutSeconds);
}

// Has the program that this child is about to run preload the library
// that logs its syncs, links and renames and can fail or hold them
// (tests/support/synclog.c). Each of env is "NAME=value", or a NAME that
// is set to 1.
void PreloadSynclog(const std::string &library, const std::vector<std::string> &env) {
  setenv("LD_PRELOAD", library.c_str(), 1);
  for (const auto &e : env) {
    const size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), eq == std::string::npos ? "1" : e.substr(eq + 1).c_str(), 1);
  }
  const char *asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
}

std::string Synclog() { return BuildDir() + "/tests/libsynclog.so"; }

// Runs run() while another thread waits for the program it starts to be
// held at the step the preloaded library was asked to hold it (mark then
// appears), calls meanwhile() there, and lets the program go on by
// removing mark. held tells whether the program got there.
ChildResult RunHeld(const std::string &mark, const std::function<ChildResult()> &run,
                    const std::function<void()> &meanwhile, bool *held) {
  std::atomic<bool> done{false};
  *held = false;
  std::thread waiter([&] {
    while (!done) {
      if (std::filesystem::exists(mark)) {
        meanwhile();
        *held = true;
        std::filesystem::remove(mark);
        return;
      }
      usleep(200);
    }
  });
  ChildResult result = run();
  done = true;
  waiter.join();
  return result;
}

// Root passes over permission bits; a program run as root is run as the
// unprivileged user "nobody" where the bits must hold. Anyone else is
// bound by them already.
constexpr uid_t kNobody = 65534;
void DropRoot() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
}

// A scratch folder that another user can enter, holding a copy of quarnel
// that any user can run and of the library it may preload (the build tree
// may be closed to others).
struct OpenScratch {
  TempDir dir;
  std::string program, synclog;
  OpenScratch() {
    chmod(dir.path.c_str(), 0755);
    std::filesystem::create_directory(dir.File("bin"));
    program = dir.File("bin/quarnel");
    std::filesystem::copy_file(Quarnel(), program);
    chmod(program.c_str(), 0755);
    synclog = dir.File("bin/libsynclog.so");
    std::filesystem::copy_file(Synclog(), synclog);
    chmod(synclog.c_str(), 0755);
  }
};

}  // namespace

// Symbolic links are written through: the link stays, its target (after a
// chain of links, relative to the link's folder, or absent so far) gets the
// model, and the replaced file keeps its mode.
TEST(CalcSave, ThroughSymbolicLinks) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  std::filesystem::create_directory(r.dir.File("real"));
  WriteFile(r.dir.File("real/result.dat"), "previous\n");
  chmod(r.dir.File("real/result.dat").c_str(), 0640);
  ASSERT_EQ(symlink("real/result.dat", r.dir.File("res.dat").c_str()), 0);
  ASSERT_EQ(symlink("res.dat", r.dir.File("chain.dat").c_str()), 0);
  ASSERT_EQ(symlink("real/new.dat", r.dir.File("dangling.dat").c_str()), 0);
  ASSERT_EQ(symlink(r.dir.File("real/abs.dat").c_str(), r.dir.File("absolute.dat").c_str()), 0);
  const struct {
    const char *name, *target;
  } cases[] = {{"res.dat", "real/result.dat"},
               {"chain.dat", "real/result.dat"},
               {"dangling.dat", "real/new.dat"},
               {"absolute.dat", "real/abs.dat"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(r.dir.File("real/result.dat"), "previous\n");
    auto res = r.Go({"d.dat", "2", "0", "0", "0", "0", "3", "32", "1", c.name});
    ASSERT_EQ(res.status, 0) << res.out;
    EXPECT_TRUE(std::filesystem::is_symlink(r.dir.File(c.name)));
    EXPECT_TRUE(StartsWithModel(ReadFile(r.dir.File(c.target))));
  }
  struct stat sb;
  ASSERT_EQ(stat(r.dir.File("real/result.dat").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0640u);
  char link[256] = {};
  ASSERT_GT(readlink(r.dir.File("res.dat").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "real/result.dat");
  EXPECT_EQ(Listing(r.dir.File("real")), (std::vector<std::string>{"abs.dat", "new.dat", "result.dat"}));
}

// A regular result is replaced by a new file in one rename; a name that
// leaves no room for the temporary's suffix is written in place.
TEST(CalcSave, RegularFilesAndLongNames) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  WriteFile(r.dir.File("res.dat"), "previous\n");
  // Held open, the previous file keeps its inode number from being reused
  // by one of the run's three saves.
  const int previous = open(r.dir.File("res.dat").c_str(), O_RDONLY);
  ASSERT_GE(previous, 0);
  struct stat before, after;
  ASSERT_EQ(fstat(previous, &before), 0);
  auto res = r.Go({"d.dat", "2", "0", "12", "0", "0", "3"});
  ASSERT_EQ(res.status, 0) << res.out;
  ASSERT_EQ(stat(r.dir.File("res.dat").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_TRUE(StartsWithModel(ReadFile(r.dir.File("res.dat"))));
  char old[16] = {};
  EXPECT_EQ(pread(previous, old, sizeof old, 0), 9);
  EXPECT_STREQ(old, "previous\n");  // replaced, never written in place
  close(previous);

  const std::string longName = std::string(246, 'r') + ".dat";
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing" : "new");
    if (existing) WriteFile(r.dir.File(longName), "previous\n");
    res = r.Go({"d.dat", "2", "0", "12", "0", "0", "3", "32", "1", longName});
    ASSERT_EQ(res.status, 0) << res.out;
    EXPECT_TRUE(StartsWithModel(ReadFile(r.dir.File(longName))));
  }
  EXPECT_EQ(Listing(r.dir.path), (std::vector<std::string>{"d.dat", "res.dat", longName}));
}

// What is not a regular file is written into and stays what it was: a
// twin of the null device made in the scratch folder, and a named pipe.
TEST(CalcSave, IntoDevicesAndPipes) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));

  ASSERT_EQ(mkfifo(r.dir.File("pipe").c_str(), 0644), 0);
  int reader = open(r.dir.File("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto res = r.Go({"d.dat", "2", "0", "0", "0", "0", "3", "32", "1", "pipe"});
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(reader);
  EXPECT_EQ(res.status, 0) << res.out;
  EXPECT_TRUE(StartsWithModel(got)) << got.substr(0, 80);
  struct stat sb;
  ASSERT_EQ(lstat(r.dir.File("pipe").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISFIFO(sb.st_mode));

  const std::string null = r.dir.File("null");
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes can be made here";
  const int probe = open(null.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened in this folder";
  close(probe);
  res = r.Go({"d.dat", "2", "0", "12", "0", "0", "3", "32", "1", "null"});
  EXPECT_EQ(res.status, 0) << res.out;
  ASSERT_EQ(lstat(null.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISCHR(sb.st_mode));
  EXPECT_EQ(sb.st_rdev, makedev(1, 3));
  EXPECT_EQ(Listing(r.dir.path), (std::vector<std::string>{"d.dat", "null", "pipe"}));
}

// A folder in which no file can be made: the writable result in it is
// written in place. A result its user may not write stays as it was, and
// the report names it.
TEST(CalcSave, ReadOnlyFoldersAndFiles) {
  OpenScratch s;
  if (geteuid() == 0 && RunInChild(DropRoot).status != 0) GTEST_SKIP() << "cannot run as another user";
  std::filesystem::create_directory(s.dir.File("ro"));
  std::filesystem::create_directory(s.dir.File("rw"));
  for (const char *folder : {"ro", "rw"}) {
    WriteFile(s.dir.File(std::string(folder) + "/d.dat"), RankTwoSparse(5, 4, 3));
    WriteFile(s.dir.File(std::string(folder) + "/res.dat"), "previous\n");
  }
  chmod(s.dir.File("ro/res.dat").c_str(), 0666);
  chmod(s.dir.File("ro").c_str(), 0555);
  chmod(s.dir.File("rw/res.dat").c_str(), 0444);
  chmod(s.dir.File("rw").c_str(), 0777);
  const std::vector<std::string> args{s.program, "d.dat", "2", "0", "0", "0", "0", "3"};

  auto res = RunWith(args, s.dir.File("ro"), DropRoot);
  EXPECT_EQ(res.status, 0) << res.out;
  EXPECT_TRUE(StartsWithModel(ReadFile(s.dir.File("ro/res.dat"))));
  EXPECT_EQ(Listing(s.dir.File("ro")), (std::vector<std::string>{"d.dat", "res.dat"}));

  res = RunWith(args, s.dir.File("rw"), DropRoot);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "Unrecoverable error occur in NWSave (Cannot open res.dat for writing)\nTerminated\n");
  EXPECT_EQ(ReadFile(s.dir.File("rw/res.dat")), "previous\n");
  EXPECT_EQ(Listing(s.dir.File("rw")), (std::vector<std::string>{"d.dat", "res.dat"}));
}

// A save that fails keeps the previous result, leaves no temporary behind
// and, where its report names a file, names the output name.
TEST(CalcSave, FailedSaves) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  WriteFile(r.dir.File("res.dat"), "previous\n");
  // A file size limit makes every write of the model fail, as a full disk
  // does; it holds for root as well. The signal the limit raises is
  // ignored by the program itself, whatever it was given.
  for (bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ as the default");
    auto res = RunWith({Quarnel(), "d.dat", "2", "0", "12", "0", "0", "3"}, r.dir.path, [ignored] {
      signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
      rlimit limit{256, 256};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_TRUE(res.exited) << "signal " << res.signal;
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.out.find("(Cannot write to the file, disk full?)\nTerminated\n"), std::string::npos) << res.out;
    EXPECT_EQ(ReadFile(r.dir.File("res.dat")), "previous\n");
    EXPECT_EQ(Listing(r.dir.path), (std::vector<std::string>{"d.dat", "res.dat"}));
  }

  auto res = r.Go({"d.dat", "2", "0", "0", "0", "0", "3", "32", "1", "nofolder/res.dat"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "Unrecoverable error occur in NWSave (Cannot open nofolder/res.dat for writing)\nTerminated\n");
  EXPECT_EQ(Listing(r.dir.path), (std::vector<std::string>{"d.dat", "res.dat"}));
}

// ---- The result save: shared folders, signals, hard links ---------------------

namespace {

// Root, with the means to run a child as "nobody".
bool CanActAsAnotherUser() { return geteuid() == 0 && RunInChild(DropRoot).status == 0; }

uid_t OwnerOf(const std::string &path) {
  struct stat sb;
  return lstat(path.c_str(), &sb) == 0 ? sb.st_uid : static_cast<uid_t>(-1);
}

}  // namespace

// In a sticky folder that anyone may write, a link is followed only when it
// belongs to the user who saves or to the folder's owner, whatever the
// machine's own setting for such links; elsewhere links are followed as
// before. A refused link leaves its target as it was, or absent.
TEST(CalcSave, LinksInSharedFolders) {
  OpenScratch s;
  if (!CanActAsAnotherUser()) GTEST_SKIP() << "needs root and a second user";
  WriteFile(s.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  std::filesystem::create_directory(s.dir.File("secret"));
  chmod(s.dir.File("secret").c_str(), 0700);
  WriteFile(s.dir.File("secret/passwd"), "root:x:0:0::/root:/bin/sh\n");
  chmod(s.dir.File("secret/passwd").c_str(), 0600);
  std::filesystem::create_directory(s.dir.File("out"));
  chmod(s.dir.File("out").c_str(), 0777);
  const struct {
    const char *what;
    mode_t folderMode;
    uid_t linkOwner;
    bool byNobody;  // the run's user: nobody, else root
    bool dangling;  // a refused link's target: absent, else the root-only file
    bool followed;
  } cases[] = {
      {"another user's link", 01777, kNobody, false, false, false},
      {"another user's dangling link", 01777, kNobody, false, true, false},
      {"the running user's link", 01777, kNobody, true, false, true},
      {"the folder owner's link", 01777, 0, true, false, true},
      {"a folder without the sticky bit", 0777, kNobody, false, false, true},
      {"a sticky folder only its group may write", 01775, kNobody, false, false, true},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = "shared" + std::to_string(++n);
    std::filesystem::create_directory(s.dir.File(shared));
    chmod(s.dir.File(shared).c_str(), c.folderMode);
    const std::string target = c.followed ? s.dir.File("out/" + shared + ".dat")
                                          : s.dir.File(c.dangling ? "secret/new.dat" : "secret/passwd");
    if (c.followed) {
      WriteFile(target, "previous\n");
      const uid_t runner = c.byNobody ? kNobody : 0;
      ASSERT_EQ(chown(target.c_str(), runner, runner), 0);
    }
    const std::string link = s.dir.File(shared + "/res.dat");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(OwnerOf(link), c.linkOwner);

    const std::vector<std::string> args{s.program, "d.dat", "2", "0", "0", "0", "0",
                                        "3",       "32",    "1", shared + "/res.dat"};
    auto res = RunWith(args, s.dir.path, c.byNobody ? DropRoot : [] {});
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    if (c.followed) {
      EXPECT_EQ(res.status, 0) << res.out;
      EXPECT_TRUE(StartsWithModel(ReadFile(target)));
    } else {
      EXPECT_EQ(res.status, 1);
      EXPECT_EQ(res.out, "Unrecoverable error occur in NWSave (Cannot open " + shared +
                             "/res.dat for writing)\nTerminated\n");
      EXPECT_EQ(ReadFile(s.dir.File("secret/passwd")), "root:x:0:0::/root:/bin/sh\n");
      EXPECT_EQ(Listing(s.dir.File("secret")), (std::vector<std::string>{"passwd"}));
    }
    EXPECT_EQ(Listing(s.dir.File(shared)), (std::vector<std::string>{"res.dat"}));
  }
}

namespace {

// Whether the process pid has a file of folder open for which
// is(its descriptor's link in /proc, the path it names) holds.
bool HasOpenIn(pid_t pid, const std::string &folder,
               const std::function<bool(const std::string &, const std::string &)> &is) {
  std::error_code ec;
  const std::string proc = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto &e : std::filesystem::directory_iterator(proc, ec)) {
    char target[PATH_MAX];
    const ssize_t n = readlink(e.path().c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, static_cast<size_t>(n));
    if (t.rfind(folder + "/", 0) == 0 && is(e.path().string(), t)) return true;
  }
  return false;
}

// Whether the process pid has a file of folder open, other than its data
// file: the new result it writes, named or not, or the result itself.
bool WritesIn(pid_t pid, const std::string &folder) {
  return HasOpenIn(pid, folder,
                   [&](const std::string &, const std::string &path) { return path != folder + "/d.dat"; });
}

// Whether the process pid, stopped, writes the new file of a replacement
// of folder/name that has not taken the name yet: an open file of folder
// that has no name, or the temporary's "<name>.XXXXXX". Once the new file
// has the name (or a name the kernel shows as the nameless one's), it is
// not.
bool WritesTheNewFile(pid_t pid, const std::string &folder, const std::string &name) {
  const std::string temporary = folder + "/" + name + ".";
  return HasOpenIn(pid, folder, [&](const std::string &link, const std::string &path) {
    struct stat sb;
    return (stat(link.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_nlink == 0) ||
           (path.rfind(temporary, 0) == 0 && path.size() == temporary.size() + 6);
  });
}

// Whether the thread tid, stopped, holds the ending signals, as a save does
// while it names and renames its new file or writes a result in place:
// it blocks SIGINT, SIGTERM and SIGUSR1, which no run of the signal table
// is started with blocked.
bool HoldsTheEndingSignals(pid_t tid) {
  const std::string status = ReadFile("/proc/" + std::to_string(tid) + "/task/" + std::to_string(tid) + "/status");
  const size_t at = status.find("\nSigBlk:");
  if (at == std::string::npos) return false;
  const unsigned long long blocked = std::strtoull(status.c_str() + at + 9, nullptr, 16);
  const auto blocks = [blocked](int sig) { return (blocked >> (sig - 1)) & 1; };
  return blocks(SIGINT) && blocks(SIGTERM) && blocks(SIGUSR1);
}

// Another program that holds a read lease on a file and does not give it
// up when asked (it ignores the SIGIO that asks), so that an open of the
// file for writing waits for the kernel's lease-break time, 45 s by
// default. breaking becomes readable once such an open waits.
struct LeaseHolder {
  pid_t pid = -1;
  int breaking = -1;
  bool holds = false;
  explicit LeaseHolder(const std::string &path) {
    int ready[2], broken[2];
    if (pipe(ready) != 0 || pipe(broken) != 0) return;
    pid = fork();
    if (pid == 0) {
      signal(SIGIO, SIG_IGN);
      const int fd = open(path.c_str(), O_RDONLY);
      const char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1 || ok != 'y') _exit(1);
      // While a break is pending, the lease reads as what it is to become.
      while (fcntl(fd, F_GETLEASE) == F_RDLCK) usleep(1000);
      if (write(broken[1], "b", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    close(broken[1]);
    char ok = 'n';
    holds = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    breaking = broken[0];
  }
  ~LeaseHolder() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (breaking >= 0) close(breaking);
  }
  LeaseHolder(const LeaseHolder &) = delete;
  LeaseHolder &operator=(const LeaseHolder &) = delete;
  bool Breaking() const {
    pollfd p{breaking, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
};

// Whether the process pid comes to wait, within seconds, in an open of a
// pipe for a reader: /proc names the kernel's wait for the other end, or
// shows the open that pid sleeps in. A kernel may hide either (the names of
// its waits read 0, the call a process sleeps in needs the right to trace
// it); OpenWaitsShow tells whether it hides both.
bool WaitsForAReader(pid_t pid, int seconds) {
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int ms = 0; ms < seconds * 1000; ++ms) {
    if (ReadFile(proc + "/wchan") == "wait_for_partner" ||
        ReadFile(proc + "/syscall").rfind(std::to_string(SYS_openat) + " ", 0) == 0)
      return true;
    usleep(1000);
  }
  return false;
}

// Whether WaitsForAReader can see a process wait in the open of a pipe
// here: a child opens a pipe of folder, which no one reads, for writing.
bool OpenWaitsShow(const std::string &folder) {
  const std::string fifo = folder + "/probe";
  if (mkfifo(fifo.c_str(), 0600) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    open(fifo.c_str(), O_WRONLY);
    _exit(0);
  }
  const bool shows = child > 0 && WaitsForAReader(child, 5);
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  std::filesystem::remove(fifo);
  return shows;
}

// Waits up to seconds for pid to end, its status to status; one that still
// runs then is killed. False where it had to be.
bool EndsWithin(pid_t pid, int *status, int seconds) {
  for (int ms = 0; ms < seconds * 1000; ++ms) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

}  // namespace

// A signal that ends a run while it saves leaves the result whole and no
// temporary. The new model is written without a name, so that SIGKILL
// leaves nothing behind, and any signal whose default action ends the run
// ends it at once, with the previous result. Where the file system cannot
// make a file without a name, the named temporary is removed by any of
// them but SIGKILL. One that comes while the new file is named and
// renamed waits until the new result has the name. A result written in
// place (a name with no room for a temporary's suffix, or a file with a
// second name) holds them until the model is complete, but not while its
// open waits, on another program's lease or for a reader of a pipe that
// took the name meanwhile: one that comes then ends the run at once, the
// file untouched. All this holds where the signal goes to another thread of
// the run, one that blocks no signal, as a threaded BLAS's workers would
// (the preloaded library starts one). A signal that the program was started
// with ignored or blocked stays so. The run is stopped while it writes and
// given the signal only in the state the row names, so that the signal is
// sure to come there however long each step of the save takes: a result
// written in place once it has been emptied, a replaced one while its new
// file is written without the name. Or the run is held by the preloaded
// library at the step the row names, or by the lease.
TEST(CalcSave, SignalsDuringASaveLeaveNoTemporary) {
  TempDir d, holdDir;
  const std::string folder = std::filesystem::canonical(d.path).string();
  const std::string mark = holdDir.File("mark");
  // Few samples over long extents: a quick fit whose model takes a while
  // to write.
  std::ostringstream data;
  data << "mdd sparse asc\nlong\n$\n3\n1\n8\n40000 40000 40000\n";
  for (int i = 0; i < 8; ++i) data << i * 4999 << ' ' << i * 3001 << ' ' << i * 1777 << '\n';
  for (int i = 0; i < 8; ++i) data << 1.0 + i << '\n';
  WriteFile(d.File("d.dat"), data.str());
  const std::string program = Quarnel();
  const std::string complete = [&] {
    TempDir whole;
    WriteFile(whole.File("d.dat"), data.str());
    auto res = RunProgram({program, "d.dat", "8", "0", "0", "0", "0", "3", "256", "1", "res.dat"}, whole.path, 120);
    EXPECT_EQ(res.status, 0) << res.out;
    return ReadFile(whole.File("res.dat"));
  }();
  ASSERT_EQ(complete.rfind("mdd parafac asc\nSolution\n$\n3\n1\n8\n", 0), 0u) << complete.substr(0, 80);
  const std::string longName = std::string(250, 'r');
  enum Start { kDefault, kIgnored, kBlocked };
  enum Save { kNameless, kNamed, kInPlace, kSecondName };
  const struct {
    int sig;
    Start start;
    Save save;
    const char *heldAt = nullptr;  // the step the save is held at to be signalled
    bool leased = false;           // the in-place open waits on another program's lease
    bool pipe = false;             // this user's pipe, without a reader, takes the name where the save is held
    bool thread = false;           // the run has a second thread, which blocks no signal
  } cases[] = {
      {SIGINT, kDefault, kNameless},
      {SIGTERM, kDefault, kNameless},
      {SIGHUP, kDefault, kNameless},
      {SIGHUP, kIgnored, kNameless},
      {SIGHUP, kBlocked, kNameless},
      {SIGKILL, kDefault, kNameless},
      {SIGQUIT, kDefault, kNameless},
      {SIGUSR1, kDefault, kNameless},
      {SIGINT, kDefault, kNamed},
      {SIGQUIT, kDefault, kNamed},
      {SIGUSR1, kDefault, kNamed},
      {SIGUSR2, kDefault, kNamed},
      {SIGPIPE, kDefault, kNamed},
      {SIGALRM, kDefault, kNamed},
      {SIGSTKFLT, kDefault, kNamed},
      {SIGXCPU, kDefault, kNamed},
      {SIGVTALRM, kDefault, kNamed},
      {SIGPROF, kDefault, kNamed},
      {SIGIO, kDefault, kNamed},
      {SIGPWR, kDefault, kNamed},
      {SIGRTMIN, kDefault, kNamed},
      {SIGRTMAX, kDefault, kNamed},
      {SIGUSR2, kIgnored, kNamed},
      {SIGALRM, kBlocked, kNamed},
      {SIGUSR1, kDefault, kNameless, "linked"},
      {SIGTERM, kDefault, kNameless, "linked"},
      {SIGINT, kDefault, kInPlace},
      {SIGTERM, kDefault, kInPlace},
      {SIGHUP, kDefault, kInPlace},
      {SIGQUIT, kDefault, kInPlace},
      {SIGUSR1, kDefault, kInPlace},
      {SIGRTMIN, kDefault, kInPlace},
      {.sig = SIGTERM, .start = kDefault, .save = kInPlace, .leased = true},
      {.sig = SIGTERM, .start = kDefault, .save = kInPlace, .heldAt = "create", .pipe = true},
      {.sig = SIGTERM, .start = kDefault, .save = kNamed, .thread = true},
      {.sig = SIGTERM, .start = kDefault, .save = kNameless, .heldAt = "linked", .thread = true},
      {.sig = SIGTERM, .start = kDefault, .save = kSecondName, .thread = true},
  };
  // Leases cannot be taken everywhere (fs.leases-enable=0, a folder on NFS
  // or FUSE); the lease row is skipped there.
  const bool leases = [&] {
    WriteFile(d.File("probe"), "");
    const bool holds = LeaseHolder(d.File("probe")).holds;
    std::filesystem::remove(d.File("probe"));
    return holds;
  }();
  // Nor can a wait in an open always be seen: the pipe row is skipped where
  // /proc shows neither the wait's name nor the call.
  const bool openWaitsShow = OpenWaitsShow(d.path);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.start == kIgnored ? ", ignored" : "") +
                 (c.start == kBlocked ? ", blocked" : "") + (c.save == kNamed ? ", named temporary" : "") +
                 (c.save == kInPlace ? ", in place" : "") + (c.save == kSecondName ? ", in place, second name" : "") +
                 (c.heldAt ? std::string(", held ") + c.heldAt : "") + (c.leased ? ", open waiting on a lease" : "") +
                 (c.pipe ? ", a pipe took the name" : "") + (c.thread ? ", a second thread" : ""));
    if (c.leased && !leases) {
      std::cout << "[ SKIPPED  ] the open waiting on a lease: no lease can be taken in " << d.path << '\n';
      continue;
    }
    if (c.pipe && !openWaitsShow) {
      std::cout << "[ SKIPPED  ] the open of a pipe: /proc shows neither the name of its wait nor the call\n";
      continue;
    }
    const std::string name = c.save == kInPlace ? longName : "res.dat";
    const bool inPlace = c.save == kInPlace || c.save == kSecondName;
    int status = 0;
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      WriteFile(d.File(name), "previous\n");
      if (c.save == kSecondName) {
        std::filesystem::remove(d.File("also.dat"));
        ASSERT_EQ(link(d.File(name).c_str(), d.File("also.dat").c_str()), 0);
      }
      std::filesystem::remove(mark);
      std::optional<LeaseHolder> lease;
      if (c.leased) {
        lease.emplace(d.File(name));
        ASSERT_TRUE(lease->holds) << "no lease could be taken";
      }
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(d.path.c_str()) != 0 || null < 0) _exit(126);
        dup2(null, 1);
        dup2(null, 2);
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (c.save == kNamed) PreloadSynclog(Synclog(), {"SYNCLOG_NO_TMPFILE"});
        if (c.heldAt) PreloadSynclog(Synclog(), {std::string("SYNCLOG_HOLD=") + c.heldAt, "SYNCLOG_HOLD_MARK=" + mark});
        if (c.thread) PreloadSynclog(Synclog(), {"SYNCLOG_THREAD"});
        signal(c.sig, c.start == kIgnored ? SIG_IGN : SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        if (c.start == kBlocked) sigaddset(&set, c.sig);
        sigprocmask(SIG_SETMASK, &set, nullptr);
        execl(program.c_str(), program.c_str(), "d.dat", "8", "0", "0", "0", "0", "3", "256", "1", name.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
      }
      for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // ended before a save was caught
        if (c.leased || c.heldAt) {
          if (c.leased ? !lease->Breaking() : !std::filesystem::exists(mark)) {
            usleep(200);
            continue;
          }
          caught = true;
          if (c.pipe) {
            // The pipe takes the name, and the save goes on to its open,
            // which waits for a reader; the signal comes once it waits.
            std::filesystem::remove(d.File(name));
            EXPECT_EQ(mkfifo(d.File(name).c_str(), 0644), 0);
            std::filesystem::remove(mark);
            EXPECT_TRUE(WaitsForAReader(pid, 5)) << "the open of the pipe did not wait";
          }
          kill(pid, c.sig);
          usleep(20000);  // time to end, where the signal does not wait
          std::filesystem::remove(mark);
          // The open would wait 45 s on the lease, and on the pipe until a
          // reader came: the signal must not wait with it.
          EXPECT_TRUE(EndsWithin(pid, &status, 5)) << "the run went on after the signal";
          break;
        }
        if (!WritesIn(pid, folder)) {
          usleep(200);
          continue;
        }
        kill(pid, SIGSTOP);
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        if (!WIFSTOPPED(status)) break;
        // The signal comes only in the state the row is about: a result
        // written in place once it has been emptied, a replaced one while
        // its new file is written and has not taken the name, the ending
        // signals free.
        caught = inPlace ? WritesIn(pid, folder) && ReadFile(d.File(name)) != "previous\n"
                         : WritesTheNewFile(pid, folder, name) && !HoldsTheEndingSignals(pid);
        if (caught) kill(pid, c.sig);
        kill(pid, SIGCONT);
        if (caught) {
          ASSERT_EQ(waitpid(pid, &status, 0), pid);
          break;
        }
        usleep(200);  // time to go on to that state
      }
    }
    ASSERT_TRUE(caught) << "no save was caught in progress";
    if (c.start != kDefault) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    }
    // The previous result where it is replaced and the run ends while the
    // new file is written, or where the run ends while the in-place open
    // waits; else the complete new one.
    const bool ended = c.start == kDefault && (!inPlace || c.leased) && c.heldAt == nullptr;
    if (c.pipe) {
      struct stat sb;
      EXPECT_TRUE(lstat(d.File(name).c_str(), &sb) == 0 && S_ISFIFO(sb.st_mode));
    } else {
      EXPECT_TRUE(ReadFile(d.File(name)) == (ended ? "previous\n" : complete))
          << ReadFile(d.File(name)).size() << " bytes";
    }
    if (c.save == kSecondName) {
      EXPECT_TRUE(ReadFile(d.File("also.dat")) == complete) << ReadFile(d.File("also.dat")).size() << " bytes";
      EXPECT_EQ(Listing(d.path), (std::vector<std::string>{"also.dat", "d.dat", name}));
    } else {
      EXPECT_EQ(Listing(d.path), (std::vector<std::string>{"d.dat", name}));
    }
    for (const auto &left : Listing(d.path))
      if (left != "d.dat") std::filesystem::remove(d.File(left));
  }
}

// A result with a second name is written in place, so that both names
// keep one file with the new model. So is a result whose owner, group and
// mode a new file could not get: nobody may not give a file to the group
// root.
TEST(CalcSave, HardLinksOwnerAndGroupStayWithTheFile) {
  OpenScratch s;
  WriteFile(s.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  WriteFile(s.dir.File("res.dat"), "previous\n");
  ASSERT_EQ(link(s.dir.File("res.dat").c_str(), s.dir.File("other.dat").c_str()), 0);
  auto res = RunWith({s.program, "d.dat", "2", "0", "12", "0", "0", "3"}, s.dir.path, [] {});
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_TRUE(StartsWithModel(ReadFile(s.dir.File("res.dat"))));
  EXPECT_EQ(ReadFile(s.dir.File("other.dat")), ReadFile(s.dir.File("res.dat")));
  struct stat a, b;
  ASSERT_EQ(stat(s.dir.File("res.dat").c_str(), &a), 0);
  ASSERT_EQ(stat(s.dir.File("other.dat").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(Listing(s.dir.path), (std::vector<std::string>{"bin", "d.dat", "other.dat", "res.dat"}));

  if (!CanActAsAnotherUser()) GTEST_SKIP() << "needs root and a second user";
  const std::string folder = s.dir.File("group");
  std::filesystem::create_directory(folder);
  chmod(folder.c_str(), 0777);
  WriteFile(folder + "/d.dat", RankTwoSparse(5, 4, 3));
  const std::string result = folder + "/res.dat";
  WriteFile(result, "previous\n");
  ASSERT_EQ(chown(result.c_str(), kNobody, 0), 0);
  ASSERT_EQ(chmod(result.c_str(), 0664), 0);
  res = RunWith({s.program, "d.dat", "2", "0", "12", "0", "0", "3"}, folder, DropRoot);
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_TRUE(StartsWithModel(ReadFile(result)));
  ASSERT_EQ(stat(result.c_str(), &a), 0);
  EXPECT_EQ(a.st_uid, kNobody);
  EXPECT_EQ(a.st_gid, 0u);
  EXPECT_EQ(a.st_mode & 07777, 0664u);
  EXPECT_EQ(Listing(folder), (std::vector<std::string>{"d.dat", "res.dat"}));
}

// The names of open files, such as /dev/stdout, are written into the file
// they name, here the pipe that carries standard output.
TEST(CalcSave, IntoOpenFilesByName) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  for (const char *name : {"/dev/stdout", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    auto res = r.Go({"d.dat", "2", "0", "0", "0", "0", "3", "32", "1", name});
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_TRUE(StartsWithModel(res.out)) << res.out.substr(0, 80);
  }
  EXPECT_EQ(Listing(r.dir.path), (std::vector<std::string>{"d.dat"}));
}

// ---- The result save: what it keeps of the file it replaces --------------------

namespace {

// A complete result of the small fit used below, made by a run of its own.
std::string CompleteModel(const std::vector<std::string> &args) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  std::vector<std::string> all{"d.dat"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"32", "1", "res.dat"});
  auto res = r.Go(all);
  EXPECT_EQ(res.status, 0) << res.out;
  return ReadFile(r.dir.File("res.dat"));
}

// A POSIX ACL in the form the kernel stores it as an extended attribute:
// version 2, then (tag, permissions, id) for each entry, sorted by tag.
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
std::string Acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string acl;
  const auto put = [&acl](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const auto &e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[0] == kUser ? e[2] : 0xffffffffu, 4);
  }
  return acl;
}

// The value of a file's extended attribute, or "(none)".
std::string Attribute(const std::string &path, const char *name) {
  char value[1024];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

bool SetAttribute(const std::string &path, const char *name, const std::string &value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

mode_t ModeOf(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0;
}

}  // namespace

namespace {

// Runs quarnel with its arguments in folder, its syncs, links and renames
// logged to log, with the faults that env names.
ChildResult RunLogged(const std::vector<std::string> &args, const std::string &folder, const std::string &log,
                      const std::vector<std::string> &env) {
  std::vector<std::string> argv{Quarnel()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all{"SYNCLOG=" + log};
  all.insert(all.end(), env.begin(), env.end());
  return RunWith(argv, folder, [&] { PreloadSynclog(Synclog(), all); });
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

// Every save that replaces the result writes a new file without a name,
// syncs it, names it and renames it over the result, then syncs the
// folder: a power cut leaves the previous result or the new one, never an
// empty file, and a kill while it writes leaves no name behind. Where the
// file system cannot make a file without a name, the new file is a
// temporary with a name from the start. A result that another writer
// replaces or removes while the first save gets ready is still replaced,
// never emptied and written in place.
TEST(CalcSave, SyncedBeforeAndAfterTheRename) {
  TempDir holdDir;
  const std::string mark = holdDir.File("mark");
  const struct {
    const char *what;
    bool nameless;
    // What another writer does to the result while the first save is held
    // before it makes its new file; nothing where there is none.
    std::function<void(const std::string &folder)> meanwhile;
  } cases[] = {
      {"nameless new file", true, nullptr},
      {"no O_TMPFILE", false, nullptr},
      {"nameless, the result replaced meanwhile", true,
       [](const std::string &f) {
         WriteFile(f + "/theirs", "theirs\n");
         EXPECT_EQ(rename((f + "/theirs").c_str(), (f + "/res.dat").c_str()), 0);
       }},
      {"no O_TMPFILE, the result replaced meanwhile", false,
       [](const std::string &f) {
         WriteFile(f + "/theirs", "theirs\n");
         EXPECT_EQ(rename((f + "/theirs").c_str(), (f + "/res.dat").c_str()), 0);
       }},
      {"nameless, the result removed meanwhile", true,
       [](const std::string &f) { EXPECT_EQ(unlink((f + "/res.dat").c_str()), 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch r;
    const std::string folder = std::filesystem::canonical(r.dir.path).string();
    WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
    WriteFile(r.dir.File("res.dat"), "previous\n");
    const std::string log = r.dir.File("sync.log");
    std::vector<std::string> env;
    if (!c.nameless) env.push_back("SYNCLOG_NO_TMPFILE");
    const std::vector<std::string> args{"d.dat", "2", "0", "12", "0", "0", "3"};
    ChildResult res;
    int theirs = -1;  // the other writer's file, as it is after the run
    if (c.meanwhile) {
      env.insert(env.end(), {"SYNCLOG_HOLD=create", "SYNCLOG_HOLD_MARK=" + mark});
      bool held = false;
      res = RunHeld(
          mark, [&] { return RunLogged(args, r.dir.path, log, env); },
          [&] {
            c.meanwhile(folder);
            theirs = open((folder + "/res.dat").c_str(), O_RDONLY);
          },
          &held);
      EXPECT_TRUE(held);
    } else {
      res = RunLogged(args, r.dir.path, log, env);
    }
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_TRUE(StartsWithModel(ReadFile(r.dir.File("res.dat"))));
    if (theirs >= 0) {
      char got[16] = {};
      EXPECT_EQ(pread(theirs, got, sizeof got, 0), 7);
      EXPECT_STREQ(got, "theirs\n");  // replaced, never written in place
      close(theirs);
    }
    EXPECT_EQ(Listing(r.dir.path), (std::vector<std::string>{"d.dat", "res.dat", "sync.log"}));
    // Three saves, after sweeps 0 and 10 and at the end, each: the new file
    // synced, named through its descriptor where it had no name, renamed
    // over the result, the folder synced.
    const std::vector<std::string> lines = Lines(ReadFile(log));
    const size_t each = c.nameless ? 4 : 3;
    EXPECT_EQ(lines.size(), 3 * each) << ReadFile(log);
    if (lines.size() != 3 * each) continue;
    for (size_t k = 0; k < lines.size(); k += each) {
      std::string temp;
      if (c.nameless) {
        const std::string synced = "fsync " + folder + "/#";
        ASSERT_EQ(lines[k].rfind(synced, 0), 0u) << lines[k];
        EXPECT_TRUE(std::regex_match(lines[k].substr(synced.size()), std::regex("[0-9]+ \\(deleted\\)"))) << lines[k];
        std::smatch link;
        ASSERT_TRUE(std::regex_match(lines[k + 1], link, std::regex("link /proc/self/fd/[0-9]+ (res\\.dat\\.[A-Za-z0-9]{6})")))
            << lines[k + 1];
        temp = link[1].str();
      } else {
        const std::string synced = "fsync " + folder + "/";
        ASSERT_EQ(lines[k].rfind(synced, 0), 0u) << lines[k];
        temp = lines[k].substr(synced.size());
        EXPECT_TRUE(std::regex_match(temp, std::regex("res\\.dat\\.[A-Za-z0-9]{6}"))) << lines[k];
      }
      EXPECT_EQ(lines[k + each - 2], "rename " + temp + " res.dat");
      EXPECT_EQ(lines[k + each - 1], "fsync " + folder);
    }
  }
}

// A folder that cannot be synced after the rename ends the run with the
// write report at its first save; the new result is in place by then, and
// no temporary is left.
TEST(CalcSave, AFailedFolderSyncEndsTheRunWithTheNewResult) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  WriteFile(r.dir.File("res.dat"), "previous\n");
  auto res = RunLogged({"d.dat", "2", "0", "12", "0", "0", "3"}, r.dir.path, r.dir.File("sync.log"),
                       {"SYNCLOG_FAIL_FOLDER_SYNC"});
  EXPECT_EQ(res.status, 1);
  EXPECT_NE(res.out.find("Unrecoverable error occur in NWSave (Cannot write to the file, disk full?)\nTerminated\n"),
            std::string::npos)
      << res.out;
  EXPECT_EQ(IterLines(res.out).size(), 1u) << res.out;
  // The model saved after sweep 0 is the final model of a one-sweep run.
  EXPECT_EQ(ReadFile(r.dir.File("res.dat")), CompleteModel({"2", "0", "1", "0", "0", "3"}));
  EXPECT_EQ(Listing(r.dir.path), (std::vector<std::string>{"d.dat", "res.dat", "sync.log"}));
}

// A temporary that cannot be made for want of inodes or space ends the run
// with the write report; the previous result is not touched. Needs a small
// file system of its own, mounted in the scratch folder.
TEST(CalcSave, FullFileSystemKeepsThePreviousResult) {
  Scratch r;
  const std::string mnt = r.dir.File("fs");
  std::filesystem::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16") != 0)
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string previous = CompleteModel({"2", "0", "0", "0", "0", "5"});
  WriteFile(mnt + "/d.dat", RankTwoSparse(5, 4, 3));
  WriteFile(mnt + "/res.dat", previous);
  // Every inode taken.
  for (int i = 0;; ++i) {
    const int fd = open((mnt + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    close(fd);
  }
  const auto before = Listing(mnt);
  auto res = RunWith({Quarnel(), "d.dat", "2", "0", "0", "0", "0", "3"}, mnt, [] {});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "Unrecoverable error occur in NWSave (Cannot write to the file, disk full?)\nTerminated\n");
  EXPECT_EQ(ReadFile(mnt + "/res.dat"), previous);
  EXPECT_EQ(Listing(mnt), before);
}

// The replacement carries the old file's extended attributes, its ACL
// among them, so that no named entry is lost and the group gets no more
// than it had. A new result gets what a plain create in its folder gives,
// the folder's default ACL included; an old result without an ACL gets
// none from the folder.
TEST(CalcSave, AttributesAndAclStayWithTheResult) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  const std::string result = r.dir.File("r.mdd");
  WriteFile(result, "previous\n");
  ASSERT_EQ(chmod(result.c_str(), 0640), 0);
  // u:nobody:rw, group::r--, and the mask rw- that st_mode shows as the
  // group's bits.
  const std::string acl =
      Acl({{kUserObj, 6, 0}, {kUser, 6, kNobody}, {kGroupObj, 4, 0}, {kMask, 6, 0}, {kOther, 0, 0}});
  if (!SetAttribute(result, "system.posix_acl_access", acl) || !SetAttribute(result, "user.origin", "lab 3"))
    GTEST_SKIP() << "no ACLs or user attributes here: " << std::strerror(errno);
  const std::string storedAcl = Attribute(result, "system.posix_acl_access");
  const mode_t mode = ModeOf(result);
  ASSERT_EQ(mode, 0660u);

  auto res = r.Go({"d.dat", "2", "0", "12", "0", "0", "3", "32", "1", "r.mdd"});
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_TRUE(StartsWithModel(ReadFile(result)));
  EXPECT_EQ(Attribute(result, "system.posix_acl_access"), storedAcl);
  EXPECT_EQ(Attribute(result, "user.origin"), "lab 3");
  EXPECT_EQ(ModeOf(result), mode);

  // A folder whose default ACL gives the group rw and others nothing.
  const std::string shared = r.dir.File("group");
  std::filesystem::create_directory(shared);
  ASSERT_TRUE(SetAttribute(shared, "system.posix_acl_default",
                           Acl({{kUserObj, 6, 0}, {kUser, 6, kNobody}, {kGroupObj, 6, 0}, {kMask, 6, 0},
                                {kOther, 0, 0}})));
  WriteFile(shared + "/d.dat", RankTwoSparse(5, 4, 3));
  WriteFile(shared + "/old.mdd", "previous\n");
  ASSERT_TRUE(removexattr((shared + "/old.mdd").c_str(), "system.posix_acl_access") == 0);
  ASSERT_EQ(chmod((shared + "/old.mdd").c_str(), 0644), 0);
  for (const char *name : {"new.mdd", "old.mdd"}) {
    SCOPED_TRACE(name);
    res = RunWith({Quarnel(), "d.dat", "2", "0", "0", "0", "0", "3", "32", "1", name}, shared, [] { umask(022); });
    ASSERT_EQ(res.status, 0) << res.out;
    EXPECT_TRUE(StartsWithModel(ReadFile(shared + "/" + name)));
  }
  const auto plain = RunInChild([&] {
    umask(022);
    close(open((shared + "/plain").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
  });
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(ModeOf(shared + "/new.mdd"), ModeOf(shared + "/plain"));
  EXPECT_EQ(ModeOf(shared + "/new.mdd"), 0660u);
  EXPECT_EQ(Attribute(shared + "/new.mdd", "system.posix_acl_access"),
            Attribute(shared + "/plain", "system.posix_acl_access"));
  EXPECT_EQ(Attribute(shared + "/old.mdd", "system.posix_acl_access"), "(none)");
  EXPECT_EQ(ModeOf(shared + "/old.mdd"), 0644u);
}

namespace {

// A file the test holds a lease on, released when another program opens it.
int LeasedFile = -1;

}  // namespace

// In a sticky folder that anyone may write, a file or a named pipe that
// belongs neither to the user who saves nor to the folder's owner may have
// been planted there: it is neither written nor replaced, whatever the
// machine's own setting for such files. So is one planted while the save
// runs: before the rename, which the sticky bit then refuses an
// unprivileged user, or before a name with no room for a temporary's
// suffix is written in place; a pipe planted there without a reader does
// not hold the run.
TEST(CalcSave, OtherUsersFilesInSharedFolders) {
  OpenScratch s;
  if (!CanActAsAnotherUser()) GTEST_SKIP() << "needs root and a second user";
  WriteFile(s.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  std::filesystem::create_directory(s.dir.File("hold"));
  chmod(s.dir.File("hold").c_str(), 0777);
  const std::string mark = s.dir.File("hold/mark");
  constexpr uid_t kDaemon = 1;  // a third user, beside root and nobody
  const std::string longName = std::string(250, 'r');
  const struct {
    const char *what;
    mode_t folderMode;
    uid_t folderOwner, fileOwner;
    bool fifo;
    bool written;
    // The step the save is held at while the file is planted; planted
    // before the run where there is none.
    const char *plantedAt = nullptr;
    uid_t runner = 0;
    bool longName = false;
    bool reader = false;  // a pipe that its planter reads
    bool leased = false;  // a file under another program's read lease
  } cases[] = {
      {"another user's file", 01777, 0, kNobody, false, false},
      {"another user's pipe", 01777, 0, kNobody, true, false},
      {"the running user's file", 01777, kNobody, 0, false, true},
      {"the folder owner's file", 01777, kNobody, kNobody, false, true},
      {"a folder without the sticky bit", 0777, 0, kNobody, false, true},
      {"a sticky folder only its group may write", 01775, 0, kNobody, false, true},
      {"another user's file planted before the rename", 01777, 0, kDaemon, false, false, "rename", kNobody},
      {"the folder owner's file planted before the rename", 01777, 0, 0, false, true, "rename", kNobody},
      {"another user's file planted before an in-place write", 01777, 0, kDaemon, false, false, "create", kNobody,
       true},
      {"another user's pipe with a reader planted before an in-place write", 01777, 0, kDaemon, true, false, "create",
       kNobody, true, true},
      {"another user's pipe planted before an in-place write", 01777, 0, kDaemon, true, false, "create", kNobody,
       true},
      {"the running user's file under a lease, written in place", 01777, 0, kNobody, false, true, nullptr, kNobody,
       true, false, true},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = "shared" + std::to_string(++n);
    const std::string folder = s.dir.File(shared);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const std::string name = c.longName ? longName : "res.dat";
    const std::string result = folder + "/" + name;
    int reader = -1;
    const auto plant = [&] {
      if (c.fifo) {
        EXPECT_EQ(mkfifo(result.c_str(), 0666), 0);
      } else {
        WriteFile(result, "planted\n");
      }
      EXPECT_EQ(chown(result.c_str(), c.fileOwner, c.fileOwner), 0);
      EXPECT_EQ(chmod(result.c_str(), 0666), 0);
      if (c.reader) reader = open(result.c_str(), O_RDONLY | O_NONBLOCK);
      if (c.leased) {
        LeasedFile = open(result.c_str(), O_RDONLY);
        EXPECT_EQ(fcntl(LeasedFile, F_SETLEASE, F_RDLCK), 0) << std::strerror(errno);
      }
    };
    // The lease holder gives way when the save opens the file for writing.
    struct sigaction giveWay {}, before {};
    giveWay.sa_handler = [](int) { fcntl(LeasedFile, F_SETLEASE, F_UNLCK); };
    if (c.leased) sigaction(SIGIO, &giveWay, &before);
    const std::vector<std::string> args{s.program, "d.dat", "2", "0", "0", "0", "0", "3", "32", "1", shared + "/" + name};
    const auto run = [&] {
      return RunWith(
          args, s.dir.path,
          [&] {
            if (c.plantedAt != nullptr)
              PreloadSynclog(s.synclog, {std::string("SYNCLOG_HOLD=") + c.plantedAt, "SYNCLOG_HOLD_MARK=" + mark});
            if (c.runner != 0) DropRoot();
          },
          30);
    };
    ChildResult res;
    if (c.plantedAt == nullptr) {
      plant();
      res = run();
    } else {
      bool held = false;
      res = RunHeld(mark, run, plant, &held);
      EXPECT_TRUE(held) << "the save was not held " << c.plantedAt;
    }
    EXPECT_FALSE(res.timed_out);
    struct stat sb;
    ASSERT_EQ(lstat(result.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, c.fileOwner);
    EXPECT_EQ(sb.st_mode & 07777, 0666u);
    if (c.written) {
      EXPECT_EQ(res.status, 0) << res.out;
      EXPECT_TRUE(StartsWithModel(ReadFile(result)));
    } else {
      EXPECT_EQ(res.status, 1);
      EXPECT_EQ(res.out, "Unrecoverable error occur in NWSave (Cannot open " + shared + "/" + name +
                             " for writing)\nTerminated\n");
      EXPECT_EQ(S_ISFIFO(sb.st_mode), c.fifo);
      if (!c.fifo) {
        EXPECT_EQ(ReadFile(result), "planted\n");
      }
    }
    if (c.leased) {
      sigaction(SIGIO, &before, nullptr);
      close(LeasedFile);
    }
    if (c.reader) {
      ASSERT_GE(reader, 0);
      char got[64];
      EXPECT_EQ(read(reader, got, sizeof got), 0) << "the pipe got some of the model";
      close(reader);
    }
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{name}));
  }
}

// Argument 10 is the output name whole, blanks included; a file named by
// its first word is not touched.
TEST(CalcSave, OutputNameIsTakenWhole) {
  Scratch r;
  WriteFile(r.dir.File("d.dat"), RankTwoSparse(5, 4, 3));
  WriteFile(r.dir.File("my"), "unrelated\n");
  const std::vector<std::string> names{"my result.mdd", " lead.mdd", "tab\tname.mdd", "trail.mdd "};
  for (const auto &name : names) {
    SCOPED_TRACE("[" + name + "]");
    auto res = r.Go({"d.dat", "2", "0", "0", "0", "0", "3", "32", "1", name});
    ASSERT_EQ(res.status, 0) << res.out;
    EXPECT_TRUE(StartsWithModel(ReadFile(r.dir.File(name))));
  }
  EXPECT_EQ(ReadFile(r.dir.File("my")), "unrelated\n");
  auto listing = Listing(r.dir.path);
  auto expected = names;
  expected.insert(expected.end(), {"d.dat", "my"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing, expected);
}

// ---- The result save beside a plain write of the same file -------------------

namespace {

// Inode flags as chattr sets them.
constexpr unsigned long kGetFlags = _IOR('f', 1, long), kSetFlags = _IOW('f', 2, long);
constexpr int kAppendFlag = 0x20, kNoDumpFlag = 0x40, kNoAtimeFlag = 0x80;

bool SetFlags(const std::string &path, int add) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  const bool ok = fd >= 0 && ioctl(fd, kGetFlags, &flags) == 0 && (flags |= add, ioctl(fd, kSetFlags, &flags) == 0);
  if (fd >= 0) close(fd);
  return ok;
}

// A file capability as the kernel stores it: revision 2, effective, with
// the permitted set cap_net_raw.
std::string NetRawCapability() {
  std::string v;
  for (uint32_t word : {0x02000001u, 1u << 13, 0u, 0u, 0u})
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
  return v;
}

// What a run leaves of a fixture, seen by root: the status, the result's
// contents, owner, mode, inode flags and extended attributes, whether it is
// still a mount point, the contents of a file "other" beside it, and the
// folder's names.
std::string Observe(int status, const std::string &folder, const std::string &model) {
  const auto contents = [&](const std::string &path) -> std::string {
    if (!std::filesystem::exists(path)) return "absent";
    const std::string c = ReadFile(path);
    return c == model ? "the model" : c == "previous\n" ? "previous" : std::to_string(c.size()) + " other bytes";
  };
  const std::string result = folder + "/res.dat";
  std::ostringstream o;
  o << "status " << status << "\nres.dat: " << contents(result);
  struct statx sx;
  if (statx(AT_FDCWD, result.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", sx.stx_mode & 07777);
    o << ", mode " << mode << ", owner " << sx.stx_uid << ":" << sx.stx_gid
      << ((sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) ? ", a mount point" : "");
  }
  const int fd = open(result.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  if (fd >= 0 && ioctl(fd, kGetFlags, &flags) == 0) o << ", flags " << std::hex << flags << std::dec;
  if (fd >= 0) close(fd);
  char names[4096];
  const ssize_t n = listxattr(result.c_str(), names, sizeof names);
  for (ssize_t p = 0; p < n; p += static_cast<ssize_t>(std::strlen(names + p)) + 1)
    o << "\nattribute " << names + p << " = " << Attribute(result, names + p).size() << " bytes";
  if (std::filesystem::exists(folder + "/other")) o << "\nother: " << contents(folder + "/other");
  o << "\nnames:";
  for (const auto &name : Listing(folder)) o << ' ' << name;
  return o.str();
}

}  // namespace

// A save leaves what a plain write of the same file leaves (the file opened
// for writing, truncated and written), also where the two could part: where
// the plain write succeeds, so does the save; what it keeps, the save keeps
// (inode flags, a file mounted over the name); what the kernel clears on a
// write, the save clears (set-id bits for a user without the privilege,
// file capabilities); and it leaves no temporary. Each row's fixture is
// made twice, once for a run of quarnel with three saves and once for a
// plain write of its final model, by the same user.
TEST(CalcSave, LeavesWhatAPlainWriteLeaves) {
  OpenScratch s;
  const bool root = geteuid() == 0;
  if (root && !CanActAsAnotherUser()) GTEST_SKIP() << "cannot run as another user";
  // The unprivileged user: nobody where the tests run as root.
  const uid_t user = root ? kNobody : geteuid();
  const gid_t group = root ? kNobody : getegid();
  const std::vector<std::string> args{"2", "0", "12", "0", "0", "3"};
  const std::string model = CompleteModel(args);
  const auto prepare = [&](const std::string &folder, mode_t mode) {
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 0777);
    WriteFile(folder + "/d.dat", RankTwoSparse(5, 4, 3));
    WriteFile(folder + "/res.dat", "previous\n");
    if (root) {
      EXPECT_EQ(chown((folder + "/res.dat").c_str(), user, group), 0);
    }
    EXPECT_EQ(chmod((folder + "/res.dat").c_str(), mode), 0);
  };
  // Each setup makes its fixture in the folder it is given, or says why it
  // cannot; each teardown undoes what the folder's removal cannot.
  using Setup = std::function<std::string(const std::string &)>;
  using Teardown = std::function<void(const std::string &)>;
  const Teardown nothing = [](const std::string &) {};
  const struct {
    const char *what;
    bool needsRoot, byRoot;
    Setup setup;
    Teardown teardown;
  } cases[] = {
      {"a file mounted over the result", true, true,
       [&](const std::string &f) -> std::string {
         prepare(f, 0644);
         WriteFile(f + "/other", "previous\n");
         if (mount((f + "/other").c_str(), (f + "/res.dat").c_str(), nullptr, MS_BIND, nullptr) != 0)
           return std::string("cannot mount here: ") + std::strerror(errno);
         return "";
       },
       [](const std::string &f) { umount2((f + "/res.dat").c_str(), MNT_DETACH); }},
      {"the user's own set-user-id file", false, false, [&](const std::string &f) { prepare(f, 04755); return ""; },
       nothing},
      {"the user's own set-group-id file", false, false, [&](const std::string &f) { prepare(f, 02775); return ""; },
       nothing},
      {"a file capability, saved by root", true, true,
       [&](const std::string &f) -> std::string {
         prepare(f, 0755);
         if (!SetAttribute(f + "/res.dat", "security.capability", NetRawCapability()))
           return std::string("no file capabilities here: ") + std::strerror(errno);
         return "";
       },
       nothing},
      {"no-dump and no-atime flags", false, false,
       [&](const std::string &f) -> std::string {
         prepare(f, 0644);
         if (!SetFlags(f + "/res.dat", kNoDumpFlag | kNoAtimeFlag))
           return std::string("no inode flags here: ") + std::strerror(errno);
         return "";
       },
       nothing},
      {"an append-only folder", true, true,
       [&](const std::string &f) -> std::string {
         prepare(f, 0644);
         if (!SetFlags(f, kAppendFlag)) return std::string("cannot make a folder append-only: ") + std::strerror(errno);
         return "";
       },
       [](const std::string &f) {
         const int fd = open(f.c_str(), O_RDONLY | O_DIRECTORY);
         int flags = 0;
         if (fd >= 0 && ioctl(fd, kGetFlags, &flags) == 0) {
           flags &= ~kAppendFlag;
           ioctl(fd, kSetFlags, &flags);
         }
         if (fd >= 0) close(fd);
       }},
      {"another user's writable file on a full file system", true, false,
       [&](const std::string &f) -> std::string {
         std::filesystem::create_directory(f);
         if (mount("tmpfs", f.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16,mode=0777") != 0)
           return std::string("cannot mount a file system here: ") + std::strerror(errno);
         prepare(f, 0666);
         EXPECT_EQ(chown((f + "/res.dat").c_str(), 0, 0), 0);
         for (int i = 0;; ++i) {
           const int fd = open((f + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           if (fd < 0) break;
           close(fd);
         }
         return "";
       },
       [](const std::string &f) { umount2(f.c_str(), MNT_DETACH); }},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) {
      std::cout << "[ SKIPPED  ] " << c.what << ": needs root\n";
      continue;
    }
    const std::string base = s.dir.File("case" + std::to_string(++n));
    std::filesystem::create_directory(base);
    chmod(base.c_str(), 0755);
    const std::string saved = base + "/save", plain = base + "/plain";
    const std::string why = c.setup(saved);
    if (!why.empty()) {
      c.teardown(saved);
      std::cout << "[ SKIPPED  ] " << c.what << ": " << why << '\n';
      continue;
    }
    ASSERT_EQ(c.setup(plain), "");
    const std::function<void()> as = c.byRoot ? [] {} : std::function<void()>(DropRoot);
    std::vector<std::string> argv{s.program, "d.dat"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = RunWith(argv, saved, as);
    const auto plainWrite = RunInChild([&] {
      as();
      const int fd = open((plain + "/res.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || write(fd, model.data(), model.size()) != static_cast<ssize_t>(model.size()) || close(fd) != 0)
        _exit(1);
    });
    EXPECT_EQ(Observe(run.status, saved, model), Observe(plainWrite.status, plain, model)) << run.out;
    c.teardown(saved);
    c.teardown(plain);
  }
}
