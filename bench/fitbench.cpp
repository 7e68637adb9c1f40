// fitbench: speed of the sparse alternating-least-squares driver on
// synthetic NUS data shaped like a 3D spectrum.
//
// A 512 x 64 x 64 grid (direct x two indirect dimensions) holds a sum of
// peaks: a Lorentzian line along the direct dimension times decaying
// cosines along the indirect ones. 15% of the 64 x 64 indirect points are
// sampled, each with its whole direct line (about 314,000 samples). The
// model is fitted for a fixed number of sweeps at several ranks; for each
// the program prints seconds per sweep, the rate in GFlop/s by the generic
// count of one sweep's work
//   N*S*(R^2 + (N+1)*R) + (sum of extents)*(R^3/3 + 2*R^2),
// that rate as a share of the single-core cblas_dgemm rate on 2000 x 2000
// matrices (measured in the same run), and the peak memory.
//
//   fitbench [sweeps [rank ...]]      defaults: 6 sweeps, ranks 5 10 20 50
#include <cblas.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/yardstick.h"
#include "engine/parafac.h"
#include "runtime/mem.h"

namespace {

struct Data {
  std::vector<int32_t> N{512, 64, 64};
  std::vector<int32_t> Index;
  std::vector<double> Values;
  Tensor t{};
};

Data MakeData() {
  Data d;
  const int n0 = d.N[0], n1 = d.N[1], n2 = d.N[2];
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  struct Peak {
    double amp, center, width, f1, r1, f2, r2;
  };
  std::vector<Peak> peaks(12);
  for (auto &p : peaks)
    p = {0.3 + 0.7 * U(rng), n0 * (0.1 + 0.8 * U(rng)), 0.5 + 1.5 * U(rng), -0.45 + 0.9 * U(rng),
         (1.0 + 2.0 * U(rng)) / n1, -0.45 + 0.9 * U(rng), (1.0 + 2.0 * U(rng)) / n2};
  std::vector<int> points(n1 * n2);
  for (int q = 0; q < n1 * n2; ++q) points[q] = q;
  std::shuffle(points.begin() + 1, points.end(), rng);
  const int picked = static_cast<int>(std::lround(0.15 * n1 * n2));
  points.resize(picked);
  std::sort(points.begin(), points.end());
  std::normal_distribution<double> G(0.0, 1.0);
  for (int q : points) {
    const int t1 = q % n1, t2 = q / n1;
    for (int x = 0; x < n0; ++x) {
      double v = 0;
      for (const auto &p : peaks) {
        const double dd = (x - p.center) / p.width;
        v += p.amp / (1 + dd * dd) * std::exp(-p.r1 * t1) * std::cos(2 * M_PI * p.f1 * t1) * std::exp(-p.r2 * t2) *
             std::cos(2 * M_PI * p.f2 * t2);
      }
      d.Index.insert(d.Index.end(), {x, t1, t2});
      d.Values.push_back(v + 0.001 * G(rng));
    }
  }
  d.t.NDim = 3;
  d.t.st = 1;
  d.t.N = d.N.data();
  d.t.Size = static_cast<int32_t>(d.Values.size());
  d.t.Values = d.Values.data();
  d.t.Index = d.Index.data();
  return d;
}

std::vector<double> sweepSeconds;
int Collect(IterInfo *info, IterStats *) {
  sweepSeconds.push_back(info->Seconds);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const int sweeps = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
  std::vector<int> ranks;
  for (int i = 2; i < argc; ++i) ranks.push_back(std::atoi(argv[i]));
  if (ranks.empty()) ranks = {5, 10, 20, 50};

  const double dgemm = DgemmRate();
  Data data = MakeData();
  const double S = data.t.Size, sumI = 512 + 64 + 64, Nd = 3;
  std::printf("data: 512 x 64 x 64, %d samples; cblas_dgemm 2000 x 2000: %.2f GFlop/s\n", data.t.Size, dgemm);
  std::printf("%5s %12s %10s %9s %12s\n", "rank", "s/sweep", "GFlop/s", "of dgemm", "peak MB");

  for (int R : ranks) {
    // A block arena for the run, so that its peak use is counted.
    MemInit(nullptr, 1 << 30, 1);
    BenchModel model(data.N, R);
    Lambda = 1e-3;

    sweepSeconds.clear();
    MemMaxUse = 0;
    dSparseParaFac(&data.t, &model.dec, sweeps, 0, nullptr, dParaFacUpdate, 1, Collect);
    // Sweep 0's period also holds the setup; take the best of the others.
    const double sec = *std::min_element(sweepSeconds.begin() + 1, sweepSeconds.end());
    const double flops = Nd * S * (R * R + (Nd + 1) * R) + sumI * (R * R * R / 3.0 + 2.0 * R * R);
    const double rate = flops / sec / 1e9;
    std::printf("%5d %12.5f %10.2f %8.1f%% %12.1f\n", R, sec, rate, 100 * rate / dgemm, MemMaxUse / 1048576.0);
    std::fflush(stdout);
    MemInit(nullptr, 0, -1);
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("process peak resident set: %.1f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
