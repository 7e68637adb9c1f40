// Fatal-report convention shared by the runtime library and the engine.
#pragma once
#include <cstdio>

// Stream that carries every fatal report and every profiler trace mark.
// Standard output for the whole run.
extern FILE *ReportStream;

// Prints "Unrecoverable error occur in <routine> (<message>)\nTerminated\n"
// on ReportStream and exits with status 1. The message is a printf format:
// paths and file contents must be passed as arguments, never as the format.
[[noreturn]] void Unrecoverable(const char *routine, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
