/*
 * Checks the timer runtime: a base second taken from the first clock reading, per-slot tables of
 * start times, accumulated seconds, counts and operation counts, and a printer that formats one
 * slot. A linker-wrapped gettimeofday lets each test fix the time of day or make the clock fail.
 * The fixture resets the fake clock and sets TimerBase to -1, which leaves the timer
 * uninitialised, before and after every test. Entry points that print or exit run through
 * RunInChild, and the underscore forms, which take their arguments by pointer, are checked against
 * the plain ones.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <string>

#include "runtime/timer.h"
#include "tests/support/subprocess.h"

// The runtime tests are linked with gettimeofday wrapped, so that a test can
// set the time of day or make the clock fail.
namespace {
// fail is checked before on; when both are false the real clock answers.
struct FakeClock {
  bool on = false;
  bool fail = false;
  long sec = 0;
  long usec = 0;
} Clock;
}  // namespace

extern "C" int __real_gettimeofday(struct timeval *tv, void *tz);
extern "C" int __wrap_gettimeofday(struct timeval *tv, void *tz) {
  if (Clock.fail) {
    // A failing call sets errno and returns -1, which the timer must treat as a fatal clock error.
    errno = EFAULT;
    return -1;
  }
  if (Clock.on) {
    tv->tv_sec = Clock.sec;
    tv->tv_usec = Clock.usec;
    return 0;
  }
  return __real_gettimeofday(tv, tz);
}

namespace {

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock = FakeClock{};
    // The fake time reads 0.0 until At moves it.
    Clock.on = true;
    TimerBase = -1;
  }
  void TearDown() override {
    Clock = FakeClock{};
    TimerBase = -1;  // the next user takes a fresh base from the real clock
  }
  static void At(long sec, long usec = 0) {
    Clock.sec = sec;
    Clock.usec = usec;
  }
};

TEST_F(Timer, FirstUseTakesTheBaseAndClearsSlots) {
  // Slot 7 holds values before first use, to show that initialisation clears the tables.
  TimerCount[7] = 5;
  TimerElapsed[7] = 2;
  TimerFlops[7] = 3;
  At(1000, 250000);
  // The first reading makes the whole second 1000 the base, so it returns 0.25. Later readings
  // count from that base: 1003.5 gives 3.5.
  EXPECT_DOUBLE_EQ(TimerNow(), 0.25);
  EXPECT_EQ(TimerBase, 1000);
  EXPECT_EQ(TimerCount[7], 0);
  EXPECT_EQ(TimerElapsed[7], 0);
  EXPECT_EQ(TimerFlops[7], 0);
  At(1003, 500000);
  double t = -1;
  TimerNow_(&t);
  EXPECT_DOUBLE_EQ(t, 3.5);
}

TEST_F(Timer, EveryEntryPointInitialisesTheTimer) {
  void (*const entries[])() = {
      [] { TimerStart(2); }, [] { TimerStop(2); }, [] { TimerReset(2); },
      [] { TimerStopFlops(2, 1); }, [] { TimerInit(); },
  };
  for (auto entry : entries) {
    // Resetting the base before each entry makes every entry point face an uninitialised timer.
    TimerBase = -1;
    TimerCount[9] = 4;
    At(500, 0);
    entry();
    EXPECT_EQ(TimerBase, 500);
    EXPECT_EQ(TimerCount[9], 0);
  }
  // Reading the tables does not.
  TimerBase = -1;
  // TimerGet with both outputs null must not take a base.
  TimerGet(2, nullptr, nullptr);
  EXPECT_EQ(TimerBase, -1);
}

TEST_F(Timer, StartStopAccumulateAndCount) {
  At(100);
  // TimerInit at 100 fixes the base, so the later readings are 1, 3.5, 10 and 10.25.
  TimerInit();
  At(101);
  TimerStart(1);
  At(103, 500000);
  TimerStop(1);
  At(110);
  int slot = 1;
  TimerStart_(&slot);
  At(110, 250000);
  TimerStop_(&slot);
  double elapsed = -1;
  int count = -1;
  TimerGet(1, &elapsed, &count);
  // 2.5 seconds from 101 to 103.5 plus 0.25 from 110 to 110.25 gives 2.75 over two stops.
  EXPECT_DOUBLE_EQ(elapsed, 2.75);
  EXPECT_EQ(count, 2);
  TimerGet_(&slot, &elapsed, &count);
  EXPECT_DOUBLE_EQ(elapsed, 2.75);
  EXPECT_EQ(count, 2);
}

TEST_F(Timer, StopWithoutStartMeasuresFromTheBase) {
  At(100, 600000);
  TimerReset(4);  // initialises: base 100
  At(104, 600000);
  TimerStop(4);
  double elapsed = 0;
  TimerGet(4, &elapsed, nullptr);
  // After the reset the slot's start time is 0. The stop at 104.6 reads 4.6 after the base 100 and
  // so adds the whole 4.6.
  EXPECT_DOUBLE_EQ(elapsed, 4.6);
}

TEST_F(Timer, GetSkipsNullOutputs) {
  At(50);
  TimerInit();
  TimerElapsed[3] = 1.5;
  TimerCount[3] = 6;
  double elapsed = -7;
  int count = -7;
  TimerGet(3, nullptr, &count);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(elapsed, -7);
  TimerGet(3, &elapsed, nullptr);
  EXPECT_EQ(elapsed, 1.5);
  // With both outputs null, nothing is written and the call only has to return.
  TimerGet(3, nullptr, nullptr);
}

TEST_F(Timer, ResetClearsEverythingOfTheSlotOnly) {
  At(10);
  TimerInit();
  TimerStartAt[6] = 1;
  TimerElapsed[6] = 2;
  TimerCount[6] = 3;
  TimerFlops[6] = 4;
  TimerCount[5] = 8;
  TimerReset(6);
  EXPECT_EQ(TimerStartAt[6], 0);
  EXPECT_EQ(TimerElapsed[6], 0);
  EXPECT_EQ(TimerCount[6], 0);
  EXPECT_EQ(TimerFlops[6], 0);
  // Slot 5 keeps its count until it is reset on its own.
  EXPECT_EQ(TimerCount[5], 8);
  int slot = 5;
  TimerReset_(&slot);
  EXPECT_EQ(TimerCount[5], 0);
}

TEST_F(Timer, StopFlopsAddsOperations) {
  At(10);
  TimerInit();
  TimerStart(8);
  At(12);
  TimerStopFlops(8, 1e6);
  TimerStart(8);
  At(13);
  TimerStopFlops(8, 5e5);
  // Intervals of 2 and 1 seconds with 1e6 and 5e5 operations add up; StopFlops times and counts
  // like TimerStop.
  EXPECT_EQ(TimerFlops[8], 1.5e6);
  EXPECT_EQ(TimerElapsed[8], 3);
  EXPECT_EQ(TimerCount[8], 2);
}

// The base is subtracted in 32-bit arithmetic, which stays right when the
// seconds pass the largest 32-bit value.
TEST_F(Timer, SecondsPastTheInt32RangeStayRelative) {
  At(2147483640L, 0);
  TimerInit();
  At(2147483650L, 125000);
  // 2147483650 - 2147483640 is 10 whole seconds, plus 0.125.
  EXPECT_DOUBLE_EQ(TimerNow(), 10.125);
}

TEST_F(Timer, PrintFormsTable) {
  struct Case {
    double elapsed;
    int count;
    double flops;
    std::string line;
  };
  // Under an hour the time prints as seconds with two decimals. From an hour on, it prints hours
  // and seconds, with minutes as a two-wide field only when they are not zero: 3903 is 1 h 5 min 3
  // s and prints "1: 5:3.00", while 3630 has no minutes and prints "1:30.00". A count other than 1
  // adds "N TIMES", except a count of 0.
  const Case cases[] = {
      {125.3, 1, 0, "L125.30\n"},
      {3599.99, 1, 0, "L3599.99\n"},
      {7207.5, 1, 0, "L2:7.50\n"},
      {3903, 1, 0, "L1: 5:3.00\n"},
      {3630, 1, 0, "L1:30.00\n"},
      {3600 * 12 + 60 * 34 + 56.78, 1, 0, "L12:34:56.78\n"},
      {0, 0, 0, "L0.00\n"},
      {1.25, 3, 0, "L1.25 3 TIMES\n"},
      {1, 1, 5e9, "L1.00 with 5000 MFlop/s\n"},
      {1, 1, 2e10, "L1.00 with 20 GFlop/s\n"},
      {1, 1, 1e10, "L1.00 with 10000 MFlop/s\n"},
      {1, 1, 2e9, "L1.00 with 2000 MFlop/s\n"},
      {2, 1, 5e4, "L2.00 with 25 KFlop/s\n"},
      {1, 1, 1e4, "L1.00 with 10000 Flop/s\n"},
      {1, 1, 500, "L1.00 with 500 Flop/s\n"},
      {4, 2, 1e8, "L4.00 2 TIMES with 25 MFlop/s\n"},
      // No elapsed time: no rate rather than an infinite one.
      {0, 1, 100, "L0.00\n"},
  };
  // The rate is operations over seconds, kept in the smaller unit up to 10000 of it: 1e4 prints
  // "10000 Flop/s", 2.5e4 prints "25 KFlop/s", 1e10 stays at "10000 MFlop/s" and 2e10 prints "20
  // GFlop/s".
  for (const auto &c : cases) {
    auto r = RunInChild([&] {
      // Slot 11 is filled directly, without a clock reading.
      TimerElapsed[11] = c.elapsed;
      TimerCount[11] = c.count;
      TimerFlops[11] = c.flops;
      TimerPrint(11, "L");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.line) << c.elapsed << " " << c.count << " " << c.flops;
  }
}

TEST_F(Timer, PrintAfterResetShowsNoRate) {
  auto r = RunInChild([] {
    At(10);
    TimerInit();
    TimerStart(1);
    At(12);
    // 2 seconds with 1e9 operations prints 500 MFlop/s. After TimerReset the operation count is 0
    // and no rate is printed.
    TimerStopFlops(1, 1e9);
    TimerPrint(1, "before ");
    TimerReset(1);
    TimerPrint(1, "after ");
    TimerPrint(1, "%s%n ");  // the label is printed, not used as a format
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "before 2.00 with 500 MFlop/s\nafter 0.00\n%s%n 0.00\n");
}

TEST_F(Timer, ClockFailureEndsTheRun) {
  void (*const entries[])() = {
      [] {
        Clock.fail = true;
        TimerNow();
      },
      [] {
        Clock.fail = true;
        TimerStart(1);
      },
      [] {
        // The third entry initialises first, so the failure comes from TimerStop's own reading.
        TimerInit();
        Clock.fail = true;
        TimerStop(1);
      },
  };
  for (auto entry : entries) {
    auto r = RunInChild(entry);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // The clock failure message goes to stderr with a leading newline, not through the stdout
    // frame of Unrecoverable, and the status is 1.
    EXPECT_EQ(r.err, "\n Cannot determine time\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
