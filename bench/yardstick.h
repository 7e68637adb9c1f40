// What the fitting benchmarks share: a monotonic clock, the machine's
// single-core dgemm rate on 2000 x 2000 matrices as the yardstick, and a
// random starting model.
#pragma once
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "engine/records.h"

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of three timed products after one warm-up, in GFlop/s.
inline double DgemmRate() {
  const int n = 2000;
  std::vector<double> a(static_cast<size_t>(n) * n), b(a.size()), c(a.size(), 0.0);
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-1, 1);
  for (auto &v : a) v = u(rng);
  for (auto &v : b) v = u(rng);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    const double t0 = Now();
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
    best = std::min(best, Now() - t0);
  }
  return 2.0 * n * n * n / best / 1e9;
}

// A random starting model of R components over the extents N (normal
// factor values seeded with R, unit weights), merged with the component
// index fastest, as the drivers hold their solution.
struct BenchModel {
  std::vector<int32_t> N;
  std::vector<std::vector<double>> F;
  std::vector<double *> D;
  std::vector<double> A;
  Dec dec{};

  BenchModel(const std::vector<int32_t> &extents, int R) : N(extents), A(R, 1.0) {
    std::mt19937_64 rng(R);
    std::normal_distribution<double> g(0.0, 1.0);
    for (int n : N) {
      F.emplace_back(static_cast<size_t>(n) * R);
      for (auto &v : F.back()) v = g(rng);
    }
    for (auto &f : F) D.push_back(f.data());
    dec.NDim = static_cast<int32_t>(N.size());
    dec.st = 1;
    dec.N = N.data();
    dec.Rank = R;
    SetDecRankPos(&dec, 1);
    dec.D = D.data();
    dec.A = A.data();
  }
  BenchModel(const BenchModel &) = delete;
  BenchModel &operator=(const BenchModel &) = delete;
};
