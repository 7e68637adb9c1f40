/*
 * Measures wall-clock time per slot from the time of day, in seconds relative to TimerBase so that
 * a double keeps microsecond resolution. TimerStart_, TimerStop_, TimerReset_ and TimerNow_ first
 * run TimerInit while TimerBase is still -1, while TimerGet_ and TimerPrint read the slots as they
 * stand. A stop adds the time since the slot's last start, so two stops after one start both count
 * from that start.
 */
#include "runtime/timer.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int32_t TimerBase = -1;
double TimerStartAt[TimerSlots];
double TimerElapsed[TimerSlots];
int32_t TimerCount[TimerSlots];
double TimerFlops[TimerSlots];

namespace {
inline void EnsureInit() {
  if (TimerBase == -1) TimerInit();
}
}  // namespace

void TimerNow_(double *t) {
  EnsureInit();
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    std::fprintf(stderr, "%s", "\n Cannot determine time\n");
    std::exit(1);
  }
  // The seconds are taken relative to the base as 32-bit integers (wrapping
  // arithmetic), so the microseconds keep their resolution in the double.
  const auto secs = static_cast<int32_t>(static_cast<uint32_t>(tv.tv_sec) -
                                         static_cast<uint32_t>(TimerBase));
  *t = secs + 1e-6 * static_cast<double>(tv.tv_usec);
}

void TimerInit() {
  // Setting 0 first keeps the EnsureInit inside TimerNow_ from calling TimerInit again, and makes
  // this reading the time of day's own seconds, whose whole part becomes the base.
  TimerBase = 0;
  double now;
  TimerNow_(&now);
  TimerBase = static_cast<int32_t>(now);
  for (int s = 0; s < TimerSlots; ++s) {
    TimerStartAt[s] = 0;
    TimerElapsed[s] = 0;
    TimerCount[s] = 0;
    TimerFlops[s] = 0;
  }
}

void TimerStart_(int *slot) {
  EnsureInit();
  TimerNow_(&TimerStartAt[*slot]);
}

void TimerStop_(int *slot) {
  EnsureInit();
  double now;
  TimerNow_(&now);
  TimerElapsed[*slot] += now - TimerStartAt[*slot];
  TimerCount[*slot] += 1;
}

void TimerReset_(int *slot) {
  EnsureInit();
  TimerStartAt[*slot] = 0;
  TimerElapsed[*slot] = 0;
  TimerCount[*slot] = 0;
  TimerFlops[*slot] = 0;
}

void TimerGet_(int *slot, double *elapsed, int *count) {
  if (elapsed) *elapsed = TimerElapsed[*slot];
  if (count) *count = TimerCount[*slot];
}

void TimerStart(int slot) { TimerStart_(&slot); }
void TimerStop(int slot) { TimerStop_(&slot); }
void TimerReset(int slot) { TimerReset_(&slot); }
void TimerGet(int slot, double *elapsed, int *count) { TimerGet_(&slot, elapsed, count); }

double TimerNow() {
  double t;
  TimerNow_(&t);
  return t;
}

void TimerStopFlops(int slot, double flops) {
  TimerStop_(&slot);
  TimerFlops[slot] += flops;
}

void TimerPrint(int slot, const char *label) {
  std::printf("%s", label);

  // Example: 3725.5 s gives h = 1.0349 and prints "1:", then m = 2.0917 prints " 2:" and 60 ×
  // 0.0917 prints "5.50". Below one hour no minute field is split off, so 125 s prints "125.00".
  double h = TimerElapsed[slot] * (1.0 / 3600);
  bool hours = false;
  if (h >= 1) {
    const double H = std::floor(h);
    std::printf("%ld:", static_cast<long>(H));
    h -= H;
    hours = true;
  }
  double m = 60 * h;
  if (hours && m >= 1) {
    const double M = std::floor(m);
    std::printf("%2ld:", static_cast<long>(M));
    m -= M;
  }
  std::printf("%.2f", 60 * m);

  if (TimerCount[slot] > 1) std::printf(" %ld TIMES", static_cast<long>(TimerCount[slot]));

  // A rate needs a non-zero elapsed time; over 0 s there is none to print.
  if (TimerFlops[slot] > 0 && TimerElapsed[slot] != 0) {
    const double r = TimerFlops[slot] / TimerElapsed[slot];
    // Rates are truncated to whole units and the limits are exclusive: 2.5e10 prints "25 GFlop/s",
    // exactly 1e10 prints "10000 MFlop/s".
    if (r > 1e10)
      std::printf(" with %ld GFlop/s", static_cast<long>(r * 1e-9));
    else if (r > 1e7)
      std::printf(" with %ld MFlop/s", static_cast<long>(r * 1e-6));
    else if (r > 1e4)
      std::printf(" with %ld KFlop/s", static_cast<long>(r * 1e-3));
    else
      std::printf(" with %ld Flop/s", static_cast<long>(r));
  }
  std::printf("\n");
}
