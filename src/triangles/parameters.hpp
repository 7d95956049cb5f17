// "parameter.csv": the source parameters, the reference samples and the five
// time windows (rise times and area shares of the triangles).
#pragma once

#include "textio/io.hpp"
#include "triangles/decomposition.hpp"
#include "triangles/reference.hpp"

namespace triangles {

inline constexpr std::string_view parameter_file = "parameter.csv";
inline constexpr std::string_view parameter_layout = "11*fixed(5,3)";

struct SourceParameters {
  float td, vm, tr, ts, slip;
};

void write_parameter_file(textio::Io& io, const SourceParameters& p, const ReferenceSamples& s,
                          const TriangleSet& set);

}  // namespace triangles
