#include "export/table.hpp"

#include <tbb/concurrent_queue.h>
#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>

#include "export/number_text.hpp"
#include "export/numbers.hpp"

namespace exporter {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> f;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      f.push_back(s.substr(start));
      return f;
    }
    f.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

// A subfault's fault reported with its place in the table.
InputError at_line(const FaultJob& job, long line, const InputError& e) {
  return InputError(job.table.string() + " line " + std::to_string(line) + ": " + e.what());
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}
}  // namespace

TableReader::TableReader(const std::filesystem::path& path) : name_(path.string()) {
  in_.file = std::fopen(name_.c_str(), "r");
  if (!in_.file)
    throw InputError("--subfaults: cannot read " + name_ + ": " + std::strerror(errno));
  std::fill(std::begin(column_), std::end(column_), -1);
  if (!next_line()) fault(number_, "no header line");
  const auto names = split(line_);
  columns_ = static_cast<int>(names.size());
  for (int i = 0; i < columns_; ++i) {
    const std::string_view n = trimmed(names[i]);
    int which = -1;
    for (int c = 0; c < 12; ++c)
      if (n == required_columns[c]) which = c;
    for (int c = 0; c < 2; ++c)
      if (n == optional_columns[c]) which = 12 + c;
    if (which < 0) {
      fault(number_,
            "column " + std::to_string(i + 1) + ": unknown column name '" + std::string(n) + "'");
    }
    if (column_[which] >= 0) {
      fault(number_,
            "column " + std::to_string(i + 1) + ": column '" + std::string(n) + "' named twice");
    }
    column_[which] = i;
  }
  for (int c = 0; c < 12; ++c) {
    if (column_[c] < 0) fault(number_, std::string("no column '") + required_columns[c] + "'");
  }
}

TableReader::File::~File() {
  if (file) std::fclose(file);
  std::free(buf);
}

void TableReader::fault(long line, const std::string& what) const {
  throw InputError(name_ + " line " + std::to_string(line) + ": " + what);
}

bool TableReader::next_line() {
  for (;;) {
    const ssize_t n = ::getline(&in_.buf, &in_.cap, in_.file);
    if (n < 0) {
      if (std::ferror(in_.file)) {
        throw InputError("--subfaults: cannot read " + name_ + ": " + std::strerror(errno));
      }
      return false;
    }
    ++number_;
    line_.assign(in_.buf, static_cast<std::size_t>(n));
    // A spreadsheet saving "CSV UTF-8" starts the file with a byte-order
    // mark; it belongs to the file, not to the first column's name.
    if (number_ == 1 && line_.starts_with(kByteOrderMark)) line_.erase(0, kByteOrderMark.size());
    while (!line_.empty() && (line_.back() == '\n' || line_.back() == '\r')) line_.pop_back();
    if (!trimmed(line_).empty()) return true;  // blank lines are skipped
  }
}

bool TableReader::next_block(std::string& block, long& first_line) {
  constexpr std::size_t kBytes = 16384;
  block.swap(carry_);
  carry_.clear();
  std::size_t start = block.size();
  for (;;) {
    block.resize(start + kBytes);
    const std::size_t n = std::fread(block.data() + start, 1, kBytes, in_.file);
    block.resize(start + n);
    if (n == 0) {
      if (std::ferror(in_.file)) {
        throw InputError("--subfaults: cannot read " + name_ + ": " + std::strerror(errno));
      }
      break;  // the end: what is left is the last line, complete or not
    }
    const std::size_t last = block.rfind('\n');
    if (last != std::string::npos && last >= start) {
      carry_.assign(block, last + 1);
      block.resize(last + 1);
      break;
    }
    start = block.size();  // no line ends in what was read: read more
  }
  if (block.empty()) return false;
  first_line = number_ + 1;
  number_ += static_cast<long>(std::count(block.begin(), block.end(), '\n'));
  if (block.back() != '\n') ++number_;
  return true;
}

