#include "stochastic/von_karman.hpp"

#include <fftw3.h>
#include <sleef.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace stochastic {

namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

// The smallest n' >= n whose only prime factors are 2, 3, 5 and 7: sizes
// that FFTW composes of its codelets, where a large prime factor would take
// its slower general algorithms.
int smooth_size(int n) {
  for (int m = n;; ++m) {
    int r = m;
    for (int f : {2, 3, 5, 7}) {
      while (r % f == 0) r /= f;
    }
    if (r == 1) return m;
  }
}

// FFTW's planner and plan destruction share global state: one at a time.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};

// An estimated, SIMD-free complex-to-real plan of nz x nx, and its arrays.
// The plan is made by make(), apart: an estimating planner leaves the
// arrays alone (FFTW's planner flags), so the spectrum may be written the
// while.
class InversePlan {
 public:
  InversePlan(int nz, int nx)
      : nz_(nz),
        nx_(nx),
        spectrum_(fftw_alloc_complex(static_cast<std::size_t>(nz) * (nx / 2 + 1))),
        field_(fftw_alloc_real(static_cast<std::size_t>(nz) * nx)) {
    if (!spectrum_ || !field_) throw std::bad_alloc();
  }
  InversePlan(const InversePlan&) = delete;
  InversePlan& operator=(const InversePlan&) = delete;
  ~InversePlan() {
    if (plan_ == nullptr) return;
    const std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(plan_);
  }
  void make() {
    const std::lock_guard lock(planner_mutex());
    plan_ = fftw_plan_dft_c2r_2d(nz_, nx_, spectrum_.get(), field_.get(),
                                 FFTW_ESTIMATE | FFTW_NO_SIMD | FFTW_DESTROY_INPUT);
    if (plan_ == nullptr) throw std::runtime_error("FFTW made no plan");
  }

  fftw_complex* spectrum() { return spectrum_.get(); }
  const double* field() const { return field_.get(); }
  void execute() { fftw_execute(plan_); }

 private:
  int nz_, nx_;
  std::unique_ptr<fftw_complex, FftwFree> spectrum_;
  std::unique_ptr<double, FftwFree> field_;
  fftw_plan plan_ = nullptr;
};

// The cosine taper of a centre at distance d from an edge, over length t.
double taper(double d, double t) {
  if (d >= t) return 1;
  return 0.5 * (1 - Sleef_cospi_u05(d / t));
}

// The coefficient of variation of w max(0, 1 + g f), in one pass (the
// variance E[s^2] - E[s]^2 loses nothing that matters at the coefficients of
// variation of slip, some 0.3 and more).
double clipped_cov(std::span<const double> f, std::span<const double> w, double g) {
  double sum = 0;
  double squares = 0;
  for (std::size_t c = 0; c < f.size(); ++c) {
    const double s = w[c] * std::fmax(0.0, 1 + g * f[c]);
    sum += s;
    squares += s * s;
  }
  const double ratio = squares * static_cast<double>(f.size()) / (sum * sum);
  return std::sqrt(std::fmax(0.0, ratio - 1));
}

// The gain g >= 0 with cov(w max(0, 1 + g f)) = c, from g = 0 (the taper's
// own coefficient of variation) up to the largest the clipped field
// reaches: a bracket, then the Illinois variant of regula falsi on it (a
// bisection step whenever the secant leaves the bracket), until the
// coefficient of variation is c to 2^-50 or the bracket is a few ulps wide;
// the gain whose coefficient of variation is nearest c is taken.
double gain_for(std::span<const double> f, std::span<const double> w, double c) {
  const double least = clipped_cov(f, w, 0);
  if (c == least) return 0;
  if (c < least) {
    throw std::domain_error("cov " + std::to_string(c) + " below the taper's own, " +
                            std::to_string(least));
  }
  double lo = 0;
  double f_lo = least - c;
  double hi = c;  // the gain itself when nothing is clipped or tapered
  double f_hi = clipped_cov(f, w, hi) - c;
  while (f_hi < 0) {
    lo = hi;
    f_lo = f_hi;
    hi *= 2;
    if (hi > 0x1p20) {
      throw std::domain_error("cov " + std::to_string(c) + " beyond what the field reaches");
    }
    f_hi = clipped_cov(f, w, hi) - c;
  }
  double best = hi;
  double best_error = f_hi;
  int side = 0;
  for (int step = 0; step < 200 && best_error > 0x1p-50 * c; ++step) {
    double g = (lo * f_hi - hi * f_lo) / (f_hi - f_lo);
    if (!(g > lo && g < hi)) g = lo + (hi - lo) / 2;
    if (g <= lo || g >= hi) break;
    const double error = clipped_cov(f, w, g) - c;
    if (std::fabs(error) < best_error) {
      best = g;
      best_error = std::fabs(error);
    }
    if (error < 0) {
      lo = g;
      f_lo = error;
      if (side < 0) f_hi /= 2;
      side = -1;
    } else {
      hi = g;
      f_hi = error;
      if (side > 0) f_lo /= 2;
      side = 1;
    }
  }
  return best;
}

}  // namespace

