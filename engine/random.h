// Random initial models, concatenation of decompositions and release of an
// Mdd. The values come from the C library's rand in a fixed order, so a seed
// given to srand fixes the model.
#pragma once

#include "engine/records.h"

// A new parafac Mdd with a random model of Rank components shaped after the
// data (its Array for dense and sparse data, its Model for parafac and
// tucker data). Text is a copy of name, NULL when name is NULL. A data type
// above 7 ends the program with "Other types are not implemented yet".
Mdd *NWGenRandIni(Mdd *data, const char *name, int Rank);

// A random Dec of Rank components with the template's NDim and extent table
// (copied in its stored form), RankPos 0, normalised and sorted. Draws run
// mode by mode through each factor array in memory order (complex: real,
// then imaginary part), then one per weight; a value is
// rand() * 4.656612875245797e-10 - 0.5.
Dec *dNWDecRand(const Tensor *tmpl, int Rank);
Dec *dNWDecRand(const Dec *tmpl, int Rank);
Dec *zNWDecRand(const Tensor *tmpl, int Rank);
Dec *zNWDecRand(const Dec *tmpl, int Rank);

// A new Dec holding the components of first, then those of second, RankPos 0,
// with first's extent table. Both operands must agree in NDim, st and every
// entry of the extent table as stored, or the program ends; they come back
// in their own layouts.
Dec *dNWDecAdd(Dec *first, Dec *second);
Dec *zNWDecAdd(Dec *first, Dec *second);

// Releases the Mdd's text, model and array (not its mosaic) and the record.
void NWFree(Mdd *mdd);
