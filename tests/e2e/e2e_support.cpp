#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace e2e {
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::split_lines;

namespace {

std::string format(const char* pattern, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, v);
  return buf;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A fixed field of width w with d decimals: blanks, an optional minus sign,
// digits, a point and d digits; never a minus sign on a zero.
bool is_fixed(std::string_view f, std::size_t w, std::size_t d) {
  if (f.size() != w) return false;
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  const bool minus = i < f.size() && f[i] == '-';
  if (minus) ++i;
  const auto point = f.find('.', i);
  if (point == std::string_view::npos || f.size() - point - 1 != d) return false;
  const std::string_view digits = f.substr(i);
  if (!all_digits(f.substr(i, point - i)) || !all_digits(f.substr(point + 1))) return false;
  return !minus || digits.find_first_of("123456789") != std::string_view::npos;
}

// A positive scientific(15,5) field: four blanks, 0, a point, five digits, E,
// sign, two digits; the first digit is not 0 unless the value is zero.
bool is_positive_scientific(std::string_view f) {
  if (f.size() != 15 || f.substr(0, 6) != "    0." || f[11] != 'E') return false;
  if (!all_digits(f.substr(6, 5)) || (f[12] != '+' && f[12] != '-') || !all_digits(f.substr(13)))
    return false;
  return f[6] != '0' || f.substr(6) == "00000E+00";
}

// Half a unit in the fifth digit of a scientific(15,5) field's mantissa.
double half_unit(const std::string& f) {
  return 0.5 * std::pow(10.0, std::atoi(f.c_str() + 12) - 5);
}

void expect_file_lines(const std::string& bytes, const std::vector<std::string>& lines,
                       std::size_t count, const char* name) {
  EXPECT_EQ(lines.size(), count) << name;
  EXPECT_TRUE(!bytes.empty() && bytes.back() == '\n') << name << " ends with a line terminator";
  EXPECT_EQ(bytes.find('\r'), std::string::npos) << name;
}

// Checks that a data row is fields of the given widths, each followed by a
// comma; where `decimals` gives a count, the field is a fixed field with it.
void expect_row_layout(std::string_view row, const std::vector<std::size_t>& widths,
                       const std::vector<std::size_t>& decimals, const char* name, int index) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < widths.size(); ++k) {
    const std::size_t w = widths[k];
    ASSERT_GE(row.size(), at + w + 1) << name << " row " << index << ": " << row;
    if (k < decimals.size()) {
      EXPECT_TRUE(is_fixed(row.substr(at, w), w, decimals[k]))
          << name << " row " << index << ": " << row;
    }
    EXPECT_EQ(row[at + w], ',') << name << " row " << index << ": " << row;
    at += w + 1;
  }
  EXPECT_EQ(row.size(), at) << name << " row " << index << ": " << row;
}

}  // namespace

CompleteRun run_complete(std::string_view input,
                         const std::function<void(const fs::path&)>& prepare) {
  testing_support::TempDir dir;
  if (prepare) prepare(dir.path());
  CompleteRun run;
  run.result = testing_support::run_tool(dir.path(), input);
  run.slip_t = read_file(dir / "slip_t.csv");
  run.slip_a = read_file(dir / "slip_a.csv");
  run.triangles = read_file(dir / "slip_vel-5triangle.csv");
  run.parameters = read_file(dir / "parameter.csv");
  run.console = split_lines(run.result.out);
  run.slip_t_lines = split_lines(run.slip_t);
  run.slip_a_lines = split_lines(run.slip_a);
  run.triangle_lines = split_lines(run.triangles);
  run.parameter_lines = split_lines(run.parameters);
  return run;
}

float f32(double v) {
  return static_cast<float>(v);
}

std::string free_real(float v) {
  const double d = v;
  std::string s = d < 0 ? " -" : "  ";
  if (d == 0) return s + "0.";
  std::string t = format("%.9G", std::fabs(d));
  if (t.find('.') == std::string::npos) {
    const auto e = t.find('E');
    if (e == std::string::npos)
      t += '.';
    else
      t.insert(e, ".");
  }
  return s + t;
}

std::vector<std::string> cells(std::string_view row) {
  std::vector<std::string> out;
  while (!row.empty()) {
    const auto comma = row.find(',');
    out.emplace_back(row.substr(0, comma));
    if (comma == std::string_view::npos) break;
    row.remove_prefix(comma + 1);
  }
  return out;
}

