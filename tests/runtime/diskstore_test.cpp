#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/diskstore.h"
#include "runtime/mem.h"
#include "tests/support/subprocess.h"

namespace {

int TreeSize(lTreeCell *root) { return root == nullptr ? 0 : root->NLeft + root->NRight + 1; }

// The free extents of a store as (position, length) pairs in position
// order, read through the position tree; the length tree must hold the same
// lengths.
std::vector<std::pair<int64_t, int64_t>> Extents(dFile *f) {
  std::vector<std::pair<int64_t, int64_t>> out;
  EXPECT_EQ(TreeSize(f->Pos), TreeSize(f->Len));
  std::vector<int64_t> lens;
  for (int k = 0; k < TreeSize(f->Pos); ++k) {
    lTreeCell *c = lTreeSelect(f->Pos, k);
    const dExtent *e = reinterpret_cast<const dExtent *>(c);
    EXPECT_EQ(e->AtPos.Data, reinterpret_cast<intptr_t>(f));
    EXPECT_EQ(e->AtLen.Data, reinterpret_cast<intptr_t>(f));
    out.emplace_back(c->Val, e->AtLen.Val);
    lens.push_back(e->AtLen.Val);
  }
  std::sort(lens.begin(), lens.end());
  for (int k = 0; k < TreeSize(f->Len); ++k) EXPECT_EQ(lTreeSelect(f->Len, k)->Val, lens[k]);
  EXPECT_EQ(lTreeCheck(f->Pos), TreeSize(f->Pos));
  EXPECT_EQ(lTreeCheck(f->Len), TreeSize(f->Len));
  return out;
}

using Ext = std::vector<std::pair<int64_t, int64_t>>;

// The ring from its head towards older segments, checked for consistent
// links in both directions.
std::vector<dSegment *> Ring() {
  std::vector<dSegment *> out;
  if (dRing == nullptr) return out;
  dSegment *s = dRing;
  do {
    EXPECT_EQ(s->Next->Last, s);
    out.push_back(s);
    s = s->Next;
  } while (s != dRing && out.size() < 100);
  return out;
}

std::string Contents(const std::string &path, int64_t offset, size_t bytes) {
  std::string out(bytes, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pread(fd, out.data(), bytes, offset), static_cast<ssize_t>(bytes));
  close(fd);
  return out;
}

off_t FileSize(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_size;
}

class DiskStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dRing, nullptr);
    path_ = dir_.File("store");
    f_ = dOpen(path_.c_str());
  }
  void TearDown() override {
    for (dSegment *s : segments_) dDelete(s);
    EXPECT_EQ(dRing, nullptr);
    dRing = nullptr;
    dClose(f_, 0);
  }

  // A segment with a memory image of the given units, filled with a
  // pattern derived from tag, linked into the ring.
  dSegment *WithImage(int units, char tag) {
    char *image = static_cast<char *>(MemAlloc(16, units));
    for (int i = 0; i < 16 * units; ++i) image[i] = static_cast<char>(tag + i % 7);
    dSegment *s = dNew(f_, 16 * units, image, -1);
    segments_.push_back(s);
    return s;
  }
  static std::string Pattern(int units, char tag) {
    std::string p(16 * units, '\0');
    for (int i = 0; i < 16 * units; ++i) p[i] = static_cast<char>(tag + i % 7);
    return p;
  }
  static std::string Image(dSegment *s) { return std::string(static_cast<char *>(s->mPos), 16 * s->Len); }

  TempDir dir_;
  std::string path_;
  dFile *f_ = nullptr;
  std::vector<dSegment *> segments_;
};

TEST_F(DiskStore, NewSegmentLengthsInUnits) {
  struct Case {
    int bytes, units;
  };
  for (Case c : {Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{32, 2}, Case{33, 3}}) {
    dSegment *s = dNew(f_, c.bytes, nullptr, -1);
    segments_.push_back(s);
    EXPECT_EQ(s->Len, c.units) << c.bytes << " bytes";
    EXPECT_EQ(s->dPos, -1);
    EXPECT_EQ(s->mPos, nullptr);
    EXPECT_EQ(s->Status, 0);
    EXPECT_EQ(s->fd, f_);
    EXPECT_EQ(s->Next, nullptr);  // no image: not in the ring
  }
  EXPECT_EQ(f_->End, 0);
  // A position reserves its range; an image links the segment in.
  dSegment *both = dNew(f_, 40, MemAlloc(16, 3), 4);
  segments_.push_back(both);
  EXPECT_EQ(both->dPos, 4);
  EXPECT_EQ(f_->End, 7);
  EXPECT_EQ(Ring(), std::vector<dSegment *>{both});
}

