/*
 * Ends the run with a fatal report; ReportStream holds the stream for such reports and for
 * profiler trace marks.
 */
#include "runtime/report.h"

#include <cstdarg>
#include <cstdlib>

FILE *ReportStream = stdout;

void Unrecoverable(const char *routine, const char *format, ...) {
  // A null ReportStream falls back to standard output so the report is still printed.
  FILE *out = ReportStream ? ReportStream : stdout;
  std::fprintf(out, "Unrecoverable error occur in %s (", routine);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputs(")\nTerminated\n", out);
  std::fflush(out);
  std::exit(1);
}
