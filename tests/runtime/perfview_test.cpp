/*
 * Tests the PerfView tracing and timing statistics. Begin, End, Error and the Check variants print
 * trace marks to ReportStream and count calls and nesting; Start and Stop accumulate time.
 * PerfView either writes a name-ordered report or, given null, resets the registration list. The
 * fixture sends ReportStream into a memory stream and resets the list before and after each test,
 * so no test sees descriptors registered by another. PerfView_ is exercised in child processes
 * because it writes to numbered units.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "runtime/perfview.h"
#include "runtime/report.h"
#include "runtime/timer.h"
#include "tests/support/subprocess.h"

namespace {

// The report is expected to begin with this text whenever at least one descriptor is registered;
// an empty list gives a one-line message instead, as EmptyReport shows.
const char *const Header =
    "\n------------------------------------------------------------\n"
    "                 PerfView statistics report\n"
    "-----------+----------+-----------+------------+------------\n"
    " Ell. Time |  NCalls  |  NRCalls  |  Av. Time  | Name\n"
    "-----------+----------+-----------+------------+------------\n";

// The closing lines name the count of registered descriptors, e.g. Footer(2) ends with "Total 2
// subroutines".
std::string Footer(int n) {
  return "------------------------------------------------------------\nTotal " + std::to_string(n) +
         " subroutines\n\n";
}

// Trace marks go into a memory stream, and every test starts and ends with
// an empty registration list.
class Perf : public ::testing::Test {
 protected:
  // Resetting first clears descriptors left linked by earlier code; the old ReportStream is saved
  // so TearDown can put it back.
  void SetUp() override {
    PerfView(nullptr);
    saved_ = ReportStream;
    ReportStream = open_memstream(&marks_, &marks_size_);
  }
  // The memory stream is closed before marks_ is freed, because fclose may still update that
  // buffer. The reset comes last so the list no longer points into descs_ when the fixture is
  // destroyed.
  void TearDown() override {
    std::fclose(ReportStream);
    std::free(marks_);
    ReportStream = saved_;
    PerfView(nullptr);
  }
  // open_memstream refreshes marks_ and marks_size_ only on fflush or fclose, so the flush is
  // needed before reading them.
  std::string Marks() {
    std::fflush(ReportStream);
    return std::string(marks_, marks_size_);
  }
  // The report goes to a stream of its own, so it never mixes with the trace marks.
  static std::string Report() {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    PerfView(f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
  }
  static int Registered() {
    int n = 0;
    // The cap of 100 ends the walk if a descriptor linked twice made the list circular.
    for (PerfDesc *d = PerfList; d != nullptr && n < 100; d = d->Next) ++n;
    return n;
  }

  // A zero-initialised descriptor that outlives the test body, so that the
  // reset in TearDown can still walk the list.
  PerfDesc &Desc(const char *name) {
    // A deque keeps existing elements in place as new ones are added, so references returned
    // earlier stay valid. emplace_back value-initialises every field to zero.
    PerfDesc &d = descs_.emplace_back();
    d.Name = name;
    return d;
  }

  std::deque<PerfDesc> descs_;
  FILE *saved_ = nullptr;
  char *marks_ = nullptr;
  size_t marks_size_ = 0;
};

TEST_F(Perf, EmptyReport) {
  EXPECT_EQ(Report(), "\nPerfView statistics report: No subroutines\n\n");
}

TEST_F(Perf, TracedCallsWithANestedCall) {
  PerfDesc &r = Desc("route");
  PerfBegin(&r);
  PerfEnd(&r);
  PerfBegin(&r);
  PerfBegin(&r);
  PerfError(&r);
  PerfEnd(&r);
  PerfError(&r);
  PerfEnd(&r);
  PerfBegin(&r);
  PerfEnd(&r);
  // NCalls counts only outermost Begins (3 here) while NRCalls counts every Begin (4). Marks made
  // inside an open nested call carry a second number in the brackets.
  EXPECT_EQ(Marks(),
            "Begin route[0] (End   route[1] ("
            "Begin route[1] (Begin route[2,1] (Error route[2,2] (End   route[2,1] (Error route[2] (End   route[2] ("
            "Begin route[2] (End   route[3] (");
  EXPECT_EQ(r.NCalls, 3);
  EXPECT_EQ(r.NRCalls, 4);
  EXPECT_EQ(r.Level, 0);
  // Begin and End leave Time at zero, so both time columns read 0.00e+00.
  EXPECT_EQ(Report(), Header + std::string("  0.00e+00 |        3 |         4 |   0.00e+00 | route\n") + Footer(1));
}

TEST_F(Perf, CheckVariantsPrintTheSameMarks) {
  PerfDesc &r = Desc("checked");
  PerfBeginCheck(&r);
  PerfBeginCheck(&r);
  PerfEndCheck(&r);
  PerfEndCheck(&r);
  EXPECT_EQ(Marks(), "Begin checked[0] (Begin checked[1,1] (End   checked[1,1] (End   checked[1] (");
  EXPECT_EQ(r.NCalls, 1);
  EXPECT_EQ(r.NRCalls, 2);
}

TEST_F(Perf, RoutineInsideACallIsReportedWithItsDepth) {
  PerfDesc &r = Desc("open");
  PerfBegin(&r);
  PerfBegin(&r);
  // The routine is still open two deep, so the time columns are dashed and the name carries the
  // depth in parentheses.
  EXPECT_EQ(Report(), Header + std::string(" --------- |        1 |         2 | ---------- | open(2)\n") + Footer(1));
}

TEST_F(Perf, ReportIsInNameOrder) {
  PerfDesc &beta = Desc("beta");
  PerfDesc &alpha = Desc("alpha");
  PerfStart(&beta);
  PerfStop(&beta);
  PerfStart(&alpha);
  PerfStop(&alpha);
  PerfStart(&alpha);
  PerfStop(&alpha);
  std::string report = Report();
  size_t a = report.find("| alpha\n"), b = report.find("| beta\n");
  ASSERT_NE(a, std::string::npos) << report;
  ASSERT_NE(b, std::string::npos) << report;
  EXPECT_LT(a, b);
  // alpha ran twice with no nesting, giving 2 in both call columns.
  EXPECT_NE(report.find("|        2 |         2 |"), std::string::npos) << report;
  EXPECT_EQ(report.substr(report.size() - Footer(2).size()), Footer(2));
  EXPECT_EQ(Marks(), "");  // timing prints nothing
}

TEST_F(Perf, SortOrdersByNameInEitherArray) {
  // Descriptors of the names below, sorted for every length and both
  // targets; equal names must keep all their entries.
  const char *names[] = {"m", "c", "x", "c", "a", "q", "b", "m", "z", "d", "c"};
  std::vector<PerfDesc> descs(std::size(names));
  for (size_t i = 0; i < descs.size(); ++i) descs[i].Name = names[i];
  for (int n = 1; n <= static_cast<int>(descs.size()); ++n) {
    for (int into = 0; into <= 1; ++into) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " into=" << into);
      std::vector<PerfDesc *> data, scratch(n);
      for (int i = 0; i < n; ++i) data.push_back(&descs[i]);
      PerfSort(into, n, data.data(), scratch.data());
      // into chooses where the sorted result lands: 0 means the data array, anything else the
      // scratch array.
      const std::vector<PerfDesc *> &out = into != 0 ? scratch : data;
      std::vector<PerfDesc *> sorted_in(out);
      std::vector<std::string> got, want;
      for (PerfDesc *d : out) got.push_back(d->Name);
      for (int i = 0; i < n; ++i) want.push_back(names[i]);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      // After sorting the pointers, no adjacent equal pair means each descriptor appears once
      // among the n outputs, so no entry with an equal name was lost or doubled.
      std::sort(sorted_in.begin(), sorted_in.end());
      EXPECT_EQ(std::adjacent_find(sorted_in.begin(), sorted_in.end()), sorted_in.end());
    }
  }
}

TEST_F(Perf, TimingCountsOnlyTheOutermostInterval) {
  PerfDesc &t = Desc("timed");
  double before = TimerNow();
  PerfStart(&t);
  double after = TimerNow();
  EXPECT_EQ(t.Level, 1);
  // Start stores minus the start time in Time, so Time lies between -after and -before. The
  // outermost Stop later adds the stop time, leaving the interval, as the bounds below check.
  EXPECT_LE(t.Time, -before);
  EXPECT_GE(t.Time, -after);
  double outer = t.Time;
  PerfStart(&t);
  PerfStop(&t);
  EXPECT_EQ(t.Time, outer);  // the inner interval adds nothing
  double stop_before = TimerNow();
  PerfStop(&t);
  double stop_after = TimerNow();
  EXPECT_GE(t.Time, stop_before - after);
  EXPECT_LE(t.Time, stop_after - before);
  EXPECT_EQ(t.NCalls, 1);
  EXPECT_EQ(t.NRCalls, 2);
  EXPECT_EQ(t.Level, 0);
}

TEST_F(Perf, ResetEmptiesTheListAndKeepsNames) {
  PerfDesc &a = Desc("a");
  PerfDesc &b = Desc("b");
  PerfBegin(&a);
  PerfStart(&b);
  // A null stream resets every registered descriptor and empties the list.
  PerfView(nullptr);
  EXPECT_EQ(PerfList, nullptr);
  for (PerfDesc *d : {&a, &b}) {
    EXPECT_EQ(d->Time, 0);
    EXPECT_EQ(d->Next, nullptr);
    EXPECT_EQ(d->NCalls, 0);
    EXPECT_EQ(d->NRCalls, 0);
    EXPECT_EQ(d->Level, 0);
  }
  EXPECT_STREQ(a.Name, "a");
  EXPECT_EQ(Report(), "\nPerfView statistics report: No subroutines\n\n");
  // Registered again on next use.
  PerfBegin(&b);
  EXPECT_EQ(Registered(), 1);
}

TEST_F(Perf, FirstCallsThatCountNothingRegisterOnce) {
  // Ends, errors and stops leave NCalls at 0; later calls must not link the
  // descriptor into the list a second time.
  PerfDesc &early = Desc("early");
  PerfDesc &other = Desc("other");
  PerfEnd(&early);
  PerfBegin(&other);
  PerfError(&early);
  PerfStop(&early);
  PerfEnd(&early);
  ASSERT_EQ(Registered(), 2);
  EXPECT_EQ(early.NCalls, 0);
  std::string report = Report();
  EXPECT_EQ(report.substr(report.size() - Footer(2).size()), Footer(2));
}

TEST_F(Perf, UnitsOfTheByReferenceEntry) {
  PerfDesc &r = Desc("unit");
  PerfBegin(&r);
  PerfEnd(&r);
  const std::string expected = Header + std::string("  0.00e+00 |        1 |         1 |   0.00e+00 | unit\n") + Footer(1);

  TempDir dir;
  // A child runs this because unit 7 creates fort.7 in the current directory, so it first moves
  // into the temporary one. Units 1 and 2 are expected on standard output and error. The same text
  // three times shows that reporting keeps the statistics.
  ChildResult child = RunInChild([&] {
    if (chdir(dir.path.c_str()) != 0) std::exit(3);
    int unit = 7;
    PerfView_(&unit);
    unit = 1;
    PerfView_(&unit);
    unit = 2;
    PerfView_(&unit);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(ReadFile(dir.File("fort.7")), expected);
  EXPECT_EQ(child.out, expected);
  EXPECT_EQ(child.err, expected);

  // A report file that cannot be opened: no report, statistics kept.
  ASSERT_EQ(mkdir(dir.File("fort.9").c_str(), 0755), 0);
  ChildResult blocked = RunInChild([&] {
    if (chdir(dir.path.c_str()) != 0) std::exit(3);
    int unit = 9;
    PerfView_(&unit);
    unit = 1;
    PerfView_(&unit);
  });
  EXPECT_EQ(blocked.status, 0);
  EXPECT_EQ(blocked.out, expected);

  // Unit 0 resets, like PerfView(nullptr).
  int reset = 0;
  PerfView_(&reset);
  EXPECT_EQ(PerfList, nullptr);
  EXPECT_EQ(r.NCalls, 0);
}

}  // namespace
