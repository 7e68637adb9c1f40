// Alternating least squares on sparse data: a list of samples, each with
// one coordinate per dimension. A sample touches one row of every factor,
// so the normal equations of one mode split into one small system per
// coordinate. The samples are grouped once per run by mode and coordinate;
// per coordinate a kernel accumulates the normal matrix and right-hand side
// from the product vectors of its samples, and the update step solves one
// block per row.
#include <cblas.h>

#include <algorithm>
#include <complex>

#include "engine/layout.h"
#include "engine/parafac.h"
#include "engine/sparse_lines.h"
#include "runtime/mem.h"
#include "runtime/report.h"
#include "runtime/timer.h"
#include "runtime/vec.h"

namespace {

using cplx = std::complex<double>;

// Real and complex element handling of the kernels and the driver.
template <bool Cx>
struct Elem;

template <>
struct Elem<false> {
  using T = double;
  static constexpr int Doubles = 1;
  static constexpr int32_t Kind = KindSparseReal;
  static constexpr double FlopScale = 0.000001;
  static constexpr const char *GenRefName = "dGenRefSparseParaFac";
  static constexpr const char *Name = "dSparseParaFac";
  static T Conj(T v) { return v; }
  static void Set(int64_t n, double *x) { ldSet(n, 0.0, x, 1); }
  static double Norm(int n, const double *x) { return cblas_dnrm2(n, x, 1); }
  static void Copy(int n, const double *x, double *y) { cblas_dcopy(n, x, 1, y, 1); }
  static int32_t OneSt(Dec *d, int32_t s) { return dNWOneSt(d, s); }
  static int32_t OneSt(Tensor *t, int32_t s) { return dNWOneSt(t, s); }
  static void NormSort(Dec *d, int c) { dNWDecNormSort(d, c); }
  static void Gemv(int R, int len, const T *Z, const T *vals, T *b) {
    cblas_dgemv(CblasColMajor, CblasNoTrans, R, len, 1.0, Z, R, vals, 1, 1.0, b, 1);
  }
  static void Rankk(int R, int len, const T *Z, T *H) {
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, R, len, 1.0, Z, R, 1.0, H, R);
  }
};

template <>
struct Elem<true> {
  using T = cplx;
  static constexpr int Doubles = 2;
  static constexpr int32_t Kind = KindSparseComplex;
  static constexpr double FlopScale = 0.000004;
  static constexpr const char *GenRefName = "zGenRefSparseParaFac";
  static constexpr const char *Name = "zSparseParaFac";
  static T Conj(T v) { return std::conj(v); }
  static void Set(int64_t n, double *x) { lzSet(n, 0.0, 0.0, x, 1); }
  static double Norm(int n, const double *x) { return cblas_dznrm2(n, x, 1); }
  static void Copy(int n, const double *x, double *y) { cblas_zcopy(n, x, 1, y, 1); }
  static int32_t OneSt(Dec *d, int32_t s) { return zNWOneSt(d, s); }
  static int32_t OneSt(Tensor *t, int32_t s) { return zNWOneSt(t, s); }
  static void NormSort(Dec *d, int c) { zNWDecNormSort(d, c); }
  static void Gemv(int R, int len, const T *Z, const T *vals, T *b) {
    const cplx one = 1.0;
    cblas_zgemv(CblasColMajor, CblasNoTrans, R, len, &one, Z, R, vals, 1, &one, b, 1);
  }
  static void Rankk(int R, int len, const T *Z, T *H) {
    cblas_zherk(CblasColMajor, CblasLower, CblasNoTrans, R, len, 1.0, Z, R, 1.0, H, R);
  }
};

