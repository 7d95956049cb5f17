// Five triangles that all start at t = 0 and together approximate the slip
// velocity function, scaled to the requested final slip.
#pragma once

#include <array>
#include <span>

#include "textio/io.hpp"
#include "triangles/reference.hpp"

namespace triangles {

// Triangle k (index k - 1) rises from 0 at t = 0 to y2k at x2k, falls to the
// end level at x3k and is 0 afterwards.
struct TriangleSet {
  std::array<float, 5> x2{};    // peak times x21..x25
  std::array<float, 5> x3{};    // end times x31..x35
  std::array<float, 5> y2{};    // heights y21..y25
  std::array<float, 5> end{};   // end levels (v_ts for triangle 1, else 0)
  std::array<float, 5> area{};  // area1..area5
  float sum_area = 0;
  float r = 0;  // sum_area / slip: the scaled triangles are tri / r
};

TriangleSet build_triangles(const ReferenceSamples& s, float vm, float slip);

// Value of triangle k (0-based) at time t, before scaling.
float triangle_value(const TriangleSet& set, int k, float t);

inline constexpr std::string_view triangle_file = "slip_vel-5triangle.csv";
inline constexpr std::string_view triangle_layout = "fixed(8,2),7*fixed(15,5)";

// Writes the five scaled triangles, their scaled sum and the slip velocity
// function for every sample.
void write_triangle_file(textio::Io& io, const TriangleSet& set, std::span<const float> tm,
                         std::span<const float> rate);

}  // namespace triangles
