// The Standard Rupture Format read: any writer's SRF, version 1.0 or 2.0, as
// columns of its points and the entries of its PLANE block.
//
// What is read: the version line (exactly 1.0 or 2.0); an optional PLANE
// block (PLANE N and N segments of 11 numbers: ELON ELAT NSTK NDIP LEN WID
// STK DIP DTOP SHYP DHYP); then one or more POINTS blocks (POINTS NP and NP
// points). A point is LON LAT DEP STK DIP AREA TINIT DT (and VS DEN in 2.0),
// RAKE SLIP1 NT1 SLIP2 NT2 SLIP3 NT3, then NT1 + NT2 + NT3 samples (SR1, SR2,
// SR3 in turn). Values are separated by any blanks and line ends, so a
// writer may wrap them anywhere; a line whose first non-blank character is
// '#' is a comment, wherever it stands (the Broadband Platform's writers put
// them before the version line). Nothing but blanks and comments may follow
// the last point.
//
// What every SRF must satisfy, checked value by value: numbers are C's
// decimal or exponent forms (an optional sign), finite; LAT and ELAT -90 to
// 90 degrees; LON, ELON, STK and RAKE -360 to 360 degrees (writers use
// -180 to 180 and 0 to 360); DIP 0 to 90 degrees; DEP and DTOP -10 to 6371
// km (depth below sea level: 10 km above it is above the highest ground,
// 6371 km is the Earth's mean radius); AREA, LEN, WID, VS and DEN 0 or
// more (a writer that does not know VS or DEN writes 0); DT 0 or more, and
// above 0 for a point with samples, with TINIT + DT x NT finite for each of
// its counts; counts (PLANE, NSTK, NDIP, POINTS, NT1..3) whole, 0 or more,
// and no larger than the bytes left in the file, so that no count makes the
// reader allocate or loop beyond the file's own length. SHYP, DHYP, TINIT,
// SLIP1..3 and the samples need only be finite. The reader does not check
// what only some readers need (a PLANE grid matching the points, DT x
// sum(SR1) = SLIP1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace srf {

// The raw memory of a column: huge pages asked for where the system offers
// them (a block of 2 MiB or more), which takes the columns of a large file a
// fraction of the page faults.
void* allocate_bytes(std::size_t bytes);
void free_bytes(void* p, std::size_t bytes) noexcept;

// The allocator of the reader's columns: an element made by resize() is
// left uninitialised (the reader writes each, in parallel).
template <typename T>
struct ColumnAllocator {
  using value_type = T;
  ColumnAllocator() = default;
  template <typename U>
  ColumnAllocator(const ColumnAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_bytes(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_bytes(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ColumnAllocator&, const ColumnAllocator&) { return true; }
};
template <typename T>
using Column = std::vector<T, ColumnAllocator<T>>;

// One entry of the PLANE block: a rectangular segment.
struct Plane {
  double elon = 0, elat = 0;        // its top edge's centre (degrees)
  std::int64_t nstk = 0, ndip = 0;  // subfaults along strike and down dip
  double len_km = 0, wid_km = 0;    // its length along strike and width down dip
  double stk = 0, dip = 0;          // strike and dip (degrees)
  double dtop_km = 0;               // depth of its top edge
  double shyp_km = 0, dhyp_km = 0;  // hypocentre along strike from the top centre, down dip
};

// The points, one entry of each column a point, in the file's order.
struct Points {
  Column<double> lon, lat;  // degrees
  Column<double> dep_km;    // depth of the point
  Column<double> stk, dip;  // degrees
  Column<double> area_cm2;
  Column<double> tinit_s, dt_s;  // rupture time, sample interval
  Column<double> vs_cm_per_s;    // NaN in an SRF 1.0
  Column<double> den_g_per_cm3;  // NaN in an SRF 1.0
  Column<double> rake;           // degrees, the direction of slip 1
  Column<double> slip1_cm, slip2_cm, slip3_cm;
  Column<std::int64_t> nt1, nt2, nt3;
  // The samples (cm/s) of every point, concatenated: point i's SR1 samples
  // are sr1[sr1_start[i]] up to sr1[sr1_start[i + 1]]; each start column has
  // one entry more than the points.
  Column<double> sr1, sr2, sr3;
  Column<std::int64_t> sr1_start{0}, sr2_start{0}, sr3_start{0};
  Column<std::int64_t> block;  // the POINTS block of the point, from 0
  Column<std::int64_t> line;   // the line of its first value, from 1

  std::size_t size() const { return lon.size(); }
};

// The shear slip of a point as one vector in its fault's plane: SLIP1 lies
// along RAKE and SLIP2 along RAKE + 90 degrees, so the slip is
// sqrt(SLIP1^2 + SLIP2^2) (cm) in the direction RAKE + atan2(SLIP2, SLIP1)
// (degrees, reduced to -180 to 180; RAKE as it stands where SLIP2 is 0 and
// SLIP1 is not negative). SLIP3, the opening normal to the fault, is no
// slip in the plane and has no part in it.
struct ShearSlip {
  double slip_cm = 0;
  double rake = 0;
};
ShearSlip shear_slip(double rake, double slip1_cm, double slip2_cm);

// A whole SRF.
struct Rupture {
  std::string version;          // "1.0" or "2.0"
  std::vector<Plane> planes;    // empty without a PLANE block
  Column<std::int64_t> blocks;  // the number of points of each POINTS block
  Points points;
};

// A malformed SRF: the message is one line, "FILE: line N: what was
// expected" (points counted from 1 through the whole file), with the bytes
// it echoes of the file and of its name made visible (echo::one_line).
class Error : public std::runtime_error {
 public:
  Error(std::string_view file, std::int64_t line, std::string_view what);
  std::int64_t line() const { return line_; }

 private:
  std::int64_t line_;
};

// The SRF in `text`, whose name `file` the messages give. Throws Error.
// Time and memory are linear in the text's length; the values are parsed on
// TBB's threads (as many as a tbb::global_control in force allows).
Rupture parse(std::string_view text, std::string_view file);

// The SRF in the file at `path` (its contents read whole, then parsed).
// Throws std::system_error when the file cannot be read, Error when it is
// not an SRF; messages name the file as `path.string()`.
Rupture read(const std::filesystem::path& path);

}  // namespace srf
