// Top-down merge sorts for int (i), float (s) and double (d) arrays: value
// sorts, index sorts (reorder indices by the values they name) and row sorts
// (reorder row numbers by comparing the rows of a row-major matrix).
//
// `into` 0 leaves the result in data (index and row sorts: in idx) and uses
// tmp as scratch; any other value leaves it in tmp and uses data (idx) as
// scratch. tmp holds n elements (n ints for index and row sorts). Nothing is
// checked and nothing is allocated.
//
// Ties follow a fixed rule: a pair keeps equal values in order, a merge takes
// an equal value from the right run first. Three equal keys with idx
// (0, 1, 2) end as (1, 2, 0), four as (2, 3, 0, 1), in either direction.
//
// A float or double NaN goes after every number, in both directions; NaNs
// are ties among themselves.
//
// The dispatchers do nothing for n <= 1; `order` 1 sorts ascending, any other
// value descending, always into data (idx).
#pragma once
#include <cstdint>

void iSortDesc(int into, int n, int32_t *data, int32_t *tmp);
void iSortAsc(int into, int n, int32_t *data, int32_t *tmp);
void iSort(int order, int n, int32_t *data, int32_t *tmp);
void iSortIndexDesc(int into, int n, const int32_t *key, int32_t *idx, int32_t *tmp);
void iSortIndexAsc(int into, int n, const int32_t *key, int32_t *idx, int32_t *tmp);
void iSortIndex(int order, int n, const int32_t *key, int32_t *idx, int32_t *tmp);
void iSortRowsDesc(int into, int n, int ncols, const int32_t *data, int32_t *idx, int32_t *tmp);
void iSortRowsAsc(int into, int n, int ncols, const int32_t *data, int32_t *idx, int32_t *tmp);
void iSortRows(int order, int n, int ncols, const int32_t *data, int32_t *idx, int32_t *tmp);

void sSortDesc(int into, int n, float *data, float *tmp);
void sSortAsc(int into, int n, float *data, float *tmp);
void sSort(int order, int n, float *data, float *tmp);
void sSortIndexDesc(int into, int n, const float *key, int32_t *idx, int32_t *tmp);
void sSortIndexAsc(int into, int n, const float *key, int32_t *idx, int32_t *tmp);
void sSortIndex(int order, int n, const float *key, int32_t *idx, int32_t *tmp);
void sSortRowsDesc(int into, int n, int ncols, const float *data, int32_t *idx, int32_t *tmp);
void sSortRowsAsc(int into, int n, int ncols, const float *data, int32_t *idx, int32_t *tmp);
void sSortRows(int order, int n, int ncols, const float *data, int32_t *idx, int32_t *tmp);

void dSortDesc(int into, int n, double *data, double *tmp);
void dSortAsc(int into, int n, double *data, double *tmp);
void dSort(int order, int n, double *data, double *tmp);
void dSortIndexDesc(int into, int n, const double *key, int32_t *idx, int32_t *tmp);
void dSortIndexAsc(int into, int n, const double *key, int32_t *idx, int32_t *tmp);
void dSortIndex(int order, int n, const double *key, int32_t *idx, int32_t *tmp);
void dSortRowsDesc(int into, int n, int ncols, const double *data, int32_t *idx, int32_t *tmp);
void dSortRowsAsc(int into, int n, int ncols, const double *data, int32_t *idx, int32_t *tmp);
void dSortRows(int order, int n, int ncols, const double *data, int32_t *idx, int32_t *tmp);

// Row compares of the row sorts: 1 when row a of the row-major matrix `data`
// (ncols columns) precedes row b in the named direction, 0 otherwise (also
// for equal rows).
int iRowCmpDesc(int ncols, const int32_t *data, int a, int b);
int iRowCmpAsc(int ncols, const int32_t *data, int a, int b);
int sRowCmpDesc(int ncols, const float *data, int a, int b);
int sRowCmpAsc(int ncols, const float *data, int a, int b);
int dRowCmpDesc(int ncols, const double *data, int a, int b);
int dRowCmpAsc(int ncols, const double *data, int a, int b);