TEST_F(DiskStore, ExtentsMergeStepByStepToAnEmptyFile) {
  dSegment *s1 = WithImage(1, 'a'), *s2 = WithImage(1, 'h'), *s3 = WithImage(1, 'p');
  EXPECT_EQ(dSwapOut(s1), 0);
  EXPECT_EQ(dSwapOut(s2), 1);
  EXPECT_EQ(dSwapOut(s3), 2);
  EXPECT_EQ(f_->End, 3);
  EXPECT_EQ(Extents(f_), Ext{});
  EXPECT_EQ(Contents(path_, 0, 48), Pattern(1, 'a') + Pattern(1, 'h') + Pattern(1, 'p'));

  diFree(s2);
  EXPECT_EQ(s2->dPos, -1);
  EXPECT_EQ(Extents(f_), (Ext{{1, 1}}));
  {
    char expected[256];
    std::snprintf(expected, sizeof expected, "END=3\nPos: (%p) 1\nLen: (%p) 1\n", static_cast<void *>(f_->Pos),
                  static_cast<void *>(f_->Len));
    testing::internal::CaptureStdout();
    dPrintFile(f_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  }
  diFree(s1);
  EXPECT_EQ(Extents(f_), (Ext{{0, 2}}));
  EXPECT_EQ(f_->End, 3);
  diFree(s3);
  EXPECT_EQ(Extents(f_), Ext{});
  EXPECT_EQ(f_->End, 0);
  testing::internal::CaptureStdout();
  dPrintFile(f_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "END=0\n");
}

TEST_F(DiskStore, ReleaseMergesWithTheFollowingExtentAndBoth) {
  std::vector<dSegment *> s;
  for (int i = 0; i < 5; ++i) s.push_back(WithImage(1, static_cast<char>('a' + i)));
  for (dSegment *x : s) dSwapOut(x);
  diFree(s[2]);
  EXPECT_EQ(Extents(f_), (Ext{{2, 1}}));
  diFree(s[1]);  // merges with the extent after it
  EXPECT_EQ(Extents(f_), (Ext{{1, 2}}));
  diFree(s[4]);  // the tail: End moves back, nothing filed
  EXPECT_EQ(Extents(f_), (Ext{{1, 2}}));
  EXPECT_EQ(f_->End, 4);
  diFree(s[3]);  // joins the extent before it and reaches End
  EXPECT_EQ(Extents(f_), Ext{});
  EXPECT_EQ(f_->End, 1);
}

TEST_F(DiskStore, SwapOutPlacesBestFit) {
  // Extents of 3 and 5 units between segments in use.
  dSegment *a = WithImage(3, 'a'), *b = WithImage(1, 'b'), *c = WithImage(5, 'c'), *d = WithImage(1, 'd');
  for (dSegment *x : {a, b, c, d}) dSwapOut(x);
  EXPECT_EQ(f_->End, 10);
  diFree(a);
  diFree(c);
  ASSERT_EQ(Extents(f_), (Ext{{0, 3}, {4, 5}}));

  dSegment *two = WithImage(2, 'e');
  EXPECT_EQ(dSwapOut(two), 0);
  EXPECT_EQ(Extents(f_), (Ext{{2, 1}, {4, 5}}));
  dSegment *four = WithImage(4, 'f');
  EXPECT_EQ(dSwapOut(four), 4);
  EXPECT_EQ(Extents(f_), (Ext{{2, 1}, {8, 1}}));
  dSegment *one = WithImage(1, 'g');  // two 1-unit extents: either fits exactly
  int64_t at = dSwapOut(one);
  EXPECT_TRUE(at == 2 || at == 8) << at;
  EXPECT_EQ(Extents(f_).size(), 1u);
  dSegment *big = WithImage(6, 'h');  // nothing large enough: the end
  EXPECT_EQ(dSwapOut(big), 10);
  EXPECT_EQ(f_->End, 16);
  const std::pair<dSegment *, char> placed[] = {{b, 'b'}, {d, 'd'}, {two, 'e'}, {four, 'f'}, {one, 'g'}, {big, 'h'}};
  for (auto [x, tag] : placed) {
    dFix(x, 1);
    EXPECT_EQ(Image(x), Pattern(x->Len, tag)) << tag;
  }
}

TEST_F(DiskStore, ReservingPartsOfAFreeExtent) {
  // One free extent [2, 10) below End = 11.
  dSegment *lo = WithImage(2, 'a'), *mid = WithImage(8, 'b'), *hi = WithImage(1, 'c');
  for (dSegment *x : {lo, mid, hi}) dSwapOut(x);
  diFree(mid);
  ASSERT_EQ(Extents(f_), (Ext{{2, 8}}));
  struct Case {
    int units;
    int64_t pos;
    Ext after;
  };
  const Case cases[] = {
      {2, 5, {{2, 3}, {7, 3}}},  // inside: split in two
      {3, 2, {{5, 5}}},          // same start
      {2, 8, {{2, 6}}},          // same end
      {8, 2, {}},                // the whole extent
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pos);
    dSegment *s = dNew(f_, 16 * c.units, nullptr, c.pos);
    EXPECT_EQ(Extents(f_), c.after);
    EXPECT_EQ(f_->End, 11);
    dDelete(s);
    EXPECT_EQ(Extents(f_), (Ext{{2, 8}}));
  }
}

