// The PLANE entry of a segment given as a list of subfaults (a table's rows):
// the rectangle, in the plane of the rows' common strike and dip, that holds
// every subfault's square (side the square root of its area, centred on its
// point), moved down to the surface if its top lies above it. Its grid is
// NSTK x NDIP when the rows form one, listed in SRF order (the rows from the
// top down, each along strike); otherwise the rows count along strike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/formats.hpp"
#include "fault/plane.hpp"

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
  Plane plane() const;

 private:
  void add(const Point& p, long line, const fault::Offset* offset);
  void follow_grid(double along, double down);

  // The frame: the first row's point, strike and dip.
  fault::Position origin_;
  double strike_ = 0, dip_ = 0;
  long first_line_ = 0;
  long rows_ = 0;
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
};

// The PLANE entry of a single point: its subfault's square in its plane,
// its top at the point's top edge or at the surface if that is above.
Plane point_plane(const Point& p);

}  // namespace exporter