void TableReader::parse(std::string_view line, long number, Subfault& row) const {
  const auto fields = split(line);
  if (static_cast<int>(fields.size()) != columns_) {
    fault(number,
          std::to_string(fields.size()) + " columns, the header names " + std::to_string(columns_));
  }
  row.line = number;
  // Reads column c, checks it is finite and in [low, high] (above low when open).
  const auto get = [&](int c, double low, double high, bool open_low, bool as_float) {
    const int i = column_[c];
    const char* name = c < 12 ? required_columns[c] : optional_columns[c - 12];
    const auto where = [&] { return "column " + std::to_string(i + 1) + " (" + name + "): "; };
    const Parsed p = as_float ? parse_float(fields[i]) : parse_double(fields[i]);
    if (!p.problem.empty()) fault(number, where() + p.problem);
    const std::string bad = check_range(p.value, low, high, open_low);
    if (!bad.empty()) fault(number, where() + bad);
    return p.value;
  };
  Point& pt = row.point;
  pt.lon = get(0, -360, 360, false, false);
  pt.lat = get(1, -90, 90, false, false);
  pt.depth_km = get(2, 0, 6371, false, false);
  pt.strike = get(3, -360, 360, false, false);
  pt.dip = get(4, 0, 90, false, false);
  pt.rake = get(5, -360, 360, false, false);
  pt.area_m2 = get(6, 0, 1e30, true, false);
  pt.tinit_s = get(7, 0, kInf, false, false);
  row.in.slip = static_cast<float>(get(8, 0, kInf, true, true));
  row.in.vm = static_cast<float>(get(9, 0, kInf, true, true));
  row.in.ts = static_cast<float>(get(10, 0, kInf, true, true));
  row.in.fmax = static_cast<float>(get(11, 0, kInf, true, true));
  pt.vs_m_per_s = column_[12] >= 0 ? get(12, 0, kInf, false, false) : 0;
  pt.density_kg_per_m3 = column_[13] >= 0 ? get(13, 0, kInf, false, false) : 0;
}

Record record_of(const FaultJob& job, float ts) {
  Record r;
  r.at_rest = samples_past_end(ts, job.dt);
  r.samples = job.samples    ? *job.samples
              : job.duration ? samples_up_to(*job.duration, job.dt)
                             : r.at_rest;
  if (r.samples > max_samples) {
    throw InputError(std::to_string(r.samples) + " samples, more than the " +
                     std::to_string(max_samples) + " allowed for one function");
  }
  if (r.cut() && !job.truncate) {
    throw InputError(std::string(job.duration ? "--duration " : "--samples ") +
                     short_record(r.samples, job.duration, ts, job.dt));
  }
  return r;
}

namespace {
double fraction_lost(const Carried& c) {
  return c.whole > 0 ? (c.whole - c.record) / c.whole : 0;
}
}  // namespace

void Truncation::add(const Truncation& later) {
  if (later.cut > 0 && (cut == 0 || fraction_lost(later.worst) > fraction_lost(worst))) {
    worst_line = later.worst_line;
    worst = later.worst;
  }
  cut += later.cut;
  subfaults += later.subfaults;
  moment_lost += later.moment_lost;
  moment += later.moment;
  potency_lost += later.potency_lost;
  potency += later.potency;
  rigidity_known = rigidity_known && later.rigidity_known;
}

std::string describe(const Truncation& t) {
  const bool m = t.rigidity_known;
  const double lost = m ? t.moment_lost : t.potency_lost;
  const double all = m ? t.moment : t.potency;
  std::string s;
  append_printf(s,
                "%ld of %ld subfaults cut short, %.3g %% of the fault's %s lost (%.3g of %.3g %s)",
                t.cut, t.subfaults, all > 0 ? 100 * lost / all : 0.0,
                m ? "moment" : "potency (area x slip)", lost, all, m ? "N m" : "m^3");
  s += "; the worst, line " + std::to_string(t.worst_line) + ", carries " + describe(t.worst);
  return s;
}

namespace {

// Lines read in order, worked on in parallel, finished in order.
struct Chunk {
  std::string block;  // whole lines of the table
  long first_line = 0;
  std::vector<Subfault> rows;
  std::string text;
  Truncation cut;               // its subfaults cut short
  std::exception_ptr error_at;  // the first fault found in the chunk
};

// The rows of the chunk's lines, blank lines skipped.
void parse_block(const TableReader& table, Chunk& c) {
  std::string_view rest = c.block;
  long number = c.first_line;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
      c.rows.emplace_back();
      table.parse(line, number, c.rows.back());
    }
    ++number;
  }
}

