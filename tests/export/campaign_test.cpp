// Campaigns of realisations, end to end: the files of --realisations N and
// their manifest, each row worked out from its file (the fault's own params
// for its moment, magnitude and slip; its hypocentre placed on the ellipsoid
// by the documented rule; the SHA-256 of the file's bytes by OpenSSL), each
// file the one --realisation K writes; resumed after a file is lost or the
// manifest cut; the files of a job array taken as the campaign's own; a
// description without a seed, another's file and another's manifest refused
// with the folder left as it was.
#include "export/campaign.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/Math.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"

namespace {
using export_test::entries;
using export_test::run_export;
using export_test::two_segments;
using export_test::with;
using export_test::write_two_segments;
using json = nlohmann::json;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

const char* const kHeader =
    "realisation,seed,hypocentre_segment,hypocentre_along_strike_km,hypocentre_down_dip_km,"
    "hypocentre_lon,hypocentre_lat,hypocentre_depth_km,moment_n_m,mw,slip_max_m,file,sha256\n";

std::string sha256(const std::string& bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_sha256(), nullptr), 1);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", sum[i]);
    hex += two;
  }
  return hex;
}

template <typename T>
std::string shortest(T v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The description of the fixture's two segments with a seed, in `dir`.
json seeded(const std::filesystem::path& dir, unsigned long long seed = 20240611) {
  json d = two_segments();
  d["seed"] = seed;
  write_two_segments(dir, d);
  return d;
}

// The row of realisation k as worked out from its file and the description:
// the hypocentre where the description puts it (a geodesic step along the
// strike from the top centre, then one toward strike + 90 degrees by the
// horizontal part of the down-dip distance), and what its params say.
std::string expected_row(const json& d, long k, const std::string& file, const std::string& bytes,
                         const json& params) {
  const json& h = d["hypocentre"];
  const json& s = d["segments"][h["segment"].get<std::size_t>()];
  const double along = h["along_strike_km"], down = h["down_dip_km"];
  const double dip = s["dip"];
  const GeographicLib::Geodesic& earth = GeographicLib::Geodesic::WGS84();
  double lat1 = 0, lon1 = 0, azimuth = 0, lat = 0, lon = 0;
  earth.Direct(s["top_centre"]["lat"].get<double>(), s["top_centre"]["lon"].get<double>(),
               s["strike"].get<double>(), along * 1000, lat1, lon1, azimuth);
  double sin_dip = 0, cos_dip = 0;
  GeographicLib::Math::sincosd(dip, sin_dip, cos_dip);
  earth.Direct(lat1, lon1, azimuth + 90, down * cos_dip * 1000, lat, lon);
  const double depth = s["top_depth_km"].get<double>() + down * sin_dip;
  std::string row = std::to_string(k) + "," + std::to_string(d["seed"].get<unsigned long long>()) +
                    "," + std::to_string(h["segment"].get<int>());
  const auto add = [&row](const std::string& field) {
    row += ',';
    row += field;
  };
  for (const double v : {along, down, lon, lat, depth}) add(shortest(v));
  add(shortest(params["moment_n_m"].get<double>()));
  add(shortest(params["mw"].get<double>()));
  add(shortest(static_cast<float>(params["slip_max_m"].get<double>())));
  add(file);
  add(sha256(bytes));
  return row + '\n';
}

// The manifest of a campaign of `count` in `folder` worked out from its
// files, their params those of `params_folder`'s files.
std::string expected_manifest(const json& d, const std::filesystem::path& folder,
                              const std::filesystem::path& params_folder, long count,
                              const char* extension) {
  std::string m = kHeader;
  for (long k = 1; k <= count; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "realisation-%04ld", k);
    const std::string file = std::string(name) + extension;
    const json params = json::parse(read_file(params_folder / (std::string(name) + ".json")));
    m += expected_row(d, k, file, read_file(folder / file), params);
  }
  return m;
}

ino_t inode(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_ino;
}

