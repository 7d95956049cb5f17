// consumer FMAX SLIP VM TS SLIP_T_CSV
//
// Samples the slip velocity function through the installed library on the
// tool's grid and compares it with the slip velocity column of a time history
// file the tool wrote for the same answers (5 decimals, no sign on a zero),
// then checks values that follow from the formulas: zero at t = 0, before the
// start and after ts, and vm at the peak time td. Prints one line and exits
// with status 0 when everything holds, else names the first difference.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "model/slip_velocity.hpp"

namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string()
                                    : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The value as a fixed field with `decimals` decimals shows it, without the
// field's blanks.
std::string fixed(float value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
  std::string s = text;
  if (s.front() == '-' && s.find_first_of("123456789") == std::string::npos) s.erase(0, 1);
  return s;
}

int fail(const std::string& what) {
  std::cout << "consumer: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return fail("usage: consumer FMAX SLIP VM TS SLIP_T_CSV");
  const float fmax = std::strtof(argv[1], nullptr), slip = std::strtof(argv[2], nullptr),
              vm = std::strtof(argv[3], nullptr), ts = std::strtof(argv[4], nullptr);
  const float td = model::peak_time(fmax), tr = model::decay_start(ts);

  model::Samples tm{}, rate{};
  model::set_grid(tm);
  const model::Breakpoint found = model::vslip(std::span(tm.data(), model::nt), slip, td, vm, tr,
                                               ts, std::span(rate.data(), model::nt));

  std::ifstream file(argv[5]);
  std::string line;
  if (!std::getline(file, line)) return fail("no header in the time history file");
  int rows = 0;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(trim(field));
    if (rows >= model::nt || fields.size() < 3) return fail("unexpected row: " + line);
    if (fields[0] != fixed(tm[rows], 2) || fields[2] != fixed(rate[rows], 5)) {
      return fail("sample " + std::to_string(rows + 1) + ": file has " + fields[0] + ", " +
                  fields[2] + "; library gives " + fixed(tm[rows], 2) + ", " +
                  fixed(rate[rows], 5));
    }
    ++rows;
  }
  if (rows != model::nt) return fail("the file has " + std::to_string(rows) + " samples");

  const std::array<float, 4> t = {0.0f, -1.0f, ts + 1.0f, td};
  std::array<float, 4> v{};
  model::vslip(t, slip, td, vm, tr, ts, v);
  if (v[0] != 0 || v[1] != 0 || v[2] != 0) return fail("not zero at 0, -1 s or after ts");
  if (!(std::fabs(v[3] - vm) <= 1e-6f * vm)) return fail("not vm at td: " + std::to_string(v[3]));

  std::printf(
      "consumer: %d samples equal to the file; tb = %.6f s after %d trials; v(td) = %.6f m/s\n",
      rows, static_cast<double>(found.tb), found.tslip_calls, static_cast<double>(v[3]));
  return 0;
}
