#include "srf/rupture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

#include "echo/one_line.hpp"

namespace srf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
bool is_space(char c) {
  return is_blank(c) || c == '\n';
}

// A value's text as a message quotes it: at most 40 bytes of it.
std::string quoted(std::string_view text) {
  constexpr std::size_t most = 40;
  if (text.size() <= most) return echo::in_quotes(text);
  return echo::in_quotes(text.substr(0, most)) + "...";
}

std::string count_text(std::int64_t n) {
  return std::to_string(n);
}

// A number as the messages write it when it is computed, not read.
std::string brief(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// The values of the file in turn, with the line each starts on. Blanks and
// line ends separate them; a line whose first non-blank byte is '#' is
// skipped whole.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Past blanks, line ends and comments: true when a value follows.
  bool more() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == '\n') {
        ++line_;
        fresh_ = true;
        ++p_;
      } else if (is_blank(c)) {
        ++p_;
      } else if (c == '#' && fresh_) {
        while (p_ < end_ && *p_ != '\n') ++p_;
      } else {
        return true;
      }
    }
    return false;
  }

  // The next value's text, not taken (after more() returned true).
  std::string_view peek() const {
    const char* q = p_;
    while (q < end_ && !is_space(*q)) ++q;
    return {p_, static_cast<std::size_t>(q - p_)};
  }

  // Takes the next value (after more() returned true).
  std::string_view word() {
    const std::string_view w = peek();
    p_ += w.size();
    fresh_ = false;
    return w;
  }

  // Takes the next value into `v` when it is a number (after more()
  // returned true); false, taking nothing, when it is not.
  bool number(double& v) {
    const char* start = p_;
    // from_chars reads no '+'; a sign followed by a digit or a point is one.
    if (*start == '+' && end_ - start > 1 &&
        (start[1] == '.' || (start[1] >= '0' && start[1] <= '9')))
      ++start;
    const auto r = std::from_chars(start, end_, v, std::chars_format::general);
    if (r.ptr == start || (r.ptr < end_ && !is_space(*r.ptr))) return false;
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond double's range: an infinity (or a zero) as C reads it, refused
      // as not finite where it is one.
      v = std::strtod(std::string(start, r.ptr).c_str(), nullptr);
    } else if (r.ec != std::errc()) {
      return false;
    }
    p_ = r.ptr;
    fresh_ = false;
    return true;
  }

  std::int64_t line() const { return line_; }
  // The bytes not read yet.
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  const char* at() const { return p_; }

 private:
  const char* p_;
  const char* end_;
  std::int64_t line_ = 1;
  bool fresh_ = true;  // nothing but blanks since the line began
};

// One value read: its number, its text and its line.
struct Value {
  double v = 0;
  std::string_view text;
  std::int64_t line = 0;
};

class Parser {
 public:
  Parser(std::string_view text, std::string_view file) : in_(text), file_(file) {}

