#include <gtest/gtest.h>

#include <cstring>

#include "engine/records.h"

// The Rank/RankPos word is read as Rank x 2 + RankPos by stored data and dumps.
TEST(DecWord, RankAndRankPosShareOneWordInThatOrder) {
  Dec d{};
  d.Rank = 5;
  SetDecRankPos(&d, 1);
  int32_t word;
  std::memcpy(&word, reinterpret_cast<const char *>(&d) + offsetof(Dec, N) + sizeof(d.N), 4);
  EXPECT_EQ(word, 11);
  EXPECT_EQ(d.RankPos, -1);  // a set RankPos prints as -1
  EXPECT_EQ(DecRankPos(&d), 1);
  SetDecRankPos(&d, 0);
  EXPECT_EQ(d.Rank, 5);
  EXPECT_EQ(DecRankPos(&d), 0);
}

TEST(Records, TensorAndDecShareTheirShapeFields) {
  EXPECT_EQ(offsetof(Tensor, NDim), offsetof(Dec, NDim));
  EXPECT_EQ(offsetof(Tensor, st), offsetof(Dec, st));
  EXPECT_EQ(offsetof(Tensor, N), offsetof(Dec, N));
}

TEST(Records, ExtentIsColumnProduct) {
  int32_t N[] = {2, 3, 4, 5, 1, 1};
  EXPECT_EQ(ExtentOf(N, 3, 2, 0), 10);
  EXPECT_EQ(ExtentOf(N, 3, 2, 1), 3);
  EXPECT_EQ(ExtentOf(N, 3, 2, 2), 4);
  EXPECT_STREQ(MddTypeWords[MddMosaic], "mosaic");
  EXPECT_EQ(MddBaseType(MddMTucker), MddTucker);
}
