// What the figure command, tools/sliptf-plot, takes from the C++ code beside
// the model: the export's staged output file (so that a figure is written as
// the export writes its files: through links and to devices, a regular file
// appearing only once complete with its mode and owner kept, nothing left on a
// failure), the export's rule for echoing text in a one-line message, the
// fault planes' placement of a point on the WGS84 ellipsoid (the rule the
// export places subfaults with) and the SRF reader's shear slip of a point
// (the rule the export takes an SRF's slip and moment by). Private names of
// sliptf._core, for the figure command alone.
#include "figures.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "echo/one_line.hpp"
#include "errors/errors.hpp"
#include "fault/plane.hpp"
#include "srf/rupture.hpp"
#include "staged/output.hpp"

namespace py = pybind11;

namespace {

// A path or a text as its bytes: bytes as they are, str in the file
// system's encoding (surrogate escapes turned back into their bytes).
std::string bytes_of(const py::handle& value) {
  if (PyBytes_Check(value.ptr())) return value.cast<std::string>();
  const py::object encoded = py::module_::import("os").attr("fsencode")(value);
  return encoded.cast<std::string>();
}

// Writes `data` to `path` as sliptf-export writes its output. OSError with
// the export's one-line message on a failure, before or after the first
// byte; the file is then as it was.
void write_file(const py::handle& path, const py::bytes& data) {
  const std::string target = bytes_of(path);
  const std::string_view bytes = data;
  try {
    py::gil_scoped_release unlocked;
    exporter::Output out{std::filesystem::path(target)};
    out.write(bytes);
    out.commit();
  } catch (const exporter::WorkError& e) {
    PyErr_SetString(PyExc_OSError, e.what());
    throw py::error_already_set();
  }
}

std::string one_line(const py::handle& text) {
  return echo::one_line(bytes_of(text));
}

// The points of a grid on a fault plane: for each down-dip distance (row)
// and along-strike offset (column), km, the longitude, latitude (degrees)
// and depth (km) that fault::locate gives; and for each column, the
// azimuth (degrees) of the strike direction at its point of the top edge.
py::tuple plane_grid(double lon, double lat, double strike, double dip, double top_depth_km,
                     const py::array_t<double, py::array::c_style | py::array::forcecast>& along,
                     const py::array_t<double, py::array::c_style | py::array::forcecast>& down) {
  if (along.ndim() != 1 || down.ndim() != 1) {
    throw py::value_error("along_km and down_km must be one-dimensional");
  }
  if (!(std::abs(lat) <= 90)) throw py::value_error("lat must lie in [-90, 90]");
  const fault::Plane plane{lon, lat, top_depth_km, strike, dip, 0, 0};
  const auto columns = static_cast<std::size_t>(along.shape(0));
  const auto rows = static_cast<std::size_t>(down.shape(0));
  py::array_t<double> lons({rows, columns}), lats({rows, columns}), depths({rows, columns});
  py::array_t<double> azimuths(columns);
  const double* a = along.data();
  const double* d = down.data();
  double* lo = lons.mutable_data();
  double* la = lats.mutable_data();
  double* de = depths.mutable_data();
  double* az = azimuths.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < columns; ++i) {
      const fault::Column column(plane, a[i]);
      az[i] = column.dip_azimuth() - 90;
      for (std::size_t j = 0; j < rows; ++j) {
        const fault::Position p = column.at(d[j]);
        lo[j * columns + i] = p.lon;
        la[j * columns + i] = p.lat;
        de[j * columns + i] = p.depth_km;
      }
    }
  }
  return py::make_tuple(lons, lats, depths, azimuths);
}

using Reals = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Counts = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The shear slip of each point, srf::shear_slip of its RAKE, SLIP1 and
// SLIP2: (slip_cm, rake), one value a point each.
py::tuple shear_slip(const Reals& rake, const Reals& slip1, const Reals& slip2) {
  if (rake.ndim() != 1 || slip1.ndim() != 1 || slip2.ndim() != 1 || slip1.size() != rake.size() ||
      slip2.size() != rake.size()) {
    throw py::value_error("rake, slip1_cm and slip2_cm must be one-dimensional, of one size");
  }
  const auto n = static_cast<std::size_t>(rake.size());
  Reals slip(static_cast<py::ssize_t>(n)), direction(static_cast<py::ssize_t>(n));
  const double* r = rake.data();
  const double* s1 = slip1.data();
  const double* s2 = slip2.data();
  double* out = slip.mutable_data();
  double* to = direction.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < n; ++i) {
      const srf::ShearSlip shear = srf::shear_slip(r[i], s1[i], s2[i]);
      out[i] = shear.slip_cm;
      to[i] = shear.rake;
    }
  }
  return py::make_tuple(slip, direction);
}

