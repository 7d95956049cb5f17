// Helpers for the end-to-end tests: one complete run of the tool in a fresh
// directory, and checks of the layout and inner consistency of its files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tool_process.hpp"

namespace e2e {

inline constexpr int kSamples = 1001;
inline constexpr int kFrequencies = 2512;

inline constexpr std::string_view kTimeHistoryHeader =
    " time (s),slip_t (dis),slip_t (vel),slip_t (acc)";
inline constexpr std::string_view kSpectrumHeader =
    " freq (Hz),slip_a (dis),slip_a (vel),slip_a (acc)";
inline constexpr std::string_view kTriangleHeader =
    " time (s),tri_1,tri_2,tri_3,tri_4,tri_5,sum_triangle(Zedoda),Nakamura-Miyatake";
inline constexpr std::string_view kParameterHeader =
    " td (s),Vm (m/s),tr (s),ts (s),slip (m),td2 (s)              ,V_td (m/s),tr2 (s),"
    "V_tr (m/s),ts2 (s),V_ts (m/s)";
inline constexpr std::string_view kWindowCountHeader = " Number of Time Windows,Interval Time (s)";
inline constexpr std::string_view kWindowHeader =
    " Time Window Number,1st Half Rise Time (s)     ,2nd Half Rise Time (s),"
    "Ratio of Triangle area";

// The echo lines of the example answers 6, 4.65, 4.32 and 2.8.
inline constexpr std::string_view kEchoFmax6 = " fmax,td =   6. (Hz)  0.0530516468 (s)";
inline constexpr std::string_view kEchoSlipExample =
    " slip, vm =   4.6500001 (m)  4.32000017 (m/s)";
inline constexpr std::string_view kEchoTsExample = " ts, tr =   2.79999995 (s)  1.86666667 (s)";

struct CompleteRun {
  testing_support::ToolResult result;
  std::string slip_t, slip_a, triangles, parameters;  // file bytes
  std::vector<std::string> console, slip_t_lines, slip_a_lines, triangle_lines, parameter_lines;
};

// Runs the tool to its end on `input` in a fresh directory; `prepare` may put
// files there first.
CompleteRun run_complete(std::string_view input,
                         const std::function<void(const std::filesystem::path&)>& prepare = {});

float f32(double v);
// A real as a free-form record item shows it: blank, sign position, "%.9G" digits with a point.
std::string free_real(float v);
// Comma-separated cells of a row; the empty cell after a final comma is dropped.
std::vector<std::string> cells(std::string_view row);
double number(const std::string& text);

// The dialogue's fourteen console lines around the three echo lines.
std::vector<std::string> dialogue(std::string_view fmax_echo, std::string_view slip_echo,
                                  std::string_view ts_echo);

// Console: the dialogue, then the progress lines for i = 1 to 2512 in order and
// nothing else; exit status 0 and nothing on standard error.
void expect_console(const CompleteRun& run, std::string_view fmax_echo, std::string_view slip_echo,
                    std::string_view ts_echo);

// Parsed columns of a data file (one vector per column, one entry per data row).
using Columns = std::vector<std::vector<double>>;

// "slip_t.csv": layout, time column, trapezoid slip and backward-difference acceleration.
Columns check_time_history(const CompleteRun& run);
// "slip_a.csv": layout, frequency column, and the three amplitudes from one A.
Columns check_spectrum(const CompleteRun& run);

struct Window {
  std::string record;  // the whole record
  double first_half, second_half, share;
};
// "parameter.csv" lines 1 and 3 to 6, and the five window records parsed.
std::vector<Window> check_parameter_layout(const CompleteRun& run);

// "slip_vel-5triangle.csv": layout, the time and last columns equal to those of
// "slip_t.csv", the sum column, each triangle's shape from the window table,
// each window's share of the area against the triangle's printed peak, and the
// heights and shares from the slip velocities of "slip_t.csv" at the peak times.
Columns check_triangles(const CompleteRun& run, float slip, float vm);

// Trapezoid area over the 0.01 s grid of the five triangle columns together.
double triangle_area(const Columns& triangles);

// The text of row `i` (0-based data row) of a data file's lines.
std::string_view data_row(const std::vector<std::string>& lines, int i);
// Index of the data row for the time t (s) on the 0.01 s grid.
int row_of(double t);

}  // namespace e2e
