/*
 * Splits the sampled slip velocity curve into five overlapping triangles and writes them as a
 * table. build_triangles fixes times and heights from the reference samples and derives the
 * divisor r; write_triangle_file evaluates each triangle through triangle_value and divides by r,
 * so the values in the set itself stay unscaled.
 */
#include "triangles/decomposition.hpp"

namespace triangles {

TriangleSet build_triangles(const ReferenceSamples& s, float vm, float slip) {
  TriangleSet set;
  set.x2 = {s.tr2, s.tr2_2, s.tr2_3, s.tr2_4, s.td2};
  // Triangles 2 to 5 end where the next larger one peaks, except that triangle 5 peaks at td2; so
  // at a peak only larger triangles still add to the sum.
  set.x3 = {s.ts2, s.tr2, s.tr2_2, s.tr2_3, s.tr2_4};
  set.end = {s.v_ts, 0, 0, 0, 0};

  // Each height is the slip velocity at the peak less what the larger
  // triangles, still rising there, contribute at that time.
  auto& y = set.y2;
  const double td2 = s.td2;
  y[0] = s.v_tr;
  y[1] = static_cast<float>(static_cast<double>(s.v_tr_2) - y[0] / 2.0);
  // Heights must be solved in this order. At tr/4, triangle 2 (peak tr/2) is halfway up and
  // triangle 1 (peak tr) a quarter.
  y[2] = static_cast<float>(static_cast<double>(s.v_tr_3) - y[1] / 2.0 - y[0] / 4.0);
  y[3] = static_cast<float>(static_cast<double>(s.v_tr_4) - y[2] / 2.0 - y[1] / 4.0 - y[0] / 8.0);
  // td2 is no fixed fraction of tr, so the rising shares use the sampled times: td2 = 0.1 and tr2
  // = 0.8 take off y[0] / 8.
  y[4] = static_cast<float>(static_cast<double>(vm) - y[0] * td2 / s.tr2 - y[1] * td2 / s.tr2_2 -
                            y[2] * td2 / s.tr2_3 - y[3] * td2 / s.tr2_4);

  double sum = 0;
  for (int k = 0; k < 5; ++k) {
    set.area[k] = static_cast<float>(static_cast<double>(y[k]) * set.x3[k] / 2);
    sum += set.area[k];
  }
  set.sum_area = static_cast<float>(sum);
  // Dividing by r makes the areas add up to slip: areas of 3 with slip 1.5 give r = 2, halving
  // each height.
  set.r = static_cast<float>(static_cast<double>(set.sum_area) / slip);
  return set;
}

float triangle_value(const TriangleSet& set, int k, float t) {
  const double x2 = set.x2[k], x3 = set.x3[k], y2 = set.y2[k];
  if (t <= set.x2[k]) return static_cast<float>(y2 / x2 * t);
  if (t <= set.x3[k]) {
    const double slope = -y2 / (x3 - x2);
    // The falling line is anchored at x3, where it equals end[k].
    return static_cast<float>(slope * t + (set.end[k] - slope * x3));
  }
  return 0.0f;
}

void write_triangle_file(textio::Io& io, const TriangleSet& set, std::span<const float> tm,
                         std::span<const float> rate) {
  textio::OutputFile file(io, std::string(triangle_file));
  file.record(textio::Record().text(
      "time (s),tri_1,tri_2,tri_3,tri_4,tri_5,sum_triangle(Zedoda),Nakamura-Miyatake"));

  // At t = 0 no triangle is evaluated.
  textio::Row first;
  first.fixed(tm[0], 8, 2);
  for (int k = 0; k < 7; ++k) first.fixed(0.0f, 15, 5);
  file.row(first, triangle_layout);

  const double r = set.r;
  // rate needs at least as many samples as tm, and tm at least one.
  for (std::size_t i = 1; i < tm.size(); ++i) {
    const float t = tm[i];
    std::array<float, 5> tri;
    double sum = 0;
    for (int k = 0; k < 5; ++k) {
      tri[k] = triangle_value(set, k, t);
      sum += tri[k];
    }
    const float sum_tri = static_cast<float>(sum);
    textio::Row row;
    row.fixed(t, 8, 2);
    for (float v : tri) row.fixed(static_cast<float>(v / r), 15, 5);
    row.fixed(static_cast<float>(sum_tri / r), 15, 5).fixed(rate[i], 15, 5);
    file.row(row, triangle_layout);
  }
  // Closing here lets a failed final write throw; the destructor would swallow it.
  file.close();
}

}  // namespace triangles
