// Strided fill and element-wise (Hadamard) product of real and complex
// vectors. Complex vectors are interleaved (real, imaginary) pairs of doubles
// and their increments count whole complex elements. Element i of X with
// increment inc is X[i*inc]. A count n of 0 or less writes nothing. With an
// increment other than 1 the loop runs over the first array's positions below
// n*inc, so an increment of 0 or less there writes nothing either.
#pragma once
#include <cstdint>

// X[i*inc] = alpha, i < n.
void dSet(int n, double alpha, double *X, int inc);
// X[i*inc] = (re, im), i < n.
void zSet(int n, double re, double im, double *X, int inc);
// The fills with 64-bit counts and increments, for arrays taken with
// lMemAlloc: a count that an int cannot carry fills the whole array instead
// of wrapping into a short or empty fill.
void ldSet(int64_t n, double alpha, double *X, int64_t inc);
void lzSet(int64_t n, double re, double im, double *X, int64_t inc);
// Y[i*incY] *= X[i*incX], i < n. X and Y may be the same array.
void dMul(int n, const double *X, int incX, double *Y, int incY);
// Y[i*incY] *= X[i*incX], i < n, complex product without conjugation.
void zMul(int n, const double *X, int incX, double *Y, int incY);

// By-reference twins; zSet_ takes the complex value as two doubles.
void dSet_(int *n, double *alpha, double *X, int *inc);
void zSet_(int *n, double *value, double *X, int *inc);
void dMul_(int *n, const double *X, int *incX, double *Y, int *incY);
void zMul_(int *n, const double *X, int *incX, double *Y, int *incY);