// Product vector of one sample: the element-wise product of the rows in
// slots 0 .. NDim-2 of its reference entry (ones when there are none),
// conjugated in the complex case. ND is NDim when fixed, 0 for any NDim.
template <bool Cx, int ND>
inline void ProductVector(int NDim, int R, double *const *e, typename Elem<Cx>::T *__restrict z) {
  using T = typename Elem<Cx>::T;
  const int rows = (ND > 0 ? ND : NDim) - 1;
  const T *__restrict r0 = reinterpret_cast<const T *>(e[0]);
  if constexpr (ND == 2) {
    for (int k = 0; k < R; ++k) z[k] = Elem<Cx>::Conj(r0[k]);
  } else if constexpr (ND == 3) {
    const T *__restrict r1 = reinterpret_cast<const T *>(e[1]);
    for (int k = 0; k < R; ++k) z[k] = Elem<Cx>::Conj(r0[k] * r1[k]);
  } else if constexpr (ND == 4) {
    const T *__restrict r1 = reinterpret_cast<const T *>(e[1]);
    const T *__restrict r2 = reinterpret_cast<const T *>(e[2]);
    for (int k = 0; k < R; ++k) z[k] = Elem<Cx>::Conj(r0[k] * r1[k] * r2[k]);
  } else if constexpr (ND == 5) {
    const T *__restrict r1 = reinterpret_cast<const T *>(e[1]);
    const T *__restrict r2 = reinterpret_cast<const T *>(e[2]);
    const T *__restrict r3 = reinterpret_cast<const T *>(e[3]);
    for (int k = 0; k < R; ++k) z[k] = Elem<Cx>::Conj(r0[k] * r1[k] * r2[k] * r3[k]);
  } else {
    if (rows < 1) {
      for (int k = 0; k < R; ++k) z[k] = T(1.0);
      return;
    }
    for (int k = 0; k < R; ++k) z[k] = r0[k];
    for (int s = 1; s < rows; ++s) {
      const T *rs = reinterpret_cast<const T *>(e[s]);
      for (int k = 0; k < R; ++k) z[k] *= rs[k];
    }
    if constexpr (Cx)
      for (int k = 0; k < R; ++k) z[k] = std::conj(z[k]);
  }
}

// Rows of a real chunk column: the R product values, the sample's value
// in row R, then padding up to a whole number of 8-double vectors.
constexpr int RealColumnPad = 8;
inline int RealColumnRows(int R) { return (R + RealColumnPad) / RealColumnPad * RealColumnPad; }

// Rank-k update of the real kernels. Z holds len columns of ld rows; rows 0
// to R-1 of a column are a sample's product vector z and row R its value v,
// so Z Z^T is the normal matrix with the right-hand side as its row R:
// H_ji += sum z_j z_i and b_i += sum v z_i over the chunk's samples. Only
// the lower triangle is formed. A tile of JV row vectors of W doubles by NI
// columns is accumulated in registers over the whole chunk, then added in.
// At these sizes (R up to a few dozen, about 128 samples) a BLAS rank-k
// update and matrix-vector product spend most of their time packing and
// calling; this one pass forms the same sums, up to rounding, about twice
// (rank 50) to eight times (rank 5) faster on the benchmark's data.
template <int W>
struct Vec;
template <>
struct Vec<2> {
  typedef double type __attribute__((vector_size(16)));
};
template <>
struct Vec<4> {
  typedef double type __attribute__((vector_size(32)));
};
template <>
struct Vec<8> {
  typedef double type __attribute__((vector_size(64)));
};

