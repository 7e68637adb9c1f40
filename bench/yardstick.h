// What the fitting benchmarks measure themselves against: a monotonic clock
// and the machine's single-core dgemm rate on 2000 x 2000 matrices.
#pragma once
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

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
