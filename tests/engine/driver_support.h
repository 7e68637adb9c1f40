// Dense data sets, Mdd wrappers and a recording update for the tests of the
// dense and decomposed drivers, the fit entry and the rank-increasing start.
#pragma once
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "engine/parafac.h"
#include "engine/records.h"
#include "tests/engine/fit_support.h"

// Every element of a model's grid as a dense Tensor (first index fastest).
struct TestDense {
  bool complex = false;
  std::vector<int32_t> N;
  std::vector<double> Values;
  Tensor t{};

  explicit TestDense(const TestModel &truth) : complex(truth.complex), N(truth.N) {
    TestSparse full = FullGrid(truth);
    Values = full.Values;
    Bind();
  }
  TestDense(const TestDense &o) : complex(o.complex), N(o.N), Values(o.Values) { Bind(); }
  TestDense &operator=(const TestDense &) = delete;
  void Bind() {
    t.NDim = static_cast<int32_t>(N.size());
    t.st = 1;
    t.N = N.data();
    t.Size = static_cast<int32_t>(Values.size() / (complex ? 2 : 1));
    t.Values = Values.data();
    t.Index = nullptr;
  }
};

// An Mdd around records that the test owns.
inline Mdd MddOf(int32_t type, bool complex, Dec *model, Tensor *array) {
  Mdd m{};
  m.Type = type;
  m.IsComplex = complex ? 1 : 0;
  m.Model = model;
  m.Array = array;
  return m;
}

// What one call of an update step was given.
struct UpdateCall {
  int R0, R1, Np, nb;
  IterStats stats;  // the statistics after the call
};

// Records every call and forwards it to the default update of its kind.
struct UpdateRecorder {
  static std::vector<UpdateCall> calls;
  static void Real(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                   double normX2, IterStats *stats) {
    dParaFacUpdate(R0, R1, Np, nb, A, Dp, B, G, W, normX2, stats);
    calls.push_back({R0, R1, Np, nb, *stats});
  }
  static void Complex(int R0, int R1, int Np, int nb, double *A, double *Dp, double *B, double *G, double *W,
                      double normX2, IterStats *stats) {
    zParaFacUpdate(R0, R1, Np, nb, A, Dp, B, G, W, normX2, stats);
    calls.push_back({R0, R1, Np, nb, *stats});
  }
};

// What one report handed to the callback.
struct ReportCall {
  IterInfo info;
  IterStats stats;
};

// Records every report; returns Result at report number StopAt (0-based,
// -1: never).
struct ReportRecorder {
  static std::vector<ReportCall> calls;
  static int StopAt;
  static int Func(IterInfo *info, IterStats *stats) {
    calls.push_back({*info, *stats});
    return static_cast<int>(calls.size()) - 1 == StopAt ? -1 : 0;
  }
  static void Clear() {
    calls.clear();
    StopAt = -1;
    UpdateRecorder::calls.clear();
  }
};

// Every value of the model a Dec describes, in grid order (first index
// fastest), whatever its layout; the extents are the merged ones.
std::vector<cplx> DecValues(const Dec *dec, bool complex);

// Largest absolute difference over the largest magnitude of a.
double MaxRelDiff(const std::vector<cplx> &a, const std::vector<cplx> &b);