template <int W, int JV, int NI>
[[gnu::always_inline]] inline void RankTile(int R, int len, int ld, const double *Z, int j0, int i0, double *H,
                                            double *b) {
  using vec = typename Vec<W>::type;
  // A small tile has too few accumulators to hide the latency of the
  // multiply-adds: it takes odd and even samples into separate sets.
  constexpr int sets = JV * NI <= 12 ? 2 : 1;
  vec acc[sets][JV][NI] = {};
  auto step = [&](int k, vec(&a)[JV][NI]) {
    const double *col = Z + static_cast<long>(k) * ld;
    vec zj[JV];
    for (int t = 0; t < JV; ++t) __builtin_memcpy(&zj[t], col + j0 + W * t, sizeof(vec));
    for (int u = 0; u < NI; ++u) {
      const double zi = col[i0 + u];
      for (int t = 0; t < JV; ++t) a[t][u] += zj[t] * zi;
    }
  };
  int k = 0;
  for (; k + sets <= len; k += sets)
    for (int m = 0; m < sets; ++m) step(k + m, acc[m]);
  for (; k < len; ++k) step(k, acc[0]);
  for (int m = 1; m < sets; ++m)
    for (int t = 0; t < JV; ++t)
      for (int u = 0; u < NI; ++u) acc[0][t][u] += acc[m][t][u];
  for (int u = 0; u < NI; ++u) {
    const int i = i0 + u;
    for (int t = 0; t < JV; ++t) {
      double sum[W];
      __builtin_memcpy(sum, &acc[0][t][u], sizeof sum);
      for (int l = 0; l < W; ++l) {
        const int j = j0 + W * t + l;
        if (j < i || j > R) continue;
        if (j < R)
          H[j + static_cast<long>(i) * R] += sum[l];
        else
          b[i] += sum[l];
      }
    }
  }
}

template <int W, int JV>
[[gnu::always_inline]] inline void RankTileCols(int ni, int R, int len, int ld, const double *Z, int j0, int i0,
                                                double *H, double *b) {
  switch (ni) {
    case 1: RankTile<W, JV, 1>(R, len, ld, Z, j0, i0, H, b); break;
    case 2: RankTile<W, JV, 2>(R, len, ld, Z, j0, i0, H, b); break;
    case 3: RankTile<W, JV, 3>(R, len, ld, Z, j0, i0, H, b); break;
    case 4: RankTile<W, JV, 4>(R, len, ld, Z, j0, i0, H, b); break;
    case 5: RankTile<W, JV, 5>(R, len, ld, Z, j0, i0, H, b); break;
    case 6: RankTile<W, JV, 6>(R, len, ld, Z, j0, i0, H, b); break;
    case 7: RankTile<W, JV, 7>(R, len, ld, Z, j0, i0, H, b); break;
    default: RankTile<W, JV, 8>(R, len, ld, Z, j0, i0, H, b); break;
  }
}

// The whole update with vectors of W doubles, tiles of up to JVmax vectors
// by NImax columns (chosen so that the accumulators fit the registers).
template <int W, int JVmax, int NImax>
[[gnu::always_inline]] inline void RankUpdateWith(int R, int len, const double *Z, double *H, double *b) {
  static_assert(NImax <= 8 && JVmax <= 3 && RealColumnPad % W == 0);
  const int ld = RealColumnRows(R), nv = ld / W;
  for (int i0 = 0; i0 < R; i0 += NImax) {
    const int ni = std::min(NImax, R - i0);
    // Row vectors that reach the lower triangle of columns i0..i0+ni-1.
    for (int v = i0 / W; v < nv; v += JVmax) {
      switch (std::min(JVmax, nv - v)) {
        case 1: RankTileCols<W, 1>(ni, R, len, ld, Z, W * v, i0, H, b); break;
        case 2: RankTileCols<W, 2>(ni, R, len, ld, Z, W * v, i0, H, b); break;
        default: RankTileCols<W, JVmax>(ni, R, len, ld, Z, W * v, i0, H, b); break;
      }
    }
  }
}

// One build per vector width; the widest that the processor runs is picked
// at the first call.
[[gnu::target("arch=x86-64-v4")]] void RankUpdate512(int R, int len, const double *Z, double *H, double *b) {
  RankUpdateWith<8, 3, 8>(R, len, Z, H, b);
}
[[gnu::target("arch=x86-64-v3")]] void RankUpdate256(int R, int len, const double *Z, double *H, double *b) {
  RankUpdateWith<4, 2, 6>(R, len, Z, H, b);
}
void RankUpdate128(int R, int len, const double *Z, double *H, double *b) { RankUpdateWith<2, 2, 6>(R, len, Z, H, b); }

