// The PLANE entry of a segment given as a list of subfaults (a table's rows).
// Rows laid out as a described fault's grid (in SRF order, each within a few
// millimetres of the two geodesic steps from a rectangle's top centre) give
// that rectangle, and where their rupture times spread from one point at one
// velocity, that point as the hypocentre. Any other rows give the
// rectangle, in the plane of the rows' common strike and dip, that holds
// every subfault's square (side the square root of its area, centred on its
// point), moved down to the surface if its top lies above it; its grid is
// NSTK x NDIP when the rows form one, listed in SRF order (the rows from the
// top down, each along strike); otherwise the rows count along strike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "fault/plane.hpp"
#include "formats/formats.hpp"
#include "reading/description.hpp"

namespace exporter {

class PlaneFit {
 public:
  // Adds the next row of the segment. Throws InputError (without the row's
  // place, which the caller adds) when its strike or dip differs from the
  // first row's by more than 1 degree.
  void add(const Point& p, long line);
  // The same with the point's offset from the fit's first row already
  // worked out by offset_from (for rows placed ahead, in parallel).
  void add(const Point& p, long line, const fault::Offset& offset);
  // Where add() places a later row: its offset in the frame of the first
  // row's point, strike and dip.
  static fault::Offset offset_from(const Point& first, const Point& p);
  long rows() const { return rows_; }
  // Throws InputError (without the rows' places: the caller adds its first
  // and last line, first_line() and last_line()) when the rows do not fit
  // one rectangle. With `hypocentre`, the segment holds the table's
  // earliest row: a laid-out grid's SHYP/DHYP are then where its rows'
  // times spread from, if they do.
  SrfPlane plane(bool hypocentre = false) const;
  double earliest_tinit() const { return earliest_t_; }
  long first_line() const { return first_line_; }
  // Whether the rows so far are a laid-out grid whose first row has ended
  // (its later rows need no offset).
  bool laid_out() const { return laid_out_.settled(); }
  long last_line() const { return last_line_; }

 private:
  void add(const Point& p, long line, const fault::Offset* offset);
  // A row taken by the bounding rectangle; the laid-out grid's rows up to
  // `until`, taken at their places in the grid.
  void bound(const fault::Position& at, double half, const fault::Offset& o);
  void bound_laid_out(long until);
  SrfPlane bounding_plane() const;
  void follow_grid(double along, double down);

  // The frame: the first row's point, strike and dip.
  fault::Position origin_;
  double strike_ = 0, dip_ = 0;
  long first_line_ = 0, last_line_ = 0;
  long rows_ = 0;
  long bounded_ = 0;  // the rows the bounding rectangle has taken
  // The rows that bound the squares in the frame (the least along strike,
  // the most, the least down dip, the most) and the earliest row: where the
  // geodesic from the origin puts them, and their points, placed exactly in
  // the frame at the end.
  struct Row {
    fault::Position at;
    double half = 0;  // of the square's side (km)
    fault::Offset offset;
  };
  enum { along_low, along_high, down_low, down_high, earliest, kept };
  Row row_[kept];
  double earliest_t_ = 0;

  // The grid as it shows: the first row's along-strike positions, then each
  // later row's position checked against them; `grid_` false once it breaks.
  bool grid_ = true;
  double tolerance_ = 0;       // km: a tenth of the first subfault's side
  long columns_ = 0;           // 0 while the first row of the grid lasts
  std::vector<double> along_;  // of the first grid row's subfaults
  double row_down_ = 0;        // down dip of the current grid row
  double row_step_ = 0;        // down dip between grid rows

  // The grid of the described fault's steps, as the rows show it.
  class LaidOut {
   public:
    // The next row (the first with its area: every cell's).
    void add(const fault::Position& at, double strike, double dip, double area_km2, double tinit_s);
    // The plane when every row so far is the grid's, with the earliest
    // row's place `earliest` (counted from 0); none otherwise. SHYP/DHYP
    // that row's centre, or with `hypocentre` the point the rows' times
    // spread from, if they do.
    std::optional<SrfPlane> plane(long earliest, bool hypocentre) const;
    bool intact() const { return state_ != State::broken; }
    bool settled() const { return state_ == State::settled; }
    // Where row `index` lies: as read while the first row lasts, then its
    // place in the grid (within the grid's tolerance of where it was read).
    fault::Position position(long index) const;
    void release();  // what position() needs, once broken

   private:
    bool fit_columns(long last);
    bool fit_column();
    void settle(long columns);
    bool matches(const fault::Position& at, long index) const;
    void follow_spread(long index, double tinit_s);
    void spread_on_grid_line();
    bool spreads(long index, double tinit_s, const fault::OnPlane& from, double km_per_s) const;

    enum class State { first_rows, along, settled, broken };
    State state_ = State::first_rows;
    double strike_ = 0, dip_ = 0, area_km2_ = 0;
    long rows_ = 0;
    double tolerance_m_ = 0;
    // Before the grid's first row is known to end: its rows so far, and
    // the frame of its columns' top edge (the top point of its first
    // column, the azimuth of the edge there) with the cells' size.
    std::vector<fault::Position> head_;
    fault::Plane edge_;
    double cell_along_ = 0, cell_down_ = 0;
    long fitted_to_ = 0;  // the row of head_ the edge was last fitted to
    // Once it is known: the rectangle (as one row of cells: its width the
    // cells', its cells' centres those of any row) and each column's line.
    long columns_ = 0;
    Segment cells_;
    std::vector<fault::ColumnLine> steps_;
    // The rupture times as the rows show them: each the distance in the
    // plane from one point over one velocity, as on a description's
    // hypocentre's segment. Found from rows 0, 1, and the first two of the
    // grid's second row, then each row checked; on a grid of one row or one
    // column, from its first, middle and last rows at the end.
    enum class Spread { open, found, none };
    Spread spread_ = Spread::open;
    std::vector<double> times_;  // of the rows so far, until it is found
    fault::OnPlane spread_from_;
    double spread_km_per_s_ = 0;
  };
  LaidOut laid_out_;
  long earliest_row_ = 0;
};

// The PLANE entries of a fault's segments, each fitted to its rows in turn,
// the segment holding the fault's earliest row (the first of equals) as the
// hypocentre's. Throws InputError where a segment's rows fit no rectangle,
// its message after `place(fit)`, which names the segment's rows ("fault.csv
// lines 2 to 3").
template <typename Place>
std::vector<SrfPlane> fitted_planes(const std::vector<PlaneFit>& fits, Place&& place) {
  const PlaneFit* first = nullptr;
  for (const PlaneFit& f : fits) {
    if (!first || f.earliest_tinit() < first->earliest_tinit()) first = &f;
  }
  std::vector<SrfPlane> planes;
  for (const PlaneFit& f : fits) {
    try {
      planes.push_back(f.plane(&f == first));
    } catch (const InputError& e) {
      throw InputError(place(f) + ": " + e.what());
    }
  }
  return planes;
}

// The PLANE entry of a single point: its subfault's square in its plane,
// its top at the point's top edge or at the surface if that is above.
SrfPlane point_plane(const Point& p);

}  // namespace exporter
