// The five triangles built from the reference samples.
#include "triangles/decomposition.hpp"

#include <gtest/gtest.h>

namespace {

// Reference samples on binary fractions, so every value is exact: peaks at
// 2, 1, 0.5, 0.25 and 0.0625 s, triangle 1 ending at 3 s on the level 0.5.
triangles::ReferenceSamples exact_samples() {
  triangles::ReferenceSamples s;
  s.td2 = 0.0625f;
  s.tr2 = 2, s.v_tr = 1;
  s.ts2 = 3, s.v_ts = 0.5f;
  s.tr2_2 = 1, s.v_tr_2 = 1.5f;
  s.tr2_3 = 0.5f, s.v_tr_3 = 2;
  s.tr2_4 = 0.25f, s.v_tr_4 = 3;
  return s;
}

TEST(Triangles, HeightsAreTheSamplesLessTheLargerTriangles) {
  // y22 = 1.5 - 1/2; y23 = 2 - 1/2 - 1/4; y24 = 3 - 1.25/2 - 1/4 - 1/8;
  // y25 = 4 - 1*0.0625/2 - 1*0.0625/1 - 1.25*0.0625/0.5 - 2*0.0625/0.25.
  const auto set = triangles::build_triangles(exact_samples(), 4.0f, 4.03125f);
  EXPECT_EQ(set.y2, (std::array<float, 5>{1, 1, 1.25f, 2, 3.25f}));
  EXPECT_EQ(set.x2, (std::array<float, 5>{2, 1, 0.5f, 0.25f, 0.0625f}));
  EXPECT_EQ(set.x3, (std::array<float, 5>{3, 2, 1, 0.5f, 0.25f}));
  // Areas y * end / 2 add up to 4.03125, the slip: the scale is 1.
  EXPECT_EQ(set.area, (std::array<float, 5>{1.5f, 1, 0.625f, 0.5f, 0.40625f}));
  EXPECT_EQ(set.sum_area, 4.03125f);
  EXPECT_EQ(set.r, 1.0f);
}

TEST(Triangles, ValuesOnBothSides) {
  const auto set = triangles::build_triangles(exact_samples(), 4.0f, 1.0f);
  const struct {
    int k;
    float t, value;
  } cases[] = {
      {0, 1.0f, 0.5f},                            // rising: 1/2 * 1
      {0, 2.0f, 1.0f},                            // the peak
      {0, 2.5f, 1.0f},                            // falling from 1 + 0.5 towards the end level 0.5
      {0, 3.0f, 0.5f},                            // the end level
      {0, 3.01f, 0.0f},                           // zero after the end
      {1, 1.5f, 0.5f},                            // triangle 2 falls to zero at 2 s
      {4, 0.125f, static_cast<float>(13.0 / 6)},  // 3.25 (0.25 - 0.125) / 0.1875 = 13/6
  };
  for (const auto& c : cases) {
    EXPECT_EQ(triangles::triangle_value(set, c.k, c.t), c.value) << c.k << " at " << c.t;
  }
}

TEST(Triangles, DegenerateShapes) {
  auto s = exact_samples();
  // A peak at or after the end: the triangle rises to its peak and is zero after it.
  s.td2 = 0.25f;          // triangle 5 peaks where it ends
  s.tr2_3 = s.tr2_2 = 1;  // triangle 3 peaks where it ends
  const auto set = triangles::build_triangles(s, 4.0f, 1.0f);
  EXPECT_EQ(triangles::triangle_value(set, 4, 0.25f), set.y2[4]);
  EXPECT_EQ(triangles::triangle_value(set, 4, 0.26f), 0.0f);
  EXPECT_EQ(triangles::triangle_value(set, 2, 1.0f), set.y2[2]);
  EXPECT_EQ(triangles::triangle_value(set, 2, 1.01f), 0.0f);
  // Its area still counts its end time.
  EXPECT_EQ(set.area[4], set.y2[4] * 0.25f / 2);

  s.td2 = 0.5f;  // beyond its end: no falling side at all
  const auto later = triangles::build_triangles(s, 4.0f, 1.0f);
  // y2 / x2 t in double, rounded once: x2 = 0.5 makes it 2 y2 t.
  EXPECT_EQ(triangles::triangle_value(later, 4, 0.4f),
            static_cast<float>(2.0 * later.y2[4] * 0.4f));
  EXPECT_EQ(triangles::triangle_value(later, 4, 0.51f), 0.0f);
}

}  // namespace