TEST(Campaign, FilesAndManifestWorkedOutFromThem) {
  TempDir dir;
  const json d = seeded(dir.path());
  const auto params = run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3",
                                              "--format", "params", "--output", "params"});
  ASSERT_EQ(params.status, 0) << params.err;
  const auto srf =
      run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3", "--output", "srf"});
  ASSERT_EQ(srf.status, 0) << srf.err;
  EXPECT_EQ(srf.out, "");
  std::vector<std::string> names = entries(dir / "srf");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.csv", "realisation-0001.srf",
                                             "realisation-0002.srf", "realisation-0003.srf"}));
  EXPECT_TRUE(
      testing_support::same_text(expected_manifest(d, dir / "srf", dir / "params", 3, ".srf"),
                                 read_file(dir / "srf" / "manifest.csv")));
  EXPECT_TRUE(
      testing_support::same_text(expected_manifest(d, dir / "params", dir / "params", 3, ".json"),
                                 read_file(dir / "params" / "manifest.csv")));

  // Each file is the one its realisation alone gives, and a description with
  // a seed is realisation 1 without either option.
  for (const char* k : {"1", "2", "3"}) {
    SCOPED_TRACE(k);
    const auto one = run_export(dir.path(), {"--fault", "fault.json", "--realisation", k});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, read_file(dir / "srf" / ("realisation-000" + std::string(k) + ".srf")));
  }
  const auto plain = run_export(dir.path(), {"--fault", "fault.json"});
  EXPECT_EQ(plain.out, read_file(dir / "srf" / "realisation-0001.srf"));
  const auto table = run_export(dir.path(), {"--fault", "fault.json", "--realisations", "2",
                                             "--format", "csv-table", "--output", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto row2 = run_export(dir.path(), {"--fault", "fault.json", "--realisation", "2",
                                            "--format", "csv-table", "--output", "two.csv"});
  ASSERT_EQ(row2.status, 0) << row2.err;
  EXPECT_EQ(read_file(dir / "two.csv"), read_file(dir / "table" / "realisation-0002.csv"));
}

TEST(Campaign, ResumesKeepingWholeFilesOfItsManifest) {
  TempDir dir;
  seeded(dir.path());
  const std::vector<std::string> args = {"--fault", "fault.json", "--realisations",
                                         "3",       "--output",   "c"};
  ASSERT_EQ(run_export(dir.path(), args).status, 0);
  const std::string manifest = read_file(dir / "c" / "manifest.csv");
  const std::string second = read_file(dir / "c" / "realisation-0002.srf");
  const ino_t first = inode(dir / "c" / "realisation-0001.srf");
  const ino_t third = inode(dir / "c" / "realisation-0003.srf");

  struct Case {
    const char* name;
    bool remove_second;
    int rows_kept;  // of the manifest, -1: as it was
  };
  for (const Case& c : {Case{"a file lost", true, -1}, Case{"the manifest cut", false, 1},
                        Case{"both", true, 1}, Case{"a row cut short", false, 0}}) {
    SCOPED_TRACE(c.name);
    if (c.remove_second) std::filesystem::remove(dir / "c" / "realisation-0002.srf");
    if (c.rows_kept >= 0) {
      const std::vector<std::string> lines = split_lines(manifest);
      std::string cut;
      for (int i = 0; i <= c.rows_kept; ++i) cut += lines[static_cast<std::size_t>(i)] + "\n";
      if (c.rows_kept == 0) cut += lines[1].substr(0, 40);  // a row without its end
      write_file(dir / "c" / "manifest.csv", cut);
    }
    const auto again = run_export(dir.path(), args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir / "c" / "manifest.csv"), manifest);
    EXPECT_EQ(read_file(dir / "c" / "realisation-0002.srf"), second);
    // The whole files it had are kept, not written again.
    EXPECT_EQ(inode(dir / "c" / "realisation-0001.srf"), first);
    EXPECT_EQ(inode(dir / "c" / "realisation-0003.srf"), third);
  }

  // A file of the manifest whose bytes are no longer those listed is its
  // own, stale: written again.
  write_file(dir / "c" / "realisation-0003.srf", "changed\n");
  ASSERT_EQ(run_export(dir.path(), args).status, 0);
  EXPECT_EQ(read_file(dir / "c" / "manifest.csv"), manifest);
  EXPECT_EQ(read_file(dir / "c" / "realisation-0003.srf"),
            run_export(dir.path(), {"--fault", "fault.json", "--realisation", "3"}).out);
}

// On a file system without files of no name, the realisations are staged
// one by one under temporary names (the staged output), and checked in
// memory: the same files and manifest, and nothing else left in the folder.
TEST(Campaign, TheSameWithoutFilesOfNoName) {
  TempDir dir;
  seeded(dir.path());
  ASSERT_EQ(
      run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3", "--output", "usual"})
          .status,
      0);
  export_test::RunOptions named;
  named.environment = {std::string("LD_PRELOAD=") + SLIPTF_NO_TMPFILE,
                       "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  const std::vector<std::string> args = {"--fault", "fault.json", "--realisations",
                                         "3",       "--output",   "named"};
  ASSERT_EQ(run_export(dir.path(), args, named).status, 0);
  std::filesystem::remove(dir / "named" / "realisation-0003.srf");
  // Resumed, the unlisted file of realisation 2 checked in memory.
  write_file(dir / "named" / "manifest.csv",
             split_lines(read_file(dir / "usual" / "manifest.csv"))[0] + "\n");
  const auto again = run_export(dir.path(), args, named);
  ASSERT_EQ(again.status, 0) << again.err;
  std::vector<std::string> names = entries(dir / "named");
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::string>{"manifest.csv", "realisation-0001.srf",
                                             "realisation-0002.srf", "realisation-0003.srf"}));
  for (const std::string& name : names) {
    EXPECT_TRUE(read_file(dir / "named" / name) == read_file(dir / "usual" / name)) << name;
  }
}

