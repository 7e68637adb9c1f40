// The column-major Cholesky shim over LAPACK.
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>

#include "linalg/clapack.h"
#include "tests/support/subprocess.h"

namespace {

using cplx = std::complex<double>;

TEST(Clapack, RealFactorAndSolve) {
  // A = L L^T with L = [[2, 0], [1, 3]]: A = [[4, 2], [2, 10]].
  double a[4] = {4, 2, 2, 10};
  EXPECT_EQ(clapack_dpotrf(CblasColMajor, CblasLower, 2, a, 2), 0);
  EXPECT_DOUBLE_EQ(a[0], 2.0);
  EXPECT_DOUBLE_EQ(a[1], 1.0);
  EXPECT_DOUBLE_EQ(a[3], 3.0);
  EXPECT_EQ(a[2], 2.0);  // the upper triangle is not touched

  double s[4] = {4, 2, 2, 10}, b[4] = {6, 12, 4, 2};  // two right-hand sides: x = (1, 1), (1, 0)
  EXPECT_EQ(clapack_dposv(CblasColMajor, CblasUpper, 2, 2, s, 2, b, 2), 0);
  EXPECT_NEAR(b[0], 1.0, 1e-14);
  EXPECT_NEAR(b[1], 1.0, 1e-14);
  EXPECT_NEAR(b[2], 1.0, 1e-14);
  EXPECT_NEAR(b[3], 0.0, 1e-14);

  // Not positive definite: the order of the failing minor.
  double n[4] = {1, 2, 2, 1};
  EXPECT_EQ(clapack_dpotrf(CblasColMajor, CblasLower, 2, n, 2), 2);
  // Row-major storage is refused and nothing is touched.
  double r[4] = {4, 2, 2, 10};
  EXPECT_EQ(clapack_dpotrf(CblasRowMajor, CblasLower, 2, r, 2), -1);
  EXPECT_EQ(clapack_dposv(CblasRowMajor, CblasLower, 2, 1, r, 2, b, 2), -1);
  EXPECT_EQ(r[0], 4.0);
}

TEST(Clapack, ComplexFactorAndSolve) {
  // L = [[2, 0], [i, 1]]: A = L L^H = [[4, -2i], [2i, 2]] (lower: 4, 2i, ., 2).
  cplx a[4] = {4, cplx(0, 2), cplx(9, 9), 2};
  EXPECT_EQ(clapack_zpotrf(CblasColMajor, CblasLower, 2, a, 2), 0);
  EXPECT_NEAR(std::abs(a[0] - cplx(2, 0)), 0, 1e-15);
  EXPECT_NEAR(std::abs(a[1] - cplx(0, 1)), 0, 1e-15);
  EXPECT_NEAR(std::abs(a[3] - cplx(1, 0)), 0, 1e-15);
  EXPECT_EQ(a[2], cplx(9, 9));

  // A x = b with x = (1, i): b = (4 + 2, 2i + 2i) = (6, 4i).
  cplx s[4] = {4, cplx(0, 2), 0, 2}, b[2] = {6, cplx(0, 4)};
  EXPECT_EQ(clapack_zposv(CblasColMajor, CblasLower, 2, 1, s, 2, b, 2), 0);
  EXPECT_NEAR(std::abs(b[0] - cplx(1, 0)), 0, 1e-14);
  EXPECT_NEAR(std::abs(b[1] - cplx(0, 1)), 0, 1e-14);

  cplx z[1] = {0};
  EXPECT_EQ(clapack_zpotrf(CblasColMajor, CblasLower, 1, z, 1), 1);
  EXPECT_EQ(clapack_zposv(CblasRowMajor, CblasLower, 1, 1, z, 1, b, 1), -1);
}

TEST(Clapack, RejectedArgumentsEndTheRun) {
  // The report names the routine and the argument's position in its list;
  // the first wrong argument is the one named.
  double a[4] = {4, 2, 2, 10}, b[2] = {1, 1};
  const CBLAS_UPLO bad = static_cast<CBLAS_UPLO>(0);
  struct Case {
    const char *routine;
    int position;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"clapack_dpotrf", 2, [&] { clapack_dpotrf(CblasColMajor, bad, 2, a, 2); }},
      {"clapack_dpotrf", 3, [&] { clapack_dpotrf(CblasColMajor, CblasLower, -1, a, 2); }},
      {"clapack_dpotrf", 5, [&] { clapack_dpotrf(CblasColMajor, CblasLower, 2, a, 1); }},
      {"clapack_zpotrf", 3, [&] { clapack_zpotrf(CblasColMajor, CblasUpper, -2, a, 1); }},
      {"clapack_zpotrf", 5, [&] { clapack_zpotrf(CblasColMajor, CblasUpper, 0, a, 0); }},
      {"clapack_dposv", 2, [&] { clapack_dposv(CblasColMajor, bad, -1, 1, a, 2, b, 2); }},
      {"clapack_dposv", 4, [&] { clapack_dposv(CblasColMajor, CblasUpper, 2, -1, a, 2, b, 2); }},
      {"clapack_zposv", 2, [&] { clapack_zposv(CblasColMajor, bad, 1, 1, a, 1, b, 1); }},
      {"clapack_zposv", 8, [&] { clapack_zposv(CblasColMajor, CblasLower, 1, 1, a, 1, b, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.routine << " " << c.position);
    ChildResult r = RunInChild(c.call);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string first =
        "Parameter " + std::to_string(c.position) + " to routine " + c.routine + " was incorrect\n";
    EXPECT_EQ(r.err.substr(0, first.size()), first);
  }
}

}  // namespace
