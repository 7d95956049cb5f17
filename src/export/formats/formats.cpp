/*
 * Turns a sampled slip-rate function into the texts that other programs read: CSV, SW4 and
 * SPECFEM3D moment functions, SRF heads and points, and JSON parameters. The writers of samples
 * share rescale_factor, which matches their integral to the requested slip; the integral is that
 * of the whole function, even where the record is cut short. For SRF, srf_function first prepares
 * an SrfFunction, which append_srf_point then writes for as many points as share it. Separately,
 * resample_rates and step_moment_function bring given slip rates to another step or to a
 * normalized moment function.
 */
#include "formats/formats.hpp"

#include <GeographicLib/Math.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "errors/errors.hpp"
#include "number_text/number_text.hpp"
#include "numbers/numbers.hpp"

namespace exporter {

// A requested slip of 2 over an integral of 1.6 gives 1.25. Without rescaling the factor is 1 and
// the integral is not looked at, so a function of zeros passes. The comparison is negated so that
// a NaN integral is refused along with zero and negative ones.
double rescale_factor(double requested, double integral, bool rescale) {
  if (!rescale) return 1;
  if (!(integral > 0)) {
    throw InputError("--dt: every sample of the function is zero (the grid is too coarse for it)");
  }
  // The factor is rounded to float before it is used or returned. A slip of 1 over an integral of
  // 1e-40 would need 1e40, beyond a float's range, and is refused below.
  const float factor = static_cast<float>(requested / integral);
  if (!std::isfinite(factor)) {
    throw InputError("--dt: the samples carry too little slip to be rescaled to it (the factor " +
                     brief(requested / integral) + " is not a float)");
  }
  return factor;
}

namespace {

// Running trapezoid integral of v (spaced dt), scaled, at sample k.
class Running {
 public:
  Running(std::span<const float> v, double dt) : v_(v), dt_(dt) {}
  // Must be called once for each k, in order from 0, because each call adds one interval to the
  // sum. For v of 0, 2, 4 and dt 0.5 the calls return 0, 0.5 and 2. The sum is kept free of dt and
  // multiplied only on return, so dt's rounding does not pile up.
  double at(std::size_t k) {
    if (k > 0) halves_ += (static_cast<double>(v_[k - 1]) + v_[k]) / 2;
    return halves_ * dt_;
  }