// Runs work(chunk) on up to `threads` threads and then done(chunk) for each
// chunk in the table's order. An InputError of work() is raised in order, by
// the chunk that holds it, so that the first bad row is the one reported.
// A failure stops the reading and is raised once the chunks in flight have
// drained (the pipeline is never cancelled by an exception).
// The chunks are used again once done, buffers and all: a fresh megabyte of
// text for each would have the allocator hand memory back to the system and
// fault it in again, page by page, all through the run.
template <typename Work, typename Done>
void in_chunks(TableReader& table, int threads, Work work, Done done) {
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  const auto fail = [&] {
    if (!failure) failure = std::current_exception();
    failed = true;
  };
  std::vector<std::unique_ptr<Chunk>> chunks;  // every chunk made; only the reader adds
  tbb::concurrent_queue<Chunk*> spare;         // done with, for the reader to fill again

  const auto read = [&](tbb::flow_control& fc) -> Chunk* {
    if (failed) {
      fc.stop();
      return nullptr;
    }
    Chunk* c = nullptr;
    if (!spare.try_pop(c)) {
      chunks.push_back(std::make_unique<Chunk>());
      c = chunks.back().get();
    }
    c->rows.clear();
    c->error_at = nullptr;
    bool more = false;
    try {
      more = table.next_block(c->block, c->first_line);
    } catch (...) {
      c->error_at = std::current_exception();
      more = true;
    }
    if (!more) {
      spare.push(c);
      fc.stop();
      return nullptr;
    }
    return c;
  };
  const auto work_on = [&](Chunk* c) {
    if (failed || c->error_at) return c;
    try {
      parse_block(table, *c);
      work(*c);
    } catch (...) {
      c->error_at = std::current_exception();
    }
    return c;
  };
  const auto finish = [&](Chunk* c) {
    if (!failed) {
      try {
        if (c->error_at) std::rethrow_exception(c->error_at);
        done(*c);
      } catch (...) {
        fail();
      }
    }
    c->error_at = nullptr;
    spare.push(c);
  };

  using tbb::filter_mode;
  // More threads than the cores this process may run on are the user's
  // choice: raise TBB's limit to them rather than have it warn and ignore it.
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  arena.execute([&] {
    tbb::parallel_pipeline(
        static_cast<std::size_t>(4 * threads),
        tbb::make_filter<void, Chunk*>(filter_mode::serial_in_order, read) &
            tbb::make_filter<Chunk*, Chunk*>(filter_mode::parallel, work_on) &
            tbb::make_filter<Chunk*, void>(filter_mode::serial_in_order, finish));
  });
  if (failure) std::rethrow_exception(failure);
}

// The whole table checked, the points counted, and the PLANE block that
// summarises them: centred on their mean position, the points side by side
// along the strike of the first, as wide as their mean side, its top at the
// shallowest top of a subfault and the hypocentre at the earliest point.
struct Survey {
  long points = 0;
  Plane plane;
};

Survey survey(const FaultJob& job) {
  TableReader table(job.table);
  Survey s;
  double lon = 0, lat = 0, side = 0, area = 0;
  double top = kInf, first_t = kInf, first_depth = 0, first_dip = 90;
  const auto check = [&](Chunk& c) {
    for (const Subfault& row : c.rows) {
      try {
        record_of(job, row.in.ts);
      } catch (const InputError& e) {
        throw at_line(job, row.line, e);
      }
    }
  };
  const auto add = [&](Chunk& c) {
    for (const Subfault& row : c.rows) {
      const Point& p = row.point;
      if (s.points == 0) {
        s.plane.stk = p.strike;
        s.plane.dip = p.dip;
      }
      ++s.points;
      lon += p.lon;
      lat += p.lat;
      const double a = std::sqrt(p.area_m2) / 1000;
      side += a;
      area += p.area_m2 / 1e6;
      top = std::min(top, p.depth_km - a / 2 * std::sin(p.dip * kPi / 180));
      if (p.tinit_s < first_t) {
        first_t = p.tinit_s;
        first_depth = p.depth_km;
        first_dip = p.dip;
      }
    }
  };
  in_chunks(table, std::max(1, job.threads), check, add);
  if (s.points == 0) throw InputError("--subfaults: " + job.table.string() + " has no rows");
  Plane& pl = s.plane;
  pl.elon = lon / s.points;
  pl.elat = lat / s.points;
  pl.nstk = s.points;
  pl.ndip = 1;
  pl.wid_km = side / s.points;
  pl.len_km = area / pl.wid_km;
  pl.dtop_km = std::max(0.0, top);
  const double sin_dip = std::sin(first_dip * kPi / 180);
  pl.dhyp_km = sin_dip > 0 ? std::max(0.0, first_depth - pl.dtop_km) / sin_dip : 0;
  return s;
}