TEST_F(DiskStore, ReservingPastEndLeavesTheGapUnfiled) {
  dSegment *s = dNew(f_, 16, nullptr, 5);
  segments_.push_back(s);
  EXPECT_EQ(f_->End, 6);
  EXPECT_EQ(Extents(f_), Ext{});
}

TEST_F(DiskStore, ReservingARangeThatIsNotFreeEndsTheRun) {
  // Positions: [0,2) in use, [2,4) free, [4,6) in use, End 6.
  dSegment *a = WithImage(2, 'a'), *b = WithImage(2, 'b'), *c = WithImage(2, 'c');
  for (dSegment *x : {a, b, c}) dSwapOut(x);
  diFree(b);
  ASSERT_EQ(Extents(f_), (Ext{{2, 2}}));
  struct Case {
    const char *what;
    int units;
    int64_t pos;
    const char *below, *above;  // the free extents printed around pos
    const char *report;
  };
  const Case cases[] = {
      {"overlapping the range after a free extent", 2, 3, "2\n", "000\n",
       "Free segment: Pos=2, Len=2, Your segment: Pos=3, Len=2\n"},
      {"no free extent at or below the start", 1, 1, "000\n", "2\n",
       "Free segment: Pos=-1, Len=0, Your segment: Pos=1, Len=1\n"},
      {"starting below End and reaching past it", 3, 4, "2\n", "000\n",
       "Free segment: Pos=2, Len=2, Your segment: Pos=4, Len=3\n"},
      {"starting in a free extent and reaching past End", 5, 2, "2\n", "2\n",
       "Free segment: Pos=2, Len=2, Your segment: Pos=2, Len=5\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ChildResult r = RunInChild([&] { dNew(f_, 16 * k.units, nullptr, k.pos); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("Step dPos=", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nEND=6\nPos: ("), std::string::npos) << r.out;
    std::string tail = std::string(k.below) + k.above +
                       "Unrecoverable error occur in diSet (You assign a data on the disk that was already "
                       "allocated: " +
                       k.report + ")\nTerminated\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  }
}