 private:
  std::span<const float> v_;
  double dt_;
  double halves_ = 0;
};

float scaled(float v, double factor) {
  // The product is formed in double and rounded once. Comparing with 0 also catches a negative
  // zero, which would otherwise be printed with a sign.
  const float s = static_cast<float>(v * factor);
  return s == 0 ? 0.0f : s;
}

}  // namespace

Carried carried_slip(const Sampled& f, float dt, bool rescale, Rule rule) {
  const auto integral = [&](std::span<const float> v) {
    return rule == Rule::trapezoid ? trapezoid(v, dt) : dt_sum(v, written_exp(dt));
  };
  const double whole =
      rule == Rule::trapezoid ? f.basis_trapezoid(dt) : f.basis_dt_sum(written_exp(dt));
  // The factor comes from the whole function, so a cut record is not scaled up to hide its loss.
  // With slip 2, a whole of 1.6 and a record of 1.2, the factor is 1.25 and the record carries 1.5
  // of 2. An uncut record takes the whole's value as it is, which makes the loss exactly 0.
  const double factor = rescale_factor(f.in.slip, whole, rescale);
  Carried c;
  c.whole = factor * whole;
  c.record = f.cut() ? factor * integral(f.rate) : c.whole;
  return c;
}

std::string carried_text(const Carried& c) {
  const double lost = c.whole - c.record;
  std::string s;
  // For 1.5 of 2 this reads "1.5 m of the 2 m slip (0.5 m, 25 % lost)". A whole of 0 gives 0 %
  // instead of a division by zero.
  append_printf(s, "%.3g m of the %.3g m slip (%.3g m, %.3g %% lost)", c.record, c.whole, lost,
                c.whole > 0 ? 100 * lost / c.whole : 0.0);
  return s;
}

double write_csv(std::string& out, const Sampled& f, float dt, bool rescale) {
  const double factor = rescale_factor(f.in.slip, f.basis_trapezoid(dt), rescale);
  std::vector<float> v(f.rate.size());
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = scaled(f.rate[k], factor);
  out += "time_s,slip_rate_m_per_s,slip_m\n";
  // The slip column integrates the scaled floats, not the raw rates, so it agrees with the rate
  // column as a reader would integrate it.
  Running slip(v, dt);
  for (std::size_t k = 0; k < v.size(); ++k) {
    append_grid_time(out, static_cast<long>(k), dt);
    out += ',';
    append_shortest(out, v[k]);
    out += ',';
    append_shortest(out, static_cast<float>(slip.at(k)));
    out += '\n';
  }
  return factor;
}

double moment_function(const Sampled& f, double dt, bool rescale, std::vector<float>& m) {
  const double total = f.basis_trapezoid(dt);
  const double factor = rescale_factor(f.in.slip, total, rescale);
  // Dividing by the total does the rescaling by itself, so the factor is returned but not applied
  // to m. A whole record then ends at 1, up to rounding, and a cut one below it. Without rescaling
  // the requested slip is the divisor, and the end shows how far the samples miss it.
  const double norm = rescale ? total : f.in.slip;
  m.resize(f.rate.size());
  Running slip(f.rate, dt);
  for (std::size_t k = 0; k < m.size(); ++k) m[k] = static_cast<float>(slip.at(k) / norm);
  return factor;
}

double write_sw4(std::string& out, const Sampled& f, float dt, float t0, bool rescale) {
  std::vector<float> m;
  const double factor = moment_function(f, dt, rescale, m);
  // One header line with the start time, the step and the count, then one value on each line; the
  // count must match the lines that follow.
  append_shortest(out, t0);
  out += ' ';
  append_shortest(out, dt);
  out += ' ';
  out += std::to_string(m.size());
  out += '\n';
  for (float x : m) {
    append_shortest(out, x);
    out += '\n';
  }
  return factor;
}

namespace {
// `count` copies of `text` appended, in a few copies of what is there.
void append_repeated(std::string& out, std::string_view text, long count) {
  if (count <= 0 || text.empty()) return;
  const std::size_t from = out.size();
  const std::size_t total = text.size() * static_cast<std::size_t>(count);
  // The filled part doubles at each copy: 5 copies of a 2-byte text grow from 2 to 4, 8 and 10
  // bytes. Source and target never overlap, since no more than the filled part is copied. `text`
  // must not point into `out`, which may move here.
  out.resize(from + total);
  char* at = out.data() + from;
  std::memcpy(at, text.data(), text.size());
  for (std::size_t done = text.size(); done < total;) {
    const std::size_t n = std::min(done, total - done);
    std::memcpy(at + done, at, n);
    done += n;
  }
}
}  // namespace

double write_specfem(std::string& out, const Sampled& f, float dt, long nstep, bool rescale) {
  std::vector<float> m;
  return write_specfem(out, f, dt, nstep, rescale, 0, m);
}

double write_specfem(std::string& out, const Sampled& f, float dt, long nstep, bool rescale,
                     long first, std::vector<float>& m) {
  const double factor = moment_function(f, dt, rescale, m);
  // With `first` at 0 or more the file gets exactly nstep lines: zeros, then samples, then the
  // last sample held. For nstep 10, first 3 and 4 samples that is 3, 4 and 3 lines. Samples past
  // nstep are dropped, and a delay longer than the file leaves only zeros.
  first = std::min(first, nstep);
  append_repeated(out, "0\n", first);
  const long written = std::min(nstep - first, static_cast<long>(m.size()));
  for (long i = 0; i < written; ++i) {
    append_shortest(out, m[static_cast<std::size_t>(i)]);
    out += '\n';
  }
  std::string held;
  append_shortest(held, m.empty() ? 0.0f : m.back());
  held += '\n';
  append_repeated(out, held, nstep - first - written);
  return factor;
}

double srf_longitude(double lon) {
  const double reduced = GeographicLib::Math::AngNormalize(lon);
  // The range is half open, so 180 becomes -180, while 190 has already become -170.
  return reduced >= 180 ? reduced - 360 : reduced;
}

void write_srf_head(std::string& out, bool version1, std::span<const SrfPlane> planes,
                    long points) {
  out += version1 ? "1.0\n" : "2.0\n";
  if (!planes.empty()) append_printf(out, "PLANE %zu\n", planes.size());
  // Each real to four decimals, a zero without a sign, and ELON's 180 as
  // -180 (its range is -180 up to 180).
  const auto fixed = [&](int width, double v, bool longitude = false) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%*.4f", width, v);
    std::string_view t(text.data());
    // Both tests look at the printed text, because rounding to four decimals decides: -0.00001
    // prints as a signed zero, and 179.99999 prints as 180.0000. Blanking the sign keeps the
    // column width.
    const std::size_t sign = t.find('-');
    if (sign != std::string_view::npos && t.find_first_of("123456789") == std::string_view::npos) {
      text[sign] = ' ';
    } else if (longitude && t.substr(t.find_first_not_of(' ')) == "180.0000") {
      std::snprintf(text.data(), text.size(), "%*.4f", width, -180.0);
    }
    out += text.data();
  };
  for (const SrfPlane& p : planes) {
    fixed(10, p.elon, true);
    out += ' ';
    fixed(10, p.elat);
    append_printf(out, " %5ld %5ld ", p.nstk, p.ndip);
    fixed(10, p.len_km);
    out += ' ';
    fixed(10, p.wid_km);
    out += '\n';
    fixed(12, p.stk);
    for (const double v : {p.dip, p.dtop_km, p.shyp_km, p.dhyp_km}) {
      out += ' ';
      fixed(10, v);
    }
    out += '\n';
  }
  append_printf(out, "POINTS %ld\n", points);
}