using RankUpdateFunc = void (*)(int R, int len, const double *Z, double *H, double *b);
RankUpdateFunc PickRankUpdate() {
  if (__builtin_cpu_supports("x86-64-v4")) return RankUpdate512;
  if (__builtin_cpu_supports("x86-64-v3")) return RankUpdate256;
  return RankUpdate128;
}

void RealRankUpdate(int R, int len, const double *Z, double *H, double *b) {
  static const RankUpdateFunc update = PickRankUpdate();
  update(R, len, Z, H, b);
}

// Accumulates the normal matrix and right-hand side of n samples, gathered
// in chunks whose product vectors stand as the columns of Z.
template <bool Cx, int ND>
int SparseNormal(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  using T = typename Elem<Cx>::T;
  const int chunk = SparseChunk(R);
  if constexpr (!Cx) {
    // Each column carries its sample's value below the product vector, so
    // one update gives both sums. The padding rows under the value are never
    // written: they reach only lanes of the update that are thrown away (the
    // driver zeroes Z once, so that they hold no stale bit patterns).
    (void)vals;
    const int ld = RealColumnRows(R);
    for (int s0 = 0; s0 < n; s0 += chunk) {
      const int len = std::min(chunk, n - s0);
      for (int q = 0; q < len; ++q) {
        double *const *e = ref + static_cast<long>(s0 + q) * NDim;
        double *col = Z + static_cast<long>(q) * ld;
        ProductVector<false, ND>(NDim, R, e, col);
        col[R] = *e[NDim - 1];
      }
      RealRankUpdate(R, len, Z, H, b);
    }
  } else {
    T *z = reinterpret_cast<T *>(Z), *v = reinterpret_cast<T *>(vals);
    T *h = reinterpret_cast<T *>(H), *rhs = reinterpret_cast<T *>(b);
    for (int s0 = 0; s0 < n; s0 += chunk) {
      const int len = std::min(chunk, n - s0);
      for (int q = 0; q < len; ++q) {
        double *const *e = ref + static_cast<long>(s0 + q) * NDim;
        ProductVector<Cx, ND>(NDim, R, e, z + static_cast<long>(q) * R);
        v[q] = *reinterpret_cast<const T *>(e[NDim - 1]);
      }
      Elem<Cx>::Gemv(R, len, z, v, rhs);
      Elem<Cx>::Rankk(R, len, z, h);
    }
  }
  return 0;
}

// Every coordinate must lie inside its mode's extent.
template <bool Cx>
void CheckCoordinates(int NDim, int NNZ, const int *offset, const int32_t *Index) {
  for (long s = 0; s < NNZ; ++s)
    for (int p = 0; p < NDim; ++p) {
      const int32_t c = Index[s * NDim + p];
      if (c < 0 || c >= offset[p + 1] - offset[p])
        Unrecoverable(Elem<Cx>::GenRefName, "Incorrect or corrupted index array of the sparse data");
    }
}

template <bool Cx>
void GenRef(int NDim, int NNZ, int R, const int *offset, const int32_t *Index, double **D, double *Values,
            int *group, double **ref) {
  constexpr int el = Elem<Cx>::Doubles;
  const int T = offset[NDim];
  // 1. Every coordinate must lie inside its mode's extent.
  CheckCoordinates<Cx>(NDim, NNZ, offset, Index);
  // 2.-4. Count the members of every group and turn the counts into starts.
  for (int g = 0; g <= T; ++g) group[g] = 0;
  for (int p = 0; p < NDim; ++p)
    for (long s = 0; s < NNZ; ++s) ++group[1 + offset[p] + Index[s * NDim + p]];
  for (int g = 1; g < T; ++g) group[g] += group[g - 1];
  // 5. Place every sample in its group of every mode.
  for (int p = 0; p < NDim; ++p)
    for (long s = 0; s < NNZ; ++s) {
      const int32_t *idx = Index + s * NDim;
      const int g = offset[p] + idx[p];
      double **e = ref + static_cast<long>(group[g]++) * NDim;
      int slot = 0;
      for (int k = 0; k < NDim; ++k)
        if (k != p) e[slot++] = D[k] + static_cast<long>(el) * R * idx[k];
      e[NDim - 1] = Values + el * s;
    }
  // 6. Shift back: entry g is again the start of group g.
  for (int g = T; g >= 1; --g) group[g] = group[g - 1];
  group[0] = 0;
}

