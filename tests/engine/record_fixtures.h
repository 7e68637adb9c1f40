// Small records for the engine's tests, built with MemAlloc like the
// engine's own, with values that tell every element apart.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/records.h"
#include "runtime/mem.h"

inline int32_t *IntArray(const std::vector<int32_t> &v) {
  auto *p = static_cast<int32_t *>(MemAlloc(4, static_cast<int>(v.size())));
  if (!v.empty()) std::memcpy(p, v.data(), v.size() * 4);
  return p;
}

inline double *DoubleArray(const std::vector<double> &v) {
  auto *p = static_cast<double *>(MemAlloc(8, static_cast<int>(v.size())));
  if (!v.empty()) std::memcpy(p, v.data(), v.size() * 8);
  return p;
}

// A distinct, non-round value for element k of array a.
inline double Sample(int a, int64_t k) { return (a + 1) * 1000.0 + k * 1.0009765625 - 0.1 * (k % 7) + 1.0 / 3.0; }

// Tensor of the given extent table; sparse when index is given (Size x NDim
// coordinates). Values are Sample(0, k) (complex: 2 x Size doubles).
inline Tensor *MakeTensor(int32_t ndim, int32_t st, const std::vector<int32_t> &N, int32_t size, bool cplx,
                          bool sparse = false, const std::vector<int32_t> &index = {}) {
  auto *t = static_cast<Tensor *>(MemAlloc(sizeof(Tensor), 1));
  t->NDim = ndim;
  t->st = st;
  t->N = IntArray(N);
  t->Size = size;
  std::vector<double> v(static_cast<size_t>(size) * (cplx ? 2 : 1));
  for (size_t k = 0; k < v.size(); ++k) v[k] = Sample(0, static_cast<int64_t>(k));
  t->Values = static_cast<double *>(MemAlloc(cplx ? 16 : 8, size));
  if (!v.empty()) std::memcpy(t->Values, v.data(), v.size() * 8);
  t->Index = sparse ? IntArray(index) : nullptr;
  return t;
}

// Dec of the given extent table and Rank in layout rankPos, factor i holding
// Sample(i + 1, k) in memory order and weights Sample(9, r).
inline Dec *MakeDec(int32_t ndim, int32_t st, const std::vector<int32_t> &N, int32_t rank, int32_t rankPos,
                    bool cplx) {
  auto *d = static_cast<Dec *>(MemAlloc(sizeof(Dec), 1));
  std::memset(d, 0, sizeof *d);
  d->NDim = ndim;
  d->st = st;
  d->N = IntArray(N);
  d->Rank = rank;
  SetDecRankPos(d, rankPos);
  d->A = static_cast<double *>(MemAlloc(8, rank));
  for (int32_t r = 0; r < rank; ++r) d->A[r] = Sample(9, r);
  d->D = static_cast<double **>(MemAlloc(sizeof(double *), ndim));
  for (int32_t i = 0; i < ndim; ++i) {
    int64_t n = rank * ExtentOf(d->N, ndim, st, i) * (cplx ? 2 : 1);
    d->D[i] = static_cast<double *>(MemAlloc(8, static_cast<int>(n)));
    for (int64_t k = 0; k < n; ++k) d->D[i][k] = Sample(i + 1, k);
  }
  return d;
}

// Element (x, r) of factor i, complex part c (0 real, 1 imaginary), read
// through the record's layout.
inline double FactorAt(const Dec *d, int32_t i, int64_t x, int32_t r, int c = 0, bool cplx = false) {
  int64_t ni = ExtentOf(d->N, d->NDim, d->st, i);
  int64_t e = DecRankPos(d) ? r + static_cast<int64_t>(d->Rank) * x : x + ni * r;
  return d->D[i][e * (cplx ? 2 : 1) + c];
}