void srf_function(const Sampled& f, float dt, bool rescale, SrfFunction& out) {
  // The reader integrates with DT as written, so the factor uses that value.
  const double dt_written = written_exp(dt);
  const double slip_cm = static_cast<double>(f.in.slip) * 100;
  out.factor = rescale_factor(f.in.slip, f.basis_dt_sum(dt_written), rescale);
  const double to_cm = out.factor * 100;
  // Without rescaling, or with the record cut short, SLIP1 is the samples'
  // own slip, so that the readers that take SLIP1 and those that integrate
  // agree.
  out.slip1_cm = rescale && !f.cut() ? slip_cm : f.sum * dt_written * to_cm;
  out.dt = dt;
  const std::size_t n = out.samples = f.rate.size();
  out.scaled.resize(n);
  for (std::size_t k = 0; k < n; ++k) out.scaled[k] = scaled(f.rate[k], to_cm);
  // The cached text belongs to the function held before. Without this reset append_srf_point would
  // write the old samples under the new point's header.
  out.lines.clear();
  out.points = 0;
}

namespace {

// Six values a line, each %13.5e, written in place.
void append_sample_lines(std::string& out, std::span<const float> v) {
  const std::size_t at = out.size();
  // The string is first grown to the most the lines can take, then cut back to the end that
  // put_exp_lines returns. The pointer is taken after the growth, which may move the buffer.
  out.resize(at + v.size() * 14 + 16);  // room for put_exp_lines
  char* const end = put_exp_lines(out.data() + at, v, 13, 6);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

namespace {

// A field of a point's lines: `write` puts the value in its form; with
// `exact`, where that form's digits read back as another value, the value's
// shortest exact text instead, right-aligned in `width` after a blank.
template <typename Write>
void field(std::string& out, double v, int width, bool exact, Write&& write) {
  // With `exact`, 12.3456789 in a field of 12 with six decimals first becomes 12.345679, which
  // reads back as another value, so it is replaced by its full text after two blanks. Leading
  // blanks are skipped before the check because from_chars does not accept them.
  const std::size_t at = out.size();
  write();
  if (!exact) return;
  const char* first = out.data() + at;
  const char* const last = out.data() + out.size();
  while (first < last && *first == ' ') ++first;
  double back = 0;
  const auto r = std::from_chars(first, last, back);
  if (r.ec == std::errc() && r.ptr == last && back == v) return;
  out.resize(at);
  std::string text;
  append_shortest(text, v);
  const std::size_t room = static_cast<std::size_t>(width);
  out.append(text.size() + 1 < room ? room - text.size() : 1, ' ');
  out += text;
}

// A count right-aligned in 6 characters, and with `apart` a blank before
// it at the least (NT1 has one before its field already).
void append_count(std::string& out, long n, bool apart) {
  // 42 becomes four blanks and the digits. A count of six digits or more fills the field, and only
  // `apart` then keeps it from running into the number before it.
  const std::string text = std::to_string(n);
  if (text.size() < 6) {
    out.append(6 - text.size(), ' ');
  } else if (apart) {
    out += ' ';
  }
  out += text;
}

}  // namespace

void append_srf_point_lines(std::string& out, const SrfPointValues& v, bool version1, bool exact) {
  field(out, v.lon, 12, exact, [&] { append_decimal(out, v.lon, 12, 6); });
  out += ' ';
  field(out, v.lat, 10, exact, [&] { append_decimal(out, v.lat, 10, 6); });
  field(out, v.dep_km, 13, exact, [&] { append_exp(out, v.dep_km, 13); });
  out += ' ';
  field(out, v.stk, 8, exact, [&] { append_decimal(out, v.stk, 8, 3); });
  out += ' ';
  field(out, v.dip, 8, exact, [&] { append_decimal(out, v.dip, 8, 3); });
  for (const double x : {v.area_cm2, v.tinit_s, v.dt_s}) {
    field(out, x, 13, exact, [&] { append_exp(out, x, 13); });
  }
  if (!version1) {
    for (const double x : {v.vs_cm_per_s, v.den_g_per_cm3}) {
      field(out, x, 13, exact, [&] { append_exp(out, x, 13); });
    }
  }
  out += '\n';
  field(out, v.rake, 9, exact, [&] { append_decimal(out, v.rake, 9, 3); });
  out += ' ';
  field(out, v.slip1_cm, 13, exact, [&] { append_scientific(out, v.slip1_cm, 13, 6); });
  out += ' ';
  append_count(out, v.nt1, false);
  field(out, v.slip2_cm, 11, exact, [&] { append_decimal(out, v.slip2_cm, 11, 4); });
  append_count(out, v.nt2, true);
  field(out, v.slip3_cm, 11, exact, [&] { append_decimal(out, v.slip3_cm, 11, 4); });
  append_count(out, v.nt3, true);
  out += '\n';
}

void append_srf_samples(std::string& out, std::span<const double> v, bool exact) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    field(out, v[k], 13, exact, [&] { append_exp(out, v[k], 13); });
    // Eight values give a line of six and a line of two. One test covers both cases, so twelve
    // values end without an empty line, and no values write nothing.
    if (k % 6 == 5 || k + 1 == v.size()) out += '\n';
  }
}

