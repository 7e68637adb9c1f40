// Damaged mdd files: several thousand files derived from valid ones by
// truncation, flipped bytes, edited counts, inserted bytes and long lines.
// Each is loaded in a child process, which must end within seconds with
// status 0 (the damage left a readable file) or with one of the reader's
// reports and status 1, never with a signal or a sanitizer report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/mddfile.h"
#include "tests/engine/record_fixtures.h"
#include "tests/support/subprocess.h"

namespace {

struct Seed {
  int32_t type;
  bool cplx;
  int32_t order;
};

std::string SeedName(const Seed &s) {
  static const char *orders[] = {"BigEndian", "LittleEndian", "Text"};
  return std::string(MddTypeWords[s.type]) + (s.cplx ? "Complex" : "Real") + orders[s.order];
}

// A valid file of the seed's kind, written by NWSave.
std::string ValidFile(const Seed &s, const TempDir &dir) {
  auto *m = static_cast<Mdd *>(MemAlloc(sizeof(Mdd), 1));
  std::memset(m, 0, sizeof *m);
  m->Type = s.type;
  m->IsComplex = s.cplx;
  char text[] = "seed file\nfor mutations";
  m->Text = text;
  switch (MddBaseType(s.type)) {
    case MddDense:
      m->Array = MakeTensor(3, 2, {2, 1, 2, 1, 3, 1}, 12, s.cplx);
      break;
    case MddSparse:
      m->Array = MakeTensor(3, 1, {4, 3, 2}, 4, s.cplx, true, {0, 0, 0, 3, 2, 1, 1, 1, 0, 2, 0, 1});
      break;
    case MddParafac:
      m->Model = MakeDec(3, 2, {2, 3, 1, 1, 1, 2}, 2, 0, s.cplx);
      break;
    case MddTucker:
      m->Array = MakeTensor(2, 1, {2, 2}, 4, s.cplx);
      m->Model = MakeDec(2, 2, {3, 2, 2, 2}, 1, 0, s.cplx);
      break;
  }
  std::string path = dir.File("seed");
  NWSave(path.c_str(), m, s.order);
  return ReadFile(path);
}

// Values that break counts: signs, zero, the 31- and 32-bit edges and
// products that overflow.
const int32_t kCounts[] = {0, -1, 2, 7, 1 << 16, 1 << 30, INT32_MAX, INT32_MIN, 0x3fffffff, -65536};

void PutInt(std::string &f, size_t at, int32_t v, bool little) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) f[at + k] = static_cast<char>(little ? u >> (8 * k) : u >> (8 * (3 - k)));
}

