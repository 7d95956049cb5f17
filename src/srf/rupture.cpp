#include "srf/rupture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "echo/one_line.hpp"

// The text is read in two steps. First its values: the text is cut into
// pieces at line starts, and each piece (in parallel) becomes the numbers
// of its values in turn, a list of the values that are no number (words:
// POINTS, a misspelt value) or no finite one, with their place in the text,
// and the number of values before each of its line ends. Then the SRF's
// structure is walked through those values in one pass, which checks each
// point's values and notes where its samples, runs of finite numbers, lie.
// Last the samples are copied into their columns, in parallel. Only a
// refusal goes back to the text (for a word's bytes) or to the line ends
// (for a value's line).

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

// A number as the messages write it.
std::string brief(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// A whole number as the messages write it: all its digits, up to 1e15.
std::string brief_whole(double v) {
  if (!(std::fabs(v) < 1e15)) return brief(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// The values of one piece of the text, which begins at a line start.
struct Piece {
  std::size_t begin = 0, end = 0;  // its bytes in the text
  Column<double> values;           // every value's number (NaN for a word)
  // The values that are words or numbers not finite, in turn.
  struct Mark {
    std::size_t index;   // in values
    std::size_t offset;  // in the text
    bool word;
  };
  std::vector<Mark> marks;
  // The number of values before each line end of the piece: value i is on
  // the piece's first line plus the count of entries not above i.
  std::vector<std::size_t> line_ends;
  std::size_t first_offset = 0;  // of its first value, if it has one
  std::int64_t first_line = 1;   // in the file
};

// The number of a value of the usual forms (1.25000e+02, -118.000000, 90,
// 3e5) at `s`, exact without from_chars: at most 15 digits, so that they
// make an integer w that a double holds exactly, and a decimal exponent e
// within 22 of 0, so that 10^|e| is a double exactly too; the nearest double
// to w x 10^e is then that of one multiplication or division of the two
// (each correctly rounded). nullptr for any other form, which from_chars
// reads.
const char* read_usual(const char* s, const char* end, double& v) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = *s == '-';
  if (negative || *s == '+') ++s;
  std::uint64_t w = 0;
  int digits = 0, scale = 0;
  const auto digit = [&](const char* q) { return q < end && *q >= '0' && *q <= '9'; };
  for (; digit(s); ++s, ++digits) w = w * 10 + static_cast<unsigned>(*s - '0');
  if (s < end && *s == '.') {
    ++s;
    for (; digit(s); ++s, ++digits, --scale) w = w * 10 + static_cast<unsigned>(*s - '0');
  }
  if (digits == 0 || digits > 15) return nullptr;
  if (s < end && (*s == 'e' || *s == 'E')) {
    ++s;
    const bool down = s < end && *s == '-';
    if (s < end && (*s == '-' || *s == '+')) ++s;
    if (!digit(s)) return nullptr;
    int e = 0;
    for (; digit(s) && e < 1000; ++s) e = e * 10 + (*s - '0');
    if (digit(s)) return nullptr;
    scale += down ? -e : e;
  }
  if (s < end && !is_space(*s)) return nullptr;
  if (scale < -22 || scale > 22) return nullptr;
  const double x = static_cast<double>(w);
  v = scale < 0 ? x / powers[-scale] : x * powers[scale];
  if (negative) v = -v;
  return s;
}

// The number at `s` (a '+' sign allowed, which from_chars does not read)
// when the value there is one; nullptr when it is not.
const char* read_number(const char* s, const char* end, double& v) {
  if (const char* after = read_usual(s, end, v)) return after;
  const char* start = s;
  if (*start == '+' && end - start > 1 && (start[1] == '.' || (start[1] >= '0' && start[1] <= '9')))
    ++start;
  const auto r = std::from_chars(start, end, v, std::chars_format::general);
  if (r.ptr == start || (r.ptr < end && !is_space(*r.ptr))) return nullptr;
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond double's range: the infinity (or zero) that C reads, refused
    // as not finite where it is one.
    v = std::strtod(std::string(start, r.ptr).c_str(), nullptr);
  } else if (r.ec != std::errc()) {
    return nullptr;
  }
  return r.ptr;
}

void read_piece(std::string_view text, Piece& p) {
  const char* const base = text.data();
  const char* s = base + p.begin;
  const char* const end = base + p.end;
  // An estimate of its values (the usual SRF has one every 13 or 14 bytes).
  p.values.reserve((p.end - p.begin) / 12 + 16);
  bool fresh = true;  // nothing but blanks since the line began
  bool first = true;
  while (s < end) {
    const char c = *s;
    if (c == '\n') {
      p.line_ends.push_back(p.values.size());
      fresh = true;
      ++s;
      continue;
    }
    if (is_blank(c)) {
      ++s;
      continue;
    }
    if (c == '#' && fresh) {
      while (s < end && *s != '\n') ++s;
      continue;
    }
    fresh = false;
    if (first) {
      p.first_offset = static_cast<std::size_t>(s - base);
      first = false;
    }
    double v;
    if (const char* after = read_number(s, end, v)) {
      if (!std::isfinite(v))
        p.marks.push_back({p.values.size(), static_cast<std::size_t>(s - base), false});
      p.values.push_back(v);
      s = after;
      continue;
    }
    p.marks.push_back({p.values.size(), static_cast<std::size_t>(s - base), true});
    p.values.push_back(kNaN);
    while (s < end && !is_space(*s)) ++s;
  }
}

// The pieces of the text: equal parts, each end moved on to the next line
// start; four a core (so that a core slowed by others is helped), each at
// least 4 MiB (a small file is one piece) and at most 1 GiB.
std::vector<Piece> cut(std::string_view text) {
  constexpr std::size_t least = std::size_t{1} << 22, most = std::size_t{1} << 30;
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t n = std::min(text.size() / least + 1, 4 * threads);
  n = std::max(n, text.size() / most + 1);
  std::vector<Piece> pieces;
  std::size_t at = 0;
  for (std::size_t k = 1; k <= n && at < text.size(); ++k) {
    std::size_t next = k == n ? text.size() : text.size() / n * k;
    if (next < at) next = at;
    if (next < text.size()) {
      const std::size_t nl = text.find('\n', next);
      next = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    Piece p;
    p.begin = at;
    p.end = next;
    pieces.push_back(std::move(p));
    at = next;
  }
  return pieces;
}

// Where a value is: its piece and its index there.
struct Place {
  std::size_t piece = 0, index = 0;
};

// The values of all pieces in turn.
class Values {
 public:
  Values(std::string_view text, std::vector<Piece>& pieces) : text_(text), pieces_(pieces) {
    for (const Piece& p : pieces_) total_ += p.values.size();
    settle();
  }

  bool more() const { return at_.piece < pieces_.size(); }
  bool word() const { return marked() && pieces_[at_.piece].marks[next_mark_].word; }
  // The word's text (when word()).
  std::string_view word_text() const {
    return text_at(pieces_[at_.piece].marks[next_mark_].offset);
  }
  double number() const { return pieces_[at_.piece].values[at_.index]; }
  Place place() const { return at_; }

  void next() {
    if (marked()) ++next_mark_;
    ++at_.index;
    ++done_;
    settle();
  }

  // Past up to n finite numbers: as many as come before a word, a number
  // not finite or the end; `run(first, count)` is told of each run of them
  // in turn (a run a piece).
  template <typename Run>
  std::size_t skip(std::size_t n, Run&& run) {
    std::size_t got = 0;
    while (got < n && more()) {
      const Piece& p = pieces_[at_.piece];
      std::size_t stop = std::min(p.values.size(), at_.index + (n - got));
      if (next_mark_ < p.marks.size()) stop = std::min(stop, p.marks[next_mark_].index);
      const std::size_t count = stop - at_.index;
      if (count > 0) run(p.values.data() + at_.index, count);
      got += count;
      at_.index = stop;
      done_ += count;
      const bool piece_done = stop == p.values.size();
      settle();
      if (!piece_done) break;
    }
    return got;
  }

  // The values not read yet.
  std::size_t left() const { return total_ - done_; }

  std::int64_t line_of(Place x) const {
    const Piece& p = pieces_[x.piece];
    return p.first_line + static_cast<std::int64_t>(
                              std::upper_bound(p.line_ends.begin(), p.line_ends.end(), x.index) -
                              p.line_ends.begin());
  }
  std::int64_t line() const { return more() ? line_of(at_) : last_line(); }
  // The line of the file's last value (1 when it has none).
  std::int64_t last_line() const {
    for (std::size_t c = pieces_.size(); c-- > 0;) {
      if (!pieces_[c].values.empty()) return line_of({c, pieces_[c].values.size() - 1});
    }
    return 1;
  }

  // The text of the value that begins at `offset`.
  std::string_view text_at(std::size_t offset) const {
    std::size_t end = offset;
    while (end < text_.size() && !is_space(text_[end])) ++end;
    return text_.substr(offset, end - offset);
  }

 private:
  // On to the next value, past the ends of pieces.
  void settle() {
    while (at_.piece < pieces_.size() && at_.index == pieces_[at_.piece].values.size()) {
      ++at_.piece;
      at_.index = 0;
      next_mark_ = 0;
    }
  }
  bool marked() const {
    const auto& m = pieces_[at_.piece].marks;
    return next_mark_ < m.size() && m[next_mark_].index == at_.index;
  }

  std::string_view text_;
  std::vector<Piece>& pieces_;
  Place at_;
  std::size_t next_mark_ = 0;  // the piece's first mark not before at_
  std::size_t total_ = 0, done_ = 0;
};

// One value read: its number and its place.
struct Value {
  double v = 0;
  Place at;
};

class Parser {
 public:
  Parser(std::string_view text, std::vector<Piece>& pieces, std::string_view file)
      : in_(text, pieces), pieces_(pieces), file_(file), size_(text.size()) {}

  Rupture run() {
    version();
    if (!in_.more()) {
      fail(in_.line(),
           "expected PLANE or POINTS after the version line, found the end of the file");
    }
    if (in_.word() && in_.word_text() == "PLANE") plane_block();
    points_blocks();
    copy_samples();
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(std::int64_t line, const std::string& what) const {
    throw Error(file_, line, what);
  }

  // The value here, as a message names it.
  std::string found_here() const {
    if (!in_.more()) return "the end of the file";
    return in_.word() ? quoted(in_.word_text()) : "the number " + brief(in_.number());
  }

  void version() {
    if (!in_.more()) fail(1, "expected the version line 1.0 or 2.0, found the end of the file");
    const std::string_view v = in_.text_at(pieces_[in_.place().piece].first_offset);
    if (v != "1.0" && v != "2.0") {
      fail(in_.line(), "expected the version line 1.0 or 2.0, found " + quoted(v));
    }
    out_.version = std::string(v);
    v2_ = v == "2.0";
    in_.next();
  }

  // The next value as a number, or a refusal saying that `what` was
  // expected: "expected NDIP of segment 2 of PLANE 2 (line 2), found 'x'".
  Value number(const std::string& what) {
    if (!in_.more()) fail(in_.line(), "expected " + what + ", found the end of the file");
    if (in_.word()) fail(in_.line(), "expected " + what + ", a number, found " + found_here());
    const Value x{in_.number(), in_.place()};
    in_.next();
    return x;
  }

  [[noreturn]] void refuse(const Value& x, const char* name, const std::string& why) const {
    fail(in_.line_of(x.at), std::string(name) + " " + brief(x.v) + " " + why);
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
  // A count: whole, 0 or more (whole()), and no larger than the file's size
  // in bytes (each of the things it counts takes at least one).
  void whole(const Value& x, const char* name) const {
    not_negative(x, name);
    if (x.v != std::floor(x.v)) refuse(x, name, "is not a whole number");
  }
  [[noreturn]] void refuse_count(const Value& x, const char* name, const std::string& why) const {
    fail(in_.line_of(x.at), std::string(name) + " " + brief_whole(x.v) + " " + why);
  }
  std::int64_t count(const Value& x, const char* name) const {
    whole(x, name);
    if (x.v > static_cast<double>(size_)) {
      refuse_count(x, name,
                   "is more than the file's " + count_text(static_cast<std::int64_t>(size_)) +
                       " bytes can hold");
    }
    return static_cast<std::int64_t>(x.v);
  }

  void plane_block() {
    const std::int64_t line = in_.line();
    in_.next();
    const std::int64_t n = count(number("the number of segments after PLANE"), "PLANE");
    out_.planes.reserve(std::min(static_cast<std::size_t>(n), in_.left() / 11));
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
      p.nstk = count(x[2], "NSTK");
      p.ndip = count(x[3], "NDIP");
      not_negative(x[4], "LEN");
      not_negative(x[5], "WID");
      within(x[6], "STK", -360, 360);
      within(x[7], "DIP", 0, 90);
      within(x[8], "DTOP", -10, 6371);
      finite(x[9], "SHYP");
      finite(x[10], "DHYP");
      p.elon = x[0].v;
      p.elat = x[1].v;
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

  bool at_points() const { return in_.more() && in_.word() && in_.word_text() == "POINTS"; }

  void points_blocks() {
    while (in_.more()) {
      const std::int64_t line = in_.line();
      if (!at_points()) {
        if (out_.blocks.empty()) fail(line, "expected POINTS, found " + found_here());
        const std::int64_t n = out_.blocks.back();
        fail(line, "expected POINTS or the end of the file after POINTS " + count_text(n) +
                       " (line " + count_text(block_line_) + ") and its points, found " +
                       found_here());
      }
      in_.next();
      const std::int64_t n = count(number("the number of points after POINTS"), "POINTS");
      block_line_ = line;
      // Room for as many points as the rest of the file can hold, at most.
      reserve(out_.points.size() + std::min(static_cast<std::size_t>(n), in_.left() / 15));
      const auto block = static_cast<std::int64_t>(out_.blocks.size());
      for (std::int64_t k = 0; k < n; ++k) {
        if (!in_.more() || at_points()) {
          fail(line, "POINTS " + count_text(n) + " but " + count_text(k) +
                         (k == 1 ? " point" : " points"));
        }
        point(block);
      }
      out_.blocks.push_back(n);
    }
    if (out_.blocks.empty()) fail(in_.line(), "expected POINTS, found the end of the file");
  }

  // The point being read, as messages name it: "point 12", counted from 1
  // through the whole file.
  std::string point_name() const { return "point " + count_text(point_); }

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
      if (!in_.more() || in_.word()) {
        fail(in_.line(), "expected " + std::to_string(want) + (first ? "" : " more") +
                             " numbers for " + point_name() + " (" + names + "), found " +
                             std::to_string(i) + " and then " + found_here());
      }
      x[i] = {in_.number(), in_.place()};
      in_.next();
    }
  }

  void point(std::int64_t block) {
    Points& p = out_.points;
    ++point_;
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
    for (int k = 0; k < 3; ++k) whole(y[2 + 2 * k], nt_names[k]);
    for (int k = 0; k < 3; ++k) {
      const double n = y[2 + 2 * k].v;
      if (n == 0) continue;
      if (!(x[7].v > 0)) {
        refuse(x[7], "DT",
               "is not positive, and " + point_name() + " has samples (" + nt_names[k] + " " +
                   brief_whole(n) + ")");
      }
      const double span = x[7].v * n;
      if (!std::isfinite(span)) {
        fail(in_.line_of(x[7].at), "DT x " + std::string(nt_names[k]) + " = " + brief(x[7].v) +
                                       " x " + brief_whole(n) + " is not finite");
      }
      if (!std::isfinite(x[6].v + span)) {
        fail(in_.line_of(x[6].at), "TINIT + DT x " + std::string(nt_names[k]) + " = " +
                                       brief(x[6].v) + " + " + brief(span) + " is not finite");
      }
    }
    std::int64_t nt[3];
    for (int k = 0; k < 3; ++k) nt[k] = count(y[2 + 2 * k], nt_names[k]);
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
    p.line.push_back(in_.line_of(x[0].at));
    Column<std::int64_t>* starts[] = {&p.sr1_start, &p.sr2_start, &p.sr3_start};
    static constexpr const char* sr_names[] = {"SR1", "SR2", "SR3"};
    for (int k = 0; k < 3; ++k) {
      samples(k, nt[k], sr_names[k]);
      starts[k]->push_back(static_cast<std::int64_t>(filled_[k]));
    }
  }

  // Where point i's n samples of column k lie (a run a piece, for the
  // copy at the end), or a refusal.
  void samples(int k, std::int64_t n, const char* name) {
    const auto want = static_cast<std::size_t>(n);
    const std::size_t got = in_.skip(want, [&](const double* from, std::size_t count) {
      runs_.push_back({from, count, k, filled_[k]});
      filled_[k] += count;
    });
    if (got == want) return;
    const std::string which =
        count_text(static_cast<std::int64_t>(got) + 1) + " of " + count_text(n);
    if (!in_.more()) {
      fail(in_.line(), "ends inside " + point_name() + "'s " + name + " samples (" +
                           count_text(static_cast<std::int64_t>(got)) + " of " + count_text(n) +
                           ")");
    }
    if (in_.word()) {
      fail(in_.line(), "expected " + std::string(name) + " sample " + which + " of " +
                           point_name() + ", a number, found " + found_here());
    }
    fail(in_.line(), std::string(name) + " sample " + which + " of " + point_name() + ", " +
                         brief(in_.number()) + ", is not finite");
  }

  // The samples copied into their columns, in parallel.
  void copy_samples() {
    Points& p = out_.points;
    Column<double>* columns[] = {&p.sr1, &p.sr2, &p.sr3};
    for (int k = 0; k < 3; ++k) columns[k]->resize(filled_[k]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs_.size(), 256),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                          const Run& x = runs_[i];
                          std::copy(x.from, x.from + x.count, columns[x.column]->data() + x.to);
                        }
                      });
  }

  // A run of samples: `count` values at `from` for column `column` at `to`.
  struct Run {
    const double* from;
    std::size_t count;
    int column;
    std::size_t to;
  };
  std::vector<Run> runs_;
  std::size_t filled_[3] = {0, 0, 0};

  Values in_;
  std::vector<Piece>& pieces_;
  std::string_view file_;
  std::size_t size_;
  Rupture out_;
  bool v2_ = false;
  std::int64_t block_line_ = 0;
  std::int64_t point_ = 0;  // the point being read, from 1
};

