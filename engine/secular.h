// Secular equation f(x) = sum_i r_i / (x + q_i)^2 = c, solved by bisection
// for x above -min q_i.
#pragma once

// n >= 1 terms, r_i >= 0, c > 0 (nothing is checked). Writes
// out[0] = x, out[1] = sum (2x + q_i) r_i / (x + q_i)^2 and
// out[2] = sum r_i / (x + q_i)^3, skipping the terms with x + q_i = 0.
// c = 0 gives x = 0.
void dSecularSolve(int n, const double *q, const double *r, double c, double *out);

// f(x) in extended precision over the terms of the dSecularSolve call in
// progress; 0 outside one.
double dSecularSum(double x);
