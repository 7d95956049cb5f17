// The compiled core of the Python package sliptf (sliptf._core, whose names
// sliptf/__init__.py gives): the tool's own model and spectrum code behind a
// NumPy interface. Every number goes in as a float32, as the tool stores it,
// and the results are the floats the tool computes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "campaign_binding.hpp"
#include "figures.hpp"
#include "model/slip_velocity.hpp"
#include "spectrum/amplitudes.hpp"
#include "srf_binding.hpp"

namespace py = pybind11;

namespace {

std::string type_name(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

std::string repr(double value) {
  return py::repr(py::float_(value)).cast<std::string>();
}

// Checks for a signal between blocks of the numeric work, which runs without
// the interpreter lock: a KeyboardInterrupt (or whatever the signal's handler
// raises) ends the call there.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// A real argument as the float the tool would hold: a Python int or float, or
// a NumPy integer or floating scalar, rounded to the nearest float32. Booleans,
// strings, complex numbers and NumPy's timedelta64 (an integer type to NumPy,
// but a duration with a unit, not a number) are refused, and so is anything
// not finite as a float32.
float real_argument(const py::handle& value, const char* name) {
  const py::module_ numpy = py::module_::import("numpy");
  const bool python_real =
      (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) && !PyBool_Check(value.ptr());
  const bool numpy_real = (py::isinstance(value, numpy.attr("integer")) ||
                           py::isinstance(value, numpy.attr("floating"))) &&
                          !py::isinstance(value, numpy.attr("timedelta64"));
  if (!python_real && !numpy_real) {
    throw py::type_error(std::string(name) + " must be a real number (int or float), not " +
                         type_name(value));
  }
  const double wide = PyFloat_AsDouble(value.ptr());
  if (wide == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    throw py::value_error(std::string(name) + " is too large for a float32");
  }
  if (!std::isfinite(wide)) {
    throw py::value_error(std::string(name) + " must be finite, not " + repr(wide));
  }
  const float narrow = static_cast<float>(wide);
  if (!std::isfinite(narrow)) {
    throw py::value_error(std::string(name) + " = " + repr(wide) + " is too large for a float32");
  }
  return narrow;
}

// Where the first of `values` that is not finite lies (their count when all
// are). Blocks are looked at whole, without a branch for each value, so that
// the compiler makes the test a vector one: a float is finite when its bits
// without the sign are below those of infinity.
std::size_t first_not_finite(std::span<const float> values) {
  constexpr std::size_t block = 4096;
  constexpr std::uint32_t magnitude = 0x7fffffff, infinity = 0x7f800000;
  for (std::size_t at = 0; at < values.size(); at += block) {
    const std::span<const float> part = values.subspan(at, std::min(block, values.size() - at));
    std::uint32_t past = 0;
    for (const float v : part) past |= (std::bit_cast<std::uint32_t>(v) & magnitude) >= infinity;
    if (past != 0) {
      return at + static_cast<std::size_t>(std::find_if(part.begin(), part.end(),
                                                        [](float v) { return !std::isfinite(v); }) -
                                           part.begin());
    }
  }
  return values.size();
}

// The float32 values of an array argument, in an array of the module's own
// that nothing else refers to, so that they can be read without the lock.
struct Reals {
  py::array owner;
  std::span<const float> values;
};

// A one-dimensional array of reals (a NumPy array or anything NumPy makes one
// of, such as a list) as float32 values, each rounded to the nearest float32
// (float32 input is taken as it is); every value must be finite as a float32.
// bytes and bytearray (and a memoryview of either) are refused like str: a
// buffer of bytes is not a sequence of numbers. Running out of memory, for the
// float32 copy, raises MemoryError, and any other error of NumPy's that is not
// about the argument's type or shape (a KeyboardInterrupt, say) goes through
// as it is.
Reals real_array(const py::handle& value, const char* name) {
  const std::string refused = std::string(name) + " must be an array of reals, not ";
  const auto is_bytes = [](const py::handle& v) {
    return PyBytes_Check(v.ptr()) || PyByteArray_Check(v.ptr());
  };
  if (is_bytes(value) || (PyMemoryView_Check(value.ptr()) && is_bytes(value.attr("obj")))) {
    throw py::type_error(refused + type_name(value));
  }
  const py::module_ numpy = py::module_::import("numpy");
  py::object array;
  try {
    array = numpy.attr("asarray")(value);
  } catch (py::error_already_set& error) {
    // A nested sequence of uneven lengths, or an object NumPy cannot read.
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
    throw py::type_error(refused + type_name(value));
  }
  const py::object dtype = array.attr("dtype");
  const std::string kind = dtype.attr("kind").cast<std::string>();
  if (kind != "f" && kind != "i" && kind != "u") {
    throw py::type_error(refused + "of dtype " + py::str(dtype).cast<std::string>());
  }
  if (array.attr("ndim").cast<int>() != 1) {
    throw py::value_error(std::string(name) + " must be one-dimensional, not of shape " +
                          py::str(array.attr("shape")).cast<std::string>());
  }
  py::array floats;
  {
    // The rounding of a value beyond the float32 range is reported below.
    const py::object errstate = numpy.attr("errstate")(py::arg("all") = "ignore");
    errstate.attr("__enter__")();
    try {
      // A contiguous float32 array is read where it lies; anything else is
      // converted into a new one.
      floats = array.attr("astype")(numpy.attr("float32"), py::arg("order") = "C",
                                    py::arg("copy") = false);
    } catch (py::error_already_set&) {
      errstate.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    errstate.attr("__exit__")(py::none(), py::none(), py::none());
  }
  const std::span<const float> values(static_cast<const float*>(floats.data()),
                                      static_cast<std::size_t>(floats.size()));
  if (const std::size_t i = first_not_finite(values); i < values.size()) {
    throw py::value_error(std::string(name) + "[" + std::to_string(i) +
                          "] = " + py::repr(array[py::int_(i)]).cast<std::string>() +
                          " is not finite as a float32");
  }
  return {floats, values};
}

// A new float32 array of n values (MemoryError when there is no room) and
// its values, to be filled without the lock before it is returned.
struct Result {
  py::array_t<float> array;
  std::span<float> values;
  explicit Result(std::size_t n)
      : array(static_cast<py::ssize_t>(n)), values(array.mutable_data(), n) {}
};

py::array_t<float> to_array(const std::vector<float>& values) {
  Result out(values.size());
  std::copy(values.begin(), values.end(), out.values.begin());
  return out.array;
}

struct Source {
  float fmax, slip, vm, ts;
  float td() const { return model::peak_time(fmax); }
  float tr() const { return model::decay_start(ts); }
};

Source source_arguments(const py::handle& fmax, const py::handle& slip, const py::handle& vm,
                        const py::handle& ts) {
  return {real_argument(fmax, "fmax"), real_argument(slip, "slip"), real_argument(vm, "vm"),
          real_argument(ts, "ts")};
}

// The shortest decimal that reads back as the same float32.
std::string text(float value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string source_text(const Source& s) {
  return "fmax " + text(s.fmax) + " Hz, vm " + text(s.vm) + " m/s, ts " + text(s.ts) + " s";
}

// The range of slip for the source. ValueError, naming fmax and ts and the
// bound, where fmax ts is beyond the breakpoint search's bound: that refusal
// comes before any search, and the bound keeps every search short (the
// slip limits within some 80 ms), so no call runs long without a
// check for a signal.
model::SlipRange range_of(const Source& s) {
  if (!model::search_bounded(s.fmax, s.ts)) {
    throw py::value_error("fmax = " + text(s.fmax) + " Hz and ts = " + text(s.ts) +
                          " s: fmax x ts is more than " +
                          text(static_cast<float>(model::max_fmax_ts)) +
                          ", the most the breakpoint search is bounded for");
  }
  py::gil_scoped_release unlocked;
  return model::slip_limits(s.fmax, s.vm, s.ts);
}

// The range of slip for the source; ValueError, naming the range, when the
// slip lies outside it (the model's function is then not valid).
model::SlipRange checked_range(const Source& s) {
  const model::SlipRange range = range_of(s);
  if (range.empty()) {
    throw py::value_error("no slip gives a valid function for " + source_text(s) +
                          ": that needs fmax, vm and ts positive, ts more than 3 td = " +
                          text(static_cast<float>(3.0 * s.td())) +
                          " s, and numbers the float formulas can hold");
  }
  if (!range.contains(s.slip)) {
    throw py::value_error("slip = " + text(s.slip) +
                          " m is outside the range the function can reach for " + source_text(s) +
                          ": " + text(range.low) + " to " + text(range.high) + " m");
  }
  return range;
}

// The numeric work is done in blocks of about this many samples (for the
// spectrum, samples times batches of frequencies), each without the
// interpreter lock, with a check for a signal between two: some tens of
// milliseconds a block, while the lock, taken back for each check, may wait
// up to the interpreter's switch interval (5 ms) for another thread.
constexpr std::size_t block_samples = std::size_t{1} << 20;

py::array_t<float> slip_velocity(const py::object& t, const py::object& fmax,
                                 const py::object& slip, const py::object& vm,
                                 const py::object& ts) {
  const Reals times = real_array(t, "t");
  const Source s = source_arguments(fmax, slip, vm, ts);
  const model::SlipRange range = checked_range(s);
  const std::size_t n = times.values.size();
  Result rate(n);
  model::Breakpoint found;
  // A valid function is finite but, for a slip just above the range's low
  // end, on the interval (tb, eps] after its breakpoint.
  std::size_t i = 0;
  do {
    // (The breakpoint's search, repeated for each block, takes microseconds.)
    const std::size_t first = i, count = std::min(block_samples, n - first);
    {
      py::gil_scoped_release unlocked;
      found = model::vslip(times.values.subspan(first, count), s.slip, s.td(), s.vm, s.tr(), s.ts,
                           rate.values.subspan(first, count));
      i = first + first_not_finite(rate.values.subspan(first, count));
    }
    check_signals();
    if (i < first + count) break;
  } while (i < n);
  if (i < n) {
    throw py::value_error(
        "slip = " + text(s.slip) + " m, near the low end of the range for " + source_text(s) +
        " (" + text(range.low) + " to " + text(range.high) + " m), gives no number at t[" +
        std::to_string(i) + "] = " + text(times.values[i]) + " s: the search's last trial, whose " +
        "coefficients the function is sampled with, lies past the " +
        "breakpoint tb = " + text(found.tb) + " s, up to eps = " + text(found.last.eps) +
        " s; a slip a little larger avoids it");
  }
  return rate.array;
}

// A named tuple type of the package, collections.namedtuple's, with its
// docstring and each field's (given as name, docstring), in sliptf._core,
// where pickle finds it: what help() shows and the stub repeats.
py::object named_tuple(py::module_& m, const char* name, const char* doc,
                       std::initializer_list<std::pair<const char*, const char*>> fields) {
  py::list names;
  for (const auto& field : fields) names.append(field.first);
  const py::object type =
      py::module_::import("collections")
          .attr("namedtuple")(name, names, py::arg("module") = m.attr("__name__"));
  type.attr("__doc__") = doc;
  for (const auto& [field, field_doc] : fields) type.attr(field).attr("__doc__") = field_doc;
  m.attr(name) = type;
  return type;
}

py::object find_breakpoint(const py::object& type, const py::object& fmax, const py::object& slip,
                           const py::object& vm, const py::object& ts) {
  const Source s = source_arguments(fmax, slip, vm, ts);
  checked_range(s);
  const float td = s.td(), tr = s.tr();
  model::Breakpoint found;
  {
    py::gil_scoped_release unlocked;
    found = model::vslip({}, s.slip, td, s.vm, tr, s.ts, {});
  }
  return type(td, tr, found.tb, found.last.eps, found.last.b, found.last.c, found.last.ar,
              found.last.res, found.am, found.tslip_calls);
}

py::object slip_limits(const py::object& type, const py::object& fmax, const py::object& vm,
                       const py::object& ts) {
  const Source s{real_argument(fmax, "fmax"), 0, real_argument(vm, "vm"), real_argument(ts, "ts")};
  const model::SlipRange range = range_of(s);
  return type(range.low, range.high);
}

py::array_t<float> grid() {
  model::Samples tm{};
  model::set_grid(tm);
  return to_array(std::vector<float>(tm.begin(), tm.begin() + model::nt));
}

std::vector<float> tool_frequencies() {
  std::vector<float> om(spectrum::n_frequencies);
  for (int i = 1; i <= spectrum::n_frequencies; ++i) om[i - 1] = spectrum::angular_frequency(i);
  return om;
}

py::array_t<float> angular_frequencies() {
  return to_array(tool_frequencies());
}

// The spectrum's Interruption, asked by the sums every 2^20 samples of a
// long record: takes the interpreter lock back and checks for a signal; the
// exception its handler raised stays set, for the end of the work.
bool signal_arrived(void* raised) {
  const py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() == 0) return false;
  *static_cast<bool*>(raised) = true;
  return true;
}

// A block is block_samples / (the number of samples) batches of frequencies,
// at least one: the tool's 2512 frequencies over its 1001 samples in one, a
// batch alone beyond 2^19 samples; within a batch of a longer record, the
// sums themselves check every 2^20 samples.
py::array_t<float> amplitude_spectrum(const py::object& rate, const py::object& om) {
  const Reals samples = real_array(rate, "rate");
  std::vector<float> tool_om;
  Reals given;
  if (om.is_none()) {
    tool_om = tool_frequencies();
  } else {
    given = real_array(om, "om");
  }
  const std::span<const float> frequencies = om.is_none() ? tool_om : given.values;
  Result amplitude(frequencies.size());
  spectrum::Amplitudes amplitudes;
  bool raised = false;
  amplitudes.interrupt_with({&signal_arrived, &raised});
  constexpr std::size_t batch = spectrum::Amplitudes::batch;
  const std::size_t per_block =
      batch *
      std::max<std::size_t>(1, block_samples / std::max<std::size_t>(samples.values.size(), 1));
  for (std::size_t block = 0; block < frequencies.size(); block += per_block) {
    const std::size_t end = std::min(block + per_block, frequencies.size());
    {
      py::gil_scoped_release unlocked;
      for (std::size_t first = block; first < end && !raised; first += batch) {
        const std::size_t count = std::min(batch, end - first);
        amplitudes.compute(frequencies.subspan(first, count), samples.values,
                           amplitude.values.subspan(first, count));
      }
    }
    if (raised) throw py::error_already_set();
    check_signals();
  }
  return amplitude.array;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  // The package's own documentation is in its __init__.py. Each docstring
  // of the functions and the result types is written here alone: the build
  // puts them into the stub _core.pyi (make_stub.py), whose signatures with
  // their types are in _core.pyi.in.
  m.doc() = R"(The compiled core of the package sliptf: import sliptf, which gives its names.)";

  m.attr("__version__") = SLIPTF_VERSION;
  m.attr("nt") = model::nt;
  m.attr("dt") = model::dt;
  m.attr("n_frequencies") = spectrum::n_frequencies;
  register_srf(m);
  register_figures(m);  // the figure command's private helpers (figures.cpp)
  register_campaign(m);  // fault() and campaign()'s private helpers (campaign_binding.cpp)

  m.def("slip_velocity", &slip_velocity, py::arg("t"), py::arg("fmax"), py::arg("slip"),
        py::arg("vm"), py::arg("ts"),
        R"(Slip velocity (m/s) at the times t (s), as a float32 array of t's length.

t: one-dimensional array of times (s), of any length and spacing; values are
   rounded to float32 (float32 arrays are taken as they are).
fmax: highest frequency (Hz); the time of peak slip velocity is td = 1/(pi fmax).
slip: final slip (m), in the range slip_limits(fmax, vm, ts).
vm: maximum slip velocity (m/s).
ts: duration of slipping (s); the linear decay starts at tr = 2 ts/3.
fmax x ts at most 10000: the breakpoint search's bound.

The breakpoint is searched as the tool does it and the function is sampled at
each time with the tool's code: on the tool's grid (grid()) the result is the
tool's slip velocity before "slip_t.csv" rounds it to 5 decimals. The
function carries slip + res (find_breakpoint()'s res, the balance of the
search's last trial): close to the slip.

Raises ValueError naming fmax and ts when fmax x ts is more than 10000,
naming the range when the slip lies outside it, and, for a
slip just above its low end, when a time falls in the short interval (at most
2e-5 s) after the breakpoint where the function is then not a number.)");

  const py::object breakpoint_type = named_tuple(
      m, "Breakpoint",
      R"(The breakpoint search as the tool performs it, the result of find_breakpoint().

A named tuple of floats but for trials, an int; b, c, ar, eps and res are
those of the search's last trial, the ones the function is sampled with.)",
      {{"td", "td = 1/(pi fmax) (s), with the tool's roundings."},
       {"tr", "tr = 2 ts/3 (s), the start of the linear decay, with the tool's roundings."},
       {"tb", "The breakpoint (s)."},
       {"eps", "eps (s) of the inverse square root phase b/sqrt(t - eps)."},
       {"b", "b (m/s^0.5) of the inverse square root phase b/sqrt(t - eps)."},
       {"c", "c (m/s), the inverse square root phase's value at tr."},
       {"ar", "ar (m/s^2), the slope of the linear decay."},
       {"res", "The slip balance (m): the function's slip less the slip asked for."},
       {"am", "am = 2 vm/td (m/s^2), of the rising phase am t (1 - t/(2 td))."},
       {"trials", "The number of slip balances evaluated."}});
  m.def(
      "find_breakpoint",
      [breakpoint_type](const py::object& fmax, const py::object& slip, const py::object& vm,
                        const py::object& ts) {
        return find_breakpoint(breakpoint_type, fmax, slip, vm, ts);
      },
      py::arg("fmax"), py::arg("slip"), py::arg("vm"), py::arg("ts"),
      R"(The breakpoint search as the tool performs it, as a Breakpoint.

fmax (Hz), slip (m), vm (m/s), ts (s): as for slip_velocity; a slip outside
slip_limits(fmax, vm, ts) raises ValueError naming the range.
The result's fields: td and tr (s), the derived times; tb (s), the breakpoint;
am (m/s^2), eps (s), b (m/s^0.5), c (m/s) and ar (m/s^2), the coefficients of
the phases; res (m), the slip balance; trials, the number of slip balances
evaluated (see Breakpoint).)");

  const py::object limits_type = named_tuple(
      m, "SlipLimits",
      R"(The range of slip (m) the function can reach, the result of slip_limits().

A named tuple (low, high) of floats, each a float32 value; both nan when no
slip gives a valid function.)",
      {{"low", "The smallest slip (m): 4/3 vm td, the slip of the rising phase alone up to 2 td."},
       {"high", "The largest slip (m): the function's with its breakpoint at 1.01 td."}});
  m.def(
      "slip_limits",
      [limits_type](const py::object& fmax, const py::object& vm, const py::object& ts) {
        return slip_limits(limits_type, fmax, vm, ts);
      },
      py::arg("fmax"), py::arg("vm"), py::arg("ts"),
      R"(The range of slip (m) the function can reach, as a SlipLimits (low, high).

fmax (Hz), vm (m/s), ts (s): as for slip_velocity, rounded to float32.
low is the slip of the rising phase alone up to 2 td, 4/3 vm td (a smaller
slip would need the breakpoint past 2 td, where the rising phase is negative);
high is the slip of the function with its breakpoint at the search's first
trial, 1.01 td (no breakpoint balances a larger slip). Both are float32 values,
each the one nearest its formula at which the tool's search still gives a valid
function; slip_velocity and find_breakpoint accept exactly the slips from low
to high. (nan, nan) when no slip gives a valid function: fmax, vm or ts not
positive, or ts no more than 3 td. Raises ValueError naming fmax and ts when
fmax x ts is more than 10000, beyond the bound of the breakpoint search.)");

  m.def("grid", &grid,
        R"(The tool's sample times (s): nt = 1001 float32 values 0, 0.01, ... 10 s.)");

  m.def("angular_frequencies", &angular_frequencies,
        R"(The tool's spectrum frequencies: n_frequencies = 2512 angular frequencies
(rad/s) 0.1, 0.2, ... 251.2, as float32; om/6.2831855 is the frequency in Hz.)");

  m.def("spectrum", &amplitude_spectrum, py::arg("rate"), py::arg("om") = py::none(),
        R"(Fourier amplitude (m) of slip velocity samples, as the tool computes it.

rate: one-dimensional array of slip velocities (m/s) at the times 0, 0.01,
      0.02, ... s (the tool's sample interval dt), rounded to float32.
om: angular frequencies (rad/s); by default angular_frequencies().
Returns |integral of rate(t) exp(i om t) dt| by the tool's trapezoid sum, a
float32 per frequency: with the samples of slip_velocity(grid(), ...) this is
the slip velocity column of "slip_a.csv" before its rounding; the slip and
acceleration columns are this amplitude divided and multiplied by om.)");
}
