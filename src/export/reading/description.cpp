/*
 * Turns the JSON description of a fault into a checked Description and answers what later code
 * asks of one: a subfault's inputs, the layer or speed at a depth, the subfault count, slips
 * scaled by a factor. read_description drives the reading: function defaults first, then the
 * medium, the segments, the hypocentre, the rupture speed and the moment target. A Draws object
 * goes along through these steps, noting what is random, and fills it in at the end. The order
 * matters, since segments fall back on the defaults and a hypocentre may supply the position of
 * its own segment. Refusals leave as InputError, mostly raised by the Node at fault.
 */
#include "reading/description.hpp"

#include <GeographicLib/Math.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "errors/errors.hpp"
#include "formats/formats.hpp"
#include "number_text/number_text.hpp"
#include "numbers/numbers.hpp"
#include "reading/csv.hpp"
#include "reading/description_json.hpp"
#include "reading/description_node.hpp"
#include "reading/description_random.hpp"
#include "reading/input.hpp"

namespace exporter {

// The names serve as JSON keys and, in read_field, as the column name whose rule checks a grid.
// They must agree with the key lists spelled out in read_segment and read_description.
const char* key_of(Quantity q) {
  switch (q) {
    case Quantity::slip:
      return "slip_m";
    case Quantity::vm:
      return "vm_m_per_s";
    case Quantity::ts:
      return "ts_s";
    case Quantity::fmax:
      return "fmax_hz";
  }
  return "";
}

// Gives a reference into `in`, so one loop over `quantities` can assign all four inputs. fmax
// leaves the switch by break and is the final return, so there is a member to refer to whatever
// `q` is.
float& value_of(Inputs& in, Quantity q) {
  switch (q) {
    case Quantity::slip:
      return in.slip;
    case Quantity::vm:
      return in.vm;
    case Quantity::ts:
      return in.ts;
    case Quantity::fmax:
      break;
  }
  return in.fmax;
}

// Along strike the origin is the middle of the top edge, down dip it is the edge itself. With 10
// km in 5 columns a cell is 2 km long, and column 0 has its centre at 0.5 x 2 - 5 = -4 km, column
// 4 at +4 km.
fault::OnPlane Segment::centre(long row, long column) const {
  return {(static_cast<double>(column) + 0.5) * cell_length_km() - plane.length_km / 2,
          (static_cast<double>(row) + 0.5) * cell_width_km()};
}

// Precedence holds for each quantity apart: an asperity giving only a slip keeps the background's
// vm, or the vm of an earlier asperity. If that vm is by the slip, its K is then applied to the
// new slip.
Inputs Segment::inputs(long row, long column, const PerSlip** per_slip) const {
  Inputs in;
  const long index = row * columns + column;
  // Where vm is by the slip, this puts K itself into in.vm for the time being; the product with
  // the slip replaces it at the end.
  for (Quantity q : quantities) value_of(in, q) = field[static_cast<int>(q)].at(index);
  const auto& vm_field = field[static_cast<int>(Quantity::vm)].per_slip;
  const PerSlip* k = vm_field ? &*vm_field : nullptr;
  if (!asperities.empty()) {
    // Centres on an asperity's edge belong to it, within rounding.
    constexpr double kEdge = 1e-9;
    const fault::OnPlane c = centre(row, column);
    for (const Asperity& a : asperities) {
      // Both ends count as inside, so a centre on the edge shared by two asperities belongs to
      // both, and the later one in the list wins.
      if (c.along_km < a.along_from - kEdge || c.along_km > a.along_to + kEdge ||
          c.down_km < a.down_from - kEdge || c.down_km > a.down_to + kEdge) {
        continue;
      }
      for (Quantity q : quantities) {
        if (const auto& v = a.value[static_cast<int>(q)]) value_of(in, q) = *v;
      }
      // `k` has to follow the vm value just taken. An asperity with a plain vm clears the K of the
      // background, which would otherwise overwrite that vm below; an asperity without any vm
      // leaves `k` alone.
      if (a.value[static_cast<int>(Quantity::vm)]) k = a.vm_per_slip ? &*a.vm_per_slip : nullptr;
    }
  }
  // The slip is final here: the vm by the slip is made from it.
  if (k) in.vm = k->vm(in.slip);
  // The pointer leads into this segment's own field or asperity, so it holds only while the
  // segment lives and those are not replaced.
  if (per_slip) *per_slip = k;
  return in;
}

// Needs at least one layer, with tops increasing downwards, as read_medium makes them. With tops
// at 0, 5 and 20 km, a depth of 4.9 gives the first layer and a depth of exactly 5 the second. A
// depth above the first top still gives the first layer.
const Layer& Description::layer_at(double depth_km) const {
  std::size_t i = 0;
  while (i + 1 < layers.size() && layers[i + 1].top_km <= depth_km) ++i;
  return layers[i];
}

// With factor 0.7 between 5 and 8 km, a depth of 6.5 gives 1 - 0.3 x 1.5 / 3 = 0.85. Where from_km
// equals to_km the two early returns cover both sides of the step, so the division by their
// difference is not reached.
double ShallowReduction::at(double depth_km) const {
  if (depth_km <= from_km) return factor;
  if (depth_km >= to_km) return 1;
  return 1 - (1 - factor) * (to_km - depth_km) / (to_km - from_km);
}

// Call it only where medium_speed is set: the optional is dereferenced without a test. For a
// fraction of 0.8, a vs of 3000 m/s and a shallow factor of 0.85 at the depth, the speed is 2400 x
// 0.85 = 2040 m/s.
double Description::medium_speed_m_per_s(double depth_km) const {
  const double v = medium_speed->fraction * layer_at(depth_km).vs_m_per_s;
  return medium_speed->shallow ? v * medium_speed->shallow->at(depth_km) : v;
}

// Counted from the columns and rows, so it is the same whether a quantity is one value or a grid.
long Description::subfaults() const {
  long n = 0;
  for (const Segment& s : segments) n += s.columns * s.rows;
  return n;
}

// Works in two passes, first testing every slip and then changing them, which is how a refusal
// leaves nothing half scaled. A vm by the slip needs no change here, because Segment::inputs makes
// it from the slip each time.
bool Description::scale_slips(double factor) {
  // The product is taken in double and rounded to float once; the test and the change share this
  // lambda, so what was tested is exactly what is stored.
  const auto scaled = [factor](float v) { return static_cast<float>(v * factor); };
  // A slip stays finite, and one that slips stays a normal float (none
  // rounds to no slip).
  const auto fits = [&](float v) {
    // A slip of 1e-30 times 1e-10 would be 1e-40, under the smallest normal float of about
    // 1.2e-38, and is refused. A slip of 0 passes with any factor, and a slip that is not a number
    // fails.
    return v == 0 || (std::isfinite(scaled(v)) && scaled(v) >= std::numeric_limits<float>::min());
  };
  for (const Segment& s : segments) {
    const Field& f = s.field[static_cast<int>(Quantity::slip)];
    // An empty grid passes all_of, so a field of one value is judged by that value alone.
    if (!fits(f.value) || !std::all_of(f.grid.begin(), f.grid.end(), fits)) return false;
    for (const Asperity& a : s.asperities) {
      if (const auto& v = a.value[static_cast<int>(Quantity::slip)]; v && !fits(*v)) return false;
    }
  }
  for (Segment& s : segments) {
    Field& f = s.field[static_cast<int>(Quantity::slip)];
    f.value = scaled(f.value);
    for (float& v : f.grid) v = scaled(v);
    for (Asperity& a : s.asperities) {
      if (auto& v = a.value[static_cast<int>(Quantity::slip)]) *v = scaled(*v);
    }
  }
  return true;
}

namespace {

using json = nlohmann::json;
using description_reading::Draws;
using description_reading::Node;
constexpr long kMaxSide = 100'000;           // subfaults along strike or down dip
// A single segment at both side limits would have 10,000,000,000 subfaults, so this total, not the
// side limit, is what bounds the memory for grids.
constexpr long kMaxSubfaults = 100'000'000;  // in the whole fault

// A grid file: `rows` lines of `columns` values each, floats by the
// column's rule (a slip may be 0).
std::vector<float> read_grid(const Node& where, const FieldRule& rule,
                             const std::filesystem::path& file, const std::string& name,
                             long columns, long rows) {
  // Read whole first (bounded, from a pipe alike), then line by line.
  std::string text;
  // A failure to read the file is raised again at the JSON node that named it, so that the user
  // learns which key to look at.
  try {
    text = read_input(file, "", true, name);
  } catch (const InputError& e) {
    where.fail(e.what());
  }
  std::vector<float> grid;
  // Room for its values, as many as the file can hold (each value and its
  // comma or line end take two bytes at least).
  grid.reserve(std::min(static_cast<std::size_t>(columns * rows), text.size() / 2 + 1));
  // Counts only lines with content, since each_line skips blank ones, whereas `number` counts
  // those too: messages name the line as an editor shows it.
  long row = 0;
  each_line(without_byte_order_mark(text), 1, 0,
            [&](std::string_view line, long number, std::size_t) {
              const std::string at = name + " line " + std::to_string(number);
              if (++row > rows) {
                where.fail(at + ": more than the " + std::to_string(rows) +
                           " rows of subfaults_down_dip");
              }
              long column = 0;
              // A comma at the end of a line opens one more, empty field: with 2 columns, "1,2,"
              // is refused as having more than 2 values.
              each_field(line, [&](std::string_view field) {
                // Tested before the value is stored, so the grid cannot outgrow rows x columns.
                // Counting up first also makes the column in messages start at 1.
                if (++column > columns) {
                  where.fail(at + ": more than the " + std::to_string(columns) +
                             " values of subfaults_along_strike");
                }
                // The cell's place, made only for a message.
                const auto cell = [&] { return at + " column " + std::to_string(column) + ": "; };
                // each_field keeps the blanks around a value, so they are trimmed here before the
                // column's rule reads it.
                const Reading r = read_by_rule(rule, blank_trimmed(field));
                if (!r.problem.empty()) where.fail(cell() + r.problem);
                // -0 is no slip, written as 0.
                grid.push_back(r.value == 0 ? 0.0f : static_cast<float>(r.value));
                return true;
              });
              if (column < columns) {
                where.fail(at + ": " + std::to_string(column) +
                           " values, subfaults_along_strike is " + std::to_string(columns));
              }
              // Both callbacks always ask for more; reading stops early only by the exception of a
              // refusal.
              return true;
            });
  if (row < rows) {
    where.fail(name + ": " + std::to_string(row) + " rows, subfaults_down_dip is " +
               std::to_string(rows));
  }
  // Holds exactly rows x columns values, row by row from the top, which Segment::inputs relies on
  // for its index of row * columns + column.
  return grid;
}

// The defaults of `function`: a value of each quantity, or none, and for
// vm, K where it is by the slip.
struct Defaults {
  // Indexed by Quantity. For a vm by the slip the entry is K, and vm_per_slip must go with it
  // wherever it is copied.
  std::optional<float> value[4];
  std::optional<PerSlip> vm_per_slip;
};

// A quantity of a segment: a number or {"grid": FILE}, or for vm
// {"per_slip": K}; or one drawn (Draws::read_quantity).
void read_field(const Node& segment, Quantity q, const Defaults& defaults,
                const std::filesystem::path& folder, Segment& s, Draws& draws, long index) {
  const char* name = key_of(q);
  Field& f = s.field[static_cast<int>(q)];
  const std::optional<float>& fallback = defaults.value[static_cast<int>(q)];
  // Without a key of its own the segment takes the function's draw, or else the function's value;
  // with neither, the quantity is refused as missing.
  if (!segment.has(name)) {
    // Asked before the fallback is tested: read_description stores no default for a quantity drawn
    // in `function`, which would look missing here.
    if (draws.takes_function(q, index)) return;  // drawn once the fault is read
    if (!fallback) {
      throw InputError(segment.path() + "." + name + ": missing (give it here or in function." +
                       name + ")");
    }
    f.value = *fallback;
    // Without this copy, Segment::inputs would take the K in f.value for a plain vm in m/s.
    if (q == Quantity::vm) f.per_slip = defaults.vm_per_slip;
    return;
  }
  const Node n = segment.key(name);
  if (!n.is_object() || (q == Quantity::vm && n.has("per_slip"))) {
    f.value = n.quantity_or_per_slip(q, f.per_slip);
    return;
  }
  // Has to come before the node is held to the single key "grid", as a draw is an object with
  // other keys.
  if (draws.read_quantity(n, q, index)) return;  // drawn once the fault is read
  const Node name_node = n.object({"grid"}).key("grid");
  const std::string file = name_node.text();
  // A JSON string may hold a NUL ("\u0000"); a file name cannot, and the
  // system would read the name as ending there.
  if (file.find('\0') != std::string::npos) {
    name_node.fail(in_quotes(file) + " holds a NUL, which no file name can");
  }
  // A relative name is taken from the description's folder; an absolute one replaces the folder,
  // as the path operator / does. Messages about the grid use the name as the user wrote it.
  f.file = folder / file;
  f.grid = read_grid(n, *rule_of_column(name), f.file, file, s.columns, s.rows);
}

// Equal ends are accepted. The test is written as a negation so that an end that is not a number
// would be refused too.
std::pair<double, double> range(const Node& n) {
  if (n.array(2) != 2) n.fail("a list of two numbers expected");
  const double from = n.item(0).real(), to = n.item(1).real();
  if (!(from <= to)) {
    n.fail(brief_beside(from, {to}) + " to " + brief_beside(to, {from}) +
           " is not a range (from <= to)");
  }
  return {from, to};
}

// The keys of a hypocentre that place its segment by the hypocentre.
constexpr const char* kHypocentrePlace[] = {"lon", "lat", "depth_km"};

// Refuses a segment that reaches below 6371 km.
void check_bottom(const Node& n, const fault::Plane& p) {
  // The bottom edge lies at the top depth plus width x sin(dip), the dip in degrees: a top at 10
  // km, a width of 20 km and a dip of 30 reach 20 km. The top depth must therefore be known before
  // the call.
  if (p.top_depth_km + p.width_km * GeographicLib::Math::sind(p.dip) > 6371) {
    (n.has("width_km") ? n.key("width_km") : n).fail("the segment reaches below 6371 km");
  }
}

// A segment; `total` counts the subfaults of the fault so far, refused past
// the most allowed before any memory is taken for the segment's grids. A
// segment placed by the hypocentre (`by_hypocentre`) has neither top_centre
// nor top_depth_km: the hypocentre gives both.
Segment read_segment(const Node& n, const Defaults& defaults, const std::filesystem::path& folder,
                     long& total, bool by_hypocentre, Draws& draws, long index,
                     std::size_t segments) {
  n.object({"top_centre", "top_depth_km", "strike", "dip", "rake", "length_km", "width_km",
            "subfaults_along_strike", "subfaults_down_dip", "slip_m", "vm_m_per_s", "ts_s",
            "fmax_hz", "asperities", "subfault_km"});
  Segment s;
  fault::Plane& p = s.plane;
  if (by_hypocentre) {
    for (const char* key : {"top_centre", "top_depth_km"}) {
      if (n.has(key)) {
        n.key(key).fail(std::string("given, and hypocentre.lon, lat and depth_km place the "
                                    "segment too: give ") +
                        key + " or hypocentre.lon, lat and depth_km, not both");
      }
    }
  } else {
    const Node top = n.key("top_centre");
    top.object({"lon", "lat"});
    p.lon = top.key("lon").by_rule(rule_of(Column::lon));
    p.lat = top.key("lat").by_rule(rule_of(Column::lat));
    p.top_depth_km = n.key("top_depth_km").by_rule(rule_of(Column::depth_km));
  }
  p.strike = n.key("strike").by_rule(rule_of(Column::strike));
  p.dip = n.key("dip").by_rule(rule_of(Column::dip));
  s.rake = n.key("rake").by_rule(rule_of(Column::rake));
  // Whichever branch runs, the length, width, columns and rows must be set after it: the total,
  // the grids and the asperity limits below depend on them.
  if (Draws::sized_from_magnitude(n)) {
    draws.size_from_magnitude(n, segments, s);
  } else {
    p.length_km = n.key("length_km").positive();
    p.width_km = n.key("width_km").positive();
    s.columns = n.key("subfaults_along_strike").integer(1, kMaxSide);
    s.rows = n.key("subfaults_down_dip").integer(1, kMaxSide);
  }
  // A segment placed by the hypocentre has no top depth yet; place_by_hypocentre makes this check
  // once it has one.
  if (!by_hypocentre) check_bottom(n, p);
  total += s.columns * s.rows;
  if (total > kMaxSubfaults) {
    n.fail("more than the " + std::to_string(kMaxSubfaults) + " subfaults allowed in a fault");
  }
  for (Quantity q : quantities) read_field(n, q, defaults, folder, s, draws, index);

  if (!n.has("asperities")) return s;
  const Node list = n.key("asperities");
  const std::size_t count = list.array(0);
  for (std::size_t i = 0; i < count; ++i) {
    const Node a = list.item(i);
    a.object({"along_strike_km", "down_dip_km", "slip_m", "vm_m_per_s", "ts_s", "fmax_hz"});
    Asperity asp;
    std::tie(asp.along_from, asp.along_to) = range(a.key("along_strike_km"));
    std::tie(asp.down_from, asp.down_to) = range(a.key("down_dip_km"));
    // Along strike an asperity is measured from the middle, so a segment of 20 km allows -10 to
    // 10. Down dip it is measured from the top edge, from 0 to the width.
    const double half = p.length_km / 2;
    if (asp.along_from < -half || asp.along_to > half) {
      a.fail("along_strike_km " + brief_beside(asp.along_from, {-half, half}) + " to " +
             brief_beside(asp.along_to, {-half, half}) + " reaches outside the segment (" +
             brief(-half) + " to " + brief(half) + ")");
    }
    if (asp.down_from < 0 || asp.down_to > p.width_km) {
      a.fail("down_dip_km " + brief_beside(asp.down_from, {0, p.width_km}) + " to " +
             brief_beside(asp.down_to, {0, p.width_km}) + " reaches outside the segment (0 to " +
             brief(p.width_km) + ")");
    }
    bool any = false;
    for (Quantity q : quantities) {
      if (!a.has(key_of(q))) continue;
      asp.value[static_cast<int>(q)] = a.key(key_of(q)).quantity_or_per_slip(q, asp.vm_per_slip);
      any = true;
    }
    if (!any) a.fail("no value of its own: give one or more of slip_m, vm_m_per_s, ts_s, fmax_hz");
    // The list keeps the order of the JSON, and that order decides which asperity wins where they
    // overlap.
    s.asperities.push_back(asp);
  }
  return s;
}

// A uniform medium becomes one layer with its top at 0, so layer_at serves both forms without a
// special case.
std::vector<Layer> read_medium(const Node& n) {
  n.object({"vs_m_per_s", "density_kg_per_m3", "layers"});
  if (!n.has("layers")) {
    return {{0, n.key("vs_m_per_s").by_rule(*rule_of_key("vs_m_per_s")),
             n.key("density_kg_per_m3").by_rule(*rule_of_key("density_kg_per_m3"))}};
  }
  if (n.has("vs_m_per_s") || n.has("density_kg_per_m3")) {
    n.fail("either vs_m_per_s and density_kg_per_m3 or layers, not both");
  }
  const Node list = n.key("layers");
  const std::size_t count = list.array(1);
  std::vector<Layer> layers;
  for (std::size_t i = 0; i < count; ++i) {
    const Node l = list.item(i);
    l.object({"top_km", "vs_m_per_s", "density_kg_per_m3"});
    Layer layer;
    const Node top = l.key("top_km");
    layer.top_km = top.by_rule(rule_of(Column::depth_km));
    if (i == 0 && layer.top_km != 0) top.fail(brief(layer.top_km) + " is not 0 (the surface)");
    // Tops must strictly increase, since layer_at walks down until a top lies deeper than the
    // depth asked. Of two layers with the same top, the upper could never be found.
    if (i > 0 && !(layer.top_km > layers.back().top_km)) {
      top.fail(brief_beside(layer.top_km, {layers.back().top_km}) +
               " is not below the layer above (" + brief(layers.back().top_km) + ")");
    }
    layer.vs_m_per_s = l.key("vs_m_per_s").by_rule(*rule_of_key("vs_m_per_s"));
    layer.density_kg_per_m3 = l.key("density_kg_per_m3").by_rule(*rule_of_key("density_kg_per_m3"));
    layers.push_back(layer);
  }
  return layers;
}

// The hypocentre's segment placed by the hypocentre's lon, lat and
// depth_km (each by its column's rule): the top centre from which the
// segment's two geodesic steps reach that point (fault::top_centre_reaching),
// its top at depth_km less down_dip_km x sin(dip).
void place_by_hypocentre(const Node& h, const fault::OnPlane& at, const Node& segment,
                         fault::Plane& p) {
  // The point the segment must pass through, while `at` is the same point in the segment's own
  // frame. The strike and dip of `p` must already be set.
  fault::Position q;
  q.lon = h.key("lon").by_rule(rule_of(Column::lon));
  q.lat = h.key("lat").by_rule(rule_of(Column::lat));
  const Node depth = h.key("depth_km");
  q.depth_km = depth.by_rule(rule_of(Column::depth_km));
  std::optional<fault::Position> top = fault::top_centre_reaching(p, at, q);
  if (!top) h.fail("no top centre of the segment places the hypocentre at its lon and lat");
  // A top at the surface to within rounding (a micrometre) is at it.
  if (top->depth_km < 0 && top->depth_km > -1e-9) top->depth_km = 0;
  // A hypocentre 5 km deep and 12 km down a dip of 30 degrees would need a top at 5 - 12 x 0.5 =
  // -1 km, so it is refused as 1 km above the surface.
  if (top->depth_km < 0) {
    depth.fail(brief(q.depth_km) + " is less than down_dip_km x sin(dip) (" +
               brief(q.depth_km - top->depth_km) + " km): the segment's top would be " +
               brief(-top->depth_km) + " km above the surface");
  }
  p.lon = top->lon;
  p.lat = top->lat;
  p.top_depth_km = top->depth_km;
  check_bottom(segment, p);
}

// The moment asked: M0 by --m0's rule, or a magnitude whose M0 is within it.
std::optional<MomentTarget> read_moment_target(const Node& root) {
  const bool moment = root.has("moment_n_m"), magnitude = root.has("magnitude");
  if (!moment && !magnitude) return std::nullopt;
  if (moment && magnitude) root.key("moment_n_m").fail("give it or magnitude, not both");
  const FieldRule& m0 = *rule_of_option("--m0");
  MomentTarget t;
  if (moment) {
    t.moment_n_m = root.key("moment_n_m").by_rule(m0);
    // Leaves `magnitude` empty, by which MomentTarget::key() names the right key later.
    return t;
  }
  const Node n = root.key("magnitude");
  t.magnitude = n.real();
  t.moment_n_m = moment_of_magnitude(*t.magnitude);
  // The magnitude is held to the limits of M0 through the moment it gives, and refused under its
  // own key. Magnitude 6 gives 10^(9 + 9.1), about 1.26e18 N m.
  if (const Reading r = check_by_rule(m0, t.moment_n_m); !r.problem.empty()) {
    n.fail(brief(*t.magnitude) + " gives M0 = 10^(1.5 Mw + 9.1) N m of " + r.problem);
  }
  return t;
}

// {"fraction_of_local_vs": f, "shallow": {"factor": r, "depth_km": [a, b]}},
// "shallow" and its keys optional.
MediumSpeed read_medium_speed(const Node& n) {
  n.object({"fraction_of_local_vs", "shallow"});
  MediumSpeed m;
  m.fraction = n.key("fraction_of_local_vs").positive();
  if (!n.has("shallow")) return m;
  const Node s = n.key("shallow");
  s.object({"factor", "depth_km"});
  // Starts from the defaults of ShallowReduction, so an empty "shallow" object already turns the
  // reduction on, with factor 0.7 between 5 and 8 km.
  ShallowReduction& r = m.shallow.emplace();
  if (s.has("factor")) {
    const Node f = s.key("factor");
    r.factor = f.positive();
    if (r.factor > 1) f.fail(brief(r.factor) + " is above 1 (a reduction)");
  }
  if (s.has("depth_km")) {
    const Node d = s.key("depth_km");
    std::tie(r.from_km, r.to_km) = range(d);
    // Testing the upper end is enough, as range() has made sure that the lower one is no
    // shallower.
    if (r.from_km < 0) d.fail(brief(r.from_km) + " is above the surface (below 0)");
  }
  return m;
}

}  // namespace

Description read_description(const std::filesystem::path& path, long realisation) {
  const json doc = parse_description(path);
  const Node root(doc, "");
  root.object({"seed", "segments", "hypocentre", "rupture_velocity_m_per_s",
               "rupture_velocity_fraction_of_vs", "rupture_velocity", "medium", "function",
               "moment_n_m", "magnitude", "scaling"});
  // Made before any quantity is read, because the function and the segments both hand their random
  // quantities to it.
  Draws draws(root, realisation);

  Defaults defaults;
  if (root.has("function")) {
    const Node f = root.key("function");
    f.object({"slip_m", "vm_m_per_s", "ts_s", "fmax_hz"});
    for (Quantity q : quantities) {
      if (!f.has(key_of(q))) continue;
      const Node v = f.key(key_of(q));
      // The index -1 stands for the function as a whole, where read_field passes the segment's
      // number. A quantity taken as drawn gets no default.
      if (v.is_object() && draws.read_quantity(v, q, -1)) continue;
      defaults.value[static_cast<int>(q)] = v.quantity_or_per_slip(q, defaults.vm_per_slip);
    }
  }

  Description d;
  if (root.has("seed")) d.seed = root.key("seed").seed();
  d.layers = read_medium(root.key("medium"));
  const std::filesystem::path folder = path.parent_path();
  const Node segments = root.key("segments");
  const std::size_t count = segments.array(1);
  // The segment the hypocentre places, where it gives a place: its number
  // as given (read again, and checked, with the hypocentre).
  std::optional<std::size_t> placed;
  if (root.has("hypocentre") && root.key("hypocentre").is_object()) {
    const Node h = root.key("hypocentre");
    // One of the three place keys is enough to count as a place; place_by_hypocentre then reads
    // all three.
    if (h.has("segment") && std::any_of(std::begin(kHypocentrePlace), std::end(kHypocentrePlace),
                                        [&](const char* k) { return h.has(k); })) {
      // Only a first look, to learn which segment may go without a top centre. An unusable number
      // leaves `placed` empty instead of being refused here; a hypocentre that is not drawn has
      // the same key read strictly after the segments.
      try {
        placed = static_cast<std::size_t>(h.key("segment").integer(0, kMaxSide));
      } catch (const InputError&) {
      }
    }
  }
  long total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // An empty `placed` equals no index, so without a place from the hypocentre each segment must
    // give its own top. `total` runs on from segment to segment.
    d.segments.push_back(read_segment(segments.item(i), defaults, folder, total, placed == i, draws,
                                      static_cast<long>(i), count));
  }