// One component of the slip rate of an SRF's points: the samples of all
// points in turn, point i's from start[i], nt[i] of them.
struct Component {
  const double* samples;
  const std::int64_t* start;
  const std::int64_t* nt;
};

// The rate of a whole fault on a grid of `nodes` times, node j at
// (gmin + j) h + toff: the sum over the points of factor x |slip rate|
// (SR1 and SR2 as a vector, the shear slip's rate; SR3, the opening, is no
// slip), point i's sample k at tinit[i] + k dt[i].
// A sample is shared between its two nearest nodes, weighted by its share
// of the node interval (each point's share the same for all its samples
// when its DT is the node interval); a point whose samples lie farther apart
// than the nodes gives the rate read linearly between them at every node,
// down to zero one step after its last.
py::array_t<double> rate_grid(const Reals& sr1, const Reals& sr2, const Counts& start1,
                              const Counts& start2, const Counts& nt1, const Counts& nt2,
                              const Reals& tinit, const Reals& dt, const Reals& factor, double toff,
                              double h, std::int64_t gmin, std::int64_t nodes) {
  const auto n = static_cast<std::size_t>(tinit.size());
  for (const auto* a : {&start1, &start2}) {
    if (static_cast<std::size_t>(a->size()) != n + 1) throw py::value_error("start sizes");
  }
  for (const auto* a : {&nt1, &nt2}) {
    if (static_cast<std::size_t>(a->size()) != n) throw py::value_error("count sizes");
  }
  if (static_cast<std::size_t>(dt.size()) != n || static_cast<std::size_t>(factor.size()) != n ||
      nodes < 1) {
    throw py::value_error("sizes");
  }
  const Component c[2] = {{sr1.data(), start1.data(), nt1.data()},
                          {sr2.data(), start2.data(), nt2.data()}};
  const std::int64_t sizes[2] = {static_cast<std::int64_t>(sr1.size()),
                                 static_cast<std::int64_t>(sr2.size())};
  for (int k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      if (c[k].nt[i] < 0 || c[k].start[i] < 0 || c[k].start[i] + c[k].nt[i] > sizes[k]) {
        throw py::value_error("samples out of range");
      }
    }
  }
  const auto count = static_cast<std::size_t>(nodes);
  py::array_t<double> out(static_cast<py::ssize_t>(count));
  double* grid = out.mutable_data();
  const double* t0 = tinit.data();
  const double* d = dt.data();
  const double* cf = factor.data();
  {
    py::gil_scoped_release unlocked;
    // Points whose DT is the node interval add to whole and later: the rate
    // at a node is whole - later there plus later of the node before.
    std::vector<double> whole(count, 0.0), later(count, 0.0), direct(count + 1, 0.0);
    // A node number held within -reach - 1 to the last node + 1: a node
    // outside the grid stays outside, and every number converts exactly.
    const auto within = [count](double node, std::int64_t reach) {
      return std::clamp(node, -static_cast<double>(reach) - 1, static_cast<double>(count));
    };
    const auto add = [](std::vector<double>& v, std::int64_t at, double x) {
      if (at >= 0 && static_cast<std::size_t>(at) < v.size()) v[static_cast<std::size_t>(at)] += x;
    };
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t nmax = std::max(c[0].nt[i], c[1].nt[i]);
      if (nmax == 0) continue;
      const bool vector = c[1].nt[i] > 0;
      // |slip rate| of the point's sample k.
      const auto magnitude = [&](std::int64_t k) {
        if (!vector) return std::abs(c[0].samples[c[0].start[i] + k]);
        double square = 0;
        for (const Component& x : c) {
          if (k < x.nt[i]) {
            const double v = x.samples[x.start[i] + k];
            square += v * v;
          }
        }
        return std::sqrt(square);
      };
      const double x0 = (t0[i] - toff) / h - static_cast<double>(gmin);
      const double r = d[i] / h;
      if (r == 1) {
        const double base = std::floor(x0);
        const double w = x0 - base;
        const double cw = cf[i] * w;
        const auto node = static_cast<std::int64_t>(within(base, nmax));
        for (std::int64_t k = 0; k < nmax; ++k) {
          const double a = magnitude(k);
          add(whole, node + k, cf[i] * a);
          add(later, node + k, cw * a);
        }
      } else if (r <= 1) {
        for (std::int64_t k = 0; k < nmax; ++k) {
          const double a = magnitude(k);
          if (a == 0) continue;
          const double x = x0 + static_cast<double>(k) * r;
          const double base = std::floor(x);
          const double w = x - base;
          const double value = a * cf[i] * r;
          const auto node = static_cast<std::int64_t>(within(base, 1));
          add(direct, node, value * (1 - w));
          add(direct, node + 1, value * w);
        }
      } else {
        const auto first = static_cast<std::int64_t>(within(std::ceil(x0), 0));
        const auto stop =
            static_cast<std::int64_t>(within(std::ceil(x0 + static_cast<double>(nmax) * r), 0));
        for (std::int64_t m = first; m < stop; ++m) {
          const double u = (static_cast<double>(m) - x0) / r;
          const std::int64_t k = std::min(static_cast<std::int64_t>(std::floor(u)), nmax - 1);
          const double f = u - static_cast<double>(k);
          const double lo = magnitude(k);
          const double hi = k + 1 < nmax ? magnitude(k + 1) : 0.0;
          add(direct, m, cf[i] * (lo + (hi - lo) * f));
        }
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      grid[j] = direct[j] + (whole[j] - later[j]) + (j > 0 ? later[j - 1] : 0.0);
    }
  }
  return out;
}

