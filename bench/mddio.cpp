// mddio: load and save speed of mdd files, for a sparse 3D data set of about
// 100 MB in text form, in text and in binary of both byte orders.
//
//   mddio [-s SAMPLES] [-d DIR] [-w]
//     -s SAMPLES   number of sparse samples (default 2700000: ~100 MB of text)
//     -d DIR       directory for the files (default $TMPDIR or /tmp)
//     -w           load into a block arena whose memory is touched before the
//                  clock starts, so that the load figures leave out the first
//                  touch of fresh pages (slow on some virtual machines)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/mddfile.h"
#include "runtime/mem.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A sparse tensor of samples on a 512 x 128 x 128 grid with random values.
Mdd *MakeData(int32_t samples) {
  auto *m = static_cast<Mdd *>(MemAlloc(sizeof(Mdd), 1));
  std::memset(m, 0, sizeof *m);
  m->Type = MddSparse;
  static char text[] = "mddio benchmark data";
  m->Text = text;
  auto *t = static_cast<Tensor *>(MemAlloc(sizeof(Tensor), 1));
  t->NDim = 3;
  t->st = 1;
  t->N = static_cast<int32_t *>(MemAlloc(4, 3));
  t->N[0] = 512;
  t->N[1] = 128;
  t->N[2] = 128;
  t->Size = samples;
  t->Index = static_cast<int32_t *>(MemAlloc(4, 3 * samples));
  t->Values = static_cast<double *>(MemAlloc(8, samples));
  std::mt19937 rng(1);
  std::normal_distribution<double> value(0.0, 1e5);
  for (int32_t s = 0; s < samples; ++s) {
    for (int i = 0; i < 3; ++i) t->Index[3 * s + i] = static_cast<int32_t>(rng() % t->N[i]);
    t->Values[s] = value(rng);
  }
  m->Array = t;
  return m;
}

double FileMB(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? sb.st_size / 1e6 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  int32_t samples = 2700000;
  bool warm = false;
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-s") && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "-d") && i + 1 < argc) {
      dir = argv[++i];
    } else if (!std::strcmp(argv[i], "-w")) {
      warm = true;
    } else {
      std::fprintf(stderr, "usage: %s [-s samples] [-d dir] [-w]\n", argv[0]);
      return 2;
    }
  }
  if (samples < 1) {
    std::fprintf(stderr, "samples must be at least 1\n");
    return 2;
  }
  Mdd *data = MakeData(samples);
  if (warm) {
    // Room for one loaded copy of the data and the reader's buffers.
    const int64_t bytes = 2 * 20 * static_cast<int64_t>(samples) + (64 << 20);
    if (bytes > INT32_MAX) {
      std::fprintf(stderr, "-w: too many samples for one arena\n");
      return 2;
    }
    void *arena = std::aligned_alloc(16, static_cast<size_t>(bytes));
    std::memset(arena, 0, static_cast<size_t>(bytes));
    MemInit(arena, static_cast<int>(bytes), 1);
  }
  std::printf("sparse 3D data set, %d samples%s\n", samples, warm ? ", loaded into touched memory" : "");
  std::printf("%-22s %10s %12s %12s\n", "encoding", "size MB", "save MB/s", "load MB/s");
  const struct {
    const char *name;
    int32_t order;
  } encodings[] = {{"text", MddSaveText}, {"binary little-endian", MddSaveLittleEndian},
                   {"binary big-endian", MddSaveBigEndian}};
  for (const auto &e : encodings) {
    std::string path = dir + "/mddio-" + std::to_string(getpid()) + ".mdd";
    auto t0 = std::chrono::steady_clock::now();
    NWSave(path.c_str(), data, e.order);
    double save = Seconds(t0);
    double mb = FileMB(path);
    t0 = std::chrono::steady_clock::now();
    Mdd *loaded = NWLoad(path.c_str());
    double load = Seconds(t0);
    if (loaded->Array->Size != samples) {
      std::fprintf(stderr, "%s: loaded %d samples of %d\n", e.name, loaded->Array->Size, samples);
      return 1;
    }
    MemFree(loaded->Array->Values);
    MemFree(loaded->Array->Index);
    unlink(path.c_str());
    std::printf("%-22s %10.1f %12.1f %12.1f\n", e.name, mb, mb / save, mb / load);
  }
  return 0;
}
