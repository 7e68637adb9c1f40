// Small dense-matrix helpers for the toolbox tests: random fixtures,
// reference products and comparisons, for double and std::complex<double>
// (column-major, compact unless a leading dimension is given).
#pragma once
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/mem.h"

using cplx = std::complex<double>;

template <typename T>
constexpr bool kIsComplex = !std::is_same_v<T, double>;

template <typename T>
double *Raw(std::vector<T> &v) {
  return reinterpret_cast<double *>(v.data());
}

template <typename T>
T Conj(T x) {
  if constexpr (kIsComplex<T>)
    return std::conj(x);
  else
    return x;
}

template <typename T>
std::vector<T> RandomMatrix(int m, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<T> a(static_cast<size_t>(m) * n);
  for (auto &x : a) {
    if constexpr (kIsComplex<T>) {
      const double re = d(gen);
      x = T(re, d(gen));
    } else {
      x = d(gen);
    }
  }
  return a;
}

// C = A B with A m x k (lda), B k x n (ldb): reference triple loop.
template <typename T>
std::vector<T> Mul(int m, int k, int n, const T *A, int lda, const T *B, int ldb) {
  std::vector<T> c(static_cast<size_t>(m) * n, T(0));
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < k; ++l)
      for (int i = 0; i < m; ++i) c[i + static_cast<size_t>(j) * m] += A[i + static_cast<size_t>(l) * lda] * B[l + static_cast<size_t>(j) * ldb];
  return c;
}

template <typename T>
std::vector<T> Mul(int m, int k, int n, const std::vector<T> &A, const std::vector<T> &B) {
  return Mul(m, k, n, A.data(), m, B.data(), k);
}

// The conjugate transpose of an m x n matrix (leading dimension ld).
template <typename T>
std::vector<T> Adjoint(int m, int n, const T *A, int ld) {
  std::vector<T> t(static_cast<size_t>(m) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) t[j + static_cast<size_t>(i) * n] = Conj(A[i + static_cast<size_t>(j) * ld]);
  return t;
}

template <typename T>
std::vector<T> Adjoint(int m, int n, const std::vector<T> &A) {
  return Adjoint(m, n, A.data(), m);
}

// A random m x n matrix of rank r (a product of random factors).
template <typename T>
std::vector<T> LowRank(int m, int n, int r, unsigned seed) {
  return Mul(m, r, n, RandomMatrix<T>(m, r, seed), RandomMatrix<T>(r, n, seed + 1));
}

template <typename T>
double MaxDiff(const std::vector<T> &a, const std::vector<T> &b) {
  double d = a.size() == b.size() ? 0 : 1e300;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Largest deviation of the k x k Gram matrix of the columns of Q (m x k,
// leading dimension ld) from the identity.
template <typename T>
double OrthoError(int m, int k, const T *Q, int ld) {
  double e = 0;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      T g(0);
      for (int i = 0; i < m; ++i) g += Conj(Q[i + static_cast<size_t>(a) * ld]) * Q[i + static_cast<size_t>(b) * ld];
      e = std::max(e, std::abs(g - T(a == b ? 1 : 0)));
    }
  return e;
}

// A block arena (kind 1, blocks released in any order, as the toolbox
// needs) pushed on a buffer of the test's own for the scope of the object;
// the handler in force at the push is restored at the pop.
struct ScopedArena {
  std::vector<MemCell> cells;
  MemHandlerFunc handler;
  explicit ScopedArena(size_t bytes, int kind = 1) : cells(bytes / 16), handler(MemHandler) {
    MemInit(cells.data(), static_cast<int>(cells.size() * 16), kind);
  }
  ~ScopedArena() {
    MemHandler = handler;
    MemInit(nullptr, 0, -1);
  }
  ScopedArena(const ScopedArena &) = delete;
  ScopedArena &operator=(const ScopedArena &) = delete;
};

// Bytes of the largest free block of the current arena.
inline long LargestFree() {
  void *b = MemAlloc(16, -1);
  const long bytes = b != nullptr ? *static_cast<int32_t *>(b) : 0;
  MemFree(b);
  return bytes;
}