  Rupture run() {
    version();
    if (!in_.more())
      fail(in_.line(),
           "expected PLANE or POINTS after the version line, found the end of the file");
    if (in_.peek() == "PLANE") plane_block();
    points_blocks();
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(std::int64_t line, const std::string& what) const {
    throw Error(file_, line, what);
  }

  std::string found_next() {
    return in_.more() ? quoted(in_.peek()) : std::string("the end of the file");
  }

  void version() {
    if (!in_.more())
      fail(in_.line(), "expected the version line 1.0 or 2.0, found the end of the file");
    const std::int64_t line = in_.line();
    const std::string_view v = in_.word();
    if (v != "1.0" && v != "2.0")
      fail(line, "expected the version line 1.0 or 2.0, found " + quoted(v));
    out_.version = std::string(v);
    v2_ = v == "2.0";
  }

  // The next value as a number, or a refusal saying that `what` was
  // expected: "expected the number of segments of PLANE, found 'x'".
  Value number(const std::string& what) {
    Value x;
    if (!in_.more()) fail(in_.line(), "expected " + what + ", found the end of the file");
    x.line = in_.line();
    x.text = in_.peek();
    if (!in_.number(x.v)) fail(x.line, "expected " + what + ", a number, found " + quoted(x.text));
    return x;
  }

  [[noreturn]] void refuse(const Value& x, const char* name, const std::string& why) const {
    fail(x.line, std::string(name) + " " + std::string(x.text) + " " + why);
  }
  void finite(const Value& x, const char* name) const {
    if (!std::isfinite(x.v)) refuse(x, name, "is not finite");
  }
  void within(const Value& x, const char* name, double low, double high) const {
    finite(x, name);
    if (x.v < low || x.v > high) refuse(x, name, "is outside " + brief(low) + " to " + brief(high));
  }
  void not_negative(const Value& x, const char* name) const {
    finite(x, name);
    if (x.v < 0) refuse(x, name, "is negative");
  }
  // A count: whole, 0 or more, and no more than the bytes left, each of the
  // things it counts taking at least one.
  std::int64_t count(const Value& x, const char* name, const char* things) const {
    not_negative(x, name);
    if (x.v != std::floor(x.v)) refuse(x, name, "is not a whole number");
    if (x.v > static_cast<double>(in_.left())) {
      refuse(x, name, std::string("is more ") + things + " than the rest of the file can hold");
    }
    return static_cast<std::int64_t>(x.v);
  }

  void plane_block() {
    const std::int64_t line = in_.line();
    in_.word();
    const std::int64_t n = count(number("the number of segments after PLANE"), "PLANE", "segments");
    out_.planes.reserve(static_cast<std::size_t>(n));
    static constexpr const char* names[] = {"ELON", "ELAT", "NSTK", "NDIP", "LEN", "WID",
                                            "STK",  "DIP",  "DTOP", "SHYP", "DHYP"};
    for (std::int64_t s = 0; s < n; ++s) {
      Value x[11];
      for (int i = 0; i < 11; ++i) {
        x[i] = number(std::string(names[i]) + " of segment " + count_text(s + 1) + " of PLANE " +
                      count_text(n) + " (line " + count_text(line) + ")");
      }
      Plane p;
      within(x[0], "ELON", -360, 360);
      within(x[1], "ELAT", -90, 90);
      p.elon = x[0].v;
      p.elat = x[1].v;
      p.nstk = count(x[2], "NSTK", "subfaults");
      p.ndip = count(x[3], "NDIP", "subfaults");
      not_negative(x[4], "LEN");
      not_negative(x[5], "WID");
      within(x[6], "STK", -360, 360);
      within(x[7], "DIP", 0, 90);
      within(x[8], "DTOP", -10, 6371);
      finite(x[9], "SHYP");
      finite(x[10], "DHYP");
      p.len_km = x[4].v;
      p.wid_km = x[5].v;
      p.stk = x[6].v;
      p.dip = x[7].v;
      p.dtop_km = x[8].v;
      p.shyp_km = x[9].v;
      p.dhyp_km = x[10].v;
      out_.planes.push_back(p);
    }
  }

  void points_blocks() {
    Points& pts = out_.points;
    while (in_.more()) {
      const std::int64_t line = in_.line();
      const std::string_view w = in_.peek();
      if (w != "POINTS") {
        if (out_.blocks.empty()) fail(line, "expected POINTS, found " + quoted(w));
        const std::int64_t n = out_.blocks.back();
        fail(line, "expected POINTS or the end of the file after the " + count_text(n) +
                       " points of POINTS " + count_text(n) + " (line " + count_text(block_line_) +
                       "), found " + quoted(w));
      }
      in_.word();
      const std::int64_t n = count(number("the number of points after POINTS"), "POINTS", "points");
      block_line_ = line;
      // Room for as many points as the rest of the file can hold, at most.
      const std::size_t fit = in_.left() / (v2_ ? 34 : 30);
      reserve(pts.size() + std::min(static_cast<std::size_t>(n), fit));
      const auto block = static_cast<std::int64_t>(out_.blocks.size());
      for (std::int64_t k = 0; k < n; ++k) {
        if (!in_.more() || in_.peek() == "POINTS") {
          fail(line, "POINTS " + count_text(n) + " but " + count_text(k) + " points");
        }
        point(block);
      }
      out_.blocks.push_back(n);
    }
    if (out_.blocks.empty()) fail(in_.line(), "expected POINTS, found the end of the file");
  }

  // The point being read, as messages name it: "point 12", counted from 1
  // through the whole file.
  std::string point_name() const {
    return "point " + count_text(static_cast<std::int64_t>(out_.points.size()) + 1);
  }

  void reserve(std::size_t n) {
    Points& p = out_.points;
    for (auto* c :
         {&p.lon, &p.lat, &p.dep_km, &p.stk, &p.dip, &p.area_cm2, &p.tinit_s, &p.dt_s,
          &p.vs_cm_per_s, &p.den_g_per_cm3, &p.rake, &p.slip1_cm, &p.slip2_cm, &p.slip3_cm})
      c->reserve(n);
    for (auto* c : {&p.nt1, &p.nt2, &p.nt3, &p.block, &p.line}) c->reserve(n);
    for (auto* c : {&p.sr1_start, &p.sr2_start, &p.sr3_start}) c->reserve(n + 1);
  }

  // `want` numbers into x, or a refusal naming how many were found.
  void group(Value* x, int want, const char* names) {
    const bool first = names[0] == 'L';  // the LON ... line, or the RAKE ... line after it
    for (int i = 0; i < want; ++i) {
      bool ok = in_.more();
      if (ok) {
        x[i].line = in_.line();
        x[i].text = in_.peek();
        ok = in_.number(x[i].v);
      }
      if (!ok) {
        fail(in_.line(), "expected " + std::to_string(want) + (first ? "" : " more") +
                             " numbers for " + point_name() + " (" + names + "), found " +
                             std::to_string(i) + " and then " + found_next());
      }
    }
  }

  void point(std::int64_t block) {
    Points& p = out_.points;
    Value x[10];
    Value y[7];
    group(x, v2_ ? 10 : 8,
          v2_ ? "LON LAT DEP STK DIP AREA TINIT DT VS DEN" : "LON LAT DEP STK DIP AREA TINIT DT");
    within(x[0], "LON", -360, 360);
    within(x[1], "LAT", -90, 90);
    within(x[2], "DEP", -10, 6371);
    within(x[3], "STK", -360, 360);
    within(x[4], "DIP", 0, 90);
    not_negative(x[5], "AREA");
    finite(x[6], "TINIT");
    not_negative(x[7], "DT");
    if (v2_) {
      not_negative(x[8], "VS");
      not_negative(x[9], "DEN");
    }
    group(y, 7, "RAKE SLIP1 NT1 SLIP2 NT2 SLIP3 NT3");
    within(y[0], "RAKE", -360, 360);
    finite(y[1], "SLIP1");
    finite(y[3], "SLIP2");
    finite(y[5], "SLIP3");
    static constexpr const char* nt_names[] = {"NT1", "NT2", "NT3"};
    std::int64_t nt[3];
    for (int k = 0; k < 3; ++k) {
      const Value& c = y[2 + 2 * k];
      nt[k] = count(c, nt_names[k], "samples");
      if (nt[k] == 0) continue;
      if (!(x[7].v > 0)) {
        refuse(x[7], "DT",
               "is not positive, and " + point_name() + " has samples (" + nt_names[k] + " " +
                   count_text(nt[k]) + ")");
      }
      const double span = x[7].v * static_cast<double>(nt[k]);
      if (!std::isfinite(span)) {
        fail(x[7].line, "DT x " + std::string(nt_names[k]) + " = " + std::string(x[7].text) +
                            " x " + count_text(nt[k]) + " is not finite");
      }
      if (!std::isfinite(x[6].v + span)) {
        fail(x[6].line, "TINIT + DT x " + std::string(nt_names[k]) + " = " +
                            std::string(x[6].text) + " + " + brief(span) + " is not finite");
      }
    }
    p.lon.push_back(x[0].v);
    p.lat.push_back(x[1].v);
    p.dep_km.push_back(x[2].v);
    p.stk.push_back(x[3].v);
    p.dip.push_back(x[4].v);
    p.area_cm2.push_back(x[5].v);
    p.tinit_s.push_back(x[6].v);
    p.dt_s.push_back(x[7].v);
    p.vs_cm_per_s.push_back(v2_ ? x[8].v : kNaN);
    p.den_g_per_cm3.push_back(v2_ ? x[9].v : kNaN);
    p.rake.push_back(y[0].v);
    p.slip1_cm.push_back(y[1].v);
    p.slip2_cm.push_back(y[3].v);
    p.slip3_cm.push_back(y[5].v);
    p.nt1.push_back(nt[0]);
    p.nt2.push_back(nt[1]);
    p.nt3.push_back(nt[2]);
    p.block.push_back(block);
    p.line.push_back(x[0].line);
    std::vector<double>* columns[] = {&p.sr1, &p.sr2, &p.sr3};
    std::vector<std::int64_t>* starts[] = {&p.sr1_start, &p.sr2_start, &p.sr3_start};
    static constexpr const char* sr_names[] = {"SR1", "SR2", "SR3"};
    for (int k = 0; k < 3; ++k) {
      samples(*columns[k], nt[k], sr_names[k]);
      starts[k]->push_back(static_cast<std::int64_t>(columns[k]->size()));
    }
  }

  void samples(std::vector<double>& to, std::int64_t n, const char* name) {
    for (std::int64_t j = 0; j < n; ++j) {
      double v;
      if (!in_.more()) {
        fail(in_.line(), "ends inside " + point_name() + "'s " + name + " samples (" +
                             count_text(j) + " of " + count_text(n) + ")");
      }
      if (!in_.number(v)) {
        fail(in_.line(), "expected " + std::string(name) + " sample " + count_text(j + 1) + " of " +
                             count_text(n) + " of " + point_name() + ", a number, found " +
                             quoted(in_.peek()));
      }
      if (!std::isfinite(v)) {
        fail(in_.line(), std::string(name) + " sample " + count_text(j + 1) + " of " +
                             point_name() + " is not finite");
      }
      to.push_back(v);
    }
  }

  Scanner in_;
  std::string_view file_;
  Rupture out_;
  bool v2_ = false;
  std::int64_t block_line_ = 0;
};

// The whole contents of the file open at `fd`, in one buffer: as many bytes
// as the file's size says, more if it grows (or is no regular file).
struct Contents {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

Contents slurp(int fd, const std::string& name) {
  const auto failed = [&] { return std::system_error(errno, std::generic_category(), name); };
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw failed();
  std::size_t room = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  Contents c{std::make_unique_for_overwrite<char[]>(room), 0};
  for (;;) {
    if (c.size == room) {
      room *= 2;
      auto bigger = std::make_unique_for_overwrite<char[]>(room);
      std::copy(c.bytes.get(), c.bytes.get() + c.size, bigger.get());
      c.bytes = std::move(bigger);
    }
    const ssize_t n = ::read(fd, c.bytes.get() + c.size, room - c.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failed();
    }
    if (n == 0) return c;
    c.size += static_cast<std::size_t>(n);
  }
}

}  // namespace

Error::Error(std::string_view file, std::int64_t line, std::string_view what)
    : std::runtime_error(echo::one_line(std::string(file) + ": line " + std::to_string(line) +
                                        ": " + std::string(what))),
      line_(line) {}

Rupture parse(std::string_view text, std::string_view file) {
  return Parser(text, file).run();
}

Rupture read(const std::filesystem::path& path) {
  const std::string name = path.string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), name);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const Contents c = slurp(fd, name);
  return parse(std::string_view(c.bytes.get(), c.size), name);
}

}  // namespace srf
