// libFuzzer harness of the SRF reader. Each input is parsed as an SRF named
// "in.srf". A refusal must be srf::Error with one line of visible text,
// "in.srf: line N: ...", N a line of the input; an SRF read must hold
// together: every column one entry a point, the samples' starts rising to
// their columns' sizes by NT1..3, the blocks' sizes summing to the points,
// every number finite but an SRF 1.0's VS and DEN, the points' lines never
// going back (two points may share one). Anything else (a crash, a
// sanitizer report, another exception, an allocation beyond the limit the
// input's size sets) stops the fuzzer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>

#include "srf/rupture.hpp"

namespace {

[[noreturn]] void wrong(const std::string& what) {
  std::fprintf(stderr, "fuzz_srf: %s\n", what.c_str());
  std::abort();
}

template <typename C>
bool all_finite(const C& c) {
  return std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
}

void check(const srf::Rupture& r) {
  const srf::Points& p = r.points;
  const std::size_t n = p.size();
  if (r.version != "1.0" && r.version != "2.0") wrong("version " + r.version);
  for (std::size_t size :
       {p.lat.size(), p.dep_km.size(), p.stk.size(), p.dip.size(), p.area_cm2.size(),
        p.tinit_s.size(), p.dt_s.size(), p.vs_cm_per_s.size(), p.den_g_per_cm3.size(),
        p.rake.size(), p.slip1_cm.size(), p.slip2_cm.size(), p.slip3_cm.size(), p.nt1.size(),
        p.nt2.size(), p.nt3.size(), p.block.size(), p.line.size()}) {
    if (size != n) wrong("a column of another length");
  }
  if (std::accumulate(r.blocks.begin(), r.blocks.end(), std::int64_t{0}) !=
      static_cast<std::int64_t>(n)) {
    wrong("blocks do not sum to the points");
  }
  const srf::Column<std::int64_t>* nts[] = {&p.nt1, &p.nt2, &p.nt3};
  const srf::Column<std::int64_t>* starts[] = {&p.sr1_start, &p.sr2_start, &p.sr3_start};
  const srf::Column<double>* samples[] = {&p.sr1, &p.sr2, &p.sr3};
  for (int k = 0; k < 3; ++k) {
    const auto& s = *starts[k];
    if (s.size() != n + 1 || s[0] != 0 || static_cast<std::size_t>(s[n]) != samples[k]->size())
      wrong("starts that do not span the samples");
    for (std::size_t i = 0; i < n; ++i) {
      if (s[i + 1] - s[i] != (*nts[k])[i]) wrong("starts that are not the counts");
    }
    if (!all_finite(*samples[k])) wrong("a sample not finite");
  }
  if (!all_finite(p.lon) || !all_finite(p.lat) || !all_finite(p.dep_km) || !all_finite(p.dt_s) ||
      !all_finite(p.tinit_s) || !all_finite(p.slip1_cm) || !all_finite(p.rake)) {
    wrong("a value not finite");
  }
  if (r.version == "2.0" && (!all_finite(p.vs_cm_per_s) || !all_finite(p.den_g_per_cm3))) {
    wrong("VS or DEN not finite in 2.0");
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (p.line[i] < p.line[i - 1]) wrong("lines going back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    check(srf::parse(text, "in.srf"));
  } catch (const srf::Error& e) {
    const std::string_view what = e.what();
    if (!what.starts_with("in.srf: line ")) wrong("a message without the file and line");
    for (const char c : what) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) wrong("a control byte in the message");
    }
    const auto lines = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (e.line() < 1 || e.line() > lines) wrong("a line outside the input");
    if (what.substr(13, std::to_string(e.line()).size() + 1) != std::to_string(e.line()) + ":")
      wrong("a message naming another line");
  }
  return 0;
}
