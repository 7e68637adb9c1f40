#include "engine/mddfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/layout.h"
#include "runtime/mem.h"
#include "runtime/report.h"

namespace {

const char *const kSupportAddress = "quarnel-support@localhost";

// Buffer of a file's stream while it is read: large reads for a text body.
constexpr int kStreamBuffer = 1 << 16;

// The report of a count that no body can carry (a dimension count or an
// extent below 1, a negative size or rank, a dense size other than the
// product of the extents, an item beyond 32 bits), in either encoding.
[[noreturn]] void Damaged() { Unrecoverable("NWReadWrite", "Incorrect input file"); }

// The report of values the file does not hold: in text they are missing or
// malformed, in binary the file is cut short.
[[noreturn]] void BadBody(int32_t mode) {
  if (mode == MddText) Damaged();
  Unrecoverable("NWReadWrite", "Too small data in the input file");
}

// Bytes left between the handle's position and the end of a regular file;
// -1 when unknown (a pipe or a terminal).
int64_t BytesLeft(MddHandle h, int32_t mode) {
  int fd = mode == MddText ? fileno(h.Stream) : h.Fd;
  struct stat sb;
  if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
  off_t pos = mode == MddText ? ftello(h.Stream) : lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  return sb.st_size > pos ? static_cast<int64_t>(sb.st_size - pos) : 0;
}

// Checks, before an array is allocated for it, that an item of count values
// is one item (a 32-bit count) and can still be in the file: a text value
// takes at least one digit and one separator, a binary value fileBytes. A
// damaged count thus ends with the body's report instead of an allocation
// that no file could fill; a count the file holds but memory cannot ends
// with the memory manager's report.
void CheckItem(MddHandle h, int64_t count, int64_t fileBytes, int32_t mode) {
  if (count < 0 || count > INT32_MAX) Damaged();
  int64_t left = BytesLeft(h, mode);
  if (left < 0) return;
  int64_t need = mode == MddText ? 2 * count - 1 : count * fileBytes;
  if (need > left) BadBody(mode);
}

// The extent table as read: every entry at least 1 and each merged extent,
// the product of its column, within 32 bits.
void CheckExtents(const int32_t *N, int32_t ndim, int32_t st) {
  for (int32_t i = 0; i < ndim; ++i) {
    int64_t e = 1;
    for (int32_t j = 0; j < st; ++j) {
      int32_t v = N[j * ndim + i];
      if (v < 1) Damaged();
      e *= v;
      if (e > INT32_MAX) Damaged();
    }
  }
}

// The leading counts of a body: NDim and st at least 1, and a table of
// NDim x st entries that is one item and can be in the file.
void CheckShape(MddHandle h, int32_t ndim, int32_t st, int32_t mode) {
  if (ndim < 1 || st < 1) Damaged();
  CheckItem(h, static_cast<int64_t>(ndim) * st, 4, mode);
}

// A dense body holds exactly one value per element of its extents.
void CheckDenseSize(const Tensor *t) {
  int64_t product = 1;
  for (int32_t i = 0; i < t->NDim; ++i) {
    product *= ExtentOf(t->N, t->NDim, t->st, i);
    if (product > INT32_MAX) Damaged();
  }
  if (product != t->Size) Damaged();
}

// The dense and sparse bodies; cplx selects pairs of doubles per value.
void TensorReadWrite(MddHandle h, Tensor *t, int32_t mode, int32_t write, bool sparse, bool cplx) {
  NWReadWrite(h, 1, 1, &t->NDim, 0, mode, write);
  NWReadWrite(h, 1, 1, &t->st, 0, mode, write);
  NWReadWrite(h, 1, 1, &t->Size, 0, mode, write);
  int64_t tableCount = static_cast<int64_t>(t->NDim) * t->st;
  if (!write) {
    CheckShape(h, t->NDim, t->st, mode);
    if (t->Size < 0) Damaged();
    t->N = static_cast<int32_t *>(lMemAlloc(4, tableCount));
    t->Index = nullptr;
    t->Values = nullptr;
  }
  NWReadWrite(h, static_cast<int32_t>(tableCount), t->NDim, t->N, 0, mode, write);
  if (!write) {
    CheckExtents(t->N, t->NDim, t->st);
    if (!sparse) CheckDenseSize(t);
  }
  if (sparse) {
    int64_t indexCount = static_cast<int64_t>(t->Size) * t->NDim;
    if (!write) {
      CheckItem(h, indexCount, 4, mode);
      t->Index = static_cast<int32_t *>(lMemAlloc(4, indexCount));
    }
    NWReadWrite(h, static_cast<int32_t>(indexCount), t->NDim, t->Index, 0, mode, write);
  }
  int64_t valueCount = static_cast<int64_t>(t->Size) * (cplx ? 2 : 1);
  if (!write) {
    CheckItem(h, valueCount, 8, mode);
    t->Values = static_cast<double *>(lMemAlloc(8, valueCount));
  }
  NWReadWrite(h, static_cast<int32_t>(valueCount), cplx ? 2 : 1, t->Values, 1, mode, write);
}

// The parafac body. The factor arrays are stored with RankPos 1 over the
// merged extents: the writer switches the record there and back; the reader
// sets RankPos 1 before the arrays exist, so the merge moves no values.
void DecReadWrite(MddHandle h, Dec *d, int32_t mode, int32_t write, bool cplx) {
  auto oneSt = cplx ? static_cast<int32_t (*)(Dec *, int32_t)>(zNWOneSt)
                    : static_cast<int32_t (*)(Dec *, int32_t)>(dNWOneSt);
  int32_t s1 = 0;
  if (write)
    s1 = oneSt(d, static_cast<int32_t>(static_cast<uint32_t>(d->st) | LayoutRankPosBit));
  else
    SetDecRankPos(d, 1);
  NWReadWrite(h, 1, 1, &d->NDim, 0, mode, write);
  NWReadWrite(h, 1, 1, &d->st, 0, mode, write);
  int32_t rank = d->Rank;
  NWReadWrite(h, 1, 1, &rank, 0, mode, write);
  int64_t tableCount = static_cast<int64_t>(d->NDim) * d->st;
  if (!write) {
    // Rank must fit its 31-bit field.
    if (rank < 0 || rank > (INT32_MAX >> 1)) Damaged();
    d->Rank = rank;
    CheckShape(h, d->NDim, d->st, mode);
    d->N = static_cast<int32_t *>(lMemAlloc(4, tableCount));
    d->A = nullptr;
    d->D = nullptr;
  }
  NWReadWrite(h, static_cast<int32_t>(tableCount), d->NDim, d->N, 0, mode, write);
  if (!write) {
    CheckExtents(d->N, d->NDim, d->st);
    CheckItem(h, rank, 8, mode);
    d->A = static_cast<double *>(lMemAlloc(8, rank));
  }
  NWReadWrite(h, rank, rank, d->A, 1, mode, write);
  if (!write) {
    d->D = static_cast<double **>(lMemAlloc(sizeof(double *), d->NDim));
    for (int32_t i = 0; i < d->NDim; ++i) d->D[i] = nullptr;
  }
  int32_t s0 = oneSt(d, LayoutSolution);
  int32_t per = cplx ? 2 : 1;
  for (int32_t i = 0; i < d->NDim; ++i) {
    int64_t count = static_cast<int64_t>(rank) * d->N[i] * per;
    if (!write) {
      CheckItem(h, count, 8, mode);
      d->D[i] = static_cast<double *>(lMemAlloc(8, count));
    }
    NWReadWrite(h, static_cast<int32_t>(count), rank * per, d->D[i], 1, mode, write);
  }
  oneSt(d, s0);
  if (write) oneSt(d, s1);
}

[[noreturn]] void NotYetImplemented() {
  std::fputs("Not yet implemented\n", stdout);
  std::fflush(stdout);
  std::exit(1);
}

// ---- Numbers of a text body --------------------------------------------
//
// Each number is read as fscanf's "%le" or "%ld" reads it: the same
// characters are taken from the stream, the same values result and the same
// texts fail; only a blank that ends a number is taken with it. The
// characters come from the stream's buffer one at a time, and a decimal
// number is converted by std::from_chars, which rounds as strtod does; every
// other form (hex, nan and inf, a token that is only partly a number, a
// value out of range) goes to strtod itself, as fscanf hands it over.

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsXDigit(int c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// The letter c in lower case; other characters never equal a lower-case letter.
int Lower(int c) { return c | 0x20; }

// Gives back the character that ended a number, for the next read to see.
// White space is dropped instead: the next read skips it, and the end of
// the file is not affected by one blank more or less before it.
inline void PutBack(FILE *f, int c) {
  if (c != EOF && !IsSpace(c)) ungetc(c, f);
}

// The characters of one number: on the stack, moved to the arena when a
// long run of digits outgrows it.
struct TextToken {
  char *Chars;
  int64_t Len, Cap;
  char Local[128];
};

void TokenInit(TextToken &t) {
  t.Chars = t.Local;
  t.Len = 0;
  t.Cap = sizeof t.Local;
}

void TokenGrow(TextToken &t) {
  auto *grown = static_cast<char *>(lMemAlloc(1, 2 * t.Cap));
  std::memcpy(grown, t.Chars, static_cast<size_t>(t.Len));
  if (t.Chars != t.Local) MemFree(t.Chars);
  t.Chars = grown;
  t.Cap *= 2;
}

inline void TokenAdd(TextToken &t, int c) {
  if (t.Len + 1 == t.Cap) TokenGrow(t);  // room for the terminator
  t.Chars[t.Len++] = static_cast<char>(c);
}

void TokenFree(TextToken &t) {
  if (t.Chars != t.Local) MemFree(t.Chars);
}

// Takes the letters of word (lower case) after the first, any case; false
// at the first that differs.
bool TakeWord(FILE *f, TextToken &t, const char *word) {
  for (const char *w = word + 1; *w; ++w) {
    int c = getc_unlocked(f);
    if (Lower(c) != *w) return false;
    TokenAdd(t, c);
  }
  return true;
}

// The rest of a hexadecimal number after its "0x": hex digits and one point,
// then a 'p' exponent with an optional sign and decimal digits.
void CollectHex(FILE *f, TextToken &t) {
  bool gotDigit = false, gotDot = false, gotP = false;
  for (int c = getc_unlocked(f); c != EOF; c = getc_unlocked(f)) {
    if (IsDigit(c) || (!gotP && IsXDigit(c))) {
      gotDigit = true;
    } else if (gotP && t.Chars[t.Len - 1] == 'p' && (c == '-' || c == '+')) {
    } else if (gotDigit && !gotP && Lower(c) == 'p') {
      c = 'p';
      gotP = gotDot = true;
    } else if (!gotDot && c == '.') {
      gotDot = true;
    } else {
      PutBack(f, c);
      return;
    }
    TokenAdd(t, c);
  }
}

// Collects the characters that "%le" takes for one number: an optional
// sign, then "nan", "inf" or "infinity" in any case, or a hexadecimal
// number, or decimal digits with one point and an exponent whose letter
// follows a digit. False where it fails before converting.
bool CollectDouble(FILE *f, TextToken &t) {
  int c;
  do c = getc_unlocked(f);
  while (IsSpace(c));
  if (c == EOF) return false;
  const int64_t sign = c == '-' || c == '+' ? 1 : 0;
  if (sign) {
    TokenAdd(t, c);
    c = getc_unlocked(f);
    if (c == EOF) return false;
  }
  if (Lower(c) == 'n') {
    TokenAdd(t, c);
    return TakeWord(f, t, "nan");
  }
  if (Lower(c) == 'i') {
    TokenAdd(t, c);
    if (!TakeWord(f, t, "inf")) return false;
    c = getc_unlocked(f);
    if (Lower(c) != 'i') {
      PutBack(f, c);
      return true;
    }
    TokenAdd(t, c);
    return TakeWord(f, t, "infinity" + 3);  // "i" taken, "nity" to come
  }
  bool gotDigit = false;
  if (c == '0') {
    TokenAdd(t, c);
    c = getc_unlocked(f);
    if (Lower(c) == 'x') {
      TokenAdd(t, c);
      CollectHex(f, t);
      return t.Len != sign + 2;  // "0x" alone is no number
    }
    gotDigit = true;
  }
  for (; IsDigit(c); c = getc_unlocked(f)) {
    TokenAdd(t, c);
    gotDigit = true;
  }
  if (c == '.') {
    TokenAdd(t, c);
    for (c = getc_unlocked(f); IsDigit(c); c = getc_unlocked(f)) {
      TokenAdd(t, c);
      gotDigit = true;
    }
  }
  if (gotDigit && Lower(c) == 'e') {
    TokenAdd(t, 'e');
    c = getc_unlocked(f);
    if (c == '-' || c == '+') {
      TokenAdd(t, c);
      c = getc_unlocked(f);
    }
    for (; IsDigit(c); c = getc_unlocked(f)) TokenAdd(t, c);
  }
  PutBack(f, c);
  return t.Len != sign;
}

bool ReadTextDouble(FILE *f, double *value) {
  TextToken t;
  TokenInit(t);
  bool ok = CollectDouble(f, t);
  if (ok) {
    t.Chars[t.Len] = '\0';
    const char *begin = t.Chars + (t.Chars[0] == '+' ? 1 : 0);
    const char *end = t.Chars + t.Len;
    double v;
    const auto r = std::from_chars(begin, end, v);
    if (r.ec == std::errc() && r.ptr == end && IsDigit(end[-1])) {
      *value = v;
    } else {
      char *stop;
      v = std::strtod(t.Chars, &stop);
      ok = stop != t.Chars;
      if (ok) *value = v;
    }
  }
  TokenFree(t);
  return ok;
}

// "%ld", and a value within 32 bits: a longer one is not truncated into a
// different count.
bool ReadTextInt(FILE *f, int32_t *value) {
  int c;
  do c = getc_unlocked(f);
  while (IsSpace(c));
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = getc_unlocked(f);
  bool any = false;
  int64_t v = 0;
  for (; IsDigit(c); c = getc_unlocked(f)) {
    any = true;
    if (v < (int64_t{1} << 40)) v = 10 * v + (c - '0');  // beyond that it stays too large for either sign
  }
  PutBack(f, c);
  if (negative) v = -v;
  if (!any || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool MddReadNumber(FILE *f, void *values, int32_t i, int32_t isDouble) {
  return isDouble ? ReadTextDouble(f, static_cast<double *>(values) + i)
                  : ReadTextInt(f, static_cast<int32_t *>(values) + i);
}

int32_t SgiArch() {
  const unsigned char big[4] = {0x12, 0x34, 0x56, 0x78};
  const unsigned char little[4] = {0x78, 0x56, 0x34, 0x12};
  uint32_t word;
  std::memcpy(&word, big, 4);
  if (word == 0x12345678u) return 0;
  std::memcpy(&word, little, 4);
  if (word == 0x12345678u) return 1;
  Unrecoverable("SgiArch", "I cannot understend the type of architecture to load data\nPlease, contact to %s\n",
                kSupportAddress);
}

void SgiSwap(void *values, int32_t count, int32_t isDouble) {
  int s = isDouble ? 8 : 4;
  auto *p = static_cast<unsigned char *>(values);
  for (int32_t e = 0; e < count; ++e, p += s)
    for (int j = 0; j < s / 2; ++j) {
      unsigned char c = p[j];
      p[j] = p[s - 1 - j];
      p[s - 1 - j] = c;
    }
}

void NWReadWrite(MddHandle handle, int32_t count, int32_t perLine, void *values, int32_t isDouble,
                 int32_t mode, int32_t write) {
  if (count <= 0) return;
  if (mode == MddText) {
    FILE *f = handle.Stream;
    for (int32_t i = 0; i < count; ++i) {
      if (!write) {
        if (!MddReadNumber(f, values, i, isDouble)) Unrecoverable("NWReadWrite", "Incorrect input file");
        continue;
      }
      const char *sep = (i + 1) % perLine == 0 ? "\n" : " ";
      int rc = isDouble ? std::fprintf(f, "%24.15le%s", static_cast<const double *>(values)[i], sep)
                        : std::fprintf(f, "%ld%s", static_cast<long>(static_cast<const int32_t *>(values)[i]), sep);
      if (rc < 0) Unrecoverable("NWReadWrite", "Cannot write to the file, disk full?");
    }
    return;
  }
  size_t bytes = static_cast<size_t>(count) * (isDouble ? 8 : 4);
  if (!write) {
    ssize_t got = read(handle.Fd, values, bytes);
    if (got < 0 || static_cast<size_t>(got) < bytes) Unrecoverable("NWReadWrite", "Too small data in the input file");
    if (mode == MddBinarySwapped) SgiSwap(values, count, isDouble);
    return;
  }
  if (mode == MddBinarySwapped) SgiSwap(values, count, isDouble);
  ssize_t put = ::write(handle.Fd, values, bytes);
  if (mode == MddBinarySwapped) SgiSwap(values, count, isDouble);
  if (put < 0 || static_cast<size_t>(put) < bytes) Unrecoverable("NWReadWrite", "Cannot write to the file, disk full?");
}

void dDenseReadWrite(MddHandle h, Tensor *t, int32_t mode, int32_t write) { TensorReadWrite(h, t, mode, write, false, false); }
void zDenseReadWrite(MddHandle h, Tensor *t, int32_t mode, int32_t write) { TensorReadWrite(h, t, mode, write, false, true); }
void dSparseReadWrite(MddHandle h, Tensor *t, int32_t mode, int32_t write) { TensorReadWrite(h, t, mode, write, true, false); }
void zSparseReadWrite(MddHandle h, Tensor *t, int32_t mode, int32_t write) { TensorReadWrite(h, t, mode, write, true, true); }
void dDecReadWrite(MddHandle h, Dec *d, int32_t mode, int32_t write) { DecReadWrite(h, d, mode, write, false); }
void zDecReadWrite(MddHandle h, Dec *d, int32_t mode, int32_t write) { DecReadWrite(h, d, mode, write, true); }
void dMosaicReadWrite(MddHandle, void *, int32_t, int32_t) { NotYetImplemented(); }
void zMosaicReadWrite(MddHandle, void *, int32_t, int32_t) { NotYetImplemented(); }

namespace {

Tensor *NewTensor() {
  auto *t = static_cast<Tensor *>(MemAlloc(sizeof(Tensor), 1));
  std::memset(t, 0, sizeof *t);
  return t;
}

Dec *NewDec() {
  auto *d = static_cast<Dec *>(MemAlloc(sizeof(Dec), 1));
  std::memset(d, 0, sizeof *d);
  return d;
}

// The factors of a Tucker model: one component over an extent table of two
// rows, the data extents and the ranks, so that factor i holds n_i x r_i
// values; the ranks are the extents of the core.
bool TuckerFits(const Tensor *core, const Dec *factors) {
  if (factors->NDim != core->NDim || factors->st != 2 || factors->Rank != 1) return false;
  for (int32_t i = 0; i < core->NDim; ++i)
    if (ExtentOf(core->N, core->NDim, core->st, i) != factors->N[factors->NDim + i]) return false;
  return true;
}

// Reads or writes the body of mdd's type with the real or complex routines.
void BodyReadWrite(MddHandle h, Mdd *mdd, int32_t mode, int32_t write) {
  bool cplx = mdd->IsComplex != 0;
  auto dense = cplx ? zDenseReadWrite : dDenseReadWrite;
  auto sparse = cplx ? zSparseReadWrite : dSparseReadWrite;
  auto dec = cplx ? zDecReadWrite : dDecReadWrite;
  switch (MddBaseType(mdd->Type)) {
    case MddDense:
      if (!write) mdd->Array = NewTensor();
      dense(h, mdd->Array, mode, write);
      break;
    case MddSparse:
      if (!write) mdd->Array = NewTensor();
      sparse(h, mdd->Array, mode, write);
      break;
    case MddParafac:
      if (!write) mdd->Model = NewDec();
      dec(h, mdd->Model, mode, write);
      break;
    case MddTucker:
      if (!write) mdd->Array = NewTensor();
      dense(h, mdd->Array, mode, write);
      if (!write) mdd->Model = NewDec();
      dec(h, mdd->Model, mode, write);
      if (!write && !TuckerFits(mdd->Array, mdd->Model)) Damaged();
      break;
    default:
      if (!write) mdd->Mosaic = MemAlloc(16, 1);
      (cplx ? zMosaicReadWrite : dMosaicReadWrite)(h, mdd->Mosaic, mode, write);
  }
}

// Header words in the order they are tried; the first whose letters begin
// the rest of the line wins.
bool MatchWord(const char *p, const char *word) { return strncasecmp(p, word, std::strlen(word)) == 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Writes the header and the body of mdd on an open handle: a stream in text
// mode, a descriptor in the binary modes. enc is the header's encoding word.
void WriteMdd(MddHandle h, Mdd *mdd, int32_t mode, const char *enc) {
  const char *fmt = "mdd %s%s%s\n%s\n$";
  const char *cplx = mdd->IsComplex ? " complex" : "";
  // The header is built in a buffer of MddHeaderBuffer bytes, or a larger
  // one when the free text needs it, so that a long text is never cut.
  char small[MddHeaderBuffer];
  char *header = small;
  int len = std::snprintf(small, sizeof small, fmt, MddTypeWords[mdd->Type], cplx, enc, mdd->Text);
  if (len >= static_cast<int>(sizeof small)) {
    header = static_cast<char *>(MemAlloc(1, len + 1));
    std::snprintf(header, static_cast<size_t>(len) + 1, fmt, MddTypeWords[mdd->Type], cplx, enc, mdd->Text);
  }
  bool written = mode == MddText ? std::fprintf(h.Stream, "%s\n", header) >= 0
                                 : ::write(h.Fd, header, static_cast<size_t>(len)) == len;
  if (!written) Unrecoverable("NWSave", "Cannot write to the file, disk full?");
  if (header != small) MemFree(header);
  BodyReadWrite(h, mdd, mode, 1);
}

}  // namespace

void NWSave(const char *path, Mdd *mdd, int32_t order) {
  bool text = order == MddSaveText || path == nullptr;
  int32_t mode = text ? MddText : (order == SgiArch() ? MddBinaryHost : MddBinarySwapped);
  const char *enc = text ? " asc" : (order == MddSaveLittleEndian ? " sgi" : "");
  MddHandle h{nullptr, -1};
  if (text) {
    h.Stream = path ? std::fopen(path, "w") : stdout;
    if (!h.Stream) Unrecoverable("NWSave", "Cannot open %s for writing", path);
  } else {
    h.Fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (h.Fd < 0) Unrecoverable("NWSave", "Cannot open %s for writing", path);
  }
  WriteMdd(h, mdd, mode, enc);
  if (!path) return;
  // A buffered text write can fail only when the stream is flushed.
  int rc = text ? std::fclose(h.Stream) : close(h.Fd);
  if (rc != 0) Unrecoverable("NWSave", "Cannot write to the file, disk full?");
}

void NWSaveStream(FILE *stream, Mdd *mdd) {
  WriteMdd(MddHandle{stream, -1}, mdd, MddText, " asc");
  if (std::fflush(stream) != 0) Unrecoverable("NWSave", "Cannot write to the file, disk full?");
}

namespace {

// NWLoad's reports of the header stage, in the engine's fatal frame.
[[noreturn]] void NWLoadReport(MddLoadFailure failure, const char *detail) {
  switch (failure) {
    case MddCannotOpen:
      Unrecoverable("NWLoad", "Cannot open %s for reading", detail);
    case MddNotMdd:
      Unrecoverable("NWLoad", "The input is not a mdd file");
    case MddUnrecognizedWord:
    case MddComplexRefused:
      Unrecoverable("NWLoad", "Unrecognized word in the header");
    case MddBinaryFromStdin:
      break;
  }
  Unrecoverable("NWLoad", "Cannot read binary data from stdin");
}

}  // namespace

Mdd *NWLoad(const char *path) { return MddLoad(path, true, NWLoadReport); }

Mdd *MddLoad(const char *path, bool allowComplex, MddLoadReport report) {
  int32_t mode = SgiArch();
  int32_t complex = 0;
  int32_t type = MddDense;
  FILE *f = path ? std::fopen(path, "r") : stdin;
  if (!f) report(MddCannotOpen, path);
  char *streamBuffer = nullptr;
  if (path) {
    streamBuffer = static_cast<char *>(MemAlloc(1, kStreamBuffer));
    setvbuf(f, streamBuffer, _IOFBF, kStreamBuffer);
  }

  char line[MddHeaderBuffer];
  if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
  if (std::strncmp(line, "mdd", 3) != 0) report(MddNotMdd, line);
  for (const char *p = line + 3; *p;) {
    if (IsBlank(*p)) {
      ++p;
    } else if (MatchWord(p, "sgi")) {
      mode = 1 - SgiArch();
      p += 3;
    } else if (MatchWord(p, "complex")) {
      if (!allowComplex) report(MddComplexRefused, p);
      complex = 1;
      p += 7;
    } else if (MatchWord(p, "asc")) {
      mode = MddText;
      p += 3;
    } else {
      int k = 0;
      while (k < MddTypeCount && !MatchWord(p, MddTypeWords[k])) ++k;
      if (k == MddTypeCount) report(MddUnrecognizedWord, line);
      type = k;
      p += std::strlen(MddTypeWords[k]);
    }
  }
  if (!path && mode != MddText) report(MddBinaryFromStdin, nullptr);

  auto *mdd = static_cast<Mdd *>(MemAlloc(sizeof(Mdd), 1));
  std::memset(mdd, 0, sizeof *mdd);
  mdd->Type = type;
  mdd->IsComplex = complex;

  // The free text runs up to the first '$', which is consumed. A file that
  // ends before it, or a text longer than the buffer, is no mdd file.
  char text[MddHeaderBuffer];
  int32_t len = 0;
  for (;;) {
    int c = std::getc(f);
    if (c == '$') break;
    if (c == EOF || len == MddHeaderBuffer - 1) report(MddNotMdd, line);
    text[len++] = static_cast<char>(c);
  }
  if (len > 0 && text[len - 1] == '\n') --len;
  mdd->Text = static_cast<char *>(MemAlloc(1, len + 1));
  std::memcpy(mdd->Text, text, static_cast<size_t>(len));
  mdd->Text[len] = '\0';

  MddHandle h{f, -1};
  if (mode != MddText) {
    // The body starts right after the '$'.
    off_t start = ftello(f);
    std::fclose(f);
    MemFree(streamBuffer);
    streamBuffer = nullptr;
    h.Stream = nullptr;
    h.Fd = open(path, O_RDONLY);
    if (h.Fd < 0) report(MddCannotOpen, path);
    if (start < 0 || lseek(h.Fd, start, SEEK_SET) != start) Unrecoverable("NWReadWrite", "Too small data in the input file");
  }
  BodyReadWrite(h, mdd, mode, 0);
  if (path) {
    if (mode == MddText)
      std::fclose(f);
    else
      close(h.Fd);
  }
  MemFree(streamBuffer);
  return mdd;
}
