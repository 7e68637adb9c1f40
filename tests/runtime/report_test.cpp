/*
 * Checks that Unrecoverable writes the routine name and formatted message inside a fixed frame,
 * then "Terminated", to ReportStream (stdout unless reassigned), and ends the run with status 1.
 */
#include <gtest/gtest.h>

#include "runtime/report.h"
#include "tests/support/subprocess.h"

TEST(Unrecoverable, PrintsFrameOnStdoutAndExitsWithOne) {
  auto r = RunInChild([] { Unrecoverable("NWLoad", "Cannot open %s", "%s%n.dat"); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Unrecoverable error occur in NWLoad (Cannot open %s%n.dat)\nTerminated\n");
  EXPECT_EQ(r.err, "");
}

TEST(Unrecoverable, FollowsReportStream) {
  auto r = RunInChild([] {
    ReportStream = stderr;
    Unrecoverable("iPermut", " ");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unrecoverable error occur in iPermut ( )\nTerminated\n");
}
