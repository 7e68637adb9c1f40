// nusgen: writes a synthetic non-uniformly sampled 3D spectrum as a sparse
// mdd file, for the sample data set and the benchmarks.
//
// The spectrum is a sum of peaks. Along the directly detected dimension
// (dimension 0, already Fourier transformed) each peak is a Lorentzian line;
// along the two indirect dimensions (still in the time domain) it is a
// decaying cosine. Each peak is thus one rank-one component, and the data
// is low-rank plus a little Gaussian noise. A sampling schedule picks a
// fraction of the indirect (t1, t2) points, weighted toward short evolution
// times, and each picked point carries its whole direct line.
//
//   nusgen [options] output.mdd
//     -n N0,N1,N2   grid (default 64,16,16)
//     -f FRACTION   fraction of indirect points sampled (default 0.25)
//     -p PEAKS      number of peaks (default 4)
//     -r NOISE      noise level relative to the largest peak (default 0.001)
//     -s SEED       random seed (default 1)
//     -b            binary little-endian body instead of text
//     -x            samples in random order in the file (default: one
//                   direct line after the other)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

struct Peak {
  double amplitude, center, width;  // direct dimension, in points
  double f1, r1, f2, r2;            // indirect frequencies (cycles/point) and decay rates
};

[[noreturn]] void Usage(const char *prog) {
  std::fprintf(stderr,
               "usage: %s [-n N0,N1,N2] [-f fraction] [-p peaks] [-r noise] [-s seed] [-b] [-x] output.mdd\n",
               prog);
  std::exit(2);
}

bool WriteAll(FILE *f, const void *p, size_t n) { return std::fwrite(p, 1, n, f) == n; }

}  // namespace

