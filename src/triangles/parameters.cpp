#include "triangles/parameters.hpp"

namespace triangles {

void write_parameter_file(textio::Io& io, const SourceParameters& p, const ReferenceSamples& s,
                          const TriangleSet& set) {
  textio::OutputFile file(io, std::string(parameter_file));
  file.record(textio::Record().text(
      "td (s),Vm (m/s),tr (s),ts (s),slip (m),td2 (s)              ,V_td (m/s),tr2 (s),"
      "V_tr (m/s),ts2 (s),V_ts (m/s)"));

  // The slip velocity at td2 is vm by construction.
  textio::Row row;
  for (float v : {p.td, p.vm, p.tr, p.ts, p.slip, s.td2, p.vm, s.tr2, s.v_tr, s.ts2, s.v_ts}) {
    row.fixed(v, 5, 3);
  }
  file.row(row, parameter_layout);

  file.record(textio::Record());
  file.record(textio::Record().text("Number of Time Windows,Interval Time (s)"));
  file.record(textio::Record().text("5,0"));
  file.record(textio::Record().text(
      "Time Window Number,1st Half Rise Time (s)     ,2nd Half Rise Time (s),"
      "Ratio of Triangle area"));

  // Window k: first-half rise time (to the peak), second-half rise time (peak
  // to end) and share of the total area.
  for (int k = 0; k < 5; ++k) {
    file.record(textio::Record()
                    .integer(k + 1)
                    .text(",")
                    .real(set.x2[k])
                    .text(",")
                    .real(static_cast<float>(static_cast<double>(set.x3[k]) - set.x2[k]))
                    .text(",")
                    .real(static_cast<float>(static_cast<double>(set.area[k]) / set.sum_area)));
  }
  file.close();
}

}  // namespace triangles
