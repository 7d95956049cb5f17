// The export's inputs and output under hostile conditions, end to end: a
// refusal writes nothing anywhere; a table from a pipe or a FIFO is read
// once; links are written through, modes kept, files it may not replace
// refused; a signal at any moment and a file-size limit leave nothing
// behind; the memory an input or the output may take is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using export_test::entries;
using export_test::example_source;
using export_test::past_fault_report;
using export_test::read_srf;
using export_test::run_export;
using export_test::RunOptions;
using export_test::with;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kHeader =
    "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz\n";
constexpr const char* kRow = "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,2.8,6\n";
// 1000 m is beyond what the function reaches at vm 4.32 m/s, ts 2.8 s.
constexpr const char* kUnreachable = "-118,34,3.5,90,90,0,1e6,0,1000,4.32,2.8,6\n";
// Samples of a row's record: up to ts = 2.8 s at 0.01 s (k = 0 to 280, the
// float of 280 x 0.01 being ts itself) and the first one past it.
constexpr long kSamples = 282;

std::string table(int rows, int bad_row = 0) {
  std::string t = kHeader;
  for (int i = 1; i <= rows; ++i) t += i == bad_row ? kUnreachable : kRow;
  return t;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool is_link(const fs::path& p) {
  return fs::is_symlink(fs::symlink_status(p));
}

// The source's csv as written to standard output.
const std::string& csv_reference() {
  static const std::string text = [] {
    TempDir dir;
    const auto r = run_export(dir.path(), example_source());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }();
  return text;
}

// --- A refusal writes nothing anywhere --------------------------------------

struct RefusalCase {
  const char* name;
  std::vector<std::string> output;  // the --output arguments, if any
  bool piped;                       // the table on standard input, a pipe
};

class RefusedTable : public testing::TestWithParam<RefusalCase> {};

// Row 5001 (line 5002) has a slip the model cannot reach: refused with that
// line before the first byte of the SRF leaves, whatever the destination.
TEST_P(RefusedTable, WritesNothingAnywhere) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  const std::string t = table(6000, 5001);
  RunOptions o;
  std::vector<std::string> args;
  if (c.piped) {
    o.input = t;
    args = {"--subfaults", "/dev/stdin"};
  } else {
    write_file(dir / "t.csv", t);
    args = {"--subfaults", "t.csv"};
  }
  const auto r = run_export(dir.path(), with(args, c.output), o);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string name = c.piped ? "/dev/stdin" : "t.csv";
  EXPECT_EQ(r.err.rfind("sliptf-export: " + name + " line 5002: slip 1000 m is more than", 0), 0u)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(entries(dir.path()),
            c.piped ? std::vector<std::string>{} : std::vector<std::string>{"t.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, RefusedTable,
    testing::Values(RefusalCase{"standard_output", {}, false},
                    RefusalCase{"file", {"--output", "out.srf"}, false},
                    RefusalCase{"dev_stdout", {"--output", "/dev/stdout"}, false},
                    RefusalCase{"piped_table", {}, true},
                    RefusalCase{"piped_table_to_file", {"--output", "out.srf"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Tables from pipes and FIFOs, read once ---------------------------------

// A FIFO at `path` and a process that writes `text` into it once (its pid).
pid_t feed_fifo(const fs::path& path, const std::string& text) {
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  const std::string name = path.string();
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::alarm(60);  // against a hang only
    const int fd = ::open(name.c_str(), O_WRONLY);
    for (std::size_t done = 0; fd >= 0 && done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(fd >= 0 ? 0 : 1);
  }
  return writer;
}

// Whether the writer wrote it all.
bool fed(pid_t writer) {
  int status = 0;
  return writer > 0 && ::waitpid(writer, &status, 0) == writer && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

enum class Feed { file, dev_stdin, proc_fd, fifo };
struct PipeCase {
  const char* name;
  Feed feed;
  const char* threads;
};

class PipedTable : public testing::TestWithParam<PipeCase> {};

// The same SRF as from the file, its points one a row (the check pass and
// the writing pass work on the one reading).
TEST_P(PipedTable, ReadOnceLikeAFile) {
  const PipeCase& c = GetParam();
  // A dozen chunks of the writing pass, cut between rows of lines of every
  // kind: row i at longitude i / 1000, a blank line after every 7th, CRLF
  // ending every 5th.
  constexpr int kRows = 3000;
  std::string t = kHeader;
  for (int i = 0; i < kRows; ++i) {
    std::string row = kRow;
    row.replace(0, 4, std::to_string(i) + "e-3");
    if (i % 5 == 0) row.insert(row.size() - 1, "\r");
    t += row;
    if (i % 7 == 0) t += "  \n";
  }
  TempDir ref_dir;
  write_file(ref_dir / "t.csv", t);
  const auto ref = run_export(ref_dir.path(), {"--subfaults", "t.csv", "--threads", "1"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const auto srf = read_srf(ref.out);
  ASSERT_EQ(srf.points.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    EXPECT_NEAR(srf.points[i].head[0], i * 1e-3, 1e-9) << "point " << i;
    EXPECT_EQ(srf.points[i].nt1, kSamples) << "point " << i;
  }

  TempDir dir;
  RunOptions o;
  std::string name = "t.csv";
  pid_t writer = -1;
  switch (c.feed) {
    case Feed::file:
      write_file(dir / "t.csv", t);
      break;
    case Feed::dev_stdin:
      o.input = t;
      name = "/dev/stdin";
      break;
    case Feed::proc_fd:
      o.input = t;
      name = "/proc/self/fd/0";
      break;
    case Feed::fifo:
      name = "fifo";
      writer = feed_fifo(dir / "fifo", t);
      ASSERT_GT(writer, 0);
      break;
  }
  const auto r = run_export(dir.path(), {"--subfaults", name, "--threads", c.threads}, o);
  if (writer > 0) {
    EXPECT_TRUE(fed(writer));
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, ref.err);
  EXPECT_EQ(r.out, ref.out);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PipedTable,
                         testing::Values(PipeCase{"file_on_3_threads", Feed::file, "3"},
                                         PipeCase{"dev_stdin", Feed::dev_stdin, "1"},
                                         PipeCase{"dev_stdin_on_3_threads", Feed::dev_stdin, "3"},
                                         PipeCase{"proc_self_fd", Feed::proc_fd, "2"},
                                         PipeCase{"fifo", Feed::fifo, "3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A description on standard input and its slip grid from a FIFO (both read
// once, by the check and the writing alike): the SRF of the files.
TEST(PipedDescription, ReadOnceLikeFiles) {
  TempDir dir;
  nlohmann::json d = export_test::two_segments();
  export_test::write_two_segments(dir.path(), d);
  const auto ref = run_export(dir.path(), {"--fault", "fault.json", "--threads", "2"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  ASSERT_EQ(read_srf(ref.out).points.size(), 26u);  // 6 x 3 and 4 x 2 subfaults
  d["segments"][1]["slip_m"]["grid"] = (dir / "slip.fifo").string();
  d["segments"][1]["ts_s"]["grid"] = (dir / "ts.csv").string();
  const pid_t writer = feed_fifo(dir / "slip.fifo", export_test::kSlipGrid);
  ASSERT_GT(writer, 0);
  RunOptions o;
  o.input = d.dump();
  const auto r = run_export(dir.path(), {"--fault", "/dev/stdin", "--threads", "2"}, o);
  EXPECT_TRUE(fed(writer));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ref.out);
}

// --- What --output names ------------------------------------------------------

struct TargetCase {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::string output;
  int status;
  std::string err;  // all of standard error
  std::function<void(const fs::path&, const export_test::Run&)> check;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
  *os << c.name;
}

void old_file(const fs::path& file, fs::perms mode) {
  write_file(file, "old\n");
  fs::permissions(file, mode);
}

constexpr fs::perms kOwnerRwGroupR =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

const TargetCase kTargets[] = {
    {"link_written_through_mode_and_owner_kept",
     [](const fs::path& d) {
       old_file(d / "real.csv", kOwnerRwGroupR);
       if (::geteuid() == 0) {
         ASSERT_EQ(::chown((d / "real.csv").c_str(), 65534, 65534), 0);
       }
       fs::create_symlink("real.csv", d / "link.csv");
     },
     "link.csv", 0, "",
     [](const fs::path& d, const export_test::Run&) {
       EXPECT_EQ(sorted(entries(d)), (std::vector<std::string>{"link.csv", "real.csv"}));
       EXPECT_TRUE(is_link(d / "link.csv"));
       EXPECT_EQ(fs::read_symlink(d / "link.csv"), "real.csv");
       EXPECT_EQ(read_file(d / "real.csv"), csv_reference());
       struct stat st;
       ASSERT_EQ(::stat((d / "real.csv").c_str(), &st), 0);
       EXPECT_EQ(st.st_mode & 07777, 0640u);
       if (::geteuid() == 0) {
         EXPECT_EQ(st.st_uid, 65534u);
         EXPECT_EQ(st.st_gid, 65534u);
       }
     }},
    {"chain_of_links_into_another_directory",
     [](const fs::path& d) {
       fs::create_directory(d / "sub");
       old_file(d / "sub" / "real.csv", fs::perms::owner_read | fs::perms::owner_write);
       fs::create_symlink("sub/real.csv", d / "second");
       fs::create_symlink(d / "second", d / "first");
     },
     "first", 0, "",
     [](const fs::path& d, const export_test::Run&) {
       EXPECT_EQ(sorted(entries(d)), (std::vector<std::string>{"first", "second", "sub"}));
       EXPECT_EQ(entries(d / "sub"), std::vector<std::string>{"real.csv"});
       EXPECT_TRUE(is_link(d / "first") && is_link(d / "second"));
       EXPECT_EQ(read_file(d / "sub" / "real.csv"), csv_reference());
       EXPECT_EQ(fs::status(d / "sub" / "real.csv").permissions(),
                 fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"dangling_link_makes_its_target",
     [](const fs::path& d) { fs::create_symlink("new.csv", d / "link.csv"); }, "link.csv", 0, "",
     [](const fs::path& d, const export_test::Run&) {
       EXPECT_EQ(sorted(entries(d)), (std::vector<std::string>{"link.csv", "new.csv"}));
       EXPECT_TRUE(is_link(d / "link.csv"));
       EXPECT_EQ(read_file(d / "new.csv"), csv_reference());
     }},
    {"hard_links_refused",
     [](const fs::path& d) {
       old_file(d / "a.csv", kOwnerRwGroupR);
       fs::create_hard_link(d / "a.csv", d / "b.csv");
     },
     "a.csv", 1,
     "sliptf-export: --output: a.csv has 2 hard links, which a new file in its place would "
     "part: remove it first or name another file\n",
     [](const fs::path& d, const export_test::Run&) {
       EXPECT_EQ(sorted(entries(d)), (std::vector<std::string>{"a.csv", "b.csv"}));
       EXPECT_EQ(read_file(d / "b.csv"), "old\n");
       EXPECT_EQ(fs::hard_link_count(d / "a.csv"), 2u);
     }},
    {"dev_stdout_written_as_open", [](const fs::path&) {}, "/dev/stdout", 0, "",
     [](const fs::path& d, const export_test::Run& r) {
       EXPECT_EQ(r.out, csv_reference());
       EXPECT_TRUE(entries(d).empty());
       EXPECT_TRUE(is_link("/dev/stdout"));
     }},
    {"proc_self_fd_written_as_open", [](const fs::path&) {}, "/proc/self/fd/1", 0, "",
     [](const fs::path& d, const export_test::Run& r) {
       EXPECT_EQ(r.out, csv_reference());
       EXPECT_TRUE(entries(d).empty());
     }},
    {"link_to_dev_stdout_kept",
     [](const fs::path& d) { fs::create_symlink("/dev/stdout", d / "out.csv"); }, "out.csv", 0, "",
     [](const fs::path& d, const export_test::Run& r) {
       EXPECT_EQ(r.out, csv_reference());
       EXPECT_EQ(entries(d), std::vector<std::string>{"out.csv"});
       EXPECT_TRUE(is_link(d / "out.csv"));
     }},
    {"name_of_250_characters", [](const fs::path&) {}, std::string(250, 'n'), 0, "",
     [](const fs::path& d, const export_test::Run&) {
       EXPECT_EQ(entries(d), std::vector<std::string>{std::string(250, 'n')});
       EXPECT_EQ(read_file(d / std::string(250, 'n')), csv_reference());
     }},
    {"directory_refused", [](const fs::path& d) { fs::create_directory(d / "sub"); }, "sub", 1,
     "sliptf-export: --output: sub is a directory\n",
     [](const fs::path& d, const export_test::Run&) {
       EXPECT_EQ(entries(d), std::vector<std::string>{"sub"});
       EXPECT_TRUE(entries(d / "sub").empty());
     }},
};

class OutputTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(OutputTarget, WrittenAsItsKindRequires) {
  const TargetCase& c = GetParam();
  TempDir dir;
  c.setup(dir.path());
  const auto r = run_export(dir.path(), with(example_source(), {"--output", c.output}));
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, c.err);
  c.check(dir.path(), r);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputTarget, testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// A file this user may not write is refused, not replaced.
TEST(ReadOnlyTarget, RefusedAndKept) {
  std::string why;
  const auto user = testing_support::restricted_user(&why, SLIPTF_EXPORT_BINARY);
  if (!user) GTEST_SKIP() << "no user whom file permissions bind: " << why;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  old_file(dir / "ro.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(::chown((dir / "ro.csv").c_str(), user->uid, user->gid), 0);
  RunOptions o;
  o.user = user;
  const auto r = run_export(dir.path(), with(example_source(), {"--output", "ro.csv"}), o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "sliptf-export: --output: cannot write ro.csv: Permission denied\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ro.csv"});
  EXPECT_EQ(read_file(dir / "ro.csv"), "old\n");
}

// --- The order of the faults, and the output that is an input ----------------

struct OrderCase {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::vector<std::string> args;
  std::string err;  // all of standard error; status 2
  std::vector<std::string> left;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

const OrderCase kOrders[] = {
    {"bad_table_before_bad_directory",
     [](const fs::path& d) { write_file(d / "t.csv", table(3, 2)); },
     {"--subfaults", "t.csv", "--output", "no/such/dir/out.srf"},
     "sliptf-export: t.csv line 3: slip 1000 m is more than",
     {"t.csv"}},
    {"output_is_the_table",
     [](const fs::path& d) { write_file(d / "t.csv", table(2)); },
     {"--subfaults", "t.csv", "--output", "t.csv"},
     "sliptf-export: --output: t.csv is the file given to --subfaults (t.csv), which it would "
     "replace\n",
     {"t.csv"}},
    {"output_is_a_link_to_the_table",
     [](const fs::path& d) {
       write_file(d / "t.csv", table(2));
       fs::create_symlink("t.csv", d / "out.srf");
     },
     {"--subfaults", "t.csv", "--output", "out.srf"},
     "sliptf-export: --output: out.srf is the file given to --subfaults (t.csv), which it would "
     "replace\n",
     {"out.srf", "t.csv"}},
    {"output_is_the_description",
     [](const fs::path& d) { write_file(d / "f.json", "{}\n"); },
     {"--fault", "f.json", "--output", "f.json"},
     "sliptf-export: --output: f.json is the file given to --fault (f.json), which it would "
     "replace\n",
     {"f.json"}},
    {"output_is_a_grid_file_of_the_description",
     [](const fs::path& d) {
       const fs::path example = fs::path(SLIPTF_SOURCE_DIR) / "examples" / "grid";
       fs::copy_file(example / "fault.json", d / "fault.json");
       fs::copy_file(example / "slip.csv", d / "slip.csv");
     },
     {"--fault", "fault.json", "--output", "slip.csv"},
     "sliptf-export: --output: slip.csv is the file given to --fault as a grid (slip.csv), which "
     "it would replace\n",
     {"fault.json", "slip.csv"}},
};

class ErrorOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ErrorOrder, InputFaultsFirstInputsKept) {
  const OrderCase& c = GetParam();
  TempDir dir;
  c.setup(dir.path());
  std::vector<std::string> before;
  for (const auto& name : c.left) {
    if (!is_link(dir / name)) before.push_back(read_file(dir / name));
  }
  const auto r = run_export(dir.path(), c.args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(sorted(entries(dir.path())), c.left);
  std::size_t i = 0;
  for (const auto& name : c.left) {
    if (!is_link(dir / name)) {
      EXPECT_EQ(read_file(dir / name), before[i++]) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ErrorOrder, testing::ValuesIn(kOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Signals at any moment ------------------------------------------------------

const std::string kTempMark = ".out.srf.sliptf-export.";

bool is_temp(const std::string& name) {
  return name.starts_with(kTempMark);
}

struct SignalCase {
  const char* name;
  bool named_temp;  // on a file system without files of no name
};

class SignalledExport : public testing::TestWithParam<SignalCase> {};

// Many runs to one file, each sent SIGINT, SIGTERM, SIGHUP or SIGKILL at a
// random moment of its life (a fixed seed): after each, the
// directory holds the complete file or nothing; after a SIGKILL, perhaps a
// temporary name (the whole life of a named temporary file, or for a file
// of no name the moment between its link and the rename), which the next
// run that gets as far as its output removes.
TEST_P(SignalledExport, LeavesNothingBehind) {
  const SignalCase& c = GetParam();
  TempDir dir;
  write_file(dir / "t.csv", table(3000));
  const std::vector<std::string> args = {"--subfaults", "t.csv",    "--threads",
                                         "2",           "--output", "out.srf"};
  RunOptions base;
  if (c.named_temp) {
    base.environment = {std::string("LD_PRELOAD=") + SLIPTF_NO_TMPFILE,
                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  }
  // The moments are spread over the length of a whole run here (not a check
  // of its speed: a slower build only spreads them further).
  const auto start = std::chrono::steady_clock::now();
  const auto whole = run_export(dir.path(), args, base);
  const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto spread = static_cast<unsigned>(std::max<long>(2000, length + length / 4));
  const std::string complete = read_file(dir / "out.srf");
  ASSERT_EQ(read_srf(complete).points.size(), 3000u);
  fs::remove(dir / "out.srf");

  std::mt19937 random(c.named_temp ? 19 : 4);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
  int killed = 0;
  std::set<std::string> stale;  // left by runs that SIGKILL ended
  for (int run = 0; run < 80; ++run) {
    RunOptions o = base;
    o.send_signal = signals[run % 4];
    o.signal_after_us = static_cast<int>(random() % spread);
    const auto r = run_export(dir.path(), args, o);
    if (r.signal != 0) {
      ++killed;
      EXPECT_EQ(r.signal, o.send_signal);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    for (const std::string& name : entries(dir.path())) {
      if (name == "t.csv") continue;
      if (name == "out.srf") {
        EXPECT_EQ(read_file(dir / name), complete) << "run " << run;
      } else if (is_temp(name) && (o.send_signal == SIGKILL || stale.contains(name))) {
        stale.insert(name);  // for a later run to remove (one that gets as far as its output)
      } else {
        ADD_FAILURE() << "run " << run << " (signal " << o.send_signal << " after "
                      << o.signal_after_us << " us) left " << name;
        fs::remove(dir / name);
      }
    }
  }
  EXPECT_GT(killed, 0);
  const auto last = run_export(dir.path(), args, base);
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(sorted(entries(dir.path())), (std::vector<std::string>{"out.srf", "t.csv"}));
  EXPECT_EQ(read_file(dir / "out.srf"), complete);
  if (!stale.empty()) {
    std::printf("%zu temporary files of killed runs removed by later runs\n", stale.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, SignalledExport,
                         testing::Values(SignalCase{"file_of_no_name", false},
                                         SignalCase{"named_temporary_file", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary files that killed exports to the same file left are removed
// once their process is gone; those of a live process, or of another file,
// are not.
TEST(StaleTemporaryFiles, RemovedByTheNextRunToTheSameFile) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  TempDir dir;
  write_file(dir / "t.csv", table(2));
  // The names carry this machine's name, its letters, digits and hyphens.
  char buffer[256] = {};
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  std::string host;
  for (const char* c = buffer; *c && host.size() < 32; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') host += *c;
  }
  if (host.empty()) host = "host";
  const std::string here = kTempMark + host + ".";
  const std::string dead = here + std::to_string(gone) + ".aB3xYz";
  const std::string live = here + std::to_string(::getpid()) + ".aB3xYz";
  const std::string other =
      ".other.srf.sliptf-export." + host + "." + std::to_string(gone) + ".aB3xYz";
  const std::string unlike = here + std::to_string(gone) + ".toolong";
  // Another machine's process numbers say nothing of whether its run is over.
  const std::string elsewhere = kTempMark + "not-" + host + "." + std::to_string(gone) + ".aB3xYz";
  for (const auto& name : {dead, live, other, unlike, elsewhere}) write_file(dir / name, "partial");
  const auto r = run_export(dir.path(), {"--subfaults", "t.csv", "--output", "out.srf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted(entries(dir.path())),
            sorted({live, other, unlike, elsewhere, "out.srf", "t.csv"}));
}

// --- File-size limits ------------------------------------------------------------

struct LimitCase {
  const char* name;
  std::vector<std::string> args;
  bool old_file;  // out.srf holds an earlier file
};

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

// With SIGXFSZ at its default, a write past the limit is a failed write:
// status 1, "File too large", no file left and an earlier one kept.
TEST_P(FileSizeLimit, AnOrdinaryWriteFailure) {
  const LimitCase& c = GetParam();
  TempDir dir;
  write_file(dir / "t.csv", table(50));
  if (c.old_file) write_file(dir / "out.srf", "old\n");
  RunOptions o;
  o.file_size_limit = 20'000;
  const auto r = run_export(dir.path(), with(c.args, {"--output", "out.srf"}), o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "sliptf-export: cannot write out.srf: File too large\n");
  std::vector<std::string> expected = {"t.csv"};
  if (c.old_file) expected.push_back("out.srf");
  EXPECT_EQ(sorted(entries(dir.path())), sorted(expected));
  if (c.old_file) {
    EXPECT_EQ(read_file(dir / "out.srf"), "old\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    testing::Values(LimitCase{"table", {"--subfaults", "t.csv"}, false},
                    LimitCase{"table_over_an_old_file", {"--subfaults", "t.csv"}, true},
                    LimitCase{"one_source",
                              with(example_source(), {"--format", "csv", "--duration", "1000"}),
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

// The room asked of the file system ahead of the points, about 320 bytes a
// point and 14 a sample, is more than the SRF takes: a file-size limit of
// the file's own length refuses that room, not the file, which is written
// whole, the bytes of standard output.
TEST(FileSizeLimitOfTheFile, TakesTheWholeFile) {
  const fs::path grid = fs::path(SLIPTF_SOURCE_DIR) / "examples" / "grid";
  const std::vector<std::vector<std::string>> cases = {{"--subfaults", "t.csv"},
                                                       {"--fault", "fault.json"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    TempDir dir;
    write_file(dir / "t.csv", table(50));
    fs::copy_file(grid / "fault.json", dir / "fault.json");
    fs::copy_file(grid / "slip.csv", dir / "slip.csv");
    const auto out = run_export(dir.path(), args);
    ASSERT_EQ(out.status, 0) << out.err;
    RunOptions o;
    o.file_size_limit = static_cast<long>(out.out.size());
    const auto r = run_export(dir.path(), with(args, {"--output", "out.srf"}), o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string written = read_file(dir / "out.srf");
    EXPECT_EQ(written.size(), out.out.size());
    EXPECT_TRUE(written == out.out) << "out.srf differs from standard output";
  }
}

// --- Bounded memory --------------------------------------------------------------

struct BoundCase {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::string table;
  std::string err;  // all of standard error, "" for a table taken
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

const BoundCase kBounds[] = {
    {"endless_line", [](const fs::path&) {}, "/dev/zero",
     "sliptf-export: --subfaults: /dev/zero: line 1 is longer than the 1 MiB allowed\n"},
    {"line_longer_than_allowed",
     [](const fs::path& d) {
       write_file(d / "t.csv", table(1) + std::string((1 << 20) + 1, ' ') + "\n" + kRow);
     },
     "t.csv", "sliptf-export: --subfaults: t.csv: line 3 is longer than the 1 MiB allowed\n"},
    {"longest_line_allowed",
     [](const fs::path& d) {
       write_file(d / "t.csv", table(1) + std::string(1 << 20, ' ') + "\n" + kRow);
     },
     "t.csv", ""},
    {"file_larger_than_allowed",
     [](const fs::path& d) {
       write_file(d / "t.csv", table(1));
       fs::resize_file(d / "t.csv", (std::uintmax_t{1} << 30) + 1);  // sparse
     },
     "t.csv", "sliptf-export: --subfaults: t.csv: larger than the 1024 MiB allowed\n"},
};

class InputBound : public testing::TestWithParam<BoundCase> {};

TEST_P(InputBound, RefusedAtTheFirstExcess) {
  const BoundCase& c = GetParam();
  TempDir dir;
  c.setup(dir.path());
  const auto r = run_export(dir.path(), {"--subfaults", c.table, "--output", "out.srf"});
  EXPECT_EQ(past_fault_report(r.err), c.err);
  if (c.err.empty()) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_srf(read_file(dir / "out.srf")).points.size(), 2u);
  } else {
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(dir / "out.srf"));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, InputBound, testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

// Long records: the peak memory stays far below the output's size (about
// 1.4 GB here: 100 records of 10^6 samples, 14 bytes a sample), however many
// threads.
TEST(LongRecords, MemoryDoesNotFollowTheOutput) {
  TempDir dir;
  write_file(dir / "t.csv", table(100));
  for (const char* threads : {"1", "4"}) {
    const auto r = run_export(dir.path(), {"--subfaults", "t.csv", "--samples", "1000000",
                                           "--threads", threads, "--output", "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.max_rss_kb, 450'000) << threads << " threads";
  }
}

}  // namespace