SparseNormalFunc PickKernel(bool cx, int NDim) {
  switch (NDim) {
    case 2: return cx ? zSparseNormal2 : dSparseNormal2;
    case 3: return cx ? zSparseNormal3 : dSparseNormal3;
    case 4: return cx ? zSparseNormal4 : dSparseNormal4;
    case 5: return cx ? zSparseNormal5 : dSparseNormal5;
    default: return cx ? zSparseNormalN : dSparseNormalN;
  }
}

// The sample-by-sample path: the reference list, with each group's values
// copied in group order so that a sweep reads them in sequence.
struct GeneralPath {
  double *Z, *vals, *gvals;
  int *group;
  double **ref;
};

// Bytes of the sample-by-sample path's tables, as the memory manager
// charges them.
int64_t GeneralBytes(int el, int NDim, int NNZ, int64_t Tn, int R) {
  const int64_t samples = std::max(1, NNZ);
  return MemBlockBytes(int64_t{8} * el * SparseScratch(R)) +
         MemBlockBytes(int64_t{8} * el * std::max(1, SparseChunk(R))) + MemBlockBytes(4 * (Tn + 1)) +
         MemBlockBytes(int64_t{sizeof(double *)} * samples * NDim * NDim) +
         MemBlockBytes(int64_t{8} * el * samples * NDim);
}

