// Zeros of a complex polynomial by the eigenvalues of a companion-type
// matrix.
//
// c holds n + 1 complex coefficients as interleaved (real, imaginary) pairs
// of doubles, c[i] belonging to x^i. Leading coefficients that are exactly 0
// are dropped, which leaves the degree d. The d eigenvalues of the d x d
// matrix with -1 on the subdiagonal and c[i] / c[d] in its last column are
// the zeros of p(-x), that is the zeros of p with their signs changed. They
// replace c[0 .. d-1] in the order in which the eigenvalue solver returns
// them; c[d] becomes 0 and c[d+1 .. n] keep their zeros.
//
// n < 0 and an all-zero c change nothing. A constant polynomial (d = 0) has
// no zeros: c[0] becomes 0.
//
// The matrix and the work arrays come from the current arena, which must be
// a block or double-ended arena: the complex work array is its largest free
// block. If that block is smaller than the 2d complex elements the solver
// needs, exactly that many are requested instead, so that a short arena
// goes through the out-of-memory handler like any other request.
#pragma once

void zRoots(int n, double *c);