double number(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(end != text.c_str() && *end == '\0') << "not a number: '" << text << "'";
  return v;
}

std::vector<std::string> dialogue(std::string_view fmax_echo, std::string_view slip_echo,
                                  std::string_view ts_echo) {
  return {"", " Enter fmax (Hz) [ex:6 (Hz)]",
          "", std::string(fmax_echo),
          "", " Enter slip (m) [ex:4.65 (m)]",
          "", " Enter Vm (m/s) [Maximum slip vel. ex:4.32 (m/s)]",
          "", std::string(slip_echo),
          "", " Enter ts [Continuance time of slipping ex:2.8 (s)]",
          "", std::string(ts_echo)};
}

void expect_console(const CompleteRun& run, std::string_view fmax_echo, std::string_view slip_echo,
                    std::string_view ts_echo) {
  EXPECT_TRUE(run.result.exited) << "signal " << run.result.signal;
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  const std::vector<std::string> expected = dialogue(fmax_echo, slip_echo, ts_echo);
  ASSERT_EQ(run.console.size(), expected.size() + kFrequencies);
  EXPECT_EQ(run.result.out.back(), '\n');
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(run.console[k], expected[k]) << "console line " << k + 1;
  // " i,om= ", the integer after one blank, the real om = i * 0.1f rounded to single.
  const double tenth = 0.1f;
  for (int i = 1; i <= kFrequencies; ++i)
    ASSERT_EQ(run.console[expected.size() + i - 1],
              " i,om=  " + std::to_string(i) + free_real(f32(i * tenth)))
        << "progress line " << i;
}

std::string_view data_row(const std::vector<std::string>& lines, int i) {
  return lines.at(i + 1);
}

int row_of(double t) {
  return static_cast<int>(std::lround(t * 100));
}

Columns check_time_history(const CompleteRun& run) {
  const auto& lines = run.slip_t_lines;
  expect_file_lines(run.slip_t, lines, kSamples + 1, "slip_t.csv");
  if (lines.size() != kSamples + 1) return {};
  EXPECT_EQ(lines[0], kTimeHistoryHeader);
  EXPECT_EQ(data_row(lines, 0), "    0.00,        0.00000,        0.00000,        0.00000,");
  Columns col(4);
  for (int i = 0; i < kSamples; ++i) {
    const std::string_view row = data_row(lines, i);
    expect_row_layout(row, {8, 15, 15, 15}, {2, 5, 5, 5}, "slip_t.csv", i);
    EXPECT_EQ(row.substr(0, 8), format("%8.2f", i / 100.0)) << "slip_t.csv row " << i;
    const auto c = cells(row);
    if (c.size() != 4) return {};
    for (int k = 0; k < 4; ++k) col[k].push_back(number(c[k]));
  }
  // Each printed value is within 0.5e-5 of the stored one: the trapezoid step
  // holds to 2 * 0.5e-5 (the two slips) plus the velocities' share (0.005 *
  // 1e-5) and the single-precision rounding of the running slip; the backward
  // difference holds to 1e-5 / 0.01 = 1e-3 plus its own printed rounding.
  for (int i = 1; i < kSamples; ++i) {
    const double d = col[1][i], v0 = col[2][i - 1], v1 = col[2][i], a = col[3][i];
    EXPECT_NEAR(d - col[1][i - 1], (v0 + v1) * 0.005, 1.01e-5 + 1.2e-7 * std::fabs(d))
        << "slip_t.csv row " << i;
    EXPECT_NEAR(a, (v1 - v0) / 0.01, 1.006e-3 + 1e-6 * std::fabs(a)) << "slip_t.csv row " << i;
  }
  return col;
}

