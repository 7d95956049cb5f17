// A bad fault description: exit status 2, one line on standard error naming
// the key path (or the subfault, by segment, row and column from 1), and
// nothing written, to a file or to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"

namespace {
using export_test::entries;
using export_test::kSlipGrid;
using export_test::run_export;
using export_test::two_segments;
using export_test::with;
using export_test::write_two_segments;
using json = nlohmann::json;
using testing_support::TempDir;

// One way to spoil the fixture's description, its slip grid or the options, and the refusal it
// must bring. expect_refused reads the fields; those left out keep the fixture's own grid and add
// no arguments.
struct Case {
  const char* what;
  std::function<void(json&)> change;
  std::string expected;  // the line begins so; a whole line when it ends in \n
  // Text of slip.csv, the slip of segment 1. Its asperity gives row 2 columns 3 and 4 a slip of
  // 1.2, so a value meant to reach the model has to stand elsewhere, as the 9 in row 2 column 1
  // does.
  std::string grid = kSlipGrid;
  std::vector<std::string> args = {};  // more arguments
};

// Returns a reference into `d`, so a change made through it lands in the description. The index
// must be one that exists: on an array this operator fills up with nulls past the end instead of
// failing.
json& segment(json& d, int i) {
  return d["segments"][static_cast<std::size_t>(i)];
}
// Segment 0 has two asperities and segment 1 one. The second of segment 0 spans 1 to 6 km along
// strike at 3 km down dip; with subfault centres at -5, -3, -1, 1, 3 and 5 km it first covers row
// 2 column 4, the place named when its slip is made 9 m.
json& asperity(json& d, int s, int a) {
  return segment(d, s)["asperities"][static_cast<std::size_t>(a)];
}

// The change to a rupture speed from the medium given as `speed`.
std::function<void(json&)> medium_speed(json speed) {
  // The copy of `speed` in the lambda outlives the argument, as the cases that hold it are kept
  // for the whole run.
  return [speed](json& d) {
    // The fixture already gives a rupture velocity in m/s. Left in, there would be two speeds, and
    // the refusal could be about that and not about the value under test.
    d.erase("rupture_velocity_m_per_s");
    d["rupture_velocity"] = speed;
  };
}

// Built at the first call and shared by the tests that loop over it. An expected text that stops
// at a key path fixes where the message points but not its wording; one that ends in a newline
// fixes both.
const std::vector<Case>& cases() {
  // Segment 0 has no slip of its own and takes the default, which is why removing function.slip_m
  // is reported at segments[0].slip_m; segment 1 has a grid and does not need it.
  static const std::vector<Case> all = {
      // Missing keys, a default missing, wrong types, unknown keys.
      {"missing dip", [](json& d) { segment(d, 1).erase("dip"); },
       "sliptf-export: segments[1].dip: missing"},
      {"missing latitude", [](json& d) { segment(d, 0)["top_centre"].erase("lat"); },
       "sliptf-export: segments[0].top_centre.lat: missing"},
      {"missing hypocentre depth", [](json& d) { d["hypocentre"].erase("down_dip_km"); },
       "sliptf-export: hypocentre.down_dip_km: missing"},
      {"missing medium", [](json& d) { d.erase("medium"); }, "sliptf-export: medium: missing"},
      {"no slip anywhere", [](json& d) { d["function"].erase("slip_m"); },
       "sliptf-export: segments[0].slip_m: missing"},
      {"length as text", [](json& d) { segment(d, 0)["length_km"] = "12"; },
       "sliptf-export: segments[0].length_km: "},
      {"segments an object", [](json& d) { d["segments"] = json::object(); },
       "sliptf-export: segments: "},
      {"no segments", [](json& d) { d["segments"] = json::array(); }, "sliptf-export: segments: "},
      {"depth true", [](json& d) { segment(d, 1)["top_depth_km"] = true; },
       "sliptf-export: segments[1].top_depth_km: "},
      {"fractional count", [](json& d) { segment(d, 0)["subfaults_along_strike"] = 2.5; },
       "sliptf-export: segments[0].subfaults_along_strike: "},
      // A whole number out of its range, in the words of --samples 1.
      {"no subfaults down dip", [](json& d) { segment(d, 1)["subfaults_down_dip"] = 0; },
       "sliptf-export: segments[1].subfaults_down_dip: 0 is below 1\n"},
      {"hypocentre on no segment", [](json& d) { d["hypocentre"]["segment"] = 2; },
       "sliptf-export: hypocentre.segment: 2 is more than 1\n"},
      {"segment as text", [](json& d) { d["hypocentre"]["segment"] = "0"; },
       "sliptf-export: hypocentre.segment: "},
      {"zero length", [](json& d) { segment(d, 0)["length_km"] = 0; },
       "sliptf-export: segments[0].length_km: "},
      {"negative ts", [](json& d) { d["function"]["ts_s"] = -2; },
       "sliptf-export: function.ts_s: "},
      {"one-ended range", [](json& d) { asperity(d, 0, 0)["down_dip_km"] = json::array({1}); },
       "sliptf-export: segments[0].asperities[0].down_dip_km: "},
      {"range backwards",
       [](json& d) {
         // Both depths lie within the segment's 0 to 6 km, so it is their order alone that is
         // wrong.
         asperity(d, 0, 0)["down_dip_km"] = json::array({3, 1});
       },
       "sliptf-export: segments[0].asperities[0].down_dip_km: "},
      {"misspelt segment key", [](json& d) { segment(d, 0)["dip_deg"] = 60; },
       "sliptf-export: segments[0].dip_deg: "},
      {"misspelt top-level key", [](json& d) { d["rupture_speed"] = 2500; },
       "sliptf-export: rupture_speed: "},
      {"misspelt asperity key", [](json& d) { asperity(d, 0, 1)["slip"] = 1; },
       "sliptf-export: segments[0].asperities[1].slip: "},
      // Values out of range.
      {"dip 95", [](json& d) { segment(d, 1)["dip"] = 95; },
       "sliptf-export: segments[1].dip: 95 is out of range [0, 90]\n"},
      {"latitude 91", [](json& d) { segment(d, 0)["top_centre"]["lat"] = 91; },
       "sliptf-export: segments[0].top_centre.lat: "},
      {"top above the surface", [](json& d) { segment(d, 0)["top_depth_km"] = -1; },
       "sliptf-export: segments[0].top_depth_km: -1 is out of range [0, 6371]\n"},
      {"hypocentre below", [](json& d) { d["hypocentre"]["down_dip_km"] = 7; },
       "sliptf-export: hypocentre.down_dip_km: 7 is outside the segment (0 to 6)\n"},
      {"hypocentre beyond the end", [](json& d) { d["hypocentre"]["along_strike_km"] = 6.5; },
       "sliptf-export: hypocentre.along_strike_km: 6.5 is outside the segment (-6 to 6)\n"},
      {"hypocentre below segment 1",
       [](json& d) {
         // 5 km would fit segment 0, which is 6 km wide, but not segment 1 with its 4 km: the
         // bounds must be those of the segment the hypocentre names.
         d["hypocentre"]["segment"] = 1;
         d["hypocentre"]["down_dip_km"] = 5;
       },
       "sliptf-export: hypocentre.down_dip_km: 5 is outside the segment (0 to 4)\n"},
      {"asperity before the start",
       [](json& d) {
         asperity(d, 0, 0)["along_strike_km"] = json::array({-7, -2});
       },
       "sliptf-export: segments[0].asperities[0]: along_strike_km -7 to -2 reaches outside the "
       "segment (-6 to 6)\n"},
      {"asperity below",
       [](json& d) {
         asperity(d, 1, 0)["down_dip_km"] = json::array({2, 4.5});
       },
       "sliptf-export: segments[1].asperities[0]: "},
      {"negative asperity slip", [](json& d) { asperity(d, 0, 0)["slip_m"] = -1; },
       "sliptf-export: segments[0].asperities[0].slip_m: "},
      {"first layer below the surface", [](json& d) { d["medium"]["layers"][0]["top_km"] = 0.5; },
       "sliptf-export: medium.layers[0].top_km: "},
      {"layer as deep as the one above", [](json& d) { d["medium"]["layers"][2]["top_km"] = 2; },
       "sliptf-export: medium.layers[2].top_km: "},
      {"layer above the one above", [](json& d) { d["medium"]["layers"][2]["top_km"] = 1; },
       "sliptf-export: medium.layers[2].top_km: "},
      // The medium within the upper ends of --vs and --density, so that the
      // SRF's VS and DEN and the moment are finite.
      {"layer too fast", [](json& d) { d["medium"]["layers"][1]["vs_m_per_s"] = 1e307; },
       "sliptf-export: medium.layers[1].vs_m_per_s: 1e+307 is out of range (0, 100000]\n"},
      {"layer too dense", [](json& d) { d["medium"]["layers"][0]["density_kg_per_m3"] = 2e5; },
       "sliptf-export: medium.layers[0].density_kg_per_m3: 200000 is out of range (0, "
       "100000]\n"},
      // Grid values by the number rule, blanks around them allowed as in a table.
      {"grid value with a plus", nullptr,
       "sliptf-export: segments[1].slip_m: slip.csv line 2 "
       "column 2: '+1.0' is not a number\n",
       "0.5,0.6,0.7,0.8\n0.9,+1.0,0.55,0.65\n"},
      {"uniform and layered", [](json& d) { d["medium"]["vs_m_per_s"] = 3000; },
       "sliptf-export: medium: "},
      {"both rupture velocities", [](json& d) { d["rupture_velocity_fraction_of_vs"] = 0.8; },
       "sliptf-export: rupture_velocity_"},
      {"no rupture velocity", [](json& d) { d.erase("rupture_velocity_m_per_s"); },
       "sliptf-export: rupture_velocity_m_per_s: missing (or give "
       "rupture_velocity_fraction_of_vs or rupture_velocity)\n"},
      {"a velocity and a speed from the medium",
       [](json& d) {
         // Added to the fixture's own rupture_velocity_m_per_s, which makes two of the three ways.
         d["rupture_velocity"] = {{"fraction_of_local_vs", 0.8}};
       },
       "sliptf-export: rupture_velocity_m_per_s: give one of it, rupture_velocity_fraction_of_vs "
       "and rupture_velocity, not more\n"},
      {"all three rupture velocities",
       [](json& d) {
         d["rupture_velocity"] = {{"fraction_of_local_vs", 0.8}};
         d["rupture_velocity_fraction_of_vs"] = 0.8;
       },
       "sliptf-export: rupture_velocity_m_per_s: give one of it, "},
      {"speed from the medium without its fraction", medium_speed(json::object()),
       "sliptf-export: rupture_velocity.fraction_of_local_vs: missing\n"},
      {"speed from the medium, a fraction of 0", medium_speed({{"fraction_of_local_vs", 0}}),
       "sliptf-export: rupture_velocity.fraction_of_local_vs: 0 is not positive\n"},
      {"speed from the medium, an unknown key",
       medium_speed({{"fraction_of_local_vs", 0.8}, {"fraction_of_vs", 0.8}}),
       "sliptf-export: rupture_velocity.fraction_of_vs: unknown key\n"},
      {"shallow reduction above 1",
       medium_speed({{"fraction_of_local_vs", 0.8}, {"shallow", {{"factor", 1.5}}}}),
       "sliptf-export: rupture_velocity.shallow.factor: 1.5 is above 1 (a reduction)\n"},
      {"shallow reduction of 0",
       medium_speed({{"fraction_of_local_vs", 0.8}, {"shallow", {{"factor", 0}}}}),
       "sliptf-export: rupture_velocity.shallow.factor: 0 is not positive\n"},
      {"shallow reduction, depths not a range",
       medium_speed({{"fraction_of_local_vs", 0.8}, {"shallow", {{"depth_km", {8, 5}}}}}),
       "sliptf-export: rupture_velocity.shallow.depth_km: 8 to 5 is not a range (from <= to)\n"},
      {"shallow reduction above the surface",
       medium_speed({{"fraction_of_local_vs", 0.8}, {"shallow", {{"depth_km", {-1, 5}}}}}),
       "sliptf-export: rupture_velocity.shallow.depth_km: -1 is above the surface (below 0)\n"},
      {"shallow reduction, an unknown key",
       medium_speed({{"fraction_of_local_vs", 0.8}, {"shallow", {{"depth", 5}}}}),
       "sliptf-export: rupture_velocity.shallow.depth: unknown key\n"},
      // Grid files of the wrong shape or content.
      {"grid short of a row", nullptr, "sliptf-export: segments[1].slip_m: slip.csv",
       "0.5,0.6,0.7,0.8\n"},
      {"grid with a row too many", nullptr, "sliptf-export: segments[1].slip_m: slip.csv",
       std::string(kSlipGrid) + "1,1,1,1\n"},
      {"grid line short of a value", nullptr,
       "sliptf-export: segments[1].slip_m: slip.csv line 2: 3 values, subfaults_along_strike is "
       "4\n",
       "0.5,0.6,0.7,0.8\n0.9,1.0,0.55\n"},
      {"grid line with a value too many", nullptr,
       "sliptf-export: segments[1].slip_m: slip.csv line 1", "0.5,0.6,0.7,0.8,0.9\n0.9,1,1,1\n"},
      {"grid with a word", nullptr, "sliptf-export: segments[1].slip_m: slip.csv line 2 column 2: ",
       "0.5,0.6,0.7,0.8\n0.9,one,0.55,0.65\n"},
      {"grid with a negative slip", nullptr,
       "sliptf-export: segments[1].slip_m: slip.csv line 1 column 2: ",
       "0.5,-0.6,0.7,0.8\n0.9,1.0,0.55,0.65\n"},
      {"grid file missing", [](json& d) { segment(d, 1)["slip_m"]["grid"] = "none.csv"; },
       "sliptf-export: segments[1].slip_m: "},
      // An endless grid file, refused at its first line's limit.
      {"grid file endless", [](json& d) { segment(d, 1)["slip_m"]["grid"] = "/dev/zero"; },
       "sliptf-export: segments[1].slip_m: /dev/zero: line 1 is longer than the 1 MiB allowed\n"},
      // A JSON string may hold a NUL; a file name, which the system would
      // read as ending there, cannot.
      {"grid file name with a NUL",
       [](json& d) { segment(d, 1)["slip_m"]["grid"] = std::string("slip.csv\0.txt", 13); },
       "sliptf-export: segments[1].slip_m.grid: 'slip.csv\\x00.txt' holds a NUL, which no file "
       "name can\n"},
      // The number of subfaults refused before any memory is taken for the
      // segment's grids: the same line with a grid file as without.
      {"too many subfaults with a grid",
       [](json& d) {
         // Neither count is refused by itself; their product is 10^10 against the 10^8 allowed, so
         // it is the total that is refused. Segment 1 is the one with grid files.
         segment(d, 1)["subfaults_along_strike"] = 100000;
         segment(d, 1)["subfaults_down_dip"] = 100000;
       },
       "sliptf-export: segments[1]: more than the 100000000 subfaults allowed in a fault\n"},
      {"too many subfaults without a grid",
       [](json& d) {
         segment(d, 0)["subfaults_along_strike"] = 100000;
         segment(d, 0)["subfaults_down_dip"] = 100000;
       },
       "sliptf-export: segments[0]: more than the 100000000 subfaults allowed in a fault\n"},
      // A value shown beside the end it passes with the digits that tell
      // them apart, and what a whole number should be.
      {"dip just beyond 90", [](json& d) { segment(d, 1)["dip"] = 90.0000001; },
       "sliptf-export: segments[1].dip: 90.0000001 is out of range [0, 90]\n"},
      {"count nearly whole",
       [](json& d) { segment(d, 0)["subfaults_along_strike"] = 6.000000000000001; },
       "sliptf-export: segments[0].subfaults_along_strike: 6.000000000000001 is not a whole number "
       "(expected: a whole number, 1 to 100000)\n"},
      {"hypocentre just beyond the end",
       [](json& d) { d["hypocentre"]["along_strike_km"] = 6.0000001; },
       "sliptf-export: hypocentre.along_strike_km: 6.0000001 is outside the segment (-6 to 6)\n"},
      // Subfaults whose slip the model cannot give, named from 1.
      {"grid slip out of reach", nullptr,
       "sliptf-export: segments[1] row 2 column 1: slip 9 m is more than the function can reach "
       "for vm 1 m/s, ts 2.5 s and fmax 6 Hz (at most ",
       "0.5,0.6,0.7,0.8\n9,1.0,0.55,0.65\n"},
      {"asperity slip out of reach", [](json& d) { asperity(d, 0, 1)["slip_m"] = 9; },
       "sliptf-export: segments[0] row 2 column 4: slip 9 m is more than the function can reach "
       "for vm 1.7 m/s, ts 2 s and fmax 6 Hz (at most "},
      {"background slip too small", [](json& d) { d["function"]["slip_m"] = 0.01; },
       "sliptf-export: segments[0] row 1 column 1: slip 0.01 m is less than "},
      // Options that a description cannot take.
      {"with a table", nullptr, "sliptf-export: --fault", kSlipGrid, {"--subfaults", "slip.csv"}},
      {"with --fmax", nullptr, "sliptf-export: --fmax", kSlipGrid, {"--fmax", "6"}},
      {"as sw4", nullptr, "sliptf-export: --format", kSlipGrid, {"--format", "sw4"}},
  };
  return all;
}

// Runs the case's description, to a file and to standard output.
void expect_refused(const Case& c, const std::vector<std::string>& format) {
  // One directory serves both runs of the case, and the list of its entries taken before the first
  // is what each must leave unchanged.
  TempDir dir;
  json d = two_segments();
  // Calling an empty std::function throws, so the cases without a change are skipped here.
  if (c.change) c.change(d);
  write_two_segments(dir.path(), d, c.grid);
  // Taken after the input files are written, so they count as known. A directory is listed in no
  // fixed order, hence the sorting here and below before the lists are compared.
  auto names = entries(dir.path());
  std::sort(names.begin(), names.end());
  const auto args = with(with({"--fault", "fault.json"}, c.args), format);
  for (const bool to_file : {true, false}) {
    const auto run = run_export(dir.path(), to_file ? with(args, {"--output", "out.srf"}) : args);
    const std::string what = std::string(c.what) + (to_file ? " to a file " : " to stdout ") +
                             (format.empty() ? "" : format.back());
    EXPECT_EQ(run.status, 2) << what << "\n" << run.err;
    // The first newline must also be the last byte. An empty text passes this as well, both sides
    // being npos, and is caught by the comparison with the expected text below.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what << ": one line\n" << run.err;
    // back() needs a text that is not empty, so a case must give at least the start of its line.
    if (c.expected.back() == '\n') {
      EXPECT_EQ(run.err, c.expected) << what;
    } else {
      EXPECT_TRUE(run.err.starts_with(c.expected)) << what << "\n" << run.err;
    }
    EXPECT_TRUE(run.out.empty()) << what << ": " << run.out.size() << " bytes on standard output";
    // Compares the full listing, which finds out.srf and also a partial or temporary file under
    // another name.
    auto after = entries(dir.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << what;
  }
}

TEST(FaultRefusals, OneLineNamingTheKeyStatusTwoAndNothingWritten) {
  for (const Case& c : cases()) expect_refused(c, {});
}

TEST(FaultRefusals, TheTableAndTheSummaryRefuseAsTheSrfDoes) {
  for (const Case& c : cases()) {
    // Cases with arguments of their own are about the options: one already gives --format, and a
    // second would change what is tested.
    if (!c.args.empty()) continue;
    // With two formats, each to a file and to standard output, a case runs the command four times.
    expect_refused(c, {"--format", "csv-table"});
    expect_refused(c, {"--format", "params"});
  }
}

// --- The JSON itself ---------------------------------------------------------------

// The line and column, from 1 (in bytes), of the byte at `offset` of `text`.
std::string place(const std::string& text, std::size_t offset) {
  const std::size_t newline = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  // At offset 0 there is nothing before, and a newline found there would be the byte itself, so
  // the start is set to 0.
  const std::size_t start = newline == std::string::npos || offset == 0 ? 0 : newline + 1;
  // Counts the newlines before the byte. An offset equal to the size of the text is allowed, and
  // gives the place just after its end.
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n');
  return "line " + std::to_string(line) + " column " + std::to_string(offset - start + 1);
}

// A description's text made hostile: the description's JSON (two_segments,
// changed by `mark`) written out, and `edit` applied to the text.
struct TextCase {
  const char* what;
  std::function<void(json&)> mark;
  // Takes the whole text and returns the whole text; it must be given in each case, for it is
  // called without a test for null.
  std::function<std::string(const std::string&)> edit;
  // The whole line on standard error, from the edited text.
  std::function<std::string(const std::string&)> expected;
};

// The text with the string value "@" (a mark set in the JSON) replaced by `raw`.
std::function<std::string(const std::string&)> mark_as(std::string raw) {
  // Works on text because the JSON library could not write what the cases need, such as a key
  // given twice, a bare 1e400 or an open bracket. `raw` goes in place of the quotes too, so "@"
  // can become a number.
  return [raw](const std::string& text) {
    std::string t = text;
    const std::size_t at = t.find("\"@\"");
    // Both returns must have the same type for the lambda's to be deduced, hence std::string here.
    // The test stops on this text, as it means the mark was not set.
    if (at == std::string::npos) return std::string("no mark");
    return t.replace(at, 3, raw);
  };
}
// Sets the mark "@" at a key of the description.
std::function<void(json&)> at(std::function<json&(json&)> where) {
  // `where` has to return a reference: the mark is assigned through it into `d`, and a lambda
  // without "-> json&" would return a copy.
  return [where](json& d) { where(d) = "@"; };
}
std::function<std::string(const std::string&)> line(std::string text) {
  // Ignores the text, for messages that name a key or a fixed position and so do not depend on the
  // layout.
  return [text](const std::string&) { return "sliptf-export: " + text + "\n"; };
}
// "--fault: fault.json line L column C: what" at the first `find` of the text.
std::function<std::string(const std::string&)> at_first(std::string find, std::string what,
                                                        std::size_t skip = 0) {
  return [find, what, skip](const std::string& text) {
    // `text` is the edited one and must hold `find`, as the place is worked out from where it
    // stands.
    const std::size_t offset = text.find(find);
    return "sliptf-export: --fault: fault.json " + place(text, offset + skip) + ": " + what + "\n";
  };
}

// Bytes as a message quotes them, a tab escaped.
std::string tab_escaped(const std::string& bytes) {
  std::string q = "'";
  for (const char c : bytes) q += c == '\t' ? std::string("\\t") : std::string(1, c);
  return q + "'";
}

// The refusal of a syntax fault at the byte at `offset`: its line, column,
// and the line up to it, from its first byte not blank, at most 24 bytes.
std::string not_json(const std::string& text, std::size_t offset) {
  // A search from offset - 1 would wrap round at offset 0, which has no line before it.
  const std::size_t newline = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
  std::size_t from = newline == std::string::npos ? 0 : newline + 1;
  std::string shown;
  // From 25 bytes on, counting the one at `offset`, just the last 24 are shown after three dots,
  // with no blanks skipped.
  if (offset - from >= 24) {
    shown = "..." + text.substr(offset - 23, 24);
  } else {
    // A short line is shown from its first byte that is not blank: for the key rake with the value
    // 90x, indented by six, the x is at column 17 and the text shown is "rake": 90x.
    from = text.find_first_not_of(" \t", from);
    shown = text.substr(from, offset + 1 - from);
  }
  return "sliptf-export: --fault: fault.json " + place(text, offset) + ": not JSON at the end of " +
         tab_escaped(shown) + "\n";
}

// The length is given because a string made from the literal alone would end at its first NUL and
// be empty.
const std::string kNul("\0", 1);
const std::string kTrailing = "more after the end of the JSON object";
const std::string kNulByte = "a NUL byte, which JSON does not allow";
const std::string kBeyond = " is beyond the range of a double";

const std::vector<TextCase>& text_cases() {
  // A 1 and 400 zeros, 401 digits: too large for a double, whose largest value is near 1.8e308,
  // and long enough that the message shows its two ends and its length.
  const std::string digits400 = "1" + std::string(400, '0');
  // The edits work on text as dump(2) lays it out: two blanks for a level, keys in alphabetical
  // order. The cases that add a key zz rely on that order, as it comes after the key they repeat.
  static const std::vector<TextCase> all = {
      // Numbers beyond a double's range, named by their key path (of a
      // float, for a key read as one, as its option says).
      {"dip overflowing", at([](json& d) -> json& { return segment(d, 0)["dip"]; }),
       mark_as("1e400"), line("segments[0].dip: '1e400'" + kBeyond)},
      {"latitude overflowing below",
       at([](json& d) -> json& { return segment(d, 1)["top_centre"]["lat"]; }), mark_as("-1e400"),
       line("segments[1].top_centre.lat: '-1e400'" + kBeyond)},
      {"hypocentre's segment a 401-digit whole number",
       at([](json& d) -> json& { return d["hypocentre"]["segment"]; }), mark_as(digits400),
       line("hypocentre.segment: '100000000000000000...000000000000000000' (401 bytes)" + kBeyond)},
      {"layer's speed overflowing",
       at([](json& d) -> json& { return d["medium"]["layers"][1]["vs_m_per_s"]; }),
       mark_as("1.5E+309"), line("medium.layers[1].vs_m_per_s: '1.5E+309'" + kBeyond)},
      {"end of an asperity's range overflowing",
       at([](json& d) -> json& { return asperity(d, 0, 1)["along_strike_km"][1]; }),
       mark_as("6e99999"),
       line("segments[0].asperities[1].along_strike_km[1]: '6e99999'" + kBeyond)},
      {"default slip overflowing", at([](json& d) -> json& { return d["function"]["slip_m"]; }),
       mark_as("2e308"), line("function.slip_m: '2e308' is beyond the range of a float")},
      // NUL bytes, inside and after the description.
      {"NUL after the object", nullptr,
       [](const std::string& t) { return t + kNul + " not json {{{"; },
       [](const std::string& t) {
         return "sliptf-export: --fault: fault.json " + place(t, t.find('\0')) + ": " + kNulByte +
                "\n";
       }},
      {"NUL inside a string", at([](json& d) -> json& { return segment(d, 1)["slip_m"]["grid"]; }),
       mark_as("\"slip.csv" + kNul + "\""), at_first(kNul, kNulByte)},
      {"NUL between keys", at([](json& d) -> json& { return segment(d, 0)["dip"]; }),
       mark_as("60," + kNul), at_first(kNul, kNulByte)},
      {"NUL first", nullptr, [](const std::string& t) { return kNul + t; },
       line("--fault: fault.json line 1 column 1: " + kNulByte)},
      // Bytes after the object.
      {"a word after the object", nullptr, [](const std::string& t) { return t + "\n  garbage"; },
       [](const std::string& t) {
         // The 7 steps back over the word to its first letter, on the line after the closing
         // brace, column 3.
         return "sliptf-export: --fault: fault.json " + place(t, t.size() - 7) + ": " + kTrailing +
                "\n";
       }},
      {"a second object", nullptr, [](const std::string& t) { return t + "{}"; },
       [](const std::string& t) {
         // The first brace of the second object stands right after the one that closes the first,
         // so the place is column 2 of the last line.
         return "sliptf-export: --fault: fault.json " + place(t, t.size() - 2) + ": " + kTrailing +
                "\n";
       }},
      {"a closing brace too many", nullptr, [](const std::string& t) { return t + " \r\n}\n"; },
       [](const std::string& t) {
         // Two back from the end is the extra brace, before the final newline. The blank and the
         // CRLF ahead of it are white space and are not what is reported.
         return "sliptf-export: --fault: fault.json " + place(t, t.size() - 2) + ": " + kTrailing +
                "\n";
       }},
      // Keys given twice, whatever their values.
      {"a top-level key twice", [](json& d) { d["zz"] = "@"; },
       [](const std::string& t) {
         // The 9 characters are the key zz with its quotes, the colon, the blank and the mark. As
         // zz sorts last, the true segments come first and this empty list is the second.
         std::string s = t;
         return s.replace(s.find("\"zz\": \"@\""), 9, "\"segments\": []");
       },
       line("segments: given twice")},
      {"a segment's key twice", at([](json& d) -> json& { return segment(d, 0)["dip"]; }),
       mark_as("60, \"dip\": 60"), line("segments[0].dip: given twice")},
      {"a second segment's key twice, the values differing",
       at([](json& d) -> json& { return segment(d, 1)["rake"]; }), mark_as("180, \"rake\": 90"),
       line("segments[1].rake: given twice")},
      {"the medium's layers twice", [](json& d) { d["medium"]["zz"] = "@"; },
       [](const std::string& t) {
         std::string s = t;
         return s.replace(s.find("\"zz\": \"@\""), 9, "\"layers\": []");
       },
       line("medium.layers: given twice")},
      {"a layer's key twice",
       at([](json& d) -> json& { return d["medium"]["layers"][2]["top_km"]; }),
       mark_as("4, \"top_km\": 4"), line("medium.layers[2].top_km: given twice")},
      {"an asperity's key twice", at([](json& d) -> json& { return asperity(d, 0, 1)["slip_m"]; }),
       mark_as("1.3, \"slip_m\": 1.3"), line("segments[0].asperities[1].slip_m: given twice")},
      {"a grid's key twice", at([](json& d) -> json& { return segment(d, 1)["ts_s"]["grid"]; }),
       mark_as("\"ts.csv\", \"grid\": \"ts.csv\""), line("segments[1].ts_s.grid: given twice")},
      // Syntax, by line and column.
      {"cut short", nullptr,
       [](const std::string& t) { return t.substr(0, t.find("\"hypocentre\"") + 14); },
       [](const std::string& t) {
         // The cut falls 14 characters on, after the key's 12 with its quotes, the colon and the
         // blank, so a value is due. The place is one past the last byte: with the line indented
         // by two, column 17.
         return "sliptf-export: --fault: fault.json " + place(t, t.size()) +
                ": the text ends before the JSON object is complete\n";
       }},
      {"a comma too many", at([](json& d) -> json& { return d["medium"]["layers"]; }),
       mark_as("[],"),
       [](const std::string& t) {
         // A key expected after the comma: the closing brace instead.
         return not_json(t, t.find_first_not_of(" \n", t.find("[],") + 3));
       }},
      {"a colon missing", at([](json& d) -> json& { return segment(d, 0)["rake"]; }),
       mark_as("90 \"x\" 1"),
       [](const std::string& t) { return not_json(t, t.find("\"x\"") + 2); }},
      {"a tab inside a key", at([](json& d) -> json& { return segment(d, 0)["rake"]; }),
       mark_as("90, \"ra\tke\": 1"),
       [](const std::string& t) { return not_json(t, t.find('\t')); }},
      {"a word for a number", at([](json& d) -> json& { return segment(d, 0)["rake"]; }),
       mark_as("ninety"), [](const std::string& t) { return not_json(t, t.find("ninety") + 1); }},
      {"a number cut by a letter", at([](json& d) -> json& { return segment(d, 0)["rake"]; }),
       mark_as("90x"), [](const std::string& t) { return not_json(t, t.find("90x") + 2); }},
      {"a long line", nullptr,
       [](const std::string& t) {
         // Drops the closing brace and adds a key with no colon. The 1 that stands where the colon
         // is due has 65 bytes before it on its line, over the limit in not_json, so the message
         // shows three dots and the last 24 bytes, from the j to the 1.
         return t.substr(0, t.rfind('}')) + ", " + std::string(30, ' ') +
                "\"abcdefghijklmnopqrstuvwxyz0123\" 1}";
       },
       [](const std::string& t) { return not_json(t, t.size() - 2); }},
      {"nested too deep", at([](json& d) -> json& { return segment(d, 0)["rake"]; }),
       mark_as(std::string(100, '[')),
       [](const std::string& t) {
         // The root, the list of segments and a segment open, and 61 lists.
         return "sliptf-export: --fault: fault.json " + place(t, t.find("[[[[") + 61) +
                ": nested more than 64 deep\n";
       }},
      {"a list", nullptr, [](const std::string&) { return std::string("[1, 2]"); },
       line("--fault: fault.json: an object expected")},
      {"a number beyond a double's range", nullptr,
       [](const std::string&) { return std::string("1e400"); },
       line("--fault: fault.json: an object expected")},
      {"empty", nullptr, [](const std::string&) { return std::string(); },
       line("--fault: fault.json: empty")},
      {"blank", nullptr, [](const std::string&) { return std::string(" \n\t\r\n"); },
       line("--fault: fault.json: holds only white space")},
  };
  return all;
}

TEST(FaultRefusals, HostileTextOneLineByKeyOrLineAndColumn) {
  for (const TextCase& c : text_cases()) {
    TempDir dir;
    json d = two_segments();
    if (c.mark) c.mark(d);
    write_two_segments(dir.path(), d);
    // The edit works on the file as written and not on `d`, which need not be able to hold the
    // result. The grid files stay as they are, so the fault is in fault.json alone.
    const std::string text = c.edit(testing_support::read_file(dir / "fault.json"));
    // Fatal, because without its mark the case would have replaced the description with the words
    // "no mark", and what followed would test those.
    ASSERT_NE(text, "no mark") << c.what;
    testing_support::write_file(dir / "fault.json", text);
    for (const bool to_file : {true, false}) {
      const auto args =
          to_file ? std::vector<std::string>{"--fault", "fault.json", "--output", "out.srf"}
                  : std::vector<std::string>{"--fault", "fault.json"};
      const auto run = run_export(dir.path(), args);
      EXPECT_EQ(run.status, 2) << c.what << "\n" << run.err;
      // A place that a case looks up is worked out from the edited text, so a change to the
      // fixture's layout moves the expected line and column with it.
      EXPECT_EQ(run.err, c.expected(text)) << c.what;
      EXPECT_TRUE(run.out.empty()) << c.what;
      EXPECT_FALSE(std::filesystem::exists(dir / "out.srf")) << c.what;
    }
  }
}

// What JSON allows around and inside the object is taken as before: white
// space after it, a byte-order mark before it, CRLF line ends, one line.
TEST(FaultRefusals, WhiteSpaceAroundTheObjectChangesNothing) {
  TempDir dir;
  const json d = two_segments();
  write_two_segments(dir.path(), d);
  // The plain description's output is the standard for the variants; it must succeed, or two
  // failures with no output would look alike.
  const auto plain = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string text = d.dump(2);
  std::string crlf;
  // Turns each newline into CRLF; dump escapes newlines inside strings, so only line ends are
  // touched.
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& variant :
       {text + " \n\t\r\n  ", "\xEF\xBB\xBF" + text, crlf, d.dump(), "\n\n  " + d.dump() + "\n"}) {
    testing_support::write_file(dir / "fault.json", variant);
    const auto run = run_export(dir.path(), {"--fault", "fault.json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // A plain comparison, for EXPECT_EQ would print both outputs on a mismatch.
    EXPECT_TRUE(run.out == plain.out);
  }
}

// An endless input stops at its first byte: read no further, nothing kept
// (the memory of a refusal of an empty file, whatever the build's own).
TEST(FaultRefusals, AnEndlessDescriptionIsRefusedAtItsFirstByte) {
  TempDir dir;
  // An empty file takes the command through its start and a refusal without any content, so its
  // peak is the measure for the run below.
  testing_support::write_file(dir / "empty.json", "");
  const auto empty = run_export(dir.path(), {"--fault", "empty.json"});
  ASSERT_EQ(empty.status, 2) << empty.err;
  const auto run = run_export(dir.path(), {"--fault", "/dev/zero"});
  EXPECT_EQ(run.status, 2);
  // /dev/zero gives NUL bytes without end, so the first byte is already one that JSON does not
  // allow.
  EXPECT_EQ(run.err, "sliptf-export: --fault: /dev/zero line 1 column 1: " + kNulByte + "\n");
  // The margin is 50 000 kB over the empty run. A command that gathered its input before checking
  // it would pass that or not end at all.
  EXPECT_LT(run.max_rss_kb, empty.max_rss_kb + 50'000);
}

// The help states --dt's range; its upper end is taken, the next float is not.
TEST(FaultRefusals, TheEndsOfDtAreThoseOfTheHelp) {
  TempDir dir;
  write_two_segments(dir.path(), two_segments());
  const auto help = run_export(dir.path(), {"--help"});
  EXPECT_NE(help.out.find("above 0 up to 1e+30 s (a normal float, at least 1.17549e-38)"),
            std::string::npos)
      << help.out;
  const auto end =
      run_export(dir.path(), {"--fault", "fault.json", "--format", "csv-table", "--dt", "1e30"});
  EXPECT_EQ(end.status, 0) << end.err;
  // Floats near 1e30 are about 7.6e22 apart, so the 1e23 added here is enough to round to the next
  // float above the one for 1e30.
  const auto past = run_export(
      dir.path(), {"--fault", "fault.json", "--format", "csv-table", "--dt", "1.0000001e30"});
  EXPECT_EQ(past.status, 2);
  EXPECT_EQ(past.err, "sliptf-export: --dt: 1.0000001e+30 is out of range [1.17549e-38, 1e+30]\n");
}

TEST(FaultRefusals, ADescriptionThatCannotBeReadOrIsNoJson) {
  TempDir dir;
  testing_support::write_file(dir / "broken.json", "{\"segments\": [");
  // One file does not exist, the other breaks off inside a list. The check is the same for both:
  // one line that begins with the option and names the file.
  for (const char* name : {"none.json", "broken.json"}) {
    const auto run = run_export(dir.path(), {"--fault", name, "--output", "out.srf"});
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(run.err.starts_with(std::string("sliptf-export: --fault: ")) &&
                run.err.find(name) != std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.srf"));
  }
}

// An asperity is a rectangle with one or more values of its own: one with
// none would change nothing, a sign of a mistake.
TEST(FaultRefusals, AnAsperityWithoutValuesIsRefused) {
  const Case c = {"asperity without values",
                  [](json& d) {
                    // These two are the values the fixture gives this asperity; with them gone
                    // just its two ranges remain.
                    asperity(d, 0, 0).erase("slip_m");
                    asperity(d, 0, 0).erase("vm_m_per_s");
                  },
                  "sliptf-export: segments[0].asperities[0]"};
  expect_refused(c, {});
}

// JSON has one kind of number: a whole number written with a point, as
// JSON writers write a float, is that number.
TEST(FaultRefusals, AWholeNumberWrittenWithAPointIsTheSameNumber) {
  TempDir dir;
  const json d = two_segments();
  write_two_segments(dir.path(), d);
  const auto plain = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::string text = d.dump(2);
  // Segment 1 has 4 subfaults along strike, so the first text matches in segment 0 alone; the
  // closing quote in the second keeps it from matching the key segments. The values become 6.0 and
  // 0.0.
  for (const char* key : {"\"subfaults_along_strike\": 6", "\"segment\": 0"}) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    text.insert(at + std::string(key).size(), ".0");
  }
  testing_support::write_file(dir / "fault.json", text);
  const auto pointed = run_export(dir.path(), {"--fault", "fault.json"});
  EXPECT_EQ(pointed.status, 0) << pointed.err;
  // The outputs must agree byte for byte, so the numbers are taken as equal and not just accepted.
  EXPECT_TRUE(pointed.out == plain.out);
}

}  // namespace