void append_srf_point(std::string& out, const Point& p, SrfFunction& fn, bool version1) {
  out.reserve(out.size() + 216 + fn.samples * 14);
  SrfPointValues v;
  v.lon = p.lon;
  v.lat = p.lat;
  v.dep_km = p.depth_km;
  v.stk = p.strike;
  v.dip = p.dip;
  // From SI to the units of the SRF fields: 1 m2 is 1e4 cm2, and a density of 2700 kg/m3 becomes
  // 2.7 g/cm3.
  v.area_cm2 = p.area_m2 * 1e4;
  v.tinit_s = p.tinit_s;
  v.dt_s = fn.dt;
  v.vs_cm_per_s = p.vs_m_per_s * 100;
  v.den_g_per_cm3 = p.density_kg_per_m3 / 1000;
  // SLIP1 along the rake, and no slip in the other two directions.
  v.rake = p.rake;
  v.slip1_cm = fn.slip1_cm;
  v.nt1 = static_cast<long>(fn.samples);
  append_srf_point_lines(out, v, version1, false);
  // The first point's samples are written straight to `out`, the second point's go into fn.lines,
  // and later points copy that text. A function used once thus never pays for the cache. The count
  // is kept in fn, which is why it is not const.
  if (fn.points == 1) append_sample_lines(fn.lines, fn.scaled);
  if (fn.points == 0) {
    append_sample_lines(out, fn.scaled);
  } else {
    out += fn.lines;
  }
  ++fn.points;
}

