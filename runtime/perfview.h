// PerfView: a small call profiler and tracer for instrumented routines.
// Each instrumented routine owns one zero-initialised PerfDesc with its
// Name set, and calls the profiler with it on entry and exit:
//   tracing: PerfBegin / PerfEnd / PerfError print marks on ReportStream
//            (the Check variants also check the current arena);
//   timing:  PerfStart / PerfStop accumulate wall-clock time silently.
// The first call with a descriptor registers it; PerfView prints a table of
// the registered routines in ascending name order, or resets them.
#pragma once
#include <cstdint>
#include <cstdio>

struct PerfDesc {
  double Time;      // accumulated seconds of the outermost timed calls
  PerfDesc *Next;   // link of the registration list
  const char *Name;
  int32_t NCalls;   // outermost calls
  int32_t NRCalls;  // calls at any depth
  int32_t Level;    // current nesting depth
};

// Registered descriptors, newest first; NULL when empty.
extern PerfDesc *PerfList;

void PerfBegin(PerfDesc *d);
void PerfBeginCheck(PerfDesc *d);
void PerfEnd(PerfDesc *d);
void PerfEndCheck(PerfDesc *d);
void PerfError(PerfDesc *d);
void PerfStart(PerfDesc *d);
void PerfStop(PerfDesc *d);
// f NULL: resets every registered descriptor and empties the list;
// otherwise prints the report on f.
void PerfView(FILE *f);
// 0 resets, 1 reports on standard output, 2 on standard error, any other n
// into the file "fort.<n>".
void PerfView_(int *unit);
// Merge sort of descriptor addresses by Name, ascending; into 0 leaves the
// result in data, 1 in scratch (both n entries).
void PerfSort(int into, int n, PerfDesc **data, PerfDesc **scratch);
