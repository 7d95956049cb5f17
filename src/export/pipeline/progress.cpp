/*
 * Turns a running count into a whole percentage and compares it with the last one drawn, so a
 * repeat writes nothing.
 */
#include "pipeline/progress.hpp"

#include <cstdio>

namespace pipeline {

Progress::~Progress() {
  if (on_ && shown_ >= 0) std::fputc('\n', stderr);
}

void Progress::advance(long done) {
  if (!on_) return;
  const int pct = static_cast<int>(100 * done / total_);
  if (pct == shown_) return;
  shown_ = pct;
  const int width = 40;
  const int fill = pct * width / 100;
  // At 50% fill is 20: the precision prints 20 marks and the padded empty string 20 spaces.
  std::fprintf(stderr, "\r[%.*s%*s] %3d%% %ld/%ld %s", fill,
               "########################################", width - fill, "", pct, done, total_,
               items_);
  std::fflush(stderr);
}

}  // namespace pipeline
