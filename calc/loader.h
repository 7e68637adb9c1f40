// The calculation program's own mdd loader: the engine's reader with the
// program's checks (real data only, at most four dimensions of samples) and
// one-line error reports with exit status 255.
#pragma once
#include <cstdint>

#include "engine/records.h"

// Reads path (standard input when NULL) into a new Mdd, evens the scale of
// parafac data (EvenDataScale) and refuses data the fit cannot take
// (DataUnfit).
Mdd *NWLoadCX(const char *path);

// Why the fit cannot take a loaded data set, or NULL when it can: a Tucker
// model, more dimensions than the update mask covers, a decomposition
// without components, a value that is not a finite number, no sample, no
// nonzero value, or a sum of squares beyond the range of a double or below
// its normal numbers.
const char *DataUnfit(Mdd *data);

// Whether every weight and factor value of d is a finite number.
bool DecFinite(const Dec *d, bool complex);

// Whether every component of d, a decomposition of finite values, has a
// norm (its weight times the norms of its columns, the weight it gets when
// its columns are normalised) below the largest double, with room for the
// rounding of the normalisation. Each column's norm is formed at the scale
// of its largest value, so that the square of that value neither overflows
// nor underflows.
bool DecNormsFinite(const Dec *d, bool complex);

// Why the fit cannot take the data for their sum of squares (of the
// Array's Size values, or of the tensor a decomposition describes), or
// NULL: it overflows, or it is below the smallest normal double, where
// either the squares of nonzero values underflow or the data hold no
// nonzero value (all values 0, or components that cancel).
const char *NormUnfit(Mdd *data);

// Brings parafac data to an even scale (dNWDecEvenScale): each component's
// scale moves into its weight by powers of two, exactly, so that the
// data's sum of squares and the fit's products are formed at unit order
// whatever the split of the scale in the file. Other data are left alone.
// The calculation programs call it on the data they load, before the data
// are judged by DataUnfit.
void EvenDataScale(Mdd *data);

// When cond is non-zero, prints "error:  '<msg>'  '<name>'\n" on standard
// output and exits with status 255. msg is printed as it is, never as a format.
void ErrIf(int32_t cond, const char *msg, const char *name);
