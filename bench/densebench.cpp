// densebench: speed of the dense alternating-least-squares driver.
//
// A 256 x 64 x 64 real array (a few decaying-cosine components plus a little
// noise) is fitted for a fixed number of sweeps at several ranks. For each
// rank the program prints seconds per sweep and the rate in GFlop/s by the
// driver's own count of one sweep's work,
//   R * (2 * NDim * Total + 4 * R * (SumN + R)),
// whose first term is the contraction: one matrix product per slice of the
// array for each dimension. The rate is also given as a share of the
// single-core cblas_dgemm rate on 2000 x 2000 matrices measured in the same
// run.
//
//   densebench [sweeps [rank ...]]      defaults: 6 sweeps, ranks 10 20
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/yardstick.h"
#include "engine/fit.h"
#include "runtime/mem.h"

namespace {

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
  if (ranks.empty()) ranks = {10, 20};

  std::vector<int32_t> N = {256, 64, 64};
  const long total = 256L * 64 * 64;
  std::vector<double> values(total, 0.0);
  {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, 1.0);
    for (int c = 0; c < 6; ++c) {
      std::vector<double> f[3];
      for (int m = 0; m < 3; ++m) {
        const double w = 0.5 * u(rng), decay = 0.01 + 0.05 * u(rng);
        for (int x = 0; x < N[m]; ++x) f[m].push_back(std::cos(w * x) * std::exp(-decay * x));
      }
      const double a = 1 + 9 * u(rng);
      for (int z = 0; z < 64; ++z)
        for (int y = 0; y < 64; ++y)
          for (int x = 0; x < 256; ++x) values[x + 256L * (y + 64L * z)] += a * f[0][x] * f[1][y] * f[2][z];
    }
    for (auto &v : values) v += 1e-3 * g(rng);
  }
  Tensor data{3, 1, N.data(), static_cast<int32_t>(total), values.data(), nullptr};

  const double dgemm = DgemmRate();
  std::printf("data: 256 x 64 x 64 dense; cblas_dgemm 2000 x 2000: %.2f GFlop/s\n", dgemm);
  std::printf("%5s %12s %10s %9s\n", "rank", "s/sweep", "GFlop/s", "of dgemm");
  for (int R : ranks) {
    BenchModel model(N, R);
    Lambda = 1e-3;

    sweepSeconds.clear();
    dDenseParaFac(&data, &model.dec, sweeps, 0, nullptr, dParaFacUpdate, 1, Collect);
    // Sweep 0's period also holds the setup; take the best of the others.
    const double sec = *std::min_element(sweepSeconds.begin() + 1, sweepSeconds.end());
    const double flops = R * (2.0 * 3 * total + 4.0 * R * (256 + 64 + 64 + R));
    const double rate = flops / sec / 1e9;
    std::printf("%5d %12.5f %10.2f %8.1f%%\n", R, sec, rate, 100 * rate / dgemm);
    std::fflush(stdout);
  }
  return 0;
}
