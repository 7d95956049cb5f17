#include "export/campaign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "errors/errors.hpp"
#include "number_text/number_text.hpp"
#include "pipeline/progress.hpp"
#include "pipeline/threads.hpp"
#include "reading/description.hpp"
#include "staged/output.hpp"

namespace exporter::campaign {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

// A file opened to be read, closed when it goes.
class ReadFile {
 public:
  explicit ReadFile(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw WorkError("cannot read " + file.string() + ": " + std::strerror(errno));
  }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// SHA-256 by OpenSSL's EVP interface, fed block by block.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw WorkError("SHA-256: cannot start a digest");
    }
  }
  void add(const void* bytes, std::size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), bytes, size) != 1) throw WorkError("SHA-256: digest failed");
  }
  std::string hex() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), sum, &size) != 1) throw WorkError("SHA-256: digest failed");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
      text += kDigits[sum[i] >> 4];
      text += kDigits[sum[i] & 15];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// The SHA-256 of what descriptor `fd` reads from where it is to its end.
std::string sha256_of_descriptor(int fd, const std::string& name) {
  Digest digest;
  std::string block(kBlock, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WorkError("cannot read " + name + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    digest.add(block.data(), static_cast<std::size_t>(n));
  }
  return digest.hex();
}

const char* extension_of(FaultFormat format) {
  switch (format) {
    case FaultFormat::srf:
      return ".srf";
    case FaultFormat::table:
      return ".csv";
    case FaultFormat::params:
      return ".json";
    case FaultFormat::specfem:
      break;  // a directory, never a campaign's file
  }
  return "";
}

// The fields of a manifest's row, split at its commas.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// A realisation written into a file of no name in the campaign's folder
// (with `or_memory`, in memory where the folder's file system makes no such
// files), never seen there until it is given a name: the file, open, and
// its row's fields and SHA-256. None where there is no such file.
struct Unnamed {
  int fd = -1;
  std::string fields, sha256;
  Unnamed() = default;
  Unnamed(Unnamed&& o) noexcept
      : fd(std::exchange(o.fd, -1)), fields(std::move(o.fields)), sha256(std::move(o.sha256)) {}
  Unnamed& operator=(Unnamed&&) = delete;
  ~Unnamed() {
    if (fd >= 0) ::close(fd);
  }
  std::string proc() const { return "/proc/self/fd/" + std::to_string(fd); }
};
std::optional<Unnamed> write_unnamed(const FaultJob& job, const std::filesystem::path& dir,
                                     bool or_memory) {
  Unnamed u;
  u.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (u.fd < 0 && or_memory) u.fd = ::memfd_create("sliptf-realisation", MFD_CLOEXEC);
  if (u.fd < 0) {
    if (!or_memory) return std::nullopt;
    throw WorkError("cannot make a temporary file in " + dir.string() + ": " +
                    std::strerror(errno));
  }
  FaultJob one = job;
  one.progress = false;
  {
    // Written as to any open file: directly, nothing staged.
    Output out{std::filesystem::path(u.proc())};
    u.fields = export_realisation(one, out).fields;
    out.commit();
  }
  if (::lseek(u.fd, 0, SEEK_SET) < 0) {
    throw WorkError("cannot read back a temporary file in " + dir.string() + ": " +
                    std::strerror(errno));
  }
  u.sha256 = sha256_of_descriptor(u.fd, "a temporary file in " + dir.string());
  return u;
}

// What a realisation's place in the folder holds, before anything is written.
enum class Found { nothing, kept, stale, same, another };
struct Judged {
  Found found = Found::nothing;
  std::string row;  // kept: the manifest's row; same: the realisation's
};

Judged judge(const FaultJob& job, long k, long count, const std::filesystem::path& dir,
             const std::map<long, Row>& manifest, const std::string& seed) {
  const std::string name = file_name(k, count, job.format);
  const std::filesystem::path file = dir / name;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    throw WorkError("cannot use " + file.string() + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return {Found::another, {}};
  const std::string sha = sha256_of_file(file);
  const auto it = manifest.find(k);
  const bool listed = it != manifest.end() && it->second.file == name;
  if (listed && it->second.sha256 == sha && it->second.seed == seed) {
    return {Found::kept, it->second.line};
  }
  if (listed) return {Found::stale, {}};
  FaultJob one = job;
  one.realisation = k;
  const Unnamed made = *write_unnamed(one, dir, true);
  if (made.sha256 != sha) return {Found::another, {}};
  return {Found::same, manifest_row(made.fields, name, sha)};
}

[[noreturn]] void refuse_another(const std::filesystem::path& file, long k) {
  throw InputError("--output: " + file.string() +
                   " is not this campaign's (its manifest does not list it and it is not "
                   "realisation " +
                   std::to_string(k) +
                   "): left as it is; remove it or give another --output folder");
}

// Writes realisation k to its file; returns its row.
std::string write_member(const FaultJob& job, long k, long count,
                         const std::filesystem::path& dir) {
  const std::string name = file_name(k, count, job.format);
  const std::filesystem::path file = dir / name;
  FaultJob one = job;
  one.realisation = k;
  one.progress = false;
  one.output = file;
  Output out(file);
  const Written w = export_realisation(one, out);
  out.commit();
  return manifest_row(w.fields, name, sha256_of_file(file));
}

// Realisation k written into a file of no name in the folder, then given
// its name, where the folder's file system makes such files and no file has
// that name: the way of the realisations written side by side, which the
// staged output (one file at a time) is not made for. Its row; none where
// the folder makes no files of no name (nothing is written then).
std::optional<std::string> link_member(const FaultJob& job, long k, long count,
                                       const std::filesystem::path& dir) {
  FaultJob one = job;
  one.realisation = k;
  const std::optional<Unnamed> made = write_unnamed(one, dir, false);
  if (!made) return std::nullopt;
  const std::string name = file_name(k, count, job.format);
  const std::filesystem::path file = dir / name;
  if (::linkat(AT_FDCWD, made->proc().c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
      (errno != ENOENT || ::linkat(made->fd, "", AT_FDCWD, file.c_str(), AT_EMPTY_PATH) != 0)) {
    // A file that appeared there meanwhile is another's, and stays.
    throw WorkError("cannot put " + file.string() + " in place: " + std::strerror(errno));
  }
  return manifest_row(made->fields, name, made->sha256);
}

// How many realisations are written side by side with `threads` threads in
// all, and the threads of each: one each while there are enough of them.
// A realisation's SHA-256, its fault's layout and the starts and ends of its
// passes are serial, and a fault of thousands of subfaults is done before
// its own pipeline pays: realisations side by side keep every core busy (a
// campaign of 100 realisations of 10,000 subfaults on 15 cores: 1.18 s one
// at a time on all of them, 0.43 s five at a time, 0.25 s fifteen).
std::pair<int, int> sides(int threads, long realisations) {
  const int parallel = static_cast<int>(std::clamp<long>(realisations, 1, std::max(1, threads)));
  return {parallel, std::max(1, threads / parallel)};
}

}  // namespace

std::string manifest_header() {
  return "realisation,seed,hypocentre_segment,hypocentre_along_strike_km,"
         "hypocentre_down_dip_km,hypocentre_lon,hypocentre_lat,hypocentre_depth_km,moment_n_m,"
         "mw,slip_max_m,file,sha256";
}

std::string file_name(long k, long count, FaultFormat format) {
  const std::size_t width = std::max<std::size_t>(4, std::to_string(count).size());
  std::string digits = std::to_string(k);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "realisation-" + digits + extension_of(format);
}

std::string sha256_of_file(const std::filesystem::path& file) {
  const ReadFile in(file);
  return sha256_of_descriptor(in.fd(), file.string());
}

Written export_realisation(const FaultJob& job, Output& out) {
  Written w{export_fault(job, out), {}};
  const Described& e = w.exported.described;
  if (!e.seed)
    throw InputError("seed: missing (realisations are drawn from the description's seed)");
  std::string& f = w.fields;
  f = std::to_string(job.realisation) + ',' + std::to_string(*e.seed) + ',' +
      std::to_string(e.hypocentre_segment);
  for (const double v : {e.hypocentre.along_km, e.hypocentre.down_km, e.hypocentre_place.lon,
                         e.hypocentre_place.lat, e.hypocentre_place.depth_km}) {
    f += ',';
    append_shortest(f, v);
  }
  // As the fault's params give them: no moment where a subfault's rigidity is
  // unknown, and no magnitude where nothing slips.
  const FaultSummary& s = e.summary;
  const bool slips = s.subfaults > s.without_slip;
  f += ',';
  if (s.rigidity_known || !slips) append_shortest(f, s.moment_n_m);
  f += ',';
  if (s.rigidity_known && slips) append_shortest(f, s.magnitude());
  f += ',';
  append_shortest(f, s.slip_max_m);
  return w;
}

std::string manifest_row(const std::string& fields, const std::string& file,
                         const std::string& sha256) {
  return fields + ',' + file + ',' + sha256;
}

std::map<long, Row> read_manifest(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kManifest;
  std::map<long, Row> rows;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return rows;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw InputError("--output: " + file.string() + " is not a campaign's manifest (not a file)");
  }
  std::string text;
  {
    const ReadFile in(file);
    std::string block(kBlock, '\0');
    for (;;) {
      const ssize_t n = ::read(in.fd(), block.data(), block.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw WorkError("cannot read " + file.string() + ": " + std::strerror(errno));
      }
      if (n == 0) break;
      text.append(block.data(), static_cast<std::size_t>(n));
    }
  }
  // An empty manifest lists nothing; any other must begin with the header.
  if (text.empty()) return rows;
  const std::string header = manifest_header() + '\n';
  if (!text.starts_with(header)) {
    throw InputError("--output: " + file.string() +
                     " is not a campaign's manifest (its first line is not the header " +
                     manifest_header() + "): left as it is; give another --output folder");
  }
  // Rows in their form, each ended by its line end; any other line (a row
  // cut short) lists nothing, its file then looked at as one not listed.
  std::string_view rest = std::string_view(text).substr(header.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::vector<std::string_view> f = fields_of(line);
    if (f.size() != 13 || f[12].size() != 64) continue;
    long k = 0;
    const auto r = std::from_chars(f[0].data(), f[0].data() + f[0].size(), k);
    if (r.ec != std::errc() || r.ptr != f[0].data() + f[0].size() || k < 1) continue;
    rows[k] = Row{std::string(line), std::string(f[1]), std::string(f[11]), std::string(f[12])};
  }
  return rows;
}

void write_manifest(const std::filesystem::path& dir, const std::map<long, std::string>& rows) {
  std::string text = manifest_header() + '\n';
  for (const auto& [k, row] : rows) {
    text += row;
    text += '\n';
  }
  Output out(dir / kManifest);
  out.write(text);
  out.commit();
}

Member settle(const FaultJob& job, long k, long count, const std::filesystem::path& dir,
              const std::map<long, Row>& manifest) {
  const std::string seed = std::to_string(seed_of(job.description, "a campaign"));
  const Judged j = judge(job, k, count, dir, manifest, seed);
  switch (j.found) {
    case Found::kept:
    case Found::same:
      return {j.row, false};
    case Found::another:
      refuse_another(dir / file_name(k, count, job.format), k);
    case Found::nothing:
      // Given its name whole, as the campaign's side-by-side files are, so
      // that tasks settling their realisations on threads of one process
      // share nothing.
      if (std::optional<std::string> row = link_member(job, k, count, dir)) return {*row, true};
      break;
    case Found::stale:
      break;
  }
  return {write_member(job, k, count, dir), true};
}

void make_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto st = std::filesystem::status(dir, ec);
  if (std::filesystem::exists(st)) {
    if (!std::filesystem::is_directory(st)) {
      throw InputError("--output: " + dir.string() + " is not a folder (a campaign writes its " +
                       "realisations into one)");
    }
    return;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) throw WorkError("--output: cannot make the folder " + dir.string() + ": " + ec.message());
}