TEST_F(DiskStore, PinTransitionsKeepTheContent) {
  dSegment *s = WithImage(3, 'k');
  ASSERT_EQ(Ring(), std::vector<dSegment *>{s});

  // Swap-out: disk-only, out of the ring, image whole in the file.
  EXPECT_EQ(dSwapOut(s), 0);
  EXPECT_EQ(s->mPos, nullptr);
  EXPECT_EQ(Ring(), std::vector<dSegment *>{});
  EXPECT_EQ(Contents(path_, 0, 48), Pattern(3, 'k'));
  EXPECT_EQ(dSwapOut(s), 0);  // nothing in memory: nothing to do

  // Read pin: a new image with the content, both images, out of the ring.
  void *image = dFix(s, 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image, s->mPos);
  EXPECT_EQ(Image(s), Pattern(3, 'k'));
  EXPECT_EQ(s->dPos, 0);
  EXPECT_EQ(s->Status, 1);
  EXPECT_EQ(Ring(), std::vector<dSegment *>{});

  // Unpin: back at the head of the ring.
  dSegment *other = WithImage(1, 'z');
  EXPECT_EQ(dFix(s, 0), image);
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{s, other}));
  EXPECT_EQ(dFix(s, 0), image);  // unpinning an unpinned segment changes nothing
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{s, other}));

  // Write pin on a segment with both images: the disk copy is dropped.
  EXPECT_EQ(dFix(s, 2), image);
  EXPECT_EQ(s->dPos, -1);
  EXPECT_EQ(f_->End, 0);
  EXPECT_EQ(s->Status, 2);
  EXPECT_EQ(Ring(), std::vector<dSegment *>{other});
  std::memset(image, 'Q', 16);
  dFix(s, 0);
  EXPECT_EQ(dSwapOut(s), 0);
  EXPECT_EQ(Contents(path_, 0, 16), std::string(16, 'Q'));
  EXPECT_EQ(Contents(path_, 16, 32), Pattern(3, 'k').substr(16));

  // Write pin on a disk-only segment: an image without reading, disk
  // range released.
  void *fresh = dFix(s, 2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(s->dPos, -1);
  EXPECT_EQ(f_->End, 0);
  dFix(s, 0);
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{s, other}));
}

TEST_F(DiskStore, ReadPinOfASegmentWithoutImagesEndsTheRun) {
  dSegment *s = dNew(f_, 16, nullptr, -1);
  segments_.push_back(s);
  ChildResult r = RunInChild([&] { dFix(s, 1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Unrecoverable error occur in dFix (You fix a segment for reading that have no image in the disk or in "
            "the memory\n)\nTerminated\n");
  ChildResult both = RunInChild([&] { dFix(s, 3); });
  EXPECT_EQ(both.out, r.out);
}

TEST_F(DiskStore, EvictionPagesOutTheOldestFirst) {
  dSegment *first = WithImage(1, 'a'), *second = WithImage(2, 'b'), *third = WithImage(1, 'c');
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{third, second, first}));
  EXPECT_EQ(dRing->Last, first);
  // Using the first one again makes it the newest.
  dFix(first, 1);
  dFix(first, 0);
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{first, third, second}));

  EXPECT_EQ(dEvict(), 1);
  EXPECT_EQ(second->mPos, nullptr);
  EXPECT_EQ(second->dPos, 0);
  EXPECT_EQ(dEvict(), 1);
  EXPECT_EQ(third->dPos, 2);
  EXPECT_EQ(dEvict(), 1);
  EXPECT_EQ(first->dPos, 3);
  EXPECT_EQ(dEvict(), 0);
  EXPECT_EQ(dRing, nullptr);
  EXPECT_EQ(Contents(path_, 0, 64), Pattern(2, 'b') + Pattern(1, 'c') + Pattern(1, 'a'));
}

TEST_F(DiskStore, PinnedSegmentsAreNotEvicted) {
  dSegment *s = WithImage(1, 'a');
  dFix(s, 3);
  EXPECT_EQ(dEvict(), 0);
  EXPECT_NE(s->mPos, nullptr);
  dFix(s, 0);
  EXPECT_EQ(dEvict(), 1);
}

TEST_F(DiskStore, UnlinkAndLink) {
  dSegment *a = WithImage(1, 'a'), *b = WithImage(1, 'b'), *c = WithImage(1, 'c');
  dUnlink(b);  // from the middle
  EXPECT_EQ(b->Next, nullptr);
  EXPECT_EQ(b->Last, nullptr);
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{c, a}));
  dUnlink(b);  // not in the ring: nothing
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{c, a}));
  dUnlink(c);  // the head
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{a}));
  EXPECT_EQ(a->Next, a);
  EXPECT_EQ(a->Last, a);
  dUnlink(a);  // the only one
  EXPECT_EQ(dRing, nullptr);
  dLink(b);
  dLink(a);
  dLink(c);
  EXPECT_EQ(Ring(), (std::vector<dSegment *>{c, a, b}));
  EXPECT_EQ(dRing->Last, b);
}