VonKarman mai_beroza_for_size(double length_km, double width_km) {
  return {2.0 + length_km / 3, 1.0 + width_km / 3, mai_beroza_hurst};
}

VonKarman mai_beroza_for_magnitude(double mw) {
  return {Sleef_exp10_u10(0.5 * mw - 2.5), Sleef_exp10_u10(mw / 3 - 1.5), mai_beroza_hurst};
}

std::vector<double> von_karman_field(const Stream& stream, const Grid& grid,
                                     const VonKarman& spectrum, int padding) {
  require(grid.along > 0, "grid: cells along strike must be > 0");
  require(grid.down > 0, "grid: cells down dip must be > 0");
  require(grid.along_km > 0, "grid: cell length must be > 0");
  require(grid.down_km > 0, "grid: cell width must be > 0");
  require(spectrum.along_km > 0, "correlation length along strike must be > 0");
  require(spectrum.down_km > 0, "correlation length down dip must be > 0");
  require(spectrum.hurst > 0 && spectrum.hurst <= 1, "hurst must be > 0 and at most 1");
  require(padding >= 1 && padding <= 16, "padding must be 1 to 16");

  const int nx = smooth_size(padding * grid.along);
  const int nz = smooth_size(padding * grid.down);
  const int half = nx / 2 + 1;
  InversePlan plan(nz, nx);
  fftw_complex* x = plan.spectrum();

  constexpr double two_pi = 2 * std::numbers::pi;
  const double kx_step = two_pi / (nx * grid.along_km) * spectrum.along_km;
  const double kz_step = two_pi / (nz * grid.down_km) * spectrum.down_km;
  const double exponent = -(spectrum.hurst + 1) / 2;
  auto amplitude = [&](int p, int q) {
    const double kx = p * kx_step;
    const double kz = q * kz_step;
    return Sleef_pow_u10(1 + (kx * kx + kz * kz), exponent);
  };
  auto signed_q = [nz](int row) { return row <= nz / 2 ? row : row - nz; };
  auto place = [](int q) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(q)); };

  // The rows' terms on the threads, each term its place's alone, beside the
  // plan's making.
  const auto terms = [&] {
    tbb::parallel_for(tbb::blocked_range<int>(0, nz, 8), [&](const tbb::blocked_range<int>& rows) {
      for (int row = rows.begin(); row != rows.end(); ++row) {
        const int q = signed_q(row);
        for (int p = 0; p < half; ++p) {
          fftw_complex& term = x[static_cast<std::size_t>(row) * half + p];
          const bool paired = p == 0 || 2 * p == nx;              // (p, q) and (p, -q) both here
          if (paired && (q < 0 || (q == 0 && p == 0))) continue;  // conjugates, and X(0, 0)
          const double a = amplitude(p, q);
          const auto [c, s] =
              stream.phase(Purpose::slip_phases, static_cast<std::uint64_t>(p), place(q));
          if (paired && (q == 0 || 2 * q == nz)) {
            term[0] = c >= 0 ? a : -a;
            term[1] = 0;
          } else {
            term[0] = a * c;
            term[1] = a * s;
          }
        }
      }
    });
  };
  tbb::parallel_invoke([&] { plan.make(); }, terms);
  // The columns whose terms pair among themselves: q < 0 is the conjugate of -q.
  std::vector<int> paired_columns{0};
  if (nx % 2 == 0) paired_columns.push_back(nx / 2);
  for (int p : paired_columns) {
    for (int row = nz / 2 + 1; row < nz; ++row) {
      const fftw_complex& mirror = x[static_cast<std::size_t>(nz - row) * half + p];
      fftw_complex& term = x[static_cast<std::size_t>(row) * half + p];
      term[0] = mirror[0];
      term[1] = -mirror[1];
    }
  }
  x[0][0] = 0;
  x[0][1] = 0;
  plan.execute();

  // The fault's cells, mean 0 and standard deviation 1.
  const std::size_t cells = static_cast<std::size_t>(grid.along) * grid.down;
  std::vector<double> field(cells);
  for (int j = 0; j < grid.down; ++j) {
    for (int i = 0; i < grid.along; ++i) {
      field[static_cast<std::size_t>(j) * grid.along + i] =
          plan.field()[static_cast<std::size_t>(j) * nx + i];
    }
  }
  double sum = 0;
  for (double v : field) sum += v;
  const double mean = sum / static_cast<double>(cells);
  double squares = 0;
  for (double& v : field) {
    v -= mean;
    squares += v * v;
  }
  const double deviation = std::sqrt(squares / static_cast<double>(cells));
  for (double& v : field) v = deviation > 0 ? v / deviation : 0;
  return field;
}