namespace {

// The cumulative slip of slip rates sampled at `from`, each the rate over
// its interval: 0 at the first sample's start, linear over each interval,
// held at the total past the last one.
class CumulativeSlip {
 public:
  CumulativeSlip(std::span<const double> rates, double from)
      : rates_(rates), from_(from), start_(rates.size() + 1, 0.0) {
    // Rates 1 and 3 over intervals of 0.5 give starts of 0, 0.5 and 2, the last being the total.
    for (std::size_t j = 0; j < rates.size(); ++j) start_[j + 1] = start_[j] + rates[j] * from;
  }
  double total() const { return start_.back(); }
  double end() const { return static_cast<double>(rates_.size()) * from_; }
  double at(double t) const {
    if (!(t > 0)) return 0;
    if (t >= end()) return total();
    // Just below the end the quotient can round up to the number of intervals, so the index is
    // held to the last one.
    const auto j = std::min(rates_.size() - 1, static_cast<std::size_t>(t / from_));
    return start_[j] + rates_[j] * (t - static_cast<double>(j) * from_);
  }

 private:
  std::span<const double> rates_;
  double from_;
  std::vector<double> start_;  // at each interval's start, then the total
};

}  // namespace

// Keeps the slip, not the rates: each new rate is the slip gained over its interval divided by
// `to`. Rates 1 and 3 at 0.5 become 1, 2.5 and 1.5 at 0.4, with a total of 2 both times. `out` is
// cleared first and so must not be the storage behind `rates`.
void resample_rates(std::span<const double> rates, double from, double to,
                    std::vector<double>& out) {
  out.clear();
  if (rates.empty()) return;
  const CumulativeSlip slip(rates, from);
  // The rounded quotient below can land on the wrong side of a whole number, so the count is then
  // moved until it is the smallest, of at least 1, that reaches the end.
  const double end = slip.end();
  // The first multiple of `to` at or past the end.
  auto m = static_cast<std::size_t>(std::ceil(end / to));
  while (m > 1 && static_cast<double>(m - 1) * to >= end) --m;
  while (static_cast<double>(m) * to < end) ++m;
  out.resize(m);
  double before = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const double after = k + 1 == m ? slip.total() : slip.at(static_cast<double>(k + 1) * to);
    out[k] = (after - before) / to;
    before = after;
  }
}

