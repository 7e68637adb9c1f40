// Utilities over 32-bit int arrays and index arrays: strided copy, fill and
// product, byte-block exchange, in-place application of an index permutation,
// intersection, union and search of ascending arrays, and a sort that carries
// a companion array along.
//
// Strides count ints. A count n of 0 or less touches nothing. When a stride
// is not 1, the loop runs over the first array's positions 0, incx, 2*incx,
// ... below n*incx, so a stride of 0 or less touches nothing either. Nothing
// here allocates; scratch comes from the caller.
#pragma once
#include <cstdint>

// y[j*incy] = x[j*incx], j < n.
void iCopy(int n, const int32_t *x, int incx, int32_t *y, int incy);
// x[j*incx] = value, j < n.
void iSet(int n, int32_t value, int32_t *x, int incx);
// y[j*incy] *= x[j*incx], j < n, as a wrapping 32-bit product.
void iMul(int n, const int32_t *x, int incx, int32_t *y, int incy);
// Exchanges the len bytes at left with the len bytes at right.
void SwapBlock(void *left, void *right, unsigned len);

// Reorders the n elements of elemsize bytes in data so that new element i is
// old element perm[i]. work holds one element. perm is unchanged on return.
// An entry out of 0..n-1 or a repeated entry ends the run with a report.
void iPermut(int n, int elemsize, int32_t *perm, void *data, void *work);

// Number of values common to the ascending arrays a and b (a value repeated
// in both counts as often as it pairs); written ascending to out unless out
// is null.
int iIntersect(int na, const int32_t *a, int nb, const int32_t *b, int32_t *out);
// Size of the merged union of the ascending arrays a and b; written ascending
// to out unless out is null.
int iUnion(int na, const int32_t *a, int nb, const int32_t *b, int32_t *out);
// Position of key in the ascending array a (n >= 1): 0 when key <= a[0], n
// when key > a[n-1], otherwise the first position whose value is not below
// key (with repeats, any position holding key may be returned).
int iSearch(int n, const int32_t *a, int32_t key);
// Sorts the n keys ascending and reorders the n elements of elemsize bytes
// in data alike. work holds n ints followed by room for the larger of n ints
// and one element.
void iSortWith(int n, int elemsize, int32_t *keys, void *data, int32_t *work);

// By-reference twins.
void iCopy_(int *n, const int32_t *x, int *incx, int32_t *y, int *incy);
void iSet_(int *n, int32_t *value, int32_t *x, int *incx);
void iMul_(int *n, const int32_t *x, int *incx, int32_t *y, int *incy);
void iPermut_(int *n, int *elemsize, int32_t *perm, void *data, void *work);