TEST(Campaign, TakesTheFilesOfAJobArrayAsItsOwn) {
  TempDir dir;
  seeded(dir.path());
  ASSERT_EQ(
      run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3", "--output", "whole"})
          .status,
      0);
  std::filesystem::create_directory(dir / "array");
  for (const char* k : {"1", "2", "3"}) {
    const std::string file = "array/realisation-000" + std::string(k) + ".srf";
    ASSERT_EQ(
        run_export(dir.path(), {"--fault", "fault.json", "--realisation", k, "--output", file})
            .status,
        0);
  }
  const ino_t second = inode(dir / "array" / "realisation-0002.srf");
  const auto manifest =
      run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3", "--output", "array"});
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  std::string expected = read_file(dir / "whole" / "manifest.csv");
  EXPECT_EQ(read_file(dir / "array" / "manifest.csv"), expected);
  EXPECT_EQ(inode(dir / "array" / "realisation-0002.srf"), second);
}

TEST(Campaign, RefusalsLeaveTheFolderAsItWas) {
  TempDir dir;
  json d = two_segments();
  write_two_segments(dir.path(), d);
  const auto unseeded =
      run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3", "--output", "none"});
  EXPECT_EQ(unseeded.status, 2);
  EXPECT_EQ(unseeded.err.rfind("sliptf-export: seed: missing in fault.json", 0), 0u)
      << unseeded.err;
  EXPECT_EQ(std::count(unseeded.err.begin(), unseeded.err.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
  const auto one = run_export(dir.path(), {"--fault", "fault.json", "--realisation", "2"});
  EXPECT_EQ(one.status, 2);
  EXPECT_EQ(one.err.rfind("sliptf-export: seed: missing", 0), 0u) << one.err;
  EXPECT_EQ(one.out, "");

  seeded(dir.path());
  struct Case {
    const char* name;
    const char* file;
    const char* bytes;
    const char* message;
  };
  for (const Case& c :
       {Case{"another's file", "realisation-0002.srf", "mine\n",
             "sliptf-export: --output: f/realisation-0002.srf is not this campaign's"},
        Case{"another's manifest", "manifest.csv", "name,value\n",
             "sliptf-export: --output: f/manifest.csv is not a campaign's manifest"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "f");
    std::filesystem::create_directory(dir / "f");
    write_file(dir / "f" / c.file, c.bytes);
    const auto r =
        run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3", "--output", "f"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(entries(dir / "f"), std::vector<std::string>{c.file});
    EXPECT_EQ(read_file(dir / "f" / c.file), c.bytes);
  }
  write_file(dir / "plain", "x");
  const auto not_folder =
      run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3", "--output", "plain"});
  EXPECT_EQ(not_folder.status, 2);
  EXPECT_EQ(not_folder.err.rfind("sliptf-export: --output: plain is not a folder", 0), 0u)
      << not_folder.err;
  const auto no_output = run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3"});
  EXPECT_EQ(no_output.status, 2);
  EXPECT_EQ(no_output.err.rfind("sliptf-export: --realisations: --output is required", 0), 0u)
      << no_output.err;
  const auto both = run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3",
                                            "--realisation", "2", "--output", "g"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err.rfind("sliptf-export: --realisations cannot be used with --realisation", 0),
            0u)
      << both.err;
  // A SPECFEM3D directory is no campaign's file.
  const auto specfem =
      run_export(dir.path(), {"--fault", "fault.json", "--realisations", "3", "--format", "specfem",
                              "--dt", "0.05", "--nstep", "1000", "--output", "g"});
  EXPECT_EQ(specfem.err,
            "sliptf-export: --realisations cannot be used without --format srf, csv-table or "
            "params\n");
  EXPECT_EQ(specfem.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "g"));
}

// Stopped while it writes, a campaign leaves whole files and a manifest of
// them, and the run after it finishes it. The campaign runs in a folder of
// its own, so that the signal goes once it has begun to write there.
TEST(Campaign, InterruptedLeavesWholeFilesAndResumes) {
  TempDir described, dir;
  seeded(described.path());
  const std::string fault = (described / "fault.json").string();
  const std::vector<std::string> base = {"--fault",        fault, "--dt", "0.0005",
                                         "--realisations", "24"};
  const std::vector<std::string> args = with(base, {"--output", "c"});
  const std::string whole = run_export(dir.path(), {"--fault", fault, "--dt", "0.0005"}).out;
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(run_export(dir.path(), with(base, {"--output", "fresh"})).status, 0);
  const std::string fresh = read_file(dir / "fresh" / "manifest.csv");
  for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove_all(dir / "c");
    const auto stopped =
        run_export(dir.path(), args, {.send_signal = sig, .signal_once_writing = true});
    if (stopped.status == 0) GTEST_SKIP() << "the campaign ended before the signal came";
    {
      std::string listed;
      if (std::filesystem::exists(dir / "c" / "manifest.csv")) {
        listed = read_file(dir / "c" / "manifest.csv");
        EXPECT_TRUE(listed.starts_with(kHeader)) << listed;
      }
      for (const std::string& name : entries(dir / "c")) {
        if (name == "manifest.csv") continue;
        // A SIGKILL may stop the manifest's rewrite between its temporary
        // name and its rename: the staged output's file, which the next
        // run removes.
        if (sig == SIGKILL && name.starts_with(".manifest.csv.sliptf-export.")) continue;
        // Every realisation is the same fault until slip is drawn.
        EXPECT_TRUE(read_file(dir / "c" / name) == whole) << name;
        const std::string row_end = "," + name + "," + sha256(whole) + "\n";
        const bool in_manifest = listed.find(row_end) != std::string::npos;
        EXPECT_TRUE(in_manifest || name.starts_with("realisation-")) << name;
      }
      for (const std::string& line : split_lines(listed)) {
        if (line + "\n" == kHeader) continue;
        const std::string name = line.substr(line.rfind(',', line.size() - 66) + 1, 20);
        EXPECT_TRUE(std::filesystem::exists(dir / "c" / name)) << line;
      }
    }
    const auto again = run_export(dir.path(), args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir / "c" / "manifest.csv"), fresh);
    EXPECT_EQ(entries(dir / "c").size(), 25u);
  }
}