  const Node h = root.key("hypocentre");
  const bool drawn = draws.read_hypocentre(h, d);
  if (!drawn) {
    h.object({"segment", "along_strike_km", "down_dip_km", "lon", "lat", "depth_km"});
    d.hypocentre_segment =
        static_cast<std::size_t>(h.key("segment").integer(0, static_cast<long>(count) - 1));
  }
  // A reference into d.segments, through which place_by_hypocentre moves the segment itself. The
  // vector must not grow while it is in use.
  fault::Plane& hp = d.segments[d.hypocentre_segment].plane;
  const auto inside = [&](const char* name, double low, double high) {
    const Node n = h.key(name);
    const double v = n.real();
    if (!(v >= low && v <= high)) {
      n.fail(brief_beside(v, {low, high}) + " is outside the segment (" + brief(low) + " to " +
             brief(high) + ")");
    }
    return v;
  };
  if (!drawn) {
    d.hypocentre.along_km = inside("along_strike_km", -hp.length_km / 2, hp.length_km / 2);
    d.hypocentre.down_km = inside("down_dip_km", 0, hp.width_km);
    // Placing waits until both offsets are known to lie inside the segment, since the top centre
    // is worked out back from them. It must also come before the hypocentre's depth is taken from
    // top_depth_km below.
    if (placed == d.hypocentre_segment) {
      place_by_hypocentre(h, d.hypocentre, segments.item(d.hypocentre_segment), hp);
    }
  }

