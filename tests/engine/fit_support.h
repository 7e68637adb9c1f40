// Small models, sparse data sets and an independent brute-force solver for
// the tests of the fitting core.
#pragma once
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/parafac.h"
#include "engine/records.h"

using cplx = std::complex<double>;

// A Dec whose arrays live in vectors: merged extents, RankPos 1 (the R
// values of one coordinate together). Values are pairs when complex.
struct TestModel {
  bool complex = false;
  std::vector<int32_t> N;
  std::vector<std::vector<double>> F;
  std::vector<double *> Dptr;
  std::vector<double> A;
  Dec dec{};

  TestModel(std::vector<int32_t> extents, int rank, bool cx) : complex(cx), N(std::move(extents)) {
    const int el = cx ? 2 : 1;
    for (int32_t n : N) F.emplace_back(static_cast<size_t>(el) * rank * n, 0.0);
    for (auto &f : F) Dptr.push_back(f.data());
    A.assign(rank, 1.0);
    dec.NDim = static_cast<int32_t>(N.size());
    dec.st = 1;
    dec.N = N.data();
    dec.Rank = rank;
    SetDecRankPos(&dec, 1);
    dec.D = Dptr.data();
    dec.A = A.data();
  }
  TestModel(const TestModel &o) : complex(o.complex), N(o.N), F(o.F), A(o.A), dec(o.dec) {
    for (auto &f : F) Dptr.push_back(f.data());
    dec.N = N.data();
    dec.D = Dptr.data();
    dec.A = A.data();
  }
  TestModel &operator=(const TestModel &) = delete;

  int R() const { return dec.Rank; }
  // Value of component r at coordinate c of mode m (RankPos 1 layout).
  cplx At(int m, int r, int c) const {
    const size_t e = static_cast<size_t>(r) + static_cast<size_t>(R()) * c;
    return complex ? cplx(F[m][2 * e], F[m][2 * e + 1]) : cplx(F[m][e], 0.0);
  }
  void Set(int m, int r, int c, cplx v) {
    const size_t e = static_cast<size_t>(r) + static_cast<size_t>(R()) * c;
    if (complex) {
      F[m][2 * e] = v.real();
      F[m][2 * e + 1] = v.imag();
    } else {
      F[m][e] = v.real();
    }
  }
  void Randomise(std::mt19937_64 &rng) {
    std::normal_distribution<double> g(0.0, 1.0);
    for (auto &f : F)
      for (auto &v : f) v = g(rng);
    for (auto &a : A) a = 0.5 + std::abs(g(rng));
  }
  // The model's value at one coordinate tuple.
  cplx Value(const int32_t *coord) const {
    cplx sum = 0.0;
    for (int r = 0; r < R(); ++r) {
      cplx p = A[r];
      for (size_t m = 0; m < N.size(); ++m) p *= At(static_cast<int>(m), r, coord[m]);
      sum += p;
    }
    return sum;
  }
};

// Sparse samples; the Tensor's extent table is a copy of the model's.
struct TestSparse {
  bool complex = false;
  int ndim = 0;
  std::vector<int32_t> N;
  std::vector<int32_t> Index;
  std::vector<double> Values;
  Tensor t{};

  void Bind() {
    t.NDim = ndim;
    t.st = 1;
    t.N = N.data();
    t.Size = static_cast<int32_t>(Index.size() / ndim);
    t.Values = Values.data();
    t.Index = Index.data();
  }
  int Size() const { return static_cast<int>(Index.size() / ndim); }
  cplx Value(int s) const { return complex ? cplx(Values[2 * s], Values[2 * s + 1]) : cplx(Values[s], 0.0); }
  void Push(const std::vector<int32_t> &coord, cplx v) {
    Index.insert(Index.end(), coord.begin(), coord.end());
    Values.push_back(v.real());
    if (complex) Values.push_back(v.imag());
  }
};

// Samples a fraction of the grid of `truth` (every point with probability
// `fraction`, in grid order), optionally with noise of standard deviation
// `noise`.
TestSparse SampleModel(const TestModel &truth, double fraction, std::mt19937_64 &rng, double noise = 0.0);

// Every point of the grid, in column-major order (first index fastest).
TestSparse FullGrid(const TestModel &truth);

// The regularised least-squares problem of one mode p, solved directly:
// free values x (R1 x Np, component fastest) and fixed amplitudes t (R0),
// minimising |y - M u|^2 + lambda |u|^2 over the samples with the model's
// current factors of the other modes and the fixed profiles of mode p.
struct BruteForce {
  std::vector<cplx> x;  // x[j + c*R1]
  std::vector<cplx> t;  // t[k]
  double residual2 = 0;
  double penalty2 = 0;  // |u|^2
};
// With minNorm the system may be rank-deficient: the solution is the
// least-norm one (singular values below 1e-10 of the largest count as 0).
BruteForce SolveModeDirect(const TestModel &m, const TestSparse &data, int p, int R0, double lambda,
                           bool minNorm = false);

// Relative difference of two complex vectors (max norm over max norm).
double RelDiff(const std::vector<cplx> &a, const std::vector<cplx> &b);
