/*
 * Turns Python calls into work of the exporter library and its results into Python objects.
 * register_campaign binds the functions under underscore names and installs the translator that
 * gives the exporter's errors their Python types. The campaign entry points first build a FaultJob
 * through job_of, then release the interpreter lock for the long work. fault_columns instead
 * builds the fault model in memory and returns its subfaults as NumPy arrays. No state is kept
 * here between calls; a campaign's calls meet only in its output folder.
 */
#include "campaign_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "export/campaign.hpp"
#include "export/fault_export.hpp"
#include "layout/fault_model.hpp"
#include "reading/description.hpp"

namespace py = pybind11;

namespace {

using exporter::FaultFormat;
using exporter::FaultJob;

// The match is exact and case-sensitive, so "SRF" is refused with a ValueError.
FaultFormat format_of(const std::string& name) {
  if (name == "srf") return FaultFormat::srf;
  if (name == "csv-table") return FaultFormat::table;
  if (name == "params") return FaultFormat::params;
  throw py::value_error("format: '" + name + "' is not one of srf, csv-table or params");
}

// The job of a campaign as the command makes it with no option but
// --format: the same files, byte for byte.
FaultJob job_of(const std::filesystem::path& description, const std::string& format, int threads) {
  FaultJob job;
  job.description = description;
  job.format = format_of(format);
  // Zero or a negative count becomes one thread: -3 gives 1, while 8 stays 8.
  job.threads = std::max(1, threads);
  return job;
}

template <typename T>
py::array_t<T> column(std::vector<T>&& values) {
  // The vector moves to the heap so that its buffer outlives this call. The capsule, as the
  // array's base, deletes it once the last array referring to it goes; without a base, pybind11
  // would copy the data.
  auto* kept = new std::vector<T>(std::move(values));
  const py::capsule owner(kept, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(kept->size()), kept->data(), owner);
}

// The subfaults of realisation k of a description, column by column, in
// SRF order.
py::dict fault_columns(const std::filesystem::path& description, long realisation) {
  std::vector<exporter::Subfault> rows;
  {
    // No Python object may be touched in this block. Its end takes the lock back, also when an
    // exception leaves it, before the arrays and the dict are made; rows is declared outside so
    // that it outlives the model.
    const py::gil_scoped_release unlocked;
    const exporter::FaultModel model(exporter::read_description(description, realisation));
    rows.reserve(static_cast<std::size_t>(model.subfaults()));
    model.subfaults(0, model.subfaults(), rows);
  }
  const std::size_t n = rows.size();
  std::vector<double> lon(n), lat(n), depth(n), strike(n), dip(n), rake(n), area(n), tinit(n),
      vs(n), density(n);
  // The element type decides the column's dtype: these four come out as float32, the vectors of
  // double as float64.
  std::vector<float> slip(n), vm(n), ts(n), fmax(n);
  std::vector<std::int64_t> segment(n);
  // One index serves all the vectors, so entry i of every column describes the same subfault.
  for (std::size_t i = 0; i < n; ++i) {
    const exporter::Point& p = rows[i].point;
    lon[i] = p.lon;
    lat[i] = p.lat;
    depth[i] = p.depth_km;
    strike[i] = p.strike;
    dip[i] = p.dip;
    rake[i] = p.rake;
    area[i] = p.area_m2;
    tinit[i] = p.tinit_s;
    vs[i] = p.vs_m_per_s;
    density[i] = p.density_kg_per_m3;
    slip[i] = rows[i].in.slip;
    vm[i] = rows[i].in.vm;
    ts[i] = rows[i].in.ts;
    fmax[i] = rows[i].in.fmax;
    segment[i] = static_cast<std::int64_t>(rows[i].cell.segment);
  }
  py::dict d;
  // Each move hands over the buffer without copying its elements; the vectors must not be read
  // afterwards.
  d["lon"] = column(std::move(lon));
  d["lat"] = column(std::move(lat));
  d["depth_km"] = column(std::move(depth));
  d["strike"] = column(std::move(strike));
  d["dip"] = column(std::move(dip));
  d["rake"] = column(std::move(rake));
  d["area_m2"] = column(std::move(area));
  d["tinit_s"] = column(std::move(tinit));
  d["slip_m"] = column(std::move(slip));
  d["vm_m_per_s"] = column(std::move(vm));
  d["ts_s"] = column(std::move(ts));
  d["fmax_hz"] = column(std::move(fmax));
  d["vs_m_per_s"] = column(std::move(vs));
  d["density_kg_per_m3"] = column(std::move(density));
  d["segment"] = column(std::move(segment));
  return d;
}

}  // namespace

void register_campaign(py::module_& m) {
  // The export's refusals of its input are ValueErrors, its failures while
  // writing OSErrors, each with the command's one-line message.
  py::register_exception_translator([](std::exception_ptr p) {
    // Rethrowing is how the exception's type is found. One of any other type leaves this function,
    // and pybind11 then tries its other translators.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const exporter::InputError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const exporter::WorkError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    }
  });

  m.def("_fault_columns", &fault_columns, py::arg("description"), py::arg("realisation"),
        "The subfaults of a realisation of a description: a dict of NumPy columns.");
  m.def(
      "_seed_of",
      [](const std::filesystem::path& description) {
        return exporter::campaign::seed_of(description, "campaign()");
      },
      py::arg("description"), "The description's seed; ValueError naming seed without one.");
  m.def(
      "_campaign",
      [](const std::filesystem::path& description, long count, const std::filesystem::path& dir,
         const std::string& format, int threads) {
        // Built before the folder is touched, so an unknown format raises without leaving any
        // output.
        const FaultJob job = job_of(description, format, threads);
        const py::gil_scoped_release unlocked;
        exporter::campaign::run(job, count, dir, false);
      },
      py::arg("description"), py::arg("count"), py::arg("output_dir"), py::arg("format"),
      py::arg("threads"), "The campaign of sliptf-export --realisations, on this machine.");
  m.def(
      "_campaign_member",
      [](const std::filesystem::path& description, long k, long count,
         const std::filesystem::path& dir, const std::string& format) {
        const FaultJob job = job_of(description, format, 1);
        const py::gil_scoped_release unlocked;
        // The folder is made before its manifest is read, and the manifest is read before settle
        // starts, being its argument.
        exporter::campaign::make_folder(dir);
        const exporter::campaign::Member member =
            exporter::campaign::settle(job, k, count, dir, exporter::campaign::read_manifest(dir));
        // The pair becomes a Python tuple only after the lambda returns, when the lock is held
        // again.
        return std::make_pair(member.row, member.written);
      },
      py::arg("description"), py::arg("realisation"), py::arg("count"), py::arg("output_dir"),
      py::arg("format"),
      "Realisation k of a campaign settled in its folder (kept or written, one thread): its "
      "manifest row and whether it was written.");
  m.def(
      "_write_manifest",
      [](const std::filesystem::path& dir, const std::map<long, std::string>& rows) {
        // rows is already a C++ map converted from the dict, so it can be read without the lock,
        // in ascending order of realisation whatever the dict's order.
        const py::gil_scoped_release unlocked;
        exporter::campaign::write_manifest(dir, rows);
      },
      py::arg("output_dir"), py::arg("rows"), "The campaign's manifest of rows by realisation.");
  // hardware_concurrency may return 0 when the number is unknown, which gives 1 here.
  m.def(
      "_cores", [] { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); },
      "The threads a campaign on this machine uses.");
}
