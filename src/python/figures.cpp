// What the figure command, tools/sliptf-plot, takes from the C++ code beside
// the model: the export's staged output file (so that a figure is written as
// the export writes its files: through links and to devices, a regular file
// appearing only once complete with its mode and owner kept, nothing left on a
// failure), the export's rule for echoing text in a one-line message, and the
// fault planes' placement of a point on the WGS84 ellipsoid (the rule the
// export places subfaults with). Private names of sliptf._core, for the
// figure command alone.
#include "figures.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "echo/one_line.hpp"
#include "errors/errors.hpp"
#include "staged/output.hpp"
#include "fault/plane.hpp"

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
}