std::vector<double> edge_taper(const Grid& grid, double fraction, bool reaches_surface) {
  require(grid.along > 0 && grid.down > 0, "grid: cells must be > 0 both ways");
  require(grid.along_km > 0 && grid.down_km > 0, "grid: cell sizes must be > 0");
  require(fraction >= 0 && fraction <= 0.5, "taper fraction must be 0 to 0.5");
  const double t_along = fraction * (grid.along * grid.along_km);
  const double t_down = fraction * (grid.down * grid.down_km);
  // The factors of the ends along strike, once a column.
  std::vector<double> from_start(static_cast<std::size_t>(grid.along));
  std::vector<double> from_end(from_start.size());
  for (int i = 0; i < grid.along; ++i) {
    from_start[static_cast<std::size_t>(i)] = taper((i + 0.5) * grid.along_km, t_along);
    from_end[static_cast<std::size_t>(i)] = taper((grid.along - i - 0.5) * grid.along_km, t_along);
  }
  std::vector<double> weight(static_cast<std::size_t>(grid.along) * grid.down);
  for (int j = 0; j < grid.down; ++j) {
    const double from_top = (j + 0.5) * grid.down_km;
    const double from_bottom = (grid.down - j - 0.5) * grid.down_km;
    double w_down = taper(from_bottom, t_down);
    if (!reaches_surface) w_down *= taper(from_top, t_down);
    for (int i = 0; i < grid.along; ++i) {
      weight[static_cast<std::size_t>(j) * grid.along + i] =
          w_down * from_start[static_cast<std::size_t>(i)] * from_end[static_cast<std::size_t>(i)];
    }
  }
  return weight;
}

std::vector<double> random_slip(std::span<const double> field, const Grid& grid,
                                const SlipShape& shape) {
  require(grid.along > 0 && grid.down > 0 &&
              field.size() == static_cast<std::size_t>(grid.along) * grid.down,
          "field: one value a cell of the grid");
  require(grid.along_km > 0 && grid.down_km > 0, "grid: cell sizes must be > 0");
  require(shape.mean_m > 0, "mean_m must be > 0");
  require(shape.cov >= 0, "cov must be >= 0");
  require(shape.taper_fraction >= 0 && shape.taper_fraction <= 0.5,
          "taper fraction must be 0 to 0.5");

  const auto weight = edge_taper(grid, shape.taper_fraction, shape.reaches_surface);
  const double g = gain_for(field, weight, shape.cov);
  std::vector<double> slip(field.size());
  double sum = 0;
  for (std::size_t c = 0; c < slip.size(); ++c) {
    slip[c] = weight[c] * std::fmax(0.0, 1 + g * field[c]);
    sum += slip[c];
  }
  const double scale = shape.mean_m / (sum / static_cast<double>(slip.size()));
  for (double& v : slip) v *= scale;
  return slip;
}

std::vector<double> random_slip(const Stream& stream, const Grid& grid, const VonKarman& spectrum,
                                const SlipShape& shape, int padding) {
  const auto field = von_karman_field(stream, grid, spectrum, padding);
  return random_slip(field, grid, shape);
}

}  // namespace stochastic