// Of one component's samples (samples, point i's from start[i] to
// start[i + 1]), per point: the index within the point of its first and of
// its last sample other than zero (-1 where there is none), the largest
// |sample| (0 without samples) and the sum of |sample| in turn.
py::tuple sample_extents(const Reals& samples, const Counts& start) {
  if (start.ndim() != 1 || start.size() < 1) throw py::value_error("start is empty");
  const auto n = static_cast<std::size_t>(start.size() - 1);
  const std::int64_t* st = start.data();
  const auto size = static_cast<std::int64_t>(samples.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (st[i] < 0 || st[i] > st[i + 1] || st[i + 1] > size) {
      throw py::value_error("start does not hold the samples");
    }
  }
  const auto shape = static_cast<py::ssize_t>(n);
  Counts first(shape), last(shape);
  Reals peak(shape), total(shape);
  std::int64_t* fi = first.mutable_data();
  std::int64_t* la = last.mutable_data();
  double* pe = peak.mutable_data();
  double* to = total.mutable_data();
  const double* v = samples.data();
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t f = -1, l = -1;
      double most = 0, sum = 0;
      for (std::int64_t k = st[i]; k < st[i + 1]; ++k) {
        const double a = std::abs(v[k]);
        if (v[k] != 0) {
          if (f < 0) f = k - st[i];
          l = k - st[i];
        }
        most = std::max(most, a);
        sum += a;
      }
      fi[i] = f;
      la[i] = l;
      pe[i] = most;
      to[i] = sum;
    }
  }
  return py::make_tuple(first, last, peak, total);
}

}  // namespace

void register_figures(py::module_& m) {
  m.def("_write_file", &write_file, py::arg("path"), py::arg("data"),
        "Writes data to path as sliptf-export writes its output (OSError on a failure).");
  m.def("_one_line", &one_line, py::arg("text"),
        "text (str or bytes) made one line as sliptf-export's messages echo it.");
  m.def("_plane_grid", &plane_grid, py::arg("lon"), py::arg("lat"), py::arg("strike"),
        py::arg("dip"), py::arg("top_depth_km"), py::arg("along_km"), py::arg("down_km"),
        "Points of a fault plane's grid: (lon, lat, depth_km) by row and column, and the "
        "strike's azimuth at each column's top.");
  m.def("_shear_slip", &shear_slip, py::arg("rake"), py::arg("slip1_cm"), py::arg("slip2_cm"),
        "Per point: (slip_cm, rake), its shear slip sqrt(SLIP1^2 + SLIP2^2) and the direction "
        "RAKE + atan2(SLIP2, SLIP1), as the SRF reader gives it (SLIP3 is no slip).");
  m.def("_rate_grid", &rate_grid, py::arg("sr1"), py::arg("sr2"), py::arg("sr1_start"),
        py::arg("sr2_start"), py::arg("nt1"), py::arg("nt2"), py::arg("tinit_s"), py::arg("dt_s"),
        py::arg("factor"), py::arg("toff"), py::arg("h"), py::arg("gmin"), py::arg("nodes"),
        "The rate of a fault, sum of factor x |slip rate| (SR1 and SR2 as a vector) over its "
        "points, on the grid of nodes times (gmin + j) h + toff, each sample shared between its "
        "nearest nodes.");
  m.def("_sample_extents", &sample_extents, py::arg("samples"), py::arg("start"),
        "Per point of one component's samples: (first, last) index of a sample other than "
        "zero (-1 for none), the largest |sample| and the sum of |sample|.");
}
