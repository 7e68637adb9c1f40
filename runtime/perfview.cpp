// PerfView profiler.
#include "runtime/perfview.h"

#include <cstdlib>
#include <cstring>

#include "runtime/mem.h"
#include "runtime/report.h"
#include "runtime/timer.h"

PerfDesc *PerfList = nullptr;

namespace {

// Registers a descriptor whose NCalls is 0. A descriptor whose first calls
// were ends, errors or stops is already in the list then; it is not linked
// in a second time, which would make the list run in a circle.
void Register(PerfDesc *d) {
  if (d->NCalls != 0) return;
  for (PerfDesc *p = PerfList; p != nullptr; p = p->Next)
    if (p == d) return;
  d->Next = PerfList;
  PerfList = d;
}

bool Before(const PerfDesc *a, const PerfDesc *b) { return std::strcmp(a->Name, b->Name) < 0; }

void BeginMark(PerfDesc *d, bool check) {
  Register(d);
  const char *tail = check ? " " : " (";
  if (d->Level == 0) {
    std::fprintf(ReportStream, "Begin %s[%ld]%s", d->Name, static_cast<long>(d->NCalls), tail);
    ++d->NCalls;
  } else {
    std::fprintf(ReportStream, "Begin %s[%ld,%ld]%s", d->Name, static_cast<long>(d->NCalls),
                 static_cast<long>(d->Level), tail);
  }
  if (check) {
    std::fflush(ReportStream);
    MemCheck(1);
    std::fprintf(ReportStream, "(");
  }
  ++d->Level;
  ++d->NRCalls;
}

void EndMark(PerfDesc *d, bool check) {
  Register(d);
  --d->Level;
  const char *tail = check ? " " : " (";
  if (d->Level >= 1)
    std::fprintf(ReportStream, "End   %s[%ld,%ld]%s", d->Name, static_cast<long>(d->NCalls),
                 static_cast<long>(d->Level), tail);
  else
    std::fprintf(ReportStream, "End   %s[%ld]%s", d->Name, static_cast<long>(d->NCalls), tail);
  if (check) {
    std::fflush(ReportStream);
    MemCheck(1);
    std::fprintf(ReportStream, "(");
  }
}

}  // namespace

void PerfBegin(PerfDesc *d) { BeginMark(d, false); }
void PerfBeginCheck(PerfDesc *d) { BeginMark(d, true); }
void PerfEnd(PerfDesc *d) { EndMark(d, false); }
void PerfEndCheck(PerfDesc *d) { EndMark(d, true); }

void PerfError(PerfDesc *d) {
  Register(d);
  if (d->Level >= 2)
    std::fprintf(ReportStream, "Error %s[%ld,%ld] (", d->Name, static_cast<long>(d->NCalls),
                 static_cast<long>(d->Level));
  else
    std::fprintf(ReportStream, "Error %s[%ld] (", d->Name, static_cast<long>(d->NCalls));
}

void PerfStart(PerfDesc *d) {
  Register(d);
  if (++d->Level == 1) {
    d->Time -= TimerNow();
    ++d->NCalls;
  }
  ++d->NRCalls;
}

void PerfStop(PerfDesc *d) {
  Register(d);
  if (--d->Level == 0) d->Time += TimerNow();
}

void PerfSort(int into, int n, PerfDesc **data, PerfDesc **scratch) {
  if (n <= 0) return;
  if (n == 1) {
    if (into != 0) scratch[0] = data[0];
    return;
  }
  if (n == 2) {
    PerfDesc *a = data[0], *b = data[1];
    PerfDesc **out = into != 0 ? scratch : data;
    if (Before(b, a)) {
      out[0] = b;
      out[1] = a;
    } else {
      out[0] = a;
      out[1] = b;
    }
    return;
  }
  int h = n / 2;
  // The halves are sorted into the array the merge does not write to.
  PerfDesc **src = into != 0 ? data : scratch;
  PerfDesc **dst = into != 0 ? scratch : data;
  PerfSort(into == 0 ? 1 : 0, h, data, scratch);
  PerfSort(into == 0 ? 1 : 0, n - h, data + h, scratch + h);
  int i = 0, j = h, k = 0;
  while (i < h && j < n) {
    // The left entry goes first only while it comes strictly before the
    // right one; equal names take the right one.
    if (Before(src[i], src[j]))
      dst[k++] = src[i++];
    else
      dst[k++] = src[j++];
  }
  while (i < h) dst[k++] = src[i++];
  while (j < n) dst[k++] = src[j++];
}

void PerfView(FILE *f) {
  if (f == nullptr) {
    PerfDesc *d = PerfList;
    PerfList = nullptr;
    while (d != nullptr) {
      PerfDesc *next = d->Next;
      d->Time = 0;
      d->Next = nullptr;
      d->Level = d->NRCalls = d->NCalls = 0;
      d = next;
    }
    return;
  }
  int n = 0;
  for (PerfDesc *d = PerfList; d != nullptr; d = d->Next) ++n;
  if (n == 0) {
    std::fprintf(f, "\nPerfView statistics report: No subroutines\n\n");
    return;
  }
  // From the system heap, so that a report can be printed even when the
  // arena is exhausted or damaged.
  PerfDesc **buf = static_cast<PerfDesc **>(std::malloc(2 * static_cast<size_t>(n) * sizeof(PerfDesc *)));
  int k = 0;
  for (PerfDesc *d = PerfList; d != nullptr; d = d->Next) buf[k++] = d;
  if (n > 1) PerfSort(0, n, buf, buf + n);
  std::fprintf(f,
               "\n------------------------------------------------------------\n"
               "                 PerfView statistics report\n"
               "-----------+----------+-----------+------------+------------\n"
               " Ell. Time |  NCalls  |  NRCalls  |  Av. Time  | Name\n"
               "-----------+----------+-----------+------------+------------\n");
  for (int i = 0; i < n; ++i) {
    const PerfDesc *d = buf[i];
    if (d->Level != 0)
      std::fprintf(f, " --------- |%9ld |%10ld | ---------- | %s(%ld)\n", static_cast<long>(d->NCalls),
                   static_cast<long>(d->NRCalls), d->Name, static_cast<long>(d->Level));
    else
      std::fprintf(f, "%10.2e |%9ld |%10ld | %10.2e | %s\n", d->Time, static_cast<long>(d->NCalls),
                   static_cast<long>(d->NRCalls), d->Time / static_cast<double>(d->NCalls), d->Name);
  }
  std::fprintf(f, "------------------------------------------------------------\nTotal %ld subroutines\n\n",
               static_cast<long>(n));
  std::free(buf);
}

void PerfView_(int *unit) {
  switch (*unit) {
    case 0:
      PerfView(nullptr);
      return;
    case 1:
      PerfView(stdout);
      return;
    case 2:
      PerfView(stderr);
      return;
    default: {
      char name[32];
      std::snprintf(name, sizeof name, "fort.%ld", static_cast<long>(*unit));
      // A file that cannot be opened gets no report, and the statistics are
      // kept as they are.
      FILE *f = std::fopen(name, "wa");
      if (f == nullptr) return;
      PerfView(f);
      std::fclose(f);
    }
  }
}