Columns check_spectrum(const CompleteRun& run) {
  const auto& lines = run.slip_a_lines;
  expect_file_lines(run.slip_a, lines, kFrequencies + 1, "slip_a.csv");
  if (lines.size() != kFrequencies + 1) return {};
  EXPECT_EQ(lines[0], kSpectrumHeader);
  Columns col(4);
  const double tenth = 0.1f, two_pi = 6.2831855f;
  for (int i = 1; i <= kFrequencies; ++i) {
    const std::string_view row = data_row(lines, i - 1);
    expect_row_layout(row, {8, 15, 15, 15}, {4}, "slip_a.csv", i);
    const float om = f32(i * tenth);
    EXPECT_EQ(row.substr(0, 8), format("%8.4f", f32(om / two_pi))) << "slip_a.csv row " << i;
    const auto c = cells(row);
    if (c.size() != 4) return {};
    for (int k = 1; k < 4; ++k)
      EXPECT_TRUE(is_positive_scientific(c[k])) << "slip_a.csv row " << i << ": " << row;
    for (int k = 0; k < 4; ++k) col[k].push_back(number(c[k]));
    // One single-precision A behind all three: each printed column is within
    // half a unit of its fifth digit of A/om, A and A*om.
    const double dis = col[1].back(), vel = col[2].back(), acc = col[3].back();
    EXPECT_NEAR(dis, vel / om, half_unit(c[1]) + half_unit(c[2]) / om + 2e-7 * dis)
        << "slip_a.csv row " << i << ": " << row;
    EXPECT_NEAR(acc, vel * om, half_unit(c[3]) + half_unit(c[2]) * om + 2e-7 * acc)
        << "slip_a.csv row " << i << ": " << row;
  }
  return col;
}

std::vector<Window> check_parameter_layout(const CompleteRun& run) {
  const auto& lines = run.parameter_lines;
  expect_file_lines(run.parameters, lines, 11, "parameter.csv");
  if (lines.size() != 11) return {};
  EXPECT_EQ(lines[0], kParameterHeader);
  EXPECT_EQ(lines[0].size(), 1u + 109u);  // one blank, then the whole 109-character text
  EXPECT_EQ(lines[1].size(), 11u * 6u);
  for (std::size_t k = 0; k < 11 && lines[1].size() == 66; ++k) {
    const std::string f = lines[1].substr(6 * k, 5);
    EXPECT_TRUE(f == "*****" || is_fixed(f, 5, 3)) << "parameter.csv field " << k + 1 << ": " << f;
    EXPECT_EQ(lines[1][6 * k + 5], ',');
  }
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], kWindowCountHeader);
  EXPECT_EQ(lines[4], " 5,0");
  EXPECT_EQ(lines[5], kWindowHeader);
  EXPECT_EQ(lines[5].size(), 1u + 92u);
  std::vector<Window> windows;
  double total = 0;
  for (int k = 1; k <= 5; ++k) {
    const std::string& record = lines[5 + k];
    const auto c = cells(record);
    EXPECT_EQ(c.size(), 4u) << record;
    if (c.size() != 4) return {};
    std::string number_item = " ";  // an integer item: one blank, then the digits
    number_item += std::to_string(k);
    EXPECT_EQ(c[0], number_item) << record;
    // Each real is single precision shown with nine significant digits, so
    // reading it back and rendering it again gives the same text.
    for (int j = 1; j < 4; ++j)
      EXPECT_EQ(c[j], free_real(f32(number(c[j])))) << "window " << k << ": " << record;
    windows.push_back({record, number(c[1]), number(c[2]), number(c[3])});
    total += windows.back().share;
  }
  // Five shares of one single-precision sum, each rounded to single precision.
  EXPECT_NEAR(total, 1.0, 1e-6);
  return windows;
}