TEST_F(DiskStore, ResetAndDeleteReleaseBothImages) {
  dSegment *keep = WithImage(1, 'a');
  dSegment *s = WithImage(2, 'b');
  dSwapOut(keep);
  dSwapOut(s);
  dFix(s, 1);
  ASSERT_EQ(f_->End, 3);
  ASSERT_EQ(Ring(), std::vector<dSegment *>{});
  dFix(s, 0);

  void *image = MemAlloc(16, 1);
  dReset(s, 10, image, -1);
  EXPECT_EQ(s->Len, 1);
  EXPECT_EQ(s->dPos, -1);
  EXPECT_EQ(s->mPos, image);
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(s->fd, f_);
  EXPECT_EQ(f_->End, 1);
  EXPECT_EQ(Ring(), std::vector<dSegment *>{s});

  dReset(s, 64, nullptr, 7);
  EXPECT_EQ(s->Len, 4);
  EXPECT_EQ(s->mPos, nullptr);
  EXPECT_EQ(Ring(), std::vector<dSegment *>{});
  EXPECT_EQ(f_->End, 11);

  // Its release moves End back to the start of its range; the gap below,
  // never filed, stays out of use.
  segments_.pop_back();
  dDelete(s);
  EXPECT_EQ(f_->End, 7);
  EXPECT_EQ(Extents(f_), Ext{});
  dDelete(nullptr);
}

TEST_F(DiskStore, PrintUsesTwoBuffersInTurn) {
  dSegment *s = WithImage(1, 'a');
  const char *p1 = dPrint(s);
  const char *p2 = dPrint(s);
  const char *p3 = dPrint(s);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1, p3);
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "dPos=-1, mPos=%p, fd=%p(fd=%ld, Pos=(nil), Len=(nil), End=0), Status=0, Len=1, Next=%p, Last=%p",
                s->mPos, static_cast<void *>(f_), static_cast<long>(f_->fd), static_cast<void *>(s),
                static_cast<void *>(s));
  EXPECT_STREQ(p1, expected);
}

