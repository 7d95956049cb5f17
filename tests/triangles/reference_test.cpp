// Re-reading the time history file and picking the reference samples.
#include "triangles/reference.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "model/slip_velocity.hpp"
#include "support/tool_process.hpp"

namespace {

using model::nt;
using testing_support::TempDir;

// Runs the re-read in a directory holding the given time history file.
class ReRead : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  triangles::ReferenceSamples read(const std::string& file, float td, float tr, float ts) {
    testing_support::write_file(dir_ / "slip_t.csv", file);
    textio::Io io(std::string(), null_);
    model::set_grid(tm_);
    return triangles::read_reference_samples(io, std::span(tm_.data(), nt),
                                             std::span(rate_.data(), nt), td, tr, ts);
  }

  // A file of nt rows with the given time and slip velocity texts.
  template <typename Time, typename Velocity>
  static std::string file_of(Time time, Velocity velocity) {
    std::string out = " time (s),slip_t (dis),slip_t (vel),slip_t (acc)\n";
    for (int i = 0; i < nt; ++i) out += time(i) + ", 0.00000," + velocity(i) + ", 0.00000,\n";
    return out;
  }

  TempDir dir_;
  std::filesystem::path previous_;
  int null_ = ::open("/dev/null", O_WRONLY);
  model::Samples tm_{};
  model::Samples rate_{};

 public:
  ~ReRead() override { ::close(null_); }
};

std::string format(const char* f, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, x);
  return buf;
}

TEST_F(ReRead, TakesTheSamplesAsWritten) {
  // Slip velocities i + 0.12345 tell each row apart; the example's td, tr, ts.
  const auto s = read(file_of([](int i) { return format("%8.2f", i / 100.0); },
                              [](int i) { return format("%15.5f", i + 0.12345); }),
                      0.0530516468f, 1.86666667f, 2.8f);
  EXPECT_EQ(tm_[187], 1.87f);
  EXPECT_EQ(rate_[187], 187.12345f);
  EXPECT_EQ(rate_[nt - 1], 1000.12345f);
  EXPECT_EQ(s.td2, 0.05f);
  EXPECT_EQ(s.tr2, 1.87f);
  EXPECT_EQ(s.v_tr, 187.12345f);
  EXPECT_EQ(s.ts2, 2.8f);
  EXPECT_EQ(s.v_ts, 280.12345f);
  EXPECT_EQ(s.tr2_2, 0.93f);
  EXPECT_EQ(s.v_tr_2, 93.12345f);
  EXPECT_EQ(s.tr2_3, 0.47f);
  EXPECT_EQ(s.v_tr_3, 47.12345f);
  EXPECT_EQ(s.tr2_4, 0.23f);
  EXPECT_EQ(s.v_tr_4, 23.12345f);
}

TEST_F(ReRead, TiesBeyondTheGridAndTheFirstSample) {
  // Times i / 4 are exact, so 0.375 and 0.625 lie exactly halfway between two
  // samples: the earlier one wins. tr / 8 = 0.078 is nearest the first sample,
  // which the strict-decrease rule never leaves. ts beyond the last sample
  // takes the last one.
  const auto s = read(file_of([](int i) { return format("%.2f", i / 4.0); },
                              [](int i) { return format("%.5f", i + 0.5); }),
                      0.375f, 0.625f, 1e6f);
  EXPECT_EQ(s.td2, 0.25f);
  EXPECT_EQ(s.tr2, 0.5f);
  EXPECT_EQ(s.v_tr, 2.5f);
  EXPECT_EQ(s.tr2_2, 0.25f);  // 0.3125
  EXPECT_EQ(s.tr2_3, 0.25f);  // 0.15625
  EXPECT_EQ(s.tr2_4, 0.0f);   // 0.078125
  EXPECT_EQ(s.v_tr_4, 0.5f);
  EXPECT_EQ(s.ts2, 250.0f);
  EXPECT_EQ(s.v_ts, 1000.5f);
}

TEST_F(ReRead, MalformedRowsAreFatalAndNameTheFile) {
  const auto row_with = [&](const std::string& field) {
    return file_of([](int i) { return format("%8.2f", i / 100.0); },
                   [&](int i) { return i == 500 ? field : std::string("        1.00000"); });
  };
  const struct {
    std::string file;
    const char* context;
    const char* reason;
  } cases[] = {
      {row_with("***************"), "bad repetition count", "incomprehensible list input"},
      {row_with("            nan"), "invalid number", "incomprehensible list input"},
      {row_with("1.0").substr(0, 2000), "list in", "end of file"},
  };
  for (const auto& c : cases) {
    try {
      read(c.file, 0.05f, 1.8f, 2.8f);
      ADD_FAILURE() << "no failure for " << c.context;
    } catch (const textio::IoFailure& f) {
      EXPECT_EQ(f.context(), c.context);
      EXPECT_EQ(f.reason(), c.reason);
      EXPECT_EQ(f.unit(), 10);
      EXPECT_EQ(f.name(), "slip_t.csv");
    }
  }
}

}  // namespace
