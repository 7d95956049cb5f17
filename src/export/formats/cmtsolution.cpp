#include "formats/cmtsolution.hpp"

#include <cmath>
#include <numbers>

#include "number_text/number_text.hpp"

namespace exporter {
namespace {

struct SinCos {
  double s = 0, c = 1;
};

// sin and cos of an angle in degrees, exact at multiples of 90 degrees: the
// angle is reduced to [0, 360) and to its quadrant exactly (fmod is exact,
// and so is the subtraction of the quadrant's start by Sterbenz's lemma),
// and only the rest goes through pi.
SinCos sincos_deg(double deg) {
  double r = std::fmod(deg, 360.0);
  if (r < 0) r += 360.0;
  if (r >= 360.0) r -= 360.0;  // a tiny negative angle rounds up to 360
  const int quadrant = static_cast<int>(r / 90.0);
  const double rest = (r - 90.0 * quadrant) * (std::numbers::pi / 180.0);
  const double s = std::sin(rest), c = std::cos(rest);
  switch (quadrant) {
    case 0:
      return {s, c};
    case 1:
      return {c, -s};
    case 2:
      return {-s, -c};
    default:
      return {-c, s};
  }
}

// Right-aligns `value` after `label` so that it ends in column 23 (at least
// one blank between them).
void put_line(std::string& out, const char* label, const std::string& value) {
  const std::string head(label);
  out += head;
  const std::size_t used = head.size() + value.size();
  out.append(used < 23 ? 23 - used : 1, ' ');
  out += value;
  out += '\n';
}

std::string general(const std::optional<double>& v) {
  if (!v) return "?";
  std::string s;
  append_printf(s, "%.10g", *v + 0.0);  // + 0.0: no negative zero
  return s;
}

std::string dyne_cm(const std::optional<MomentTensor>& m, double MomentTensor::*part) {
  if (!m) return "?";
  std::string s;
  append_printf(s, "%.6e", (*m).*part * 1e7 + 0.0);  // 1 N m = 1e7 dyne cm
  return s;
}

}  // namespace

MomentTensor double_couple(double strike_deg, double dip_deg, double rake_deg, double m0) {
  const SinCos strike = sincos_deg(strike_deg), strike2 = sincos_deg(2 * strike_deg);
  const SinCos dip = sincos_deg(dip_deg), dip2 = sincos_deg(2 * dip_deg);
  const SinCos rake = sincos_deg(rake_deg);
  // sin^2 and cos^2 of the strike from its double angle, exact at multiples of 45 degrees.
  const double sin_sq = (1 - strike2.c) / 2, cos_sq = (1 + strike2.c) / 2;
  // Aki and Richards (2002), box 4.4: x north, y east, z down.
  const double xx = -m0 * (dip.s * rake.c * strike2.s + dip2.s * rake.s * sin_sq);
  const double xy = m0 * (dip.s * rake.c * strike2.c + dip2.s * rake.s * strike2.s / 2);
  const double xz = -m0 * (dip.c * rake.c * strike.c + dip2.c * rake.s * strike.s);
  const double yy = m0 * (dip.s * rake.c * strike2.s - dip2.s * rake.s * cos_sq);
  const double yz = -m0 * (dip.c * rake.c * strike.s - dip2.c * rake.s * strike.c);
  const double zz = m0 * dip2.s * rake.s;
  // r = -z, t = -x, p = y.
  return {zz, xx, yy, xz, -yz, -xy};
}

double moment_magnitude(double m0_n_m) {
  return 2.0 / 3.0 * std::log10(m0_n_m * 1e7) - 10.7;
}

std::string path_from(const std::filesystem::path& file, const std::filesystem::path& solver_dir) {
  namespace fs = std::filesystem;
  const fs::path from = fs::absolute(solver_dir).lexically_normal();
  const fs::path to = fs::absolute(file).lexically_normal();
  const fs::path rel = to.lexically_relative(from);
  return rel.empty() ? to.string() : rel.string();
}

std::string cmtsolution_block(const CmtSolution& s) {
  std::optional<double> mw;
  if (s.m0_n_m && *s.m0_n_m > 0) mw = moment_magnitude(*s.m0_n_m);
  std::string magnitude = "?";
  if (mw) {
    magnitude.clear();
    append_printf(magnitude, "%.1f", *mw + 0.0);
  }
  std::string out = "PDE  1999 01 01 00 00 00.00  " + general(s.lat) + " " + general(s.lon) + " " +
                    general(s.depth_km) + " " + magnitude + " " + magnitude + " sliptf\n";
  put_line(out, "event name:", "sliptf");
  put_line(out, "time shift:", "0.0000");
  put_line(out, "half duration:", "0.0000");
  put_line(out, "latorUTM:", general(s.north_m ? s.north_m : s.lat));
  put_line(out, "longorUTM:", general(s.east_m ? s.east_m : s.lon));
  put_line(out, "depth:", general(s.depth_km));
  put_line(out, "Mrr:", dyne_cm(s.tensor_n_m, &MomentTensor::rr));
  put_line(out, "Mtt:", dyne_cm(s.tensor_n_m, &MomentTensor::tt));
  put_line(out, "Mpp:", dyne_cm(s.tensor_n_m, &MomentTensor::pp));
  put_line(out, "Mrt:", dyne_cm(s.tensor_n_m, &MomentTensor::rt));
  put_line(out, "Mrp:", dyne_cm(s.tensor_n_m, &MomentTensor::rp));
  put_line(out, "Mtp:", dyne_cm(s.tensor_n_m, &MomentTensor::tp));
  out += s.file + '\n';
  return out;
}

bool reads_as_reuse(std::string_view name) {
  const std::size_t from = name.find_first_not_of(" \t");
  if (from == std::string_view::npos) return false;
  name = name.substr(from, name.find_last_not_of(" \t") + 1 - from);
  constexpr std::string_view kKeyword = "reuse";
  if (name.size() != kKeyword.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kKeyword[i]) return false;
  }
  return true;
}

}  // namespace exporter
