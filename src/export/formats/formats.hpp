// The exported files: the sampled function in the layout each reader expects.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <vector>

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

// The values of an SRF point's two lines, in the SRF's units, and their
// layout, that of every point the export writes: LON and LAT as %12.6f and
// %10.6f, DEP, AREA, TINIT, DT (VS, DEN) as %13.5e, STK and DIP as %8.3f,
// RAKE as %9.3f, SLIP1 as %13.6e and NT1 in 6 characters, SLIP2 and SLIP3 as
// %11.4f and NT2 and NT3 in 6. With `exact`, a value that its field's digits
// would change (a writer that gives more of them) is written instead as its
// shortest text that reads back as the very value, right-aligned in the
// field and a blank before it: so a point read and written again keeps its
// values, and one of the export's own keeps its bytes.
struct SrfPointValues {
  double lon = 0, lat = 0, dep_km = 0, stk = 0, dip = 0, area_cm2 = 0, tinit_s = 0, dt_s = 0;
  double vs_cm_per_s = 0, den_g_per_cm3 = 0;  // not written in an SRF 1.0
  double rake = 0, slip1_cm = 0, slip2_cm = 0, slip3_cm = 0;
  long nt1 = 0, nt2 = 0, nt3 = 0;
};
void append_srf_point_lines(std::string& out, const SrfPointValues& v, bool version1, bool exact);
// Sample lines, six values a line as %13.5e; with `exact`, each value whose
// digits that would change written as its shortest exact text instead (as
// above).
void append_srf_samples(std::string& out, std::span<const double> v, bool exact);

// Slip rates sampled at interval `from` resampled at interval `to`, so that
// the slip is kept: each sample is the rate over its interval (the SRF's
// rule, `from` times the sum of the samples is the slip), the cumulative slip
// is 0 at the first sample's start and linear over each interval, held at
// the total past the last one; it is taken at 0, `to`, 2 `to`, ... up to the
// first multiple of `to` at or past the last interval's end, and each new
// sample is its difference over one interval divided by `to`. So `to` times
// the sum of the new samples is the slip, to rounding, and each new sample
// is the old rates' mean over its interval. No samples give none.
void resample_rates(std::span<const double> rates, double from, double to,
                    std::vector<double>& out);

// The normalised moment function M(t)/M0 of slip rates sampled at `from`
// from `onset` (s; sample j at onset + j from), at a solver's `nstep` steps
// of `dt` from t = 0 (step k at the grid time grid_time(k, dt)): the slip up
// to t by the trapezoid rule (the rate linear between samples, as the
// fault's own moment functions are integrated) over the whole, 0 up to the
// onset and exactly 1 from the last sample on (0 throughout where the rates
// carry no slip; a single sample a step to 1 at the onset).
void step_moment_function(std::span<const double> rates, double from, double onset, float dt,
                          long nstep, std::vector<float>& m);

// A float as the JSON number of its shortest text, so that a reader rounding
// it to float gets the very value.
double json_float(float v);

// JSON of the inputs and every derived quantity, and the slip the record
// carries (rescaled unless `rescale` is off).
void write_params(std::string& out, const Sampled& f, float dt, bool rescale);

}  // namespace exporter
