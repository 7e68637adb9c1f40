// Deep copy, axis permutation, release and printed dump of the engine's
// array records, and the conversion of sparse coordinates to per-dimension
// numbering. The d routines hold doubles, the z routines complex pairs.
#pragma once
#include <cstdint>

#include "engine/records.h"

// Deep copies; NULL for NULL.
Tensor *dNWTensorCopy(const Tensor *src);
Tensor *zNWTensorCopy(const Tensor *src);
Dec *dNWDecCopy(const Dec *src);
Dec *zNWDecCopy(const Dec *src);

// Axis permutation in place: afterwards axis k is the former axis perm[k].
// perm is used as iPermut's scratch and is the same on return.
void dNWTensorPermute(Tensor *tensor, int32_t *perm);
void zNWTensorPermute(Tensor *tensor, int32_t *perm);
void dNWDecPermute(Dec *dec, int32_t *perm);
void zNWDecPermute(Dec *dec, int32_t *perm);

// Release of the record and all its arrays; NULL is ignored.
void dNWTensorFree(Tensor *tensor);
void zNWTensorFree(Tensor *tensor);
void dNWDecFree(Dec *dec);
void zNWDecFree(Dec *dec);

// Prints the record on standard output in the merged, RankPos 1 form and
// gives it back in its former layout.
void dNWDecDump(Dec *dec);
void zNWDecDump(Dec *dec);

// Prints the per-dimension offsets of the first extent row and subtracts
// them from the coordinates of dimensions 1 to NDim-1 of every sample.
void dSparseLocalIndex(Tensor *tensor);
void zSparseLocalIndex(Tensor *tensor);