// Positions and lengths of the numbers of a text body.
std::vector<std::pair<size_t, size_t>> Numbers(const std::string &f, size_t body) {
  std::vector<std::pair<size_t, size_t>> v;
  for (size_t i = body; i < f.size();) {
    if (std::isspace(static_cast<unsigned char>(f[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < f.size() && !std::isspace(static_cast<unsigned char>(f[j]))) ++j;
    v.push_back({i, j - i});
    i = j;
  }
  return v;
}

std::vector<std::string> Mutations(const std::string &valid, const Seed &s) {
  std::vector<std::string> out;
  std::mt19937 rng(static_cast<unsigned>(s.type * 7 + s.cplx * 3 + s.order * 101));
  size_t body = valid.find('$') + 1;
  bool text = s.order == MddSaveText;

  // Truncations: every length in the header and the first items, then a
  // spread over the rest.
  for (size_t n = 0; n < valid.size(); n += (n < body + 64 ? 1 : 1 + valid.size() / 60)) out.push_back(valid.substr(0, n));
  for (size_t k = 1; k <= 8 && k <= valid.size(); ++k) out.push_back(valid.substr(0, valid.size() - k));

  // Flipped bytes, in the header and in the body.
  for (int k = 0; k < 120; ++k) {
    std::string f = valid;
    size_t at = k < 30 ? rng() % (body + 1) : body + rng() % (valid.size() - body);
    if (at >= f.size()) at = f.size() - 1;
    f[at] = static_cast<char>(f[at] ^ (1 << (rng() % 8)) ^ (k % 3 == 0 ? rng() : 0));
    out.push_back(f);
  }

  // Edited counts.
  if (text) {
    auto nums = Numbers(valid, body);
    size_t items = std::min<size_t>(nums.size(), 12);
    for (size_t n = 0; n < items; ++n)
      for (int32_t v : kCounts) {
        std::string f = valid;
        f.replace(nums[n].first, nums[n].second, std::to_string(v));
        out.push_back(f);
      }
    for (size_t n = 0; n < 3 && n < nums.size(); ++n) {
      std::string f = valid;
      f.replace(nums[n].first, nums[n].second, "99999999999999999999");
      out.push_back(f);
      f = valid;
      f.replace(nums[n].first, nums[n].second, "1e3");
      out.push_back(f);
    }
  } else {
    bool little = s.order == MddSaveLittleEndian;
    for (size_t at = body; at + 4 <= valid.size() && at < body + 48; at += 4)
      for (int32_t v : kCounts) {
        std::string f = valid;
        PutInt(f, at, v, little);
        out.push_back(f);
      }
  }

  // Inserted and removed bytes, a repeated block, and the header rewritten
  // to other encodings and types.
  for (int k = 0; k < 20; ++k) {
    std::string f = valid;
    size_t at = body + rng() % (valid.size() - body);
    if (k % 2)
      f.insert(at, std::string(1 + rng() % 9, static_cast<char>(rng())));
    else
      f.erase(at, 1 + rng() % 9);
    out.push_back(f);
  }
  out.push_back(valid + valid.substr(body));
  std::string rest = valid.substr(valid.find('\n'));
  for (const char *head : {"mdd", "mdd asc", "mdd sgi", "mdd complex asc", "mdd tucker asc", "mdd parafac sgi",
                           "mdd sparse", "mdd mosaic", "mdd dense complex", "mdd mtucker sgi complex"})
    out.push_back(head + rest);

  // Long lines: a first line past its buffer, a free text past its buffer,
  // and no '$' at all.
  std::string first = valid.substr(0, valid.find('\n'));
  out.push_back(first + std::string(MddHeaderBuffer + 100, ' ') + valid.substr(first.size()));
  out.push_back(first + std::string(MddHeaderBuffer * 3, 'a') + valid.substr(first.size()));
  out.push_back(first + "\n" + std::string(MddHeaderBuffer + 5, 'b') + valid.substr(body - 1));
  std::string noDollar = valid;
  noDollar[body - 1] = '#';
  out.push_back(noDollar);
  return out;
}

bool IsReport(const std::string &out) {
  if (out == "Not yet implemented\n") return true;
  const std::string tail = ")\nTerminated\n";
  return out.rfind("Unrecoverable error occur in ", 0) == 0 && out.size() >= tail.size() &&
         out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
}

class MddMutation : public ::testing::TestWithParam<Seed> {};

TEST_P(MddMutation, DamagedFilesEndCleanly) {
  TempDir dir;
  std::string valid = ValidFile(GetParam(), dir);
  std::vector<std::string> files = Mutations(valid, GetParam());
  files.insert(files.begin(), valid);
  std::string path = dir.File("m");
  int loaded = 0, refused = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    if (k == 0) {  // the valid file itself
      WriteFile(path, files[0]);
      ASSERT_EQ(RunInChild([&] { NWLoad(path.c_str()); }, 10).status, 0);
      continue;
    }
    WriteFile(path, files[k]);
    ChildResult r = RunInChild([&] { NWLoad(path.c_str()); }, 5);
    if (r.timed_out) r = RunInChild([&] { NWLoad(path.c_str()); }, 5);  // once more on a busy machine
    bool ok = r.exited && !r.timed_out && r.err.empty() &&
              ((r.status == 0 && r.out.empty()) || (r.status == 1 && IsReport(r.out)));
    if (!ok) {
      WriteFile("mdd-mutation-failure.mdd", files[k]);  // kept for a look
      FAIL() << "mutation " << k << ": exited " << r.exited << " status " << r.status << " signal " << r.signal
             << " timed out " << r.timed_out << "\nstdout: " << r.out.substr(0, 500)
             << "\nstderr: " << r.err.substr(0, 3000);
    }
    (r.status == 0 ? loaded : refused)++;
  }
  // Most damage is caught.
  EXPECT_GT(refused, loaded);
  RecordProperty("files", static_cast<int>(files.size()));
}

std::vector<Seed> Seeds() {
  std::vector<Seed> v;
  for (int32_t type : {MddDense, MddSparse, MddParafac, MddMTucker})
    for (bool cplx : {false, true})
      for (int32_t order : {0, 1, 2}) v.push_back({type, cplx, order});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeds, MddMutation, ::testing::ValuesIn(Seeds()),
                         [](const auto &info) { return SeedName(info.param); });

}  // namespace
