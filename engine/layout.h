// Layout switching of a Dec's factor arrays and of the extent table of a
// Dec or a Tensor.
//
// A layout state is one 32-bit word: bit 31 is RankPos, bits 0 to 30 the
// number of rows st of the extent table (1 = merged). A switch returns the
// state the record had, so that a second call with that word restores it:
//
//   int32_t s = dNWOneSt(dec, LayoutSolution);
//   ... work on dec ...
//   dNWOneSt(dec, s);
#pragma once
#include <cstdint>

#include "engine/records.h"

// RankPos 0, merged extent table: the data's working state.
constexpr int32_t LayoutData = 1;
// RankPos 1, merged extent table: a solution's working state.
constexpr int32_t LayoutSolution = static_cast<int32_t>(0x80000001u);
// Bit 31 of a state: the RankPos part.
constexpr uint32_t LayoutRankPosBit = 0x80000000u;

// Real factor values (8-byte elements).
int32_t dNWOneSt(Dec *dec, int32_t state);
// Complex factor values (16-byte pairs).
int32_t zNWOneSt(Dec *dec, int32_t state);

// A Tensor has no factor arrays: only its extent table is merged or split.
// Bit 31 of state is ignored and bit 31 of the result is 0; Size and the
// values are not touched.
int32_t dNWOneSt(Tensor *tensor, int32_t state);
int32_t zNWOneSt(Tensor *tensor, int32_t state);
