// fitbench: speed of the sparse alternating-least-squares driver on
// synthetic NUS data shaped like a spectrum, on both of its paths.
//
// The grid's dimension 0 is the directly detected one: each peak is a
// Lorentzian line along it and a decaying cosine along every indirect
// dimension. A fraction of the indirect points is sampled, each with its
// whole direct line, so the data form whole lines along dimension 0; the
// general (sample-by-sample) path is timed on the same data by switching
// the line path off. For each case and rank the program prints seconds per
// sweep of both paths (best of the sweeps after sweep 0, whose period also
// holds the setup), their ratio, the peak arena use of both, and the line
// path's share of its physical limit: the sweep's main flops at the
// single-core cblas_dgemm rate, or the bytes it must read at the measured
// memory read bandwidth, whichever takes longer.
//
//   fitbench [sweeps]      default: 4 sweeps
#include <cblas.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/yardstick.h"
#include "engine/parafac.h"
#include "engine/sparse_lines.h"
#include "runtime/mem.h"

namespace {

struct Data {
  std::vector<int32_t> N;
  std::vector<int32_t> Index;
  std::vector<double> Values;
  int points = 0;
  Tensor t{};
};

// Twelve peaks on the grid N; `fraction` of the indirect points sampled,
// every one with its whole direct line; samples shuffled when asked.
Data MakeData(const std::vector<int32_t> &N, double fraction, bool shuffle) {
  Data d;
  d.N = N;
  const int ndim = static_cast<int>(N.size());
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  struct Peak {
    double amp, center, width;
    std::vector<double> f, r;
  };
  std::vector<Peak> peaks(12);
  for (auto &p : peaks) {
    p.amp = 0.3 + 0.7 * U(rng);
    p.center = N[0] * (0.1 + 0.8 * U(rng));
    p.width = 0.5 + 1.5 * U(rng);
    for (int k = 1; k < ndim; ++k) {
      p.f.push_back(-0.45 + 0.9 * U(rng));
      p.r.push_back((1.0 + 2.0 * U(rng)) / N[k]);
    }
  }
  int64_t grid = 1;
  for (int k = 1; k < ndim; ++k) grid *= N[k];
  std::vector<int64_t> points(grid);
  std::iota(points.begin(), points.end(), 0);
  std::shuffle(points.begin() + 1, points.end(), rng);
  points.resize(std::max<int64_t>(1, std::llround(fraction * grid)));
  std::sort(points.begin(), points.end());
  d.points = static_cast<int>(points.size());
  std::normal_distribution<double> G(0.0, 1.0);
  std::vector<int32_t> c(ndim);
  for (int64_t q : points) {
    int64_t rest = q;
    for (int k = 1; k < ndim; ++k) c[k] = static_cast<int32_t>(rest % N[k]), rest /= N[k];
    std::vector<double> indirect(peaks.size(), 1.0);
    for (size_t j = 0; j < peaks.size(); ++j)
      for (int k = 1; k < ndim; ++k)
        indirect[j] *= std::exp(-peaks[j].r[k - 1] * c[k]) * std::cos(2 * M_PI * peaks[j].f[k - 1] * c[k]);
    for (int x = 0; x < N[0]; ++x) {
      c[0] = x;
      double v = 0;
      for (size_t j = 0; j < peaks.size(); ++j) {
        const double dd = (x - peaks[j].center) / peaks[j].width;
        v += peaks[j].amp / (1 + dd * dd) * indirect[j];
      }
      d.Index.insert(d.Index.end(), c.begin(), c.end());
      d.Values.push_back(v + 0.001 * G(rng));
    }
  }
  if (shuffle) {
    const size_t S = d.Values.size();
    std::vector<size_t> order(S);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int32_t> index(d.Index.size());
    std::vector<double> values(S);
    for (size_t s = 0; s < S; ++s) {
      values[s] = d.Values[order[s]];
      std::copy_n(&d.Index[order[s] * ndim], ndim, &index[s * ndim]);
    }
    d.Index.swap(index);
    d.Values.swap(values);
  }
  d.t.NDim = ndim;
  d.t.st = 1;
  d.t.N = d.N.data();
  d.t.Size = static_cast<int32_t>(d.Values.size());
  d.t.Values = d.Values.data();
  d.t.Index = d.Index.data();
  return d;
}

// Read bandwidth of memory in GB/s: best of three sums over 256 MB.
double ReadBandwidth() {
  std::vector<double> a(32 << 20, 1.0);
  double best = 1e30, sink = 0;
  for (int k = 0; k < 3; ++k) {
    const double t0 = Now();
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (size_t i = 0; i < a.size(); i += 4) s0 += a[i], s1 += a[i + 1], s2 += a[i + 2], s3 += a[i + 3];
    best = std::min(best, Now() - t0);
    sink += s0 + s1 + s2 + s3;
  }
  if (sink == 42) std::puts("");
  return 8.0 * a.size() / best / 1e9;
}

std::vector<double> sweepSeconds;
int Collect(IterInfo *info, IterStats *) {
  sweepSeconds.push_back(info->Seconds);
  return 0;
}

struct Timing {
  double seconds, peakMB;
};

Timing Run(Data &data, int R, int sweeps, bool lines) {
  SparseWholeLines = lines;
  // A block arena for the run, so that its peak use is counted.
  MemInit(nullptr, 1 << 30, 1);
  BenchModel model(data.N, R);
  Lambda = 1e-3;
  sweepSeconds.clear();
  MemMaxUse = 0;
  dSparseParaFac(&data.t, &model.dec, sweeps, 0, nullptr, dParaFacUpdate, 1, Collect);
  const double sec = *std::min_element(sweepSeconds.begin() + 1, sweepSeconds.end());
  const double peak = MemMaxUse / 1048576.0;
  MemInit(nullptr, 0, -1);
  SparseWholeLines = true;
  return {sec, peak};
}

}  // namespace

