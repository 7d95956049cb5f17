// sliptf.read_srf: the SRF reader of the srf room behind a NumPy interface.
// The file is read and parsed without the interpreter lock; the columns the
// reader made become NumPy arrays without a copy, each owning its vector.
#include "srf_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "srf/rupture.hpp"

namespace py = pybind11;

namespace {

// A NumPy array that owns `values`, moved into it.
template <typename T>
py::array adopt(srf::Column<T>&& values) {
  // The column moves to the heap because the array outlives this call. The move leaves its
  // elements where they are, so even a large column costs only the small vector object.
  auto* owner = new srf::Column<T>(std::move(values));
  // NumPy drops the capsule with the last array that refers to it, views included, and the deleter
  // then frees the column. The lambda captures nothing, as a plain function pointer is needed
  // here; the column's type comes from T.
  py::capsule free(owner, [](void* p) { delete static_cast<srf::Column<T>*>(p); });
  // Passing the capsule as base makes pybind11 wrap the pointer; without a base it would copy the
  // data.
  return py::array_t<T>(static_cast<py::ssize_t>(owner->size()), owner->data(), free);
}

// The attributes of an SrfPlane and of an Srf, in their order, each with
// its type: a Python float, int, str or list, or a NumPy array.
struct Field {
  const char* name;
  // Either "ndarray", looked up in numpy, or the name of a Python builtin; dataclass() resolves
  // it.
  const char* type;
};
// The order is that of the generated constructor, which read_srf calls by position. Dataclasses
// check no types, so swapping two floats here but not there would mislabel values without an
// error.
constexpr Field plane_fields[] = {{"elon", "float"},    {"elat", "float"},   {"nstk", "int"},
                                  {"ndip", "int"},      {"len_km", "float"}, {"wid_km", "float"},
                                  {"stk", "float"},     {"dip", "float"},    {"dtop_km", "float"},
                                  {"shyp_km", "float"}, {"dhyp_km", "float"}};
// The same rule ties this list to the srf_type call in read_srf, whose arguments must follow it
// one for one.
constexpr Field srf_fields[] = {
    {"version", "str"},           {"planes", "list"},       {"blocks", "ndarray"},
    {"lon", "ndarray"},           {"lat", "ndarray"},       {"dep_km", "ndarray"},
    {"stk", "ndarray"},           {"dip", "ndarray"},       {"area_cm2", "ndarray"},
    {"tinit_s", "ndarray"},       {"dt_s", "ndarray"},      {"vs_cm_per_s", "ndarray"},
    {"den_g_per_cm3", "ndarray"}, {"rake", "ndarray"},      {"slip1_cm", "ndarray"},
    {"slip2_cm", "ndarray"},      {"slip3_cm", "ndarray"},  {"nt1", "ndarray"},
    {"nt2", "ndarray"},           {"nt3", "ndarray"},       {"sr1", "ndarray"},
    {"sr2", "ndarray"},           {"sr3", "ndarray"},       {"sr1_start", "ndarray"},
    {"sr2_start", "ndarray"},     {"sr3_start", "ndarray"}, {"block", "ndarray"},
    {"line", "ndarray"}};

// A frozen dataclass of sliptf._core named `name` with `fields`, its
// docstring `doc` and the methods of `methods`: a plain Python class, which
// editors, type checkers and copy or pickle know, whose instances read_srf
// makes.
template <std::size_t n>
py::object dataclass(const char* name, const Field (&fields)[n], const char* doc, py::dict methods,
                     bool compared) {
  const py::module_ builtins = py::module_::import("builtins");
  const py::module_ numpy = py::module_::import("numpy");
  py::list names;
  for (const Field& f : fields) {
    // A string_view, so that == below compares characters and not pointers.
    const std::string_view type = f.type;
    names.append(
        py::make_tuple(f.name, type == "ndarray" ? numpy.attr("ndarray") : builtins.attr(f.type)));
  }
  // The py::dict parameter is a reference to the caller's dict, which gains this entry too, so
  // each class needs a dict of its own. A docstring set here also keeps dataclasses from
  // generating one.
  methods["__doc__"] = doc;
  // Frozen stops attributes from being reassigned, not an array's elements from being written.
  // With `compared` false, instances compare and hash by identity.
  const py::object made =
      py::module_::import("dataclasses")
          .attr("make_dataclass")(name, names, py::arg("namespace") = methods,
                                  py::arg("frozen") = true, py::arg("eq") = compared,
                                  py::arg("repr") = compared);
  // Pickle finds a class by module and name, so this must match the module in which register_srf
  // stores it, under the same name.
  made.attr("__module__") = "sliptf._core";
  return made;
}

py::object read_srf(const py::object& path, const py::object& srf_type,
                    const py::object& plane_type) {
  // str, bytes or os.PathLike, as the file system's bytes.
  const std::string name = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  srf::Rupture r;
  try {
    // Until this goes out of scope no Python object may be touched, hence the path copied into
    // `name`. When read throws, unwinding takes the lock back before the handler below runs, which
    // needs it for its Python calls.
    py::gil_scoped_release unlocked;
    r = srf::read(name);
  } catch (const std::system_error& e) {
    // The Python call reads errno and picks the OSError subclass from it: ENOENT becomes
    // FileNotFoundError. It is set here because taking the lock back may have changed it.
    errno = e.code().value();
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  py::list planes;
  for (const srf::Plane& p : r.planes) {
    planes.append(plane_type(p.elon, p.elat, p.nstk, p.ndip, p.len_km, p.wid_km, p.stk, p.dip,
                             p.dtop_km, p.shyp_km, p.dhyp_km));
  }
  srf::Points& p = r.points;
  // Each adopt empties a different column, so the unspecified order in which C++ evaluates
  // arguments does no harm. `blocks` comes from the rupture itself, the other columns from its
  // points.
  return srf_type(
      r.version, planes, adopt(std::move(r.blocks)), adopt(std::move(p.lon)),
      adopt(std::move(p.lat)), adopt(std::move(p.dep_km)), adopt(std::move(p.stk)),
      adopt(std::move(p.dip)), adopt(std::move(p.area_cm2)), adopt(std::move(p.tinit_s)),
      adopt(std::move(p.dt_s)), adopt(std::move(p.vs_cm_per_s)), adopt(std::move(p.den_g_per_cm3)),
      adopt(std::move(p.rake)), adopt(std::move(p.slip1_cm)), adopt(std::move(p.slip2_cm)),
      adopt(std::move(p.slip3_cm)), adopt(std::move(p.nt1)), adopt(std::move(p.nt2)),
      adopt(std::move(p.nt3)), adopt(std::move(p.sr1)), adopt(std::move(p.sr2)),
      adopt(std::move(p.sr3)), adopt(std::move(p.sr1_start)), adopt(std::move(p.sr2_start)),
      adopt(std::move(p.sr3_start)), adopt(std::move(p.block)), adopt(std::move(p.line)));
}

}  // namespace

void register_srf(py::module_& m) {
  py::register_exception<srf::Error>(m, "SrfError", PyExc_ValueError).doc() =
      "A malformed SRF: the message is one line, \"FILE: line N: what was expected\".";

  // The fields are plain numbers, so the generated equality and repr serve.
  const py::object plane_type = dataclass(
      "SrfPlane", plane_fields, R"(One entry of an SRF's PLANE block: a rectangular segment.

elon, elat: the top edge's centre (degrees); nstk, ndip: the subfaults along
strike and down dip (int); len_km, wid_km: the length along strike and the
width down dip; stk, dip: strike and dip (degrees); dtop_km: the depth of the
top edge; shyp_km, dhyp_km: the hypocentre along strike from the top centre
and down dip from the top edge (writers that do not know it write -999.9).)",
      py::dict(), true);
  m.attr("SrfPlane") = plane_type;

