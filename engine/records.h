// Records that carry every data set and model: Mdd, Tensor and Dec.
// All of their memory comes from the current arena (MemAlloc).
#pragma once
#include <cstdint>

// Kind of an Mdd: the position of its word in MddTypeWords.
enum MddType : int32_t {
  MddDense = 0,
  MddSparse = 1,
  MddParafac = 2,
  MddTucker = 3,
  MddMDense = 4,
  MddMSparse = 5,
  MddMParafac = 6,
  MddMTucker = 7,
  MddMosaic = 8,
};

constexpr int MddTypeCount = 9;
// "dense", "sparse", "parafac", "tucker", "mdense", "msparse", "mparafac",
// "mtucker", "mosaic".
extern const char *const MddTypeWords[MddTypeCount];

// Values 4 to 7 behave as 0 to 3.
inline int32_t MddBaseType(int32_t type) { return (type >= 4 && type <= 7) ? type - 4 : type; }

// Dense samples, or a list of sparse samples. The extent table N has st rows
// of NDim entries; the extent of dimension i is the product of column i.
struct Tensor {
  int32_t NDim;
  int32_t st;
  int32_t *N;       // NDim x st extent table
  int32_t Size;     // number of values (dense) or samples (sparse)
  double *Values;   // Size values (complex: 2 x Size doubles)
  int32_t *Index;   // Size x NDim coordinates; NULL for dense data
};

// A PARAFAC decomposition: Rank components, one factor array per dimension
// and one real weight per component. Rank and RankPos share one 32-bit word
// that reads as Rank x 2 + RankPos: RankPos is a signed one-bit field in
// bit 0 (0 or -1), Rank a signed 31-bit field in bits 1 to 31.
struct Dec {
  int32_t NDim;
  int32_t st;
  int32_t *N;            // NDim x st extent table
  int32_t RankPos : 1;   // factor layout; use DecRankPos/SetDecRankPos
  int32_t Rank : 31;     // number of components
  double **D;            // NDim factor arrays of Rank x Ni values (complex: pairs)
  double *A;             // Rank real weights
};

// RankPos as 0 or 1. With 0, D[i] is an Ni x Rank column-major matrix (element
// x + Ni*r); with 1, a Rank x Ni matrix (element r + Rank*x).
inline int32_t DecRankPos(const Dec *d) { return d->RankPos ? 1 : 0; }
inline void SetDecRankPos(Dec *d, int32_t pos) { d->RankPos = pos ? -1 : 0; }

// One mdd file in memory, a data set or a model.
struct Mdd {
  char *Text;        // header's free text, NUL-terminated; may be NULL
  int32_t Type;      // an MddType
  int32_t IsComplex; // 1 when the values are complex pairs
  void *Mosaic;      // reserved for the mosaic type
  Dec *Model;        // parafac data or model, tucker factors
  Tensor *Array;     // dense or sparse samples, tucker core
  int32_t Reserved[2];  // always 0
};

// Merged extent of dimension i: the product of column i of the table.
inline int64_t ExtentOf(const int32_t *N, int32_t NDim, int32_t st, int32_t i) {
  int64_t e = 1;
  for (int32_t j = 0; j < st; ++j) e *= N[j * NDim + i];
  return e;
}