  const bool speed = root.has("rupture_velocity_m_per_s");
  const bool fraction = root.has("rupture_velocity_fraction_of_vs");
  const bool medium = root.has("rupture_velocity");
  // Adds the three bools as 0 or 1, so exactly one way of giving the speed makes 1.
  const int given = speed + fraction + medium;
  if (given != 1) {
    throw InputError(std::string("rupture_velocity_m_per_s: ") +
                     (given > 1 ? "give one of it, rupture_velocity_fraction_of_vs and "
                                  "rupture_velocity, not more"
                                : "missing (or give rupture_velocity_fraction_of_vs or "
                                  "rupture_velocity)"));
  }
  if (speed) {
    d.rupture_velocity_m_per_s = root.key("rupture_velocity_m_per_s").positive();
  } else if (fraction) {
    // The hypocentre's depth picks the one layer whose vs is used for the whole fault. With a top
    // at 2 km, 10 km down a dip of 30 degrees, that is 2 + 10 x 0.5 = 7 km.
    const double depth = hp.top_depth_km + d.hypocentre.down_km * GeographicLib::Math::sind(hp.dip);
    d.rupture_velocity_m_per_s =
        root.key("rupture_velocity_fraction_of_vs").positive() * d.layer_at(depth).vs_m_per_s;
  } else {
    // rupture_velocity_m_per_s stays 0 here, which marks a speed that varies with depth.
    d.medium_speed = read_medium_speed(root.key("rupture_velocity"));
  }
  d.moment_target = read_moment_target(root);
  // Comes last, with the rest of the description in place: until then the quantities read_field
  // left as drawn have no values of their own.
  draws.realise(d);
  return d;
}

}  // namespace exporter