TEST_F(DiskStore, OpenKeepsAnExistingFileAndCloseCanCutIt) {
  TempDir d;
  std::string path = d.File("old");
  std::string before = Pattern(2, 'x') + std::string(100, 'y');
  WriteFile(path, before);

  // A segment placed on the existing content reads it back.
  dFile *f = dOpen(path.c_str());
  dSegment *s = dNew(f, 32, nullptr, 0);
  EXPECT_EQ(std::string(static_cast<char *>(dFix(s, 1)), 32), Pattern(2, 'x'));
  dFix(s, 0);
  dDelete(s);
  dClose(f, 0);
  EXPECT_EQ(ReadFile(path), before);

  // Cutting leaves 16 * End bytes.
  f = dOpen(path.c_str());
  s = dNew(f, 20, nullptr, 1);
  EXPECT_EQ(f->End, 3);
  dClose(f, 1);
  EXPECT_EQ(ReadFile(path), before.substr(0, 48));
  MemFree(s);

  dClose(nullptr, 1);
  std::string missing = dir_.File("no/such/dir/store");
  ChildResult r = RunInChild([&] { dOpen(missing.c_str()); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Unrecoverable error occur in dOpen (Cannot open file " + missing + ")\nTerminated\n");
}

TEST_F(DiskStore, NewFileIsCreatedWithMode0644) {
  mode_t old = umask(0);
  TempDir d;
  dFile *f = dOpen(d.File("new").c_str());
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(d.File("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  dClose(f, 0);
}

TEST_F(DiskStore, OffsetsBeyondFourGigabytes) {
  // Position 2^28 units is byte offset 2^32; the file is sparse.
  const int64_t far = int64_t{1} << 28;
  dSegment *s = dNew(f_, 32, nullptr, far);
  segments_.push_back(s);
  EXPECT_EQ(f_->End, far + 2);
  std::memcpy(dFix(s, 2), Pattern(2, 'f').data(), 32);
  EXPECT_EQ(f_->End, far);  // the released tail; the gap below stays unfiled
  dFix(s, 0);
  EXPECT_EQ(dSwapOut(s), far);
  EXPECT_EQ(FileSize(path_), 16 * (far + 2));
  EXPECT_EQ(Contents(path_, 16 * far, 32), Pattern(2, 'f'));
  dFix(s, 1);
  EXPECT_EQ(Image(s), Pattern(2, 'f'));
}

TEST_F(DiskStore, FailedTransfersEndTheRun) {
  {
    // The file cannot grow past 100 bytes: the first write is short, the
    // rest fails.
    dSegment *s = WithImage(10, 'w');
    ChildResult r = RunInChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {100, 100};
      setrlimit(RLIMIT_FSIZE, &lim);
      dSwapOut(s);
      std::printf("swapped out\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Unrecoverable error occur in dSwapOut (Cannot write 160 bytes at offset 0 of the disk store: File "
              "too large)\nTerminated\n");
  }
  {
    // A disk image past the end of the file cannot be read whole.
    dSegment *s = dNew(f_, 32, nullptr, 20);
    segments_.push_back(s);
    ChildResult r = RunInChild([&] { dFix(s, 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Unrecoverable error occur in dFix (Cannot read 32 bytes at offset 320 of the disk store: end of "
              "file)\nTerminated\n");
  }
  {
    // A descriptor that is not open for writing.
    dSegment *s = WithImage(1, 'r');
    ChildResult r = RunInChild([&] {
      int ro = open(path_.c_str(), O_RDONLY);
      dup2(ro, f_->fd);
      dSwapOut(s);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Unrecoverable error occur in dSwapOut (Cannot write 16 bytes at offset "),
              std::string::npos)
        << r.out;
  }
}

// The memory manager's default handler pages the ring's oldest segment out
// when an arena is exhausted, and the request then succeeds.
class DiskStoreMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dRing, nullptr);
    ASSERT_EQ(MemHandler, MemDefaultHandler);
    top_ = MemTop;
    area_.resize(101);  // a block arena of 96 free user cells
    MemInit(area_.data(), 101 * 16, 1);
  }
  void TearDown() override {
    while (MemTop != nullptr && MemTop != top_) MemInit(nullptr, 0, -1);
    dRing = nullptr;
  }
  TempDir dir_;
  std::vector<MemCell> area_;
  MemArena *top_ = nullptr;
};

TEST_F(DiskStoreMemory, ExhaustedArenaPagesASegmentOut) {
  std::string path = dir_.File("swap");
  dFile *f = dOpen(path.c_str());
  // The image is taken last, next to the arena's free space, so that its
  // release makes room for the request.
  dSegment *s = dNew(f, 640, nullptr, -1);
  char *image = static_cast<char *>(dFix(s, 2));
  ASSERT_NE(image, nullptr);
  for (int i = 0; i < 640; ++i) image[i] = static_cast<char>(i * 7);
  std::string content(image, 640);
  dFix(s, 0);

  void *big = MemAlloc(16, 60);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(s->mPos, nullptr);
  EXPECT_EQ(s->dPos, 0);
  EXPECT_EQ(dRing, nullptr);
  EXPECT_EQ(ReadFile(path), content);

  MemFree(big);
  ASSERT_NE(dFix(s, 1), nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(s->mPos), 640), content);
  dFix(s, 0);
  dDelete(s);
  dClose(f, 1);
}

TEST_F(DiskStoreMemory, WithNothingLeftToPageOutTheRunEnds) {
  std::string path = dir_.File("swap");
  struct Case {
    const char *what;
    bool segment;
  };
  for (Case c : {Case{"empty ring", false}, Case{"segment too small to make room", true}}) {
    SCOPED_TRACE(c.what);
    ChildResult r = RunInChild([&] {
      dFile *f = dOpen(path.c_str());
      dSegment *s = nullptr;
      if (c.segment) {
        s = dNew(f, 160, nullptr, -1);
        dFix(s, 2);
        dFix(s, 0);
      }
      void *big = MemAlloc(16, 95);
      std::printf("granted %p, segment on disk at %ld\n", big, s != nullptr ? static_cast<long>(s->dPos) : -2L);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "MEM: Cannot allocate 1520 bytes of memory\nTerminated\n");
    if (c.segment) {
      EXPECT_EQ(FileSize(path), 160);  // the segment was paged out first
    }
  }
}

}  // namespace