int main(int argc, char **argv) {
  const int sweeps = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4;
  const double dgemm = DgemmRate(), bandwidth = ReadBandwidth();
  std::printf("cblas_dgemm 2000 x 2000: %.2f GFlop/s; memory read: %.1f GB/s; one core\n", dgemm, bandwidth);

  struct Case {
    std::vector<int32_t> N;
    double fraction;
    bool shuffle;
    std::vector<int> ranks;
  };
  const Case cases[] = {
      {{512, 64, 64}, 0.15, false, {5, 10, 20, 50}},
      {{1024, 128, 128}, 0.20, true, {10, 30}},
      {{256, 32, 32, 32}, 0.05, false, {10, 30}},
  };
  for (const Case &c : cases) {
    Data data = MakeData(c.N, c.fraction, c.shuffle);
    std::string shape;
    for (int32_t n : c.N) shape += (shape.empty() ? "" : " x ") + std::to_string(n);
    const double S = data.t.Size, P = data.points, Nd = c.N[0];
    const int ndim = static_cast<int>(c.N.size());
    std::printf("\n%s, %.0f%% of the indirect points, %.0f samples in %s order\n", shape.c_str(), 100 * c.fraction, S,
                c.shuffle ? "random" : "line");
    std::printf("%5s %11s %11s %8s %10s %10s %12s\n", "rank", "lines s", "general s", "ratio", "lines MB", "general MB",
                "of limit");
    for (int R : c.ranks) {
      const Timing lines = Run(data, R, sweeps, true);
      const Timing general = Run(data, R, sweeps, false);
      // The line path's main work per sweep: two products of R rows with
      // all values (right-hand sides of dimension 0 and the shared Q), one
      // rank-P update per dimension; it must read the values twice.
      double sumOther = 0;
      for (int k = 1; k < ndim; ++k) sumOther += c.N[k];
      const double flops = 4.0 * R * S + ndim * P * R * R + 2.0 * Nd * R * R + sumOther * R * R * R / 3.0;
      const double limit = std::max(flops / (dgemm * 1e9), 16.0 * S / (bandwidth * 1e9));
      std::printf("%5d %11.5f %11.5f %7.1fx %10.1f %10.1f %11.0f%%\n", R, lines.seconds, general.seconds,
                  general.seconds / lines.seconds, lines.peakMB, general.peakMB, 100 * limit / lines.seconds);
      std::fflush(stdout);
    }
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("\nprocess peak resident set: %.1f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
