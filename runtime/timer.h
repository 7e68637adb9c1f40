// Wall-clock timer with 1000 numbered slots (0..999, not range-checked).
// Each slot accumulates the seconds between its starts and stops, the number
// of stops and an optional floating-point operation count. Times are seconds
// since a base taken at the first use; the clock is the time of day.
#pragma once
#include <cstdint>

constexpr int TimerSlots = 1000;

// Whole seconds of the time of day at initialisation; -1 until then.
extern int32_t TimerBase;
extern double TimerStartAt[TimerSlots];
extern double TimerElapsed[TimerSlots];
extern int32_t TimerCount[TimerSlots];
extern double TimerFlops[TimerSlots];

// Takes the base and clears every slot.
void TimerInit();

void TimerStart(int slot);
void TimerStop(int slot);
void TimerReset(int slot);
// *elapsed and *count receive the slot's totals; a NULL output is skipped.
void TimerGet(int slot, double *elapsed, int *count);
// Seconds since the base. A clock that cannot be read ends the run with
// status 1 after "\n Cannot determine time\n" on standard error.
double TimerNow();
// Stops the slot and adds flops to its operation count.
void TimerStopFlops(int slot, double flops);
// Prints label, the elapsed time, the stop count when above 1 and the
// operation rate when operations were counted, on standard output.
void TimerPrint(int slot, const char *label);

// By-reference twins; the by-value routines above forward to them.
void TimerStart_(int *slot);
void TimerStop_(int *slot);
void TimerReset_(int *slot);
void TimerGet_(int *slot, double *elapsed, int *count);
void TimerNow_(double *t);