TEST(Campaign, ProgressOnATerminal) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  }
  ::close(master);
  ::close(slave);
  TempDir dir;
  seeded(dir.path());
  const auto run =
      run_export(dir.path(), {"--fault", "fault.json", "--realisations", "4", "--output", "c"},
                 {.stderr_terminal = true});
  ASSERT_EQ(run.status, 0) << run.err;
  // Redrawn in place for each realisation, ending at 100 % on its own line,
  // and no bar of each file's subfaults.
  for (const char* shown : {"\r[", "]  25% 1/4 realisations", "] 100% 4/4 realisations\r\n"}) {
    EXPECT_NE(run.err.find(shown), std::string::npos) << shown << " in " << run.err;
  }
  EXPECT_EQ(run.err.find("subfaults"), std::string::npos) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("sliptf-export: campaign: 4 realisations in c, listed in its "
                        "manifest.csv\r\n"))
      << run.err;
}

TEST(CampaignSeed, ReadExactlyToItsEnds) {
  TempDir dir;
  struct Case {
    const char* seed;
    const char* refusal;  // nullptr: read
  };
  for (const Case& c :
       {Case{"0", nullptr}, Case{"9223372036854775807", nullptr}, Case{"7.0", nullptr},
        Case{"9223372036854775808", "seed: 9223372036854775808 is out of range"},
        Case{"-1", "seed: -1 is out of range"}, Case{"1.5", "seed: 1.5 is not a whole number"},
        Case{"\"7\"", "seed: a whole number expected, not a string"}}) {
    SCOPED_TRACE(c.seed);
    json d = two_segments();
    std::string text = d.dump();
    text.insert(1, std::string("\"seed\": ") + c.seed + ", ");
    write_two_segments(dir.path(), d);
    write_file(dir / "fault.json", text);
    std::filesystem::remove_all(dir / "c");
    const auto r =
        run_export(dir.path(), {"--fault", "fault.json", "--realisations", "1", "--output", "c"});
    if (!c.refusal) {
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> lines = split_lines(read_file(dir / "c" / "manifest.csv"));
      ASSERT_EQ(lines.size(), 2u);
      const std::string seed = std::string(c.seed) == "7.0" ? "7" : c.seed;
      EXPECT_EQ(lines[1].rfind("1," + seed + ",", 0), 0u) << lines[1];
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.rfind(std::string("sliptf-export: ") + c.refusal, 0), 0u) << r.err;
    }
  }
}

TEST(CampaignFileName, FourDigitsOrAsManyAsTheCount) {
  using exporter::FaultFormat;
  using exporter::campaign::file_name;
  EXPECT_EQ(file_name(7, 3, FaultFormat::srf), "realisation-0007.srf");
  EXPECT_EQ(file_name(12, 9999, FaultFormat::table), "realisation-0012.csv");
  EXPECT_EQ(file_name(12, 10000, FaultFormat::params), "realisation-00012.json");
  EXPECT_EQ(file_name(123456, 123456, FaultFormat::srf), "realisation-123456.srf");
}

}  // namespace