template <bool Cx>
void SparseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                   int ReportEvery, IterFunc report) {
  using E = Elem<Cx>;
  using T = typename E::T;
  constexpr int el = E::Doubles;
  const int NDim = data->NDim;
  const int NNZ = data->Size;
  const int R = sol->Rank;
  const int R1 = R - Const;
  // A model of one dimension has no other modes to contract with.
  if (NDim < 2) Unrecoverable(E::Name, "The data must have at least two dimensions");
  TimerReset(1);
  TimerStart(1);

  const SparseNormalFunc kernel = PickKernel(Cx, NDim);
  E::OneSt(data, 1);
  E::OneSt(sol, LayoutSolution);
  const double nrm = E::Norm(NNZ, data->Values);
  const double normX2 = nrm * nrm;

  // All coordinates of all modes. Their global numbers and the group table
  // are ints, so the sum must stay below INT32_MAX.
  int64_t Tn = 0;
  for (int p = 0; p < NDim; ++p) Tn += sol->N[p];
  if (Tn >= INT32_MAX)
    Unrecoverable(E::Name, "The extents add up to %ld coordinates, more than 32-bit coordinate numbers can count",
                  static_cast<long>(Tn));
  int *offset = static_cast<int *>(lMemAlloc(4, int64_t{NDim} + 1));
  offset[0] = 0;
  int maxN = 1;
  for (int p = 0; p < NDim; ++p) {
    offset[p + 1] = offset[p] + sol->N[p];
    maxN = std::max(maxN, sol->N[p]);
  }
  const int Rm = std::max(1, R);

  double *B = static_cast<double *>(lMemAlloc(8 * el, maxN, Rm));
  double *H = static_cast<double *>(lMemAlloc(8 * el, Rm, Rm));

  // Data recorded as whole lines take the line path where its tables take
  // no more memory than the sample-by-sample path's; any other data the
  // sample-by-sample kernels.
  CheckCoordinates<Cx>(NDim, NNZ, offset, data->Index);
  int lineDim = SparseWholeLines ? SparseLineDim(NDim, NNZ, sol->N, data->Index) : -1;
  if (lineDim >= 0 && SparseLinesBytes(Cx, data, sol->N, R, lineDim) > GeneralBytes(el, NDim, NNZ, Tn, R))
    lineDim = -1;
  SparseLines lines{};
  GeneralPath gen{};
  if (lineDim >= 0) {
    SparseLinesOpen(&lines, Cx, data, sol->N, R, lineDim);
  } else {
    gen.Z = static_cast<double *>(lMemAlloc(8 * el, SparseScratch(R)));
    E::Set(SparseScratch(R), gen.Z);
    gen.vals = static_cast<double *>(lMemAlloc(8 * el, std::max(1, SparseChunk(R))));
    gen.group = static_cast<int *>(lMemAlloc(4, Tn + 1));
    gen.ref = static_cast<double **>(lMemAlloc(sizeof(double *), std::max(1, NNZ), NDim, NDim));
    GenRef<Cx>(NDim, NNZ, R, offset, data->Index, sol->D, data->Values, gen.group, gen.ref);
    gen.gvals = static_cast<double *>(lMemAlloc(8 * el, std::max(1, NNZ), NDim));
    T *gv = reinterpret_cast<T *>(gen.gvals);
    for (int64_t e = 0; e < int64_t{NNZ} * NDim; ++e) {
      double *&slot = gen.ref[e * NDim + NDim - 1];
      gv[e] = *reinterpret_cast<const T *>(slot);
      slot = reinterpret_cast<double *>(gv + e);
    }
  }

  IterInfo info{};
  info.Kind = E::Kind;
  IterStats stats{};
  E::NormSort(sol, Const);

  // Normal equations of mode p: right-hand sides into B, the fixed block
  // of the first nG components added into G and, with R1w > 0, the free
  // rows of every coordinate's normal matrix into its W block. Returns the
  // number of W blocks.
  auto build = [&](int p, int nG, double *G, int R1w, double *W) {
    if (lineDim >= 0) return SparseLinesMode(&lines, sol, p, nG, G, R1w, B, H, W);
    const int Np = sol->N[p];
    for (int c = 0; c < Np; ++c) {
      E::Set(int64_t{R} * R, H);
      const int g = offset[p] + c;
      kernel(NDim, R, gen.group[g + 1] - gen.group[g], gen.ref + static_cast<long>(gen.group[g]) * NDim, H,
             B + static_cast<long>(el) * R * c, gen.Z, gen.vals);
      if (R1w > 0) SparseFreeBlock(Cx, R, R1w, H, W + static_cast<long>(el) * c * R * R1w);
      if (nG > 0) SparseFixedBlock(Cx, R, nG, H, sol->D[p] + static_cast<long>(el) * R * c, G);
    }
    return Np;
  };

  if (Const == R) {
    // Statistics only: one update of mode 0 with every component fixed.
    // The weights stay as they are; no free component is fitted.
    const int N0 = sol->N[0];
    double *G = static_cast<double *>(lMemAlloc(8 * el, Rm, Rm));
    E::Set(int64_t{R} * N0, B);
    E::Set(int64_t{R} * R, G);
    build(0, R, G, 0, nullptr);
    update(R, 0, N0, 0, sol->A, sol->D[0], B, G, nullptr, normX2, &stats);
    MemFree(G);
  } else {
    double *W = static_cast<double *>(lMemAlloc(8 * el, maxN, R, R1));
    double *G = Const > 0 ? static_cast<double *>(lMemAlloc(8 * el, Const, Const)) : nullptr;
    for (int it = 0; it < MaxIter; ++it) {
      for (int p = 0; p < NDim; ++p) {
        if (Mask && Mask[p] == 0) continue;
        const int Np = sol->N[p];
        E::Set(int64_t{R} * Np * R1, W);
        E::Set(int64_t{R} * Np, B);
        if (G) E::Set(int64_t{Const} * Const, G);
        const int nb = build(p, Const, G, R1, W);
        update(Const, R1, Np, nb, sol->A, sol->D[p], B, G, W, normX2, &stats);
      }
      if (it % ReportEvery == 0) {
        TimerStop(1);
        TimerGet(1, &info.Seconds, nullptr);
        info.Iter = it;
        stats.MFlops = static_cast<double>(R) * R * E::FlopScale * (4.0 * R * Tn + NNZ) / info.Seconds;
        if (it > 0) stats.MFlops *= ReportEvery;
        E::NormSort(sol, Const);
        if (report && report(&info, &stats) == -1) break;
        // The normalisation (and the callback) may have changed the factors.
        if (lineDim >= 0) SparseLinesChanged(&lines);
        TimerReset(1);
        TimerStart(1);
      }
    }
    if (G) MemFree(G);
    MemFree(W);
  }

  if (lineDim >= 0) {
    SparseLinesClose(&lines);
  } else {
    MemFree(gen.gvals);
    MemFree(gen.ref);
    MemFree(gen.group);
    MemFree(gen.vals);
    MemFree(gen.Z);
  }
  MemFree(H);
  MemFree(B);
  MemFree(offset);
  TimerStop(1);
  TimerReset(1);
}

}  // namespace

