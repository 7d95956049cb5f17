/*
 * Carries one run from the console prompts to the output files, with a single RunState on the
 * stack holding the inputs, derived times and sample arrays. The history file is read back midway,
 * so the triangle stages work on samples as written, while the spectrum uses them as computed.
 */
#include "main/driver.hpp"

#include <span>

#include "outputs/amplitude_spectra.hpp"
#include "outputs/time_history.hpp"
#include "triangles/decomposition.hpp"
#include "triangles/parameters.hpp"
#include "triangles/reference.hpp"

namespace driver {

using textio::Record;

void dialogue(textio::Io& io, RunState& s) {
  io.say(Record());
  io.say(Record().text("Enter fmax (Hz) [ex:6 (Hz)]"));
  io.ask(s.fmax);
  s.td = model::peak_time(s.fmax);
  io.say(Record());
  io.say(Record().text("fmax,td = ").real(s.fmax).text(" (Hz)").real(s.td).text(" (s)"));

  io.say(Record());
  io.say(Record().text("Enter slip (m) [ex:4.65 (m)]"));
  io.ask(s.slip);
  io.say(Record());
  io.say(Record().text("Enter Vm (m/s) [Maximum slip vel. ex:4.32 (m/s)]"));
  io.ask(s.vm);
  io.say(Record());
  io.say(Record().text("slip, vm = ").real(s.slip).text(" (m)").real(s.vm).text(" (m/s)"));

  io.say(Record());
  io.say(Record().text("Enter ts [Continuance time of slipping ex:2.8 (s)]"));
  io.ask(s.ts);
  // tr follows from ts alone, as td does from fmax, so each is echoed beside its input.
  s.tr = model::decay_start(s.ts);
  io.say(Record());
  io.say(Record().text("ts, tr = ").real(s.ts).text(" (s)").real(s.tr).text(" (s)"));
}

void run(textio::Io& io) {
  RunState s;
  model::set_grid(s.tm);
  dialogue(io, s);

  // Views, not copies: what the re-read stores through them lands in s.tm and s.rate.
  const std::span tm(s.tm.data(), model::nt);
  const std::span rate(s.rate.data(), model::nt);
  // Needs the grid and all five dialogue values set beforehand.
  model::vslip(tm, s.slip, s.td, s.vm, s.tr, s.ts, rate);

  outputs::write_time_history(io, tm, rate);
  // Must precede the re-read, which replaces the computed rates.
  outputs::write_spectrum(io, rate);

  // From here on the samples are those written to the time history file.
  const triangles::ReferenceSamples refs =
      triangles::read_reference_samples(io, tm, rate, s.td, s.tr, s.ts);
  const triangles::TriangleSet set = triangles::build_triangles(refs, s.vm, s.slip);
  triangles::write_triangle_file(io, set, tm, rate);
  triangles::write_parameter_file(io, {s.td, s.vm, s.tr, s.ts, s.slip}, refs, set);
}

}  // namespace driver