// The whole contents of the file open at `fd`, in one buffer: a regular
// file's bytes read in parallel parts as its size gives them (and again in
// turn if it changes meanwhile); anything else read in turn to its end.
struct Contents {
  Column<char> bytes;
  std::size_t size = 0;
};

Contents read_in_turn(int fd, const std::string& name, std::size_t room) {
  Contents c;
  c.bytes.resize(room);
  for (;;) {
    if (c.size == c.bytes.size()) c.bytes.resize(2 * c.bytes.size());
    const ssize_t n = ::read(fd, c.bytes.data() + c.size, c.bytes.size() - c.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), name);
    }
    if (n == 0) return c;
    c.size += static_cast<std::size_t>(n);
  }
}

Contents slurp(int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), name);
  constexpr std::size_t part = std::size_t{1} << 24;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || size <= part) {
    return read_in_turn(fd, name, S_ISREG(st.st_mode) ? size + 1 : 65536);
  }
  Contents c;
  c.bytes.resize(size + 1);
  c.size = size;
  std::atomic<int> error{0};
  std::atomic<bool> short_read{false};
  tbb::parallel_for(std::size_t{0}, (size + part - 1) / part, [&](std::size_t k) {
    std::size_t at = k * part;
    const std::size_t end = std::min(size, at + part);
    while (at < end) {
      const ssize_t n = ::pread(fd, c.bytes.data() + at, end - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n == 0) short_read = true;
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  });
  if (error != 0) throw std::system_error(error, std::generic_category(), name);
  char more;
  ssize_t beyond;
  do {
    beyond = ::pread(fd, &more, 1, static_cast<off_t>(size));
  } while (beyond < 0 && errno == EINTR);
  if (beyond < 0) throw std::system_error(errno, std::generic_category(), name);
  if (short_read || beyond > 0) {
    // The file changed size while it was read: read it again, in turn.
    if (::lseek(fd, 0, SEEK_SET) < 0) throw std::system_error(errno, std::generic_category(), name);
    return read_in_turn(fd, name, size + 1);
  }
  return c;
}

}  // namespace