// About 128 samples per rank-k update: long enough that the fixed cost of
// an update is spread, short enough that a real chunk of rank 20 stays in
// the first-level cache (measured on the synthetic benchmark; the sums are
// the same as with chunks of R).
int SparseChunk(int R) { return R * std::max(1, 128 / std::max(R, 1)); }

// The real kernels keep a sample's value under its product vector and pad
// each column to whole vectors; the complex ones use R elements a column.
int64_t SparseScratch(int R) { return int64_t{SparseChunk(R)} * RealColumnRows(R); }

int dSparseNormal2(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<false, 2>(NDim, R, n, ref, H, b, Z, vals);
}
int dSparseNormal3(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<false, 3>(NDim, R, n, ref, H, b, Z, vals);
}
int dSparseNormal4(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<false, 4>(NDim, R, n, ref, H, b, Z, vals);
}
int dSparseNormal5(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<false, 5>(NDim, R, n, ref, H, b, Z, vals);
}
int dSparseNormalN(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<false, 0>(NDim, R, n, ref, H, b, Z, vals);
}
int zSparseNormal2(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<true, 2>(NDim, R, n, ref, H, b, Z, vals);
}
int zSparseNormal3(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<true, 3>(NDim, R, n, ref, H, b, Z, vals);
}
int zSparseNormal4(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<true, 4>(NDim, R, n, ref, H, b, Z, vals);
}
int zSparseNormal5(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<true, 5>(NDim, R, n, ref, H, b, Z, vals);
}
int zSparseNormalN(int NDim, int R, int n, double **ref, double *H, double *b, double *Z, double *vals) {
  return SparseNormal<true, 0>(NDim, R, n, ref, H, b, Z, vals);
}

void dGenRefSparseParaFac(int NDim, int NNZ, int R, const int *offset, const int32_t *Index, double **D,
                          double *Values, int *group, double **ref) {
  GenRef<false>(NDim, NNZ, R, offset, Index, D, Values, group, ref);
}
void zGenRefSparseParaFac(int NDim, int NNZ, int R, const int *offset, const int32_t *Index, double **D,
                          double *Values, int *group, double **ref) {
  GenRef<true>(NDim, NNZ, R, offset, Index, D, Values, group, ref);
}

void dSparseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                    int ReportEvery, IterFunc report) {
  SparseParaFac<false>(data, sol, MaxIter, Const, Mask, update, ReportEvery, report);
}
void zSparseParaFac(Tensor *data, Dec *sol, int MaxIter, int Const, const int *Mask, UpdateFunc update,
                    int ReportEvery, IterFunc report) {
  SparseParaFac<true>(data, sol, MaxIter, Const, Mask, update, ReportEvery, report);
}
