// Disk segment store.
//
// Ordering rule: every routine that may allocate (MemAlloc can call the
// out-of-memory handler, which pages the ring's oldest segment out through
// dSwapOut) first takes the segment it works on out of the ring and leaves
// the free-extent trees consistent, so that a page-out in the middle can
// neither pick that segment nor see a half-filed extent. dSwapOut itself
// never allocates: best fit places a segment at the start of its extent.
#include "runtime/diskstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "runtime/mem.h"
#include "runtime/report.h"

dSegment *dRing = nullptr;

namespace {

constexpr int64_t Unit = 16;

dExtent *FromPosCell(lTreeCell *cell) { return reinterpret_cast<dExtent *>(cell); }

dExtent *FromLenCell(lTreeCell *cell) {
  return reinterpret_cast<dExtent *>(reinterpret_cast<char *>(cell) - offsetof(dExtent, AtLen));
}

int TreeSize(lTreeCell *root) { return root == nullptr ? 0 : root->NLeft + root->NRight + 1; }

void File(dFile *f, dExtent *e) {
  lTreeInsert(&f->Pos, &e->AtPos);
  lTreeInsert(&f->Len, &e->AtLen);
}

void Unfile(dFile *f, dExtent *e) {
  lTreeDelete(&f->Pos, &e->AtPos);
  lTreeDelete(&f->Len, &e->AtLen);
}

// A new extent record for [pos, pos + len), filed in both trees. The caller
// has the trees consistent before this call, since the allocation may page
// a segment out.
void FileNew(dFile *f, int64_t pos, int64_t len) {
  dExtent *e = static_cast<dExtent *>(MemAlloc(sizeof(dExtent), 1));
  e->AtPos.Val = pos;
  e->AtLen.Val = len;
  e->AtPos.Data = e->AtLen.Data = reinterpret_cast<intptr_t>(f);
  File(f, e);
}

// Moves the file position to 16 * pos; a failure ends the run from routine.
void SeekTo(const char *routine, dSegment *s) {
  off_t offset = static_cast<off_t>(Unit * s->dPos);
  if (lseek(s->fd->fd, offset, SEEK_SET) != offset)
    Unrecoverable(routine, "Cannot seek to offset %lld of the disk store: %s",
                  static_cast<long long>(offset), std::strerror(errno));
}

// Writes the whole memory image at the segment's disk position. Short
// writes are continued; an error ends the run before anything is freed.
void WriteImage(dSegment *s) {
  SeekTo("dSwapOut", s);
  const char *p = static_cast<const char *>(s->mPos);
  size_t left = static_cast<size_t>(Unit * s->Len);
  while (left > 0) {
    ssize_t n = write(s->fd->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      Unrecoverable("dSwapOut", "Cannot write %lld bytes at offset %lld of the disk store: %s",
                    static_cast<long long>(Unit * s->Len), static_cast<long long>(Unit * s->dPos),
                    n < 0 ? std::strerror(errno) : "nothing written");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Reads the whole disk image into the memory image. Short reads are
// continued; an error or the end of the file before the image is complete
// ends the run.
void ReadImage(dSegment *s) {
  SeekTo("dFix", s);
  char *p = static_cast<char *>(s->mPos);
  size_t left = static_cast<size_t>(Unit * s->Len);
  while (left > 0) {
    ssize_t n = read(s->fd->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      Unrecoverable("dFix", "Cannot read %lld bytes at offset %lld of the disk store: %s",
                    static_cast<long long>(Unit * s->Len), static_cast<long long>(Unit * s->dPos),
                    n < 0 ? std::strerror(errno) : "end of file");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Sets up a segment like dNew. The segment is out of the ring and has no
// images when this is called.
void Setup(dSegment *s, dFile *f, int bytes, void *image, int64_t position) {
  s->fd = f;
  s->Len = (bytes - 1) / 16 + 1;
  s->Status = 0;
  s->mPos = image;
  s->dPos = position >= 0 ? position : -1;
  s->Next = s->Last = nullptr;
  if (s->dPos >= 0) diSet(s);
  if (image != nullptr) dLink(s);
}

// The diagnostic and fatal report for a range that is not free. free_pos
// and free_len describe the free extent the range was checked against, or
// -1 and 0 when there is none.
[[noreturn]] void NotFree(dSegment *s, int64_t free_pos, int64_t free_len) {
  dFile *f = s->fd;
  std::printf("Step %s\n", dPrint(s));
  dPrintFile(f);
  lTreeCell *below = lTreeFloor(f->Pos, static_cast<double>(s->dPos), nullptr);
  lTreeCell *above = lTreeCeil(f->Pos, static_cast<double>(s->dPos), nullptr);
  for (lTreeCell *c : {below, above}) {
    if (c != nullptr)
      std::printf("%lld\n", static_cast<long long>(c->Val));
    else
      std::printf("000\n");
  }
  Unrecoverable("diSet",
                "You assign a data on the disk that was already allocated: Free segment: Pos=%lld, "
                "Len=%lld, Your segment: Pos=%lld, Len=%ld\n",
                static_cast<long long>(free_pos), static_cast<long long>(free_len),
                static_cast<long long>(s->dPos), static_cast<long>(s->Len));
}

}  // namespace

dFile *dOpen(const char *path) {
  int fd = open(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) Unrecoverable("dOpen", "Cannot open file %s", path);
  dFile *f = static_cast<dFile *>(MemAlloc(sizeof(dFile), 1));
  f->fd = fd;
  f->Pos = f->Len = nullptr;
  f->End = 0;
  return f;
}

void dClose(dFile *f, int truncate) {
  if (f == nullptr) return;
  if (truncate != 0) {
    // A file that cannot be cut keeps unused space at its end; no data is
    // lost, so the result is not acted on.
    int cut = ftruncate(f->fd, static_cast<off_t>(Unit * f->End));
    static_cast<void>(cut);
  }
  close(f->fd);
  MemFree(f);
}

dSegment *dNew(dFile *f, int bytes, void *image, int64_t position) {
  dSegment *s = static_cast<dSegment *>(MemAlloc(sizeof(dSegment), 1));
  Setup(s, f, bytes, image, position);
  return s;
}

void dReset(dSegment *s, int bytes, void *image, int64_t position) {
  dUnlink(s);
  MemFree(s->mPos);
  s->mPos = nullptr;
  if (s->dPos >= 0) diFree(s);
  Setup(s, s->fd, bytes, image, position);
}

void dDelete(dSegment *s) {
  if (s == nullptr) return;
  dUnlink(s);
  MemFree(s->mPos);
  s->mPos = nullptr;
  if (s->dPos >= 0) diFree(s);
  MemFree(s);
}

int64_t dSwapOut(dSegment *s) {
  if (s->mPos == nullptr) return s->dPos;
  dFile *f = s->fd;
  if (s->dPos < 0) {
    lTreeCell *fit = lTreeCeil(f->Len, static_cast<double>(s->Len), nullptr);
    s->dPos = fit != nullptr ? FromLenCell(fit)->AtPos.Val : f->End;
    diSet(s);
  }
  // The image is released only once it is whole on disk.
  WriteImage(s);
  MemFree(s->mPos);
  s->mPos = nullptr;
  dUnlink(s);
  return s->dPos;
}

void *dFix(dSegment *s, int flags) {
  if (flags == 0) {
    // A segment paged out while pinned has no image to wait in the ring for.
    if (s->Status != 0) {
      if (s->mPos != nullptr) dLink(s);
      s->Status = 0;
    }
    return s->mPos;
  }
  dUnlink(s);
  if (s->mPos == nullptr) {
    if ((flags & 1) != 0 && s->dPos < 0)
      Unrecoverable("dFix", "You fix a segment for reading that have no image in the disk or in the memory\n");
    s->mPos = MemAlloc(16, s->Len);
    if ((flags & 1) != 0) ReadImage(s);
  }
  // The image is about to change: the disk copy would be stale.
  if (s->dPos >= 0 && (flags & 2) != 0) diFree(s);
  s->Status = flags;
  return s->mPos;
}

int dEvict() {
  if (dRing == nullptr) return 0;
  dSwapOut(dRing->Last);
  return 1;
}

void dLink(dSegment *s) {
  if (dRing == nullptr) {
    s->Next = s->Last = s;
  } else {
    s->Next = dRing;
    s->Last = dRing->Last;
    s->Last->Next = s;
    dRing->Last = s;
  }
  dRing = s;
}

void dUnlink(dSegment *s) {
  if (s->Last == nullptr) return;
  if (s == dRing) dRing = s->Next != s ? s->Next : nullptr;
  s->Last->Next = s->Next;
  s->Next->Last = s->Last;
  s->Next = s->Last = nullptr;
}

void diSet(dSegment *s) {
  dFile *f = s->fd;
  int64_t p = s->dPos;
  int64_t l = s->Len;
  if (p >= f->End) {
    // Past the used area: the gap between the old end and p holds nothing
    // and is never filed as free.
    f->End = p + l;
    return;
  }
  // Below End the range must lie inside one free extent. A range that
  // reaches past End cannot: no free extent reaches End.
  lTreeCell *at = lTreeFloor(f->Pos, static_cast<double>(p), nullptr);
  if (at == nullptr) NotFree(s, -1, 0);
  dExtent *e = FromPosCell(at);
  int64_t epos = e->AtPos.Val;
  int64_t elen = e->AtLen.Val;
  if (p + l > f->End || epos + elen < p + l) NotFree(s, epos, elen);

  Unfile(f, e);
  if (epos == p && elen == l) {
    MemFree(e);
  } else if (epos == p) {
    e->AtPos.Val = p + l;
    e->AtLen.Val = elen - l;
    File(f, e);
  } else if (epos + elen == p + l) {
    e->AtLen.Val = elen - l;
    File(f, e);
  } else {
    e->AtLen.Val = p - epos;
    File(f, e);
    FileNew(f, p + l, epos + elen - (p + l));
  }
}

void diFree(dSegment *s) {
  dFile *f = s->fd;
  int64_t p = s->dPos;
  int64_t l = s->Len;
  s->dPos = -1;
  lTreeCell *a = lTreeFloor(f->Pos, static_cast<double>(p), nullptr);
  lTreeCell *b = lTreeCeil(f->Pos, static_cast<double>(p), nullptr);
  if (a != nullptr && a->Val + FromPosCell(a)->AtLen.Val == p) {
    dExtent *e = FromPosCell(a);
    p = e->AtPos.Val;
    l += e->AtLen.Val;
    Unfile(f, e);
    MemFree(e);
  }
  if (b != nullptr && b->Val == p + l) {
    dExtent *e = FromPosCell(b);
    l += e->AtLen.Val;
    Unfile(f, e);
    MemFree(e);
  }
  if (p + l == f->End) {
    f->End = p;
    return;
  }
  FileNew(f, p, l);
}

const char *dPrint(dSegment *s) {
  static char buffers[2][102400];
  static int turn = 0;
  char *out = buffers[turn];
  turn = 1 - turn;
  dFile *f = s->fd;
  std::snprintf(out, sizeof buffers[0],
                "dPos=%lld, mPos=%p, fd=%p(fd=%ld, Pos=%p, Len=%p, End=%lld), Status=%ld, Len=%ld, "
                "Next=%p, Last=%p",
                static_cast<long long>(s->dPos), s->mPos, static_cast<void *>(f), static_cast<long>(f->fd),
                static_cast<void *>(f->Pos), static_cast<void *>(f->Len), static_cast<long long>(f->End),
                static_cast<long>(s->Status), static_cast<long>(s->Len), static_cast<void *>(s->Next),
                static_cast<void *>(s->Last));
  return out;
}

void dPrintFile(dFile *f) {
  std::printf("END=%lld\n", static_cast<long long>(f->End));
  const struct {
    const char *label;
    lTreeCell *root;
  } trees[] = {{"Pos:", f->Pos}, {"Len:", f->Len}};
  for (const auto &t : trees) {
    int n = TreeSize(t.root);
    if (n == 0) continue;
    std::printf("%s", t.label);
    for (int k = 0; k < n; ++k) {
      lTreeCell *c = lTreeSelect(t.root, k);
      std::printf(" (%p) %lld", static_cast<void *>(c), static_cast<long long>(c->Val));
    }
    std::printf("\n");
  }
}
