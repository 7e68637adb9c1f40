/*
 * Builds test data from a TestModel and solves one mode's regularised least-squares problem
 * directly, for comparison with the fitting core. ForEachPoint walks every grid coordinate with
 * the first index fastest. SampleModel and FullGrid push those points into a TestSparse and call
 * Bind last, so its Tensor points at the finished vectors. SolveModeDirect builds a dense stacked
 * matrix from the other modes' factors and hands it to LAPACK, using the QR-based gels or the
 * SVD-based gelss. It then splits the answer into free values and fixed amplitudes and recomputes
 * the data residual; RelDiff compares such results.
 */
#include "tests/engine/fit_support.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

extern "C" {
// Fortran LAPACK entry points: every argument is passed by pointer, and the trailing size_t is the
// hidden length of the character argument trans.
void dgels_(const char *trans, const int *m, const int *n, const int *nrhs, double *a, const int *lda, double *b,
            const int *ldb, double *work, const int *lwork, int *info, size_t trans_len);
void zgels_(const char *trans, const int *m, const int *n, const int *nrhs, void *a, const int *lda, void *b,
            const int *ldb, void *work, const int *lwork, int *info, size_t trans_len);
void dgelss_(const int *m, const int *n, const int *nrhs, double *a, const int *lda, double *b, const int *ldb,
             double *s, const double *rcond, int *rank, double *work, const int *lwork, int *info);
void zgelss_(const int *m, const int *n, const int *nrhs, void *a, const int *lda, void *b, const int *ldb, double *s,
             const double *rcond, int *rank, void *work, const int *lwork, double *rwork, int *info);
}

namespace {

// Odometer over the grid: c[0] is incremented and carries into the next index when it reaches its
// extent. For N={2,3} the order is (0,0),(1,0),(0,1),(1,1),(0,2),(1,2); then m reaches 2 and it
// returns. An empty N calls f once with an empty vector.
void ForEachPoint(const std::vector<int32_t> &N, const std::function<void(const std::vector<int32_t> &)> &f) {
  std::vector<int32_t> c(N.size(), 0);
  for (;;) {
    f(c);
    size_t m = 0;
    while (m < N.size() && ++c[m] == N[m]) c[m++] = 0;
    if (m == N.size()) return;
  }
}

}  // namespace

TestSparse SampleModel(const TestModel &truth, double fraction, std::mt19937_64 &rng, double noise) {
  TestSparse s;
  s.complex = truth.complex;
  s.ndim = static_cast<int>(truth.N.size());
  s.N = truth.N;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  ForEachPoint(truth.N, [&](const std::vector<int32_t> &c) {
    // One uniform draw is made per grid point whether kept or not, so the RNG stream depends on
    // the grid size; noise draws follow only for kept points.
    if (u(rng) >= fraction) return;
    cplx v = truth.Value(c.data());
    // The imaginary part of the noise is drawn only for complex models, so real data stays real.
    if (noise > 0) v += noise * cplx(g(rng), truth.complex ? g(rng) : 0.0);
    s.Push(c, v);
  });
  // Bind comes after every Push because Push may reallocate Index and Values.
  s.Bind();
  return s;
}

TestSparse FullGrid(const TestModel &truth) {
  TestSparse s;
  s.complex = truth.complex;
  s.ndim = static_cast<int>(truth.N.size());
  s.N = truth.N;
  ForEachPoint(truth.N, [&](const std::vector<int32_t> &c) { s.Push(c, truth.Value(c.data())); });
  s.Bind();
  return s;
}