void step_moment_function(std::span<const double> rates, double from, double onset, float dt,
                          long nstep, std::vector<float>& m) {
  // The slip up to each sample, by the trapezoid rule: the rate linear
  // between samples.
  const std::size_t n = rates.size();
  std::vector<double> before(n, 0.0);
  for (std::size_t j = 1; j < n; ++j) {
    before[j] = before[j - 1] + (rates[j - 1] + rates[j]) / 2 * from;
  }
  const double total = n > 0 ? before[n - 1] : 0;
  // Here the rates are points joined by lines, so n of them span n - 1 intervals, unlike in
  // CumulativeSlip, where each rate fills an interval of its own.
  const double end = n > 0 ? static_cast<double>(n - 1) * from : 0;
  m.resize(static_cast<std::size_t>(std::max(0L, nstep)));
  for (long k = 0; k < nstep; ++k) {
    const double t = static_cast<double>(grid_time(k, dt)) - onset;
    double v = 0;
    if (n == 1) {
      v = t >= 0 && rates[0] != 0 ? 1 : 0;  // one sample: a step at the onset
    } else if (total > 0 && t >= end) {
      v = 1;
    } else if (total > 0 && t > 0) {
      // Held to n - 2 so that sample j + 1 exists. For rates 0, 2, 0 at 0.5, a time of 0.75 falls
      // in interval 1 with a rate of 1, and the value is 0.5 + 1.5 * 0.25 = 0.875 of a total of 1.
      const auto j = std::min(n - 2, static_cast<std::size_t>(t / from));
      const double into = t - static_cast<double>(j) * from;
      const double rate = rates[j] + (rates[j + 1] - rates[j]) * (into / from);
      v = (before[j] + (rates[j] + rate) / 2 * into) / total;
    }
    m[static_cast<std::size_t>(k)] = static_cast<float>(v);
  }
}

// Goes through the float's shortest text, so that 0.1f appears in the JSON as 0.1 and not with the
// extra digits of its widened value.
double json_float(float v) {
  std::string s;
  append_shortest(s, v);
  return std::strtod(s.c_str(), nullptr);
}

void write_params(std::string& out, const Sampled& f, float dt, bool rescale) {
  const model::Balance& k = f.found.last;
  const float am = f.found.am;
  const double slip_samples = f.basis_trapezoid(dt);
  const double slip_sum = f.basis_dt_sum(written_exp(dt));
  rescale_factor(f.in.slip, slip_samples, true);  // refuses a function with no slip
  const float slip_function =
      model::tslip(0.0f, f.found.tb, am, f.times.td, f.times.tr, f.in.ts).res;
  // The ordered kind keeps the keys in the order they are set below, where the plain one would
  // sort them.
  nlohmann::ordered_json j;
  j["fmax"] = json_float(f.in.fmax);
  j["slip"] = json_float(f.in.slip);
  j["vm"] = json_float(f.in.vm);
  j["ts"] = json_float(f.in.ts);
  j["dt"] = json_float(dt);
  j["samples"] = f.rate.size();
  j["td"] = json_float(f.times.td);
  j["tr"] = json_float(f.times.tr);
  j["tb"] = json_float(f.found.tb);
  j["eps"] = json_float(k.eps);
  j["b"] = json_float(k.b);
  j["c"] = json_float(k.c);
  j["ar"] = json_float(k.ar);
  j["am"] = json_float(am);
  j["slip_function"] = json_float(slip_function);
  j["slip_samples"] = json_float(static_cast<float>(slip_samples));
  // Written whether or not `rescale` is set; that argument only changes the two slip_carried
  // values.
  j["rescale"] = json_float(static_cast<float>(f.in.slip / slip_samples));
  j["slip_samples_srf"] = json_float(static_cast<float>(slip_sum));
  j["rescale_srf"] = json_float(static_cast<float>(f.in.slip / slip_sum));
  j["samples_zeroed"] = f.zeroed;
  // The record as the other formats write it: what its samples carry, less
  // than the slip when it stops before the function comes to rest.
  j["samples_at_rest"] = samples_past_end(f.in.ts, dt);
  j["slip_carried"] =
      json_float(static_cast<float>(carried_slip(f, dt, rescale, Rule::trapezoid).record));
  j["slip_carried_srf"] =
      json_float(static_cast<float>(carried_slip(f, dt, rescale, Rule::dt_sum).record));
  out += j.dump(2);
  out += '\n';
}

}  // namespace exporter