std::uint64_t seed_of(const std::filesystem::path& description, const char* option) {
  const Description d = read_description(description, 1);
  if (!d.seed) {
    throw InputError(std::string("seed: missing in ") + description.string() + " (" + option +
                     " draws its realisations from the description's seed)");
  }
  return *d.seed;
}

void run(const FaultJob& job, long count, const std::filesystem::path& dir, bool progress) {
  const std::string seed = std::to_string(seed_of(job.description, "--realisations"));
  make_folder(dir);
  const std::map<long, Row> manifest = read_manifest(dir);
  // Every file looked at first: a file of another is refused before any is
  // written.
  // Side by side as the writing is: a file the manifest does not list is
  // made again to be looked at (a job array's files, all of them).
  std::vector<Judged> judged(static_cast<std::size_t>(count));
  {
    const auto [parallel, each] = sides(job.threads, count);
    FaultJob side = job;
    side.threads = each;
    std::atomic<long> next{1};
    pipeline::on_threads(parallel, [&] {
      for (long k; (k = next.fetch_add(1)) <= count;) {
        judged[static_cast<std::size_t>(k - 1)] = judge(side, k, count, dir, manifest, seed);
      }
    });
  }
  std::map<long, std::string> rows;
  std::vector<long> to_write;
  for (long k = 1; k <= count; ++k) {
    const Judged& j = judged[static_cast<std::size_t>(k - 1)];
    switch (j.found) {
      case Found::kept:
      case Found::same:
        rows[k] = j.row;
        break;
      case Found::another:
        refuse_another(dir / file_name(k, count, job.format), k);
      case Found::nothing:
      case Found::stale:
        to_write.push_back(k);
        break;
    }
  }
  pipeline::Progress bar(progress && count > 1, count, "realisations");
  long done = count - static_cast<long>(to_write.size());
  bar.advance(done);
  std::mutex lock;  // rows, the manifest, the bar and the bytes
  // The manifest is rewritten after each file while it is no longer than
  // the files written since its last rewrite (a campaign of files of
  // megabytes: after every one up to tens of thousands of rows); past that,
  // once they are, so that its rewrites stay a bounded part of the bytes
  // written, however many realisations. The files it does not list yet are
  // whole all the same, and a resumed campaign takes them as its own.
  std::size_t manifest_bytes = manifest_header().size() + 1, since = 0;
  for (const auto& [k, row] : rows) manifest_bytes += row.size() + 1;
  const auto record = [&](long k, std::string row) {
    const std::lock_guard<std::mutex> hold(lock);
    manifest_bytes += row.size() + 1;
    rows[k] = std::move(row);
    std::error_code ec;
    since += static_cast<std::size_t>(
        std::filesystem::file_size(dir / file_name(k, count, job.format), ec));
    if (since >= manifest_bytes) {
      write_manifest(dir, rows);
      since = 0;
    }
    bar.advance(++done);
  };
  // Those in place already, stale, replaced one by one through the staged
  // output; the new ones side by side.
  std::vector<long> fresh;
  for (const long k : to_write) {
    if (std::filesystem::exists(
            std::filesystem::symlink_status(dir / file_name(k, count, job.format)))) {
      record(k, write_member(job, k, count, dir));
    } else {
      fresh.push_back(k);
    }
  }
  const auto [parallel, each] = sides(job.threads, static_cast<long>(fresh.size()));
  FaultJob side = job;
  side.threads = each;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> unlinked{false};  // the folder makes no files of no name
  pipeline::on_threads(parallel, [&] {
    for (std::size_t i; !unlinked && (i = next.fetch_add(1)) < fresh.size();) {
      const long k = fresh[i];
      if (std::optional<std::string> row = link_member(side, k, count, dir)) {
        record(k, std::move(*row));
      } else {
        unlinked = true;
      }
    }
  });
  // Where the folder makes no files of no name: the rest one by one.
  for (const long k : fresh) {
    if (unlinked && !rows.contains(k)) record(k, write_member(job, k, count, dir));
  }
  write_manifest(dir, rows);
}

}  // namespace exporter::campaign