BruteForce SolveModeDirect(const TestModel &m, const TestSparse &data, int p, int R0, double lambda, bool minNorm) {
  const int R = m.R(), R1 = R - R0, Np = m.N[p], S = data.Size();
  // Unknowns are R1*Np free values followed by R0 amplitudes; rows are S samples plus nU penalty
  // rows. With R=3, R0=1, Np=4 and S=10: R1=2, nU=9, rows=19.
  const int nU = R1 * Np + R0, rows = S + nU;
  // Augmented system [M; sqrt(lambda) I] u = [y; 0], column-major.
  std::vector<cplx> M(static_cast<size_t>(rows) * nU, 0.0), y(rows, 0.0);
  for (int s = 0; s < S; ++s) {
    const int32_t *coord = &data.Index[static_cast<size_t>(s) * data.ndim];
    const int c = coord[p];
    // z[r] is the product of component r over every mode except p at this sample; the weights A
    // are not included.
    std::vector<cplx> z(R, 1.0);
    for (int k = 0; k < data.ndim; ++k)
      if (k != p)
        for (int r = 0; r < R; ++r) z[r] *= m.At(k, r, coord[k]);
    // Free unknown (j, c) sits in column j + c*R1, matching the layout of bf.x.
    for (int j = 0; j < R1; ++j) M[s + static_cast<size_t>(rows) * (j + c * R1)] = z[R0 + j];
    // A fixed component keeps mode p's current profile, so only its scalar amplitude k is unknown.
    for (int k = 0; k < R0; ++k) M[s + static_cast<size_t>(rows) * (R1 * Np + k)] = m.At(p, k, c) * z[k];
    y[s] = data.Value(s);
  }
  // sqrt(lambda) on the lower block's diagonal makes the squared residual add lambda times |u|^2.
  for (int i = 0; i < nU; ++i) M[S + i + static_cast<size_t>(rows) * i] = std::sqrt(lambda);

  // With lwork = -1 the first LAPACK call only reports the optimal workspace size in its first
  // work element (q).
  int info = 0, nrhs = 1, lwork = -1, rank = 0;
  const double rcond = 1e-10;
  // zgelss needs rwork of 5*min(rows, nU), which is 5*nU since rows >= nU.
  std::vector<double> sv(nU), rwork(5 * nU);
  if (m.complex) {
    cplx q;
    if (minNorm) zgelss_(&rows, &nU, &nrhs, M.data(), &rows, y.data(), &rows, sv.data(), &rcond, &rank, &q, &lwork,
                         rwork.data(), &info);
    else zgels_("N", &rows, &nU, &nrhs, M.data(), &rows, y.data(), &rows, &q, &lwork, &info, 1);
    lwork = static_cast<int>(q.real());
    std::vector<cplx> work(std::max(1, lwork));
    if (minNorm) zgelss_(&rows, &nU, &nrhs, M.data(), &rows, y.data(), &rows, sv.data(), &rcond, &rank, work.data(),
                         &lwork, rwork.data(), &info);
    else zgels_("N", &rows, &nU, &nrhs, M.data(), &rows, y.data(), &rows, work.data(), &lwork, &info, 1);
  } else {
    // The real path copies real parts into plain double arrays; a real model's imaginary parts are
    // all zero.
    std::vector<double> Mr(M.size()), yr(y.size());
    for (size_t i = 0; i < M.size(); ++i) Mr[i] = M[i].real();
    for (size_t i = 0; i < y.size(); ++i) yr[i] = y[i].real();
    double q;
    if (minNorm) dgelss_(&rows, &nU, &nrhs, Mr.data(), &rows, yr.data(), &rows, sv.data(), &rcond, &rank, &q, &lwork,
                         &info);
    else dgels_("N", &rows, &nU, &nrhs, Mr.data(), &rows, yr.data(), &rows, &q, &lwork, &info, 1);
    lwork = static_cast<int>(q);
    std::vector<double> work(std::max(1, lwork));
    if (minNorm) dgelss_(&rows, &nU, &nrhs, Mr.data(), &rows, yr.data(), &rows, sv.data(), &rcond, &rank,
                         work.data(), &lwork, &info);
    else dgels_("N", &rows, &nU, &nrhs, Mr.data(), &rows, yr.data(), &rows, work.data(), &lwork, &info, 1);
    // Copying back lets the code below read y the same way for both paths.
    for (size_t i = 0; i < y.size(); ++i) y[i] = yr[i];
  }
  BruteForce bf;
  // On return the first nU entries of y hold the solution, free values first, then the R0
  // amplitudes.
  bf.x.assign(y.begin(), y.begin() + R1 * Np);
  bf.t.assign(y.begin() + R1 * Np, y.begin() + nU);
  // The solution's residual is the norm of what is left below row nU; split
  // it from the penalty by recomputing the data residual directly.
  for (int i = 0; i < nU; ++i) bf.penalty2 += std::norm(y[i]);
  double res2 = 0;
  // Rebuilds each sample's model value from the solution, using the same factor products as the
  // matrix rows.
  for (int s = 0; s < S; ++s) {
    const int32_t *coord = &data.Index[static_cast<size_t>(s) * data.ndim];
    const int c = coord[p];
    cplx model = 0.0;
    for (int r = 0; r < R; ++r) {
      cplx z = 1.0;
      for (int k = 0; k < data.ndim; ++k)
        if (k != p) z *= m.At(k, r, coord[k]);
      // Fixed components scale mode p's profile by t[r]; free ones read x at (r - R0) + c*R1.
      const cplx u = r < R0 ? bf.t[r] * m.At(p, r, c) : bf.x[(r - R0) + c * R1];
      model += u * z;
    }
    res2 += std::norm(data.Value(s) - model);
  }
  bf.residual2 = res2;
  return bf;
}

double RelDiff(const std::vector<cplx> &a, const std::vector<cplx> &b) {
  double d = 0, n = 0;
  // Only the common prefix is scanned; a length mismatch is reported after the loop.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    d = std::max(d, std::abs(a[i] - b[i]));
    n = std::max(n, std::abs(b[i]));
  }
  // Vectors of different lengths count as infinitely different.
  if (a.size() != b.size()) return INFINITY;
  // If b is all zero the absolute maximum difference is returned instead.
  return n > 0 ? d / n : d;
}