// Per-thread buffers for the computation of a chunk.
struct Scratch {
  std::vector<float> tm;
  std::vector<Record> records;
  Sampled f, g;
};

// The SRF points of a chunk's subfaults, and the tally of those cut short.
void compute(const FaultJob& job, Chunk& c, Scratch& s) {
  std::size_t size = 0;  // the text's length, nearly: 14 characters a sample
  s.records.clear();
  for (const Subfault& row : c.rows) {
    try {
      s.records.push_back(record_of(job, row.in.ts));
    } catch (const InputError& e) {
      throw at_line(job, row.line, e);
    }
    size += 320 + 14 * static_cast<std::size_t>(s.records.back().samples);
  }
  c.text.clear();
  c.text.reserve(size);
  c.cut = Truncation();
  const auto grow = [&](long count) {
    if (static_cast<long>(s.tm.size()) >= count) return;
    const long from = static_cast<long>(s.tm.size());
    s.tm.resize(static_cast<std::size_t>(count));
    for (long k = from; k < count; ++k) s.tm[k] = grid_time(k, job.dt);
  };
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const Subfault& row = c.rows[i];
    const Record& r = s.records[i];
    grow(std::max(r.samples, r.at_rest));
    try {
      sample(row.in, std::span<const float>(s.tm.data(), static_cast<std::size_t>(r.samples)), s.f);
      // A record cut short of the function's end keeps the scale of the whole.
      if (r.cut()) {
        sample(row.in, std::span<const float>(s.tm.data(), static_cast<std::size_t>(r.at_rest)),
               s.g);
        s.f.whole.swap(s.g.rate);
      }
      append_srf_point(c.text, row.point, s.f, job.dt, job.version1, job.rescale);
    } catch (const InputError& e) {
      throw at_line(job, row.line, e);
    }
    const Point& p = row.point;
    const double mu = p.density_kg_per_m3 * p.vs_m_per_s * p.vs_m_per_s;
    Truncation& t = c.cut;
    ++t.subfaults;
    t.potency += p.area_m2 * row.in.slip;
    t.moment += mu * p.area_m2 * row.in.slip;
    t.rigidity_known = t.rigidity_known && mu > 0;
    if (r.cut()) {
      Truncation one;
      one.cut = 1;
      one.worst_line = row.line;
      one.worst = carried_slip(s.f, job.dt, job.rescale, Rule::dt_sum);
      const double lost = one.worst.whole - one.worst.record;
      one.potency_lost = p.area_m2 * lost;
      one.moment_lost = mu * p.area_m2 * lost;
      t.add(one);
    }
  }
}

class Progress {
 public:
  Progress(bool on, long total) : on_(on), total_(total) {}
  ~Progress() {
    if (on_ && shown_ >= 0) std::fputc('\n', stderr);
  }
  void advance(long done) {
    if (!on_) return;
    const int pct = static_cast<int>(100 * done / total_);
    if (pct == shown_) return;
    shown_ = pct;
    const int width = 40;
    const int fill = pct * width / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% %ld/%ld subfaults", fill,
                 "########################################", width - fill, "", pct, done, total_);
    std::fflush(stderr);
  }

 private:
  bool on_;
  long total_;
  int shown_ = -1;
};

}  // namespace

Truncation export_fault(const FaultJob& job, Output& out) {
  const Survey s = survey(job);
  TableReader table(job.table);

  std::string head;
  write_srf_head(head, job.version1, job.plane ? &s.plane : nullptr, s.points);
  out.write(head);

  Progress progress(job.progress && s.points >= 1000, s.points);
  long done = 0;
  Truncation cut;
  in_chunks(
      table, std::max(1, job.threads),
      [&](Chunk& c) {
        thread_local Scratch scratch;
        compute(job, c, scratch);
      },
      [&](Chunk& c) {
        out.write(c.text);
        cut.add(c.cut);
        done += static_cast<long>(c.rows.size());
        progress.advance(done);
      });
  if (done != s.points) {
    throw InputError("--subfaults: " + job.table.string() + " changed while it was read");
  }
  return cut;
}

}  // namespace exporter
