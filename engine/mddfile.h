// The mdd file: a header line ("mdd" and words), a free text, '$' and a
// typed body in text form or in binary of either byte order.
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/records.h"

// Body encodings (the mode argument of the body routines).
constexpr int32_t MddBinaryHost = 0;      // binary as the host stores it
constexpr int32_t MddBinarySwapped = 1;   // binary, every element byte-reversed
constexpr int32_t MddText = 2;            // decimal text

// NWSave orders.
constexpr int32_t MddSaveBigEndian = 0;
constexpr int32_t MddSaveLittleEndian = 1;
constexpr int32_t MddSaveText = 2;

// The header line and the free text are read into buffers of this size.
constexpr int MddHeaderBuffer = 10240;

// An open body: a stream in text mode, a file descriptor in binary modes.
struct MddHandle {
  FILE *Stream;
  int Fd;
};

// Reads path (standard input when NULL; text only) into a new Mdd.
Mdd *NWLoad(const char *path);
// Failures of a loader's header stage.
enum MddLoadFailure {
  MddCannotOpen,        // detail: the path
  MddNotMdd,            // detail: the first line as read
  MddComplexRefused,    // detail: the rest of the first line from the word "complex"
  MddUnrecognizedWord,  // detail: the first line
  MddBinaryFromStdin,   // detail: NULL
};
// Reports a header failure and ends the program; it must not return.
typedef void (*MddLoadReport)(MddLoadFailure failure, const char *detail);

// The reader behind NWLoad, with the caller's reports for the header stage
// and, when allowComplex is false, the word "complex" refused. The body
// routines keep their own reports.
Mdd *MddLoad(const char *path, bool allowComplex, MddLoadReport report);

// Writes mdd to path (standard output, always text, when NULL). order: 0
// binary big-endian, 1 binary little-endian, 2 text.
void NWSave(const char *path, Mdd *mdd, int32_t order);
// Writes mdd in text form, as NWSave does, on a stream the caller opened,
// and flushes it; the stream stays open.
void NWSaveStream(FILE *stream, Mdd *mdd);

// The host's byte order: 0 big-endian, 1 little-endian.
int32_t SgiArch();
// Reverses the bytes of each of count elements of 4 (isDouble 0) or 8 bytes.
void SgiSwap(void *values, int32_t count, int32_t isDouble);

// Reads (write 0) or writes one item of count int32 (isDouble 0) or float64
// values. perLine is used only when writing text.
void NWReadWrite(MddHandle handle, int32_t count, int32_t perLine, void *values, int32_t isDouble,
                 int32_t mode, int32_t write);

// Reads element i of values, an int32 (isDouble 0) or a float64, from a
// text body, as fscanf reads "%ld" (within 32 bits) or "%le": the same
// characters taken (and a blank that ends the number), the same value, the
// same texts refused. False when no number can be read.
bool MddReadNumber(FILE *f, void *values, int32_t i, int32_t isDouble);

// Body routines: reading allocates every array of the record.
void dDenseReadWrite(MddHandle handle, Tensor *tensor, int32_t mode, int32_t write);
void zDenseReadWrite(MddHandle handle, Tensor *tensor, int32_t mode, int32_t write);
void dSparseReadWrite(MddHandle handle, Tensor *tensor, int32_t mode, int32_t write);
void zSparseReadWrite(MddHandle handle, Tensor *tensor, int32_t mode, int32_t write);
void dDecReadWrite(MddHandle handle, Dec *dec, int32_t mode, int32_t write);
void zDecReadWrite(MddHandle handle, Dec *dec, int32_t mode, int32_t write);
// Not implemented: print "Not yet implemented\n" and exit with status 1.
[[noreturn]] void dMosaicReadWrite(MddHandle handle, void *mosaic, int32_t mode, int32_t write);
[[noreturn]] void zMosaicReadWrite(MddHandle handle, void *mosaic, int32_t mode, int32_t write);