void* allocate_bytes(std::size_t bytes) {
  constexpr std::size_t huge = std::size_t{1} << 21;
  if (bytes < huge) return ::operator new(bytes);
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  void* p = std::aligned_alloc(huge, rounded);
  if (p == nullptr) throw std::bad_alloc();
  ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without huge pages, small ones
  return p;
}

void free_bytes(void* p, std::size_t bytes) noexcept {
  if (bytes < (std::size_t{1} << 21)) {
    ::operator delete(p);
  } else {
    std::free(p);
  }
}

Error::Error(std::string_view file, std::int64_t line, std::string_view what)
    : std::runtime_error(echo::one_line(std::string(file) + ": line " + std::to_string(line) +
                                        ": " + std::string(what))),
      line_(line) {}

ShearSlip shear_slip(double rake, double slip1_cm, double slip2_cm) {
  if (slip2_cm == 0 && !(slip1_cm < 0)) return {slip1_cm, rake};
  const double turn = std::atan2(slip2_cm, slip1_cm) * (180 / std::acos(-1.0));
  return {std::hypot(slip1_cm, slip2_cm), std::remainder(rake + turn, 360.0)};
}

Rupture parse(std::string_view text, std::string_view file) {
  std::vector<Piece> pieces = cut(text);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k != r.end(); ++k)
                        read_piece(text, pieces[k]);
                    });
  std::int64_t line = 1;
  for (Piece& p : pieces) {
    p.first_line = line;
    line += static_cast<std::int64_t>(p.line_ends.size());
  }
  return Parser(text, pieces, file).run();
}

Rupture read(const std::filesystem::path& path) {
  const std::string name = path.string();
  // A name with a NUL in it names no file (the system would read another,
  // the name up to the NUL).
  if (name.find('\0') != std::string::npos) {
    throw std::system_error(EINVAL, std::generic_category(), name);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), name);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const Contents c = slurp(fd, name);
  return parse(std::string_view(c.bytes.data(), c.size), name);
}

}  // namespace srf
