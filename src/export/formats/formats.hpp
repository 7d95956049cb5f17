// The exported files: the sampled function in the layout each reader expects.
#pragma once

#include <cmath>
#include <span>
#include <string>

#include "sampling/source.hpp"

namespace exporter {

// A point of a fault, in the command line's SI units (depth in km).
struct Point {
  double lon = 0, lat = 0;  // degrees
  double depth_km = 0;
  double strike = 0, dip = 0, rake = 0;  // degrees
  double area_m2 = 0;
  double tinit_s = 0;
  double vs_m_per_s = 0;         // 0: not known (the reader takes its own)
  double density_kg_per_m3 = 0;  // 0: not known
};

// The shear modulus mu = density vs^2 (Pa) at a point: 0 where its vs or
// its density is not known.
inline double rigidity(const Point& p) {
  return p.density_kg_per_m3 * p.vs_m_per_s * p.vs_m_per_s;
}
// The scalar moment mu A D (N m) of a slip (m) on the point's area (m^2),
// the one formula of every moment the export states.
inline double seismic_moment(const Point& p, double slip_m) {
  return rigidity(p) * p.area_m2 * slip_m;
}
// The moment magnitude of a moment and the moment of a magnitude, the one
// relation both ways: Mw = 2/3 (log10 M0 - 9.1), M0 = 10^(1.5 Mw + 9.1),
// M0 in N m (Hanks and Kanamori, 1979, in the IASPEI form).
inline double moment_magnitude(double m0_n_m) {
  return 2.0 / 3.0 * (std::log10(m0_n_m) - 9.1);
}
inline double moment_of_magnitude(double mw) {
  return std::pow(10.0, 1.5 * mw + 9.1);
}

// The rescale factor that makes the integral of the samples the requested
// slip (1 with rescale off).
double rescale_factor(double requested, double integral, bool rescale);

// The slip (m) that a record's samples carry as its reader integrates them, by
// the trapezoid rule (csv, sw4, specfem) or as DT times their sum (SRF, with
// DT as written), rescaled as written (the scale of the whole function); and
// by the same rule the slip of the whole function, up to rest. The two differ
// when the record is cut short of the function's end.
enum class Rule { trapezoid, dt_sum };
struct Carried {
  double record = 0;
  double whole = 0;
};
Carried carried_slip(const Sampled& f, float dt, bool rescale, Rule rule);
// "2.61 m of the 4.65 m slip (2.04 m, 43.9 % lost)".
std::string carried_text(const Carried& c);

// time_s,slip_rate_m_per_s,slip_m rows, the slip the running trapezoid
// integral of the (rescaled) slip rates. Returns the factor.
double write_csv(std::string& out, const Sampled& f, float dt, bool rescale);

// The normalised moment function M(t)/M0 at the samples: the running
// trapezoid integral over its final value (rescaled, ending at exactly 1) or
// over the requested slip (not rescaled). Returns the factor.
double moment_function(const Sampled& f, double dt, bool rescale, std::vector<float>& m);

// SW4's discrete time function file: "t0 dt N", then the N values.
double write_sw4(std::string& out, const Sampled& f, float dt, float t0, bool rescale);

// One value a solver step, `nstep` of them, for a function sampled at the
// solver's steps (`f` covers the function from its onset on, so its times
// start below zero): the moment function, then its final value held.
double write_specfem(std::string& out, const Sampled& f, float dt, long nstep, bool rescale);
// The same where `f` begins at step `first`, the steps before it those
// before the function's onset (its samples there 0, written as 0), with `m`
// a buffer for the moment function: the same bytes as the samples of every
// step would give.
double write_specfem(std::string& out, const Sampled& f, float dt, long nstep, bool rescale,
                     long first, std::vector<float>& m);

// SRF: the version line and the PLANE block (one line pair a segment; none
// when `planes` is empty), then the POINTS line; then each point's two lines
// and its samples.
struct SrfPlane {
  double elon = 0, elat = 0;
  long nstk = 1, ndip = 1;
  double len_km = 0, wid_km = 0;
  double stk = 0, dip = 0, dtop_km = 0, shyp_km = 0, dhyp_km = 0;
};
// ELON as a PLANE entry holds it, on either path: the longitude reduced to
// -180 up to (not including) 180, the range of every point's LON. The head
// writes -180 for a value that would print as 180 to its four decimals.
double srf_longitude(double lon);
void write_srf_head(std::string& out, bool version1, std::span<const SrfPlane> planes, long points);
// The function's part of an SRF point, the same for every point with the
// same function: slip rates in cm/s scaled so that DT * sum(SR1), with DT as
// written, is the requested slip, six to a line. SLIP1 is the requested slip,
// or what the samples carry when they are not rescaled or the record is cut
// short.
struct SrfFunction {
  double factor = 1;  // the rescale factor
  double slip1_cm = 0;
  float dt = 0;
  std::size_t samples = 0;
  std::vector<float> scaled;  // the slip rates in cm/s, as written
  // The sample lines, written straight into the first point's text and
  // kept for the points after it that share the function.
  std::string lines;
  long points = 0;  // points written with the function
};
void srf_function(const Sampled& f, float dt, bool rescale, SrfFunction& out);
// A point's two lines, then its function's sample lines.
void append_srf_point(std::string& out, const Point& p, SrfFunction& fn, bool version1);

// A float as the JSON number of its shortest text, so that a reader rounding
// it to float gets the very value.
double json_float(float v);

// JSON of the inputs and every derived quantity, and the slip the record
// carries (rescaled unless `rescale` is off).
void write_params(std::string& out, const Sampled& f, float dt, bool rescale);

}  // namespace exporter