  py::dict methods;
  // is_method makes the function bind self when looked up on an instance, which a bare built-in
  // function would not do. None stands in for the class, which does not exist yet.
  methods["__len__"] = py::cpp_function(
      [](const py::object& self) { return py::len(self.attr("lon")); }, py::is_method(py::none()));
  methods["__repr__"] = py::cpp_function(
      [](const py::object& self) {
        // One point in one block without planes gives "<sliptf.Srf 1.0: 1 point in 1 POINTS block,
        // 0 PLANE entries>".
        const auto counted = [&](const char* attribute, const char* one, const char* many) {
          const std::size_t n = py::len(self.attr(attribute));
          return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        return "<sliptf.Srf " + self.attr("version").cast<std::string>() + ": " +
               counted("lon", "point", "points") + " in " +
               counted("blocks", "POINTS block", "POINTS blocks") + ", " +
               counted("planes", "PLANE entry", "PLANE entries") + ">";
      },
      py::is_method(py::none()));
  // Not compared: a generated equality would compare the arrays inside tuples, where NumPy refuses
  // to reduce an elementwise result to one truth value.
  const py::object srf_type = dataclass("Srf", srf_fields, R"(An SRF as read_srf() reads it.

version: "1.0" or "2.0"; planes: the PLANE entries (a list of SrfPlane, empty
without a PLANE block); blocks: the number of points of each POINTS block
(int64). One value a point, in the file's order (float64 unless stated):
lon, lat (degrees), dep_km, stk, dip (degrees), area_cm2, tinit_s, dt_s,
vs_cm_per_s and den_g_per_cm3 (NaN in an SRF 1.0), rake (degrees), slip1_cm,
slip2_cm, slip3_cm, nt1, nt2, nt3 (int64), block (int64, the point's POINTS
block, from 0) and line (int64, the line of its first value, from 1). The
samples (cm/s) of all points concatenated: sr1, sr2, sr3, with sr1_start,
sr2_start, sr3_start (int64, one more than the points): point i's samples are
sr1[sr1_start[i]:sr1_start[i + 1]], at tinit_s[i] + k dt_s[i]. len() is the
number of points.)",
                                        methods, false);
  m.attr("Srf") = srf_type;

  // The lambda holds its own references to both classes, so rebinding Srf or SrfPlane in the
  // module does not change what read_srf returns.
  m.def(
      "read_srf",
      [srf_type, plane_type](const py::object& path) {
        return read_srf(path, srf_type, plane_type);
      },
      py::arg("path"),
      R"(The SRF (Standard Rupture Format, 1.0 or 2.0) at path, as an Srf.

path: str, bytes or os.PathLike. Any writer's SRF is read: comment lines
(starting with #) anywhere, no PLANE block or one of any number of segments,
several POINTS blocks, points without samples, SR2 and SR3, values wrapped
across lines anywhere. Every value is checked (finite; LAT -90 to 90, LON,
STK and RAKE -360 to 360, DIP 0 to 90 degrees; DEP and DTOP -10 to 6371 km;
AREA, VS, DEN and DT not negative, DT positive where there are samples;
counts whole and not negative), in time and memory linear in the file's size.

Raises SrfError (a ValueError) for a malformed SRF, with the one-line message
"FILE: line N: what was expected"; OSError when the file cannot be read. The
file is read and parsed without the interpreter lock.)");
}