Columns check_triangles(const CompleteRun& run, float slip, float vm) {
  const auto& lines = run.triangle_lines;
  expect_file_lines(run.triangles, lines, kSamples + 1, "slip_vel-5triangle.csv");
  const std::vector<Window> windows = check_parameter_layout(run);
  if (lines.size() != kSamples + 1 || run.slip_t_lines.size() != kSamples + 1 ||
      windows.size() != 5)
    return {};
  EXPECT_EQ(lines[0], kTriangleHeader);
  std::string zeros = "    0.00,";
  for (int k = 0; k < 7; ++k) zeros += "        0.00000,";
  EXPECT_EQ(data_row(lines, 0), zeros);
  Columns col(8);
  for (int i = 0; i < kSamples; ++i) {
    const std::string_view row = data_row(lines, i);
    expect_row_layout(row, {8, 15, 15, 15, 15, 15, 15, 15}, {2, 5, 5, 5, 5, 5, 5, 5},
                      "slip_vel-5triangle.csv", i);
    const auto c = cells(row);
    if (c.size() != 8) return {};
    for (int k = 0; k < 8; ++k) col[k].push_back(number(c[k]));
    const auto history = cells(data_row(run.slip_t_lines, i));
    EXPECT_EQ(c[0], history.at(0)) << "time, row " << i;
    if (i > 0) {
      EXPECT_EQ(c[7], history.at(2)) << "slip velocity, row " << i;
      // Six printed roundings of 0.5e-5 and the single-precision sum.
      const double sum = col[1][i] + col[2][i] + col[3][i] + col[4][i] + col[5][i];
      EXPECT_NEAR(col[6][i], sum, 3.01e-5 + 1e-6 * std::fabs(sum)) << "sum, row " << i;
    }
  }
  for (int k = 0; k < 5; ++k) {
    const Window& w = windows[k];
    const int i2 = row_of(w.first_half), i3 = row_of(w.first_half + w.second_half);
    const double x2 = i2 / 100.0, x3 = i3 / 100.0;
    EXPECT_NEAR(w.first_half, x2, 1e-6) << w.record;
    const auto& tri = col[k + 1];
    const double peak = tri[i2];
    const double end = k == 0 && i3 > i2 ? tri[i3] : 0.0;  // triangle 1 ends at v_ts
    for (int i = 1; i < kSamples; ++i) {
      const double t = i / 100.0;
      // Printed values are within 0.5e-5 of the straight sides through the
      // printed peak and end level.
      if (i <= i2) {
        EXPECT_NEAR(tri[i], peak * t / x2, 1.01e-5 + 1e-6 * std::fabs(peak))
            << "triangle " << k + 1 << " rising, row " << i;
      } else if (i <= i3) {
        EXPECT_NEAR(tri[i], end + peak * (x3 - t) / (x3 - x2), 1.51e-5 + 1e-6 * std::fabs(peak))
            << "triangle " << k + 1 << " falling, row " << i;
      } else {
        EXPECT_EQ(data_row(lines, i).substr(9 + 16 * k, 15), "        0.00000")
            << "triangle " << k + 1 << " after its end, row " << i;
      }
    }
    // The share is the triangle's area height * end / 2 over the total area, and
    // the total area scaled by r is slip: share * slip = peak / r * x3 / 2.
    EXPECT_NEAR(w.share * slip, peak * x3 / 2, 2.51e-6 * x3 + 1e-6 * std::fabs(peak * x3))
        << w.record;
  }

  // The heights from the slip velocities read back at the peak times (the
  // sample times nearest tr, tr/2, tr/4, tr/8; triangle 5 against vm at td2),
  // evaluated left to right and stored in single precision; then the areas,
  // their sum, r = sum / slip, the printed peaks height / r and the shares.
  double x2[5], x3[5], v[5];
  for (int k = 0; k < 5; ++k) {
    x2[k] = f32(row_of(windows[k].first_half) / 100.0);
    x3[k] = f32(row_of(windows[k].first_half + windows[k].second_half) / 100.0);
    v[k] = f32(col[7][row_of(x2[k])]);
  }
  float y[5];
  y[0] = f32(v[0]);
  y[1] = f32(v[1] - y[0] / 2.0);
  y[2] = f32(v[2] - y[1] / 2.0 - y[0] / 4.0);
  y[3] = f32(v[3] - y[2] / 2.0 - y[1] / 4.0 - y[0] / 8.0);
  y[4] = f32(static_cast<double>(vm) - y[0] * x2[4] / x2[0] - y[1] * x2[4] / x2[1] -
             y[2] * x2[4] / x2[2] - y[3] * x2[4] / x2[3]);
  float area[5];
  double sum = 0;
  for (int k = 0; k < 5; ++k) sum += area[k] = f32(y[k] * x3[k] / 2);
  const float sum_area = f32(sum), r = f32(sum_area / static_cast<double>(slip));
  for (int k = 0; k < 5; ++k) {
    const double peak = f32(f32(y[k] / x2[k] * x2[k]) / static_cast<double>(r));
    EXPECT_NEAR(col[k + 1][row_of(x2[k])], peak, 0.5e-5 + 1e-6 * std::fabs(peak))
        << "peak of triangle " << k + 1;
    EXPECT_NEAR(windows[k].share, f32(area[k] / static_cast<double>(sum_area)), 1e-9)
        << windows[k].record;
  }
  return col;
}

double triangle_area(const Columns& col) {
  double area = 0;
  for (int k = 1; k <= 5; ++k)
    for (std::size_t i = 1; i < col.at(k).size(); ++i)
      area += (col[k][i - 1] + col[k][i]) * 0.01 / 2;
  return area;
}

}  // namespace e2e