int main(int argc, char **argv) {
  int n0 = 64, n1 = 16, n2 = 16, peaks = 4;
  double fraction = 0.25, noise = 0.001;
  unsigned seed = 1;
  bool binary = false, shuffle = false;
  const char *out = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char * {
      if (i + 1 >= argc) Usage(argv[0]);
      return argv[++i];
    };
    if (a == "-n") {
      if (std::sscanf(next(), "%d,%d,%d", &n0, &n1, &n2) != 3) Usage(argv[0]);
    } else if (a == "-f") {
      fraction = std::atof(next());
    } else if (a == "-p") {
      peaks = std::atoi(next());
    } else if (a == "-r") {
      noise = std::atof(next());
    } else if (a == "-s") {
      seed = static_cast<unsigned>(std::strtoul(next(), nullptr, 10));
    } else if (a == "-b") {
      binary = true;
    } else if (a == "-x") {
      shuffle = true;
    } else if (!a.empty() && a[0] != '-' && !out) {
      out = argv[i];
    } else {
      Usage(argv[0]);
    }
  }
  if (!out || n0 < 1 || n1 < 1 || n2 < 1 || peaks < 1 || !(fraction > 0 && fraction <= 1)) Usage(argv[0]);

  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  std::normal_distribution<double> G(0.0, 1.0);

  // Peaks are spread over the spectrum: each takes its own slot of the
  // direct dimension and of each indirect frequency range (in shuffled
  // order), so that no two components are nearly alike.
  std::vector<int> slot1(peaks), slot2(peaks);
  std::iota(slot1.begin(), slot1.end(), 0);
  std::iota(slot2.begin(), slot2.end(), 0);
  std::shuffle(slot1.begin(), slot1.end(), rng);
  std::shuffle(slot2.begin(), slot2.end(), rng);
  auto jitter = [&](int k) { return (k + 0.5 + 0.5 * (U(rng) - 0.5)) / peaks; };
  std::vector<Peak> ps(peaks);
  for (int k = 0; k < peaks; ++k) {
    Peak &p = ps[k];
    p.amplitude = 0.3 + 0.7 * U(rng);
    p.center = n0 * (0.1 + 0.8 * jitter(k));
    p.width = 0.5 + 1.5 * U(rng);
    p.f1 = 0.02 + 0.43 * jitter(slot1[k]);
    p.f2 = 0.02 + 0.43 * jitter(slot2[k]);
    p.r1 = (1.0 + 2.0 * U(rng)) / n1;
    p.r2 = (1.0 + 2.0 * U(rng)) / n2;
  }

  // Schedule: weighted sampling without replacement (exponential keys),
  // weight exp(-(t1/N1 + t2/N2)); the first point is always recorded.
  const int points = n1 * n2;
  int picked = std::max(1, static_cast<int>(std::lround(fraction * points)));
  std::vector<std::pair<double, int>> keys;
  keys.reserve(points);
  for (int q = 1; q < points; ++q) {
    int t1 = q % n1, t2 = q / n1;
    double w = std::exp(-(static_cast<double>(t1) / n1 + static_cast<double>(t2) / n2));
    keys.push_back({-std::log(1.0 - U(rng)) / w, q});
  }
  std::sort(keys.begin(), keys.end());
  std::vector<int> schedule{0};
  for (int k = 0; k + 1 < picked; ++k) schedule.push_back(keys[k].second);
  // Every t1 and every t2 is recorded at least once, as a usable schedule
  // must: a coordinate that no sample hits leaves its factor row undetermined.
  std::vector<char> has1(n1, 0), has2(n2, 0);
  for (int q : schedule) has1[q % n1] = has2[q / n1] = 1;
  for (int t1 = 0; t1 < n1; ++t1)
    if (!has1[t1]) {
      int t2 = static_cast<int>(U(rng) * n2) % n2;
      schedule.push_back(t1 + n1 * t2);
      has2[t2] = 1;
    }
  for (int t2 = 0; t2 < n2; ++t2)
    if (!has2[t2]) schedule.push_back(static_cast<int>(U(rng) * n1) % n1 + n1 * t2);
  std::sort(schedule.begin(), schedule.end());
  schedule.erase(std::unique(schedule.begin(), schedule.end()), schedule.end());

  const int64_t size = static_cast<int64_t>(schedule.size()) * n0;
  if (size > INT32_MAX) {
    std::fprintf(stderr, "nusgen: too many samples\n");
    return 1;
  }
  std::vector<int32_t> index;
  std::vector<double> values;
  index.reserve(size * 3);
  values.reserve(size);
  for (int q : schedule) {
    int t1 = q % n1, t2 = q / n1;
    for (int x = 0; x < n0; ++x) {
      double v = 0;
      for (const auto &p : ps) {
        double d = (x - p.center) / p.width;
        v += p.amplitude / (1.0 + d * d) * std::exp(-p.r1 * t1) * std::cos(2 * M_PI * p.f1 * t1) *
             std::exp(-p.r2 * t2) * std::cos(2 * M_PI * p.f2 * t2);
      }
      index.insert(index.end(), {x, t1, t2});
      values.push_back(v + noise * G(rng));
    }
  }

  if (shuffle) {
    std::vector<int64_t> order(size);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int32_t> idx(index.size());
    std::vector<double> val(values.size());
    for (int64_t s = 0; s < size; ++s) {
      val[s] = values[order[s]];
      std::copy_n(&index[3 * order[s]], 3, &idx[3 * s]);
    }
    index.swap(idx);
    values.swap(val);
  }

  FILE *f = std::fopen(out, binary ? "wb" : "w");
  if (!f) {
    std::perror(out);
    return 1;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "synthetic NUS spectrum %dx%dx%d, %d peaks, %zu of %d indirect points, seed %u",
                n0, n1, n2, peaks, schedule.size(), points, seed);
  std::fprintf(f, "mdd sparse%s\n%s\n$", binary ? " sgi" : " asc", text);
  bool ok = true;
  const int32_t head[6] = {3, 1, static_cast<int32_t>(size), n0, n1, n2};
  if (binary) {
    // Little-endian host: the "sgi" body is written as the host stores it.
    ok = WriteAll(f, head, sizeof head) && WriteAll(f, index.data(), index.size() * 4) &&
         WriteAll(f, values.data(), values.size() * 8);
  } else {
    std::fprintf(f, "\n%ld\n%ld\n%ld\n%ld %ld %ld\n", 3L, 1L, static_cast<long>(size), static_cast<long>(n0),
                 static_cast<long>(n1), static_cast<long>(n2));
    for (int64_t s = 0; s < size; ++s)
      std::fprintf(f, "%ld %ld %ld\n", static_cast<long>(index[3 * s]), static_cast<long>(index[3 * s + 1]),
                   static_cast<long>(index[3 * s + 2]));
    for (double v : values) std::fprintf(f, "%24.15le\n", v);
  }
  ok = ok && !std::ferror(f);
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "nusgen: cannot write %s\n", out);
    return 1;
  }
  std::fprintf(stderr, "nusgen: %s: %ld samples on %dx%dx%d\n", out, static_cast<long>(size), n0, n1, n2);
  return 0;
}
