// Any writer's SRF read into columns: versions 1.0 and 2.0, PLANE blocks of
// any size or none, several POINTS blocks, points without samples, SR2 and
// SR3, comments, values wrapped anywhere; and the file read whole, a large
// one in parallel parts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "srf/rupture.hpp"
#include "support/tool_process.hpp"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

template <typename T>
std::vector<T> as_vector(const srf::Column<T>& c) {
  return {c.begin(), c.end()};
}
using Doubles = std::vector<double>;
using Counts = std::vector<std::int64_t>;

// The example of a version 2.0 SRF of one point, as the Broadband
// Platform's writers lay it out, comments before the version line.
constexpr const char* kVersion2 =
    "# made by a generator\n"
    "#   of ruptures\n"
    "2.0\n"
    "PLANE 1\n"
    " -118.0000    34.0000     1     1     1.0000     1.0000\n"
    "   90.0000    90.0000     3.0000     0.0000     0.5000\n"
    "POINTS 1\n"
    " -118.000000  34.000000  3.50000e+00   90   90  1.00000e+10  0.00000e+00  1.00000e-01  "
    "3.00000e+05  2.70000e+00\n"
    "   0    50.0000     5     0.0000     0     0.0000     0\n"
    "  0.00000e+00  1.25000e+02  2.50000e+02  1.25000e+02  0.00000e+00\n";

TEST(SrfReader, Version2WithItsPlaneAndComments) {
  const srf::Rupture r = srf::parse(kVersion2, "x.srf");
  EXPECT_EQ(r.version, "2.0");
  ASSERT_EQ(r.planes.size(), 1u);
  const srf::Plane& p = r.planes[0];
  EXPECT_EQ(p.elon, -118.0);
  EXPECT_EQ(p.elat, 34.0);
  EXPECT_EQ(p.nstk, 1);
  EXPECT_EQ(p.ndip, 1);
  EXPECT_EQ(p.len_km, 1.0);
  EXPECT_EQ(p.wid_km, 1.0);
  EXPECT_EQ(p.stk, 90.0);
  EXPECT_EQ(p.dip, 90.0);
  EXPECT_EQ(p.dtop_km, 3.0);
  EXPECT_EQ(p.shyp_km, 0.0);
  EXPECT_EQ(p.dhyp_km, 0.5);
  EXPECT_EQ(as_vector(r.blocks), Counts{1});
  const srf::Points& x = r.points;
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(as_vector(x.lon), Doubles{-118});
  EXPECT_EQ(as_vector(x.lat), Doubles{34});
  EXPECT_EQ(as_vector(x.dep_km), Doubles{3.5});
  EXPECT_EQ(as_vector(x.stk), Doubles{90});
  EXPECT_EQ(as_vector(x.dip), Doubles{90});
  EXPECT_EQ(as_vector(x.area_cm2), Doubles{1e10});
  EXPECT_EQ(as_vector(x.tinit_s), Doubles{0});
  EXPECT_EQ(as_vector(x.dt_s), Doubles{0.1});
  EXPECT_EQ(as_vector(x.vs_cm_per_s), Doubles{3e5});
  EXPECT_EQ(as_vector(x.den_g_per_cm3), Doubles{2.7});
  EXPECT_EQ(as_vector(x.rake), Doubles{0});
  EXPECT_EQ(as_vector(x.slip1_cm), Doubles{50});
  EXPECT_EQ(as_vector(x.slip2_cm), Doubles{0});
  EXPECT_EQ(as_vector(x.slip3_cm), Doubles{0});
  EXPECT_EQ(as_vector(x.nt1), Counts{5});
  EXPECT_EQ(as_vector(x.nt2), Counts{0});
  EXPECT_EQ(as_vector(x.nt3), Counts{0});
  EXPECT_EQ(as_vector(x.sr1), (Doubles{0, 125, 250, 125, 0}));
  EXPECT_TRUE(x.sr2.empty());
  EXPECT_TRUE(x.sr3.empty());
  EXPECT_EQ(as_vector(x.sr1_start), (Counts{0, 5}));
  EXPECT_EQ(as_vector(x.sr2_start), (Counts{0, 0}));
  EXPECT_EQ(as_vector(x.sr3_start), (Counts{0, 0}));
  EXPECT_EQ(as_vector(x.block), Counts{0});
  EXPECT_EQ(as_vector(x.line), Counts{8});
}

// Version 1.0 has no VS and DEN: NaN in their columns. Its points without
// samples (NT 0, DT 0), with SR2 and SR3, values wrapped anywhere (a point
// on one line, a point a value a line, samples broken mid-run), tabs, CRLF
// line ends, a '+' sign, comments between the points and in the samples,
// and two POINTS blocks without PLANE.
TEST(SrfReader, Version1AnyLayoutSeveralBlocksNoPlane) {
  const std::string text =
      "1.0\r\n"
      "POINTS 2\r\n"
      "10 20 1 30 40 5e9 0.5 0 0 7 0 0 0 0 0\r\n"  // point 1: no samples
      "# a comment between points\n"
      "11\n21\n2\n31\n41\n6e9\n1.5\n0.25\n"  // point 2, a value a line
      "-90 10 2 +3 1 -4 3\n"
      "3\n# a comment in the samples\n 5\n"  // SR1
      "\t6\n"                                // SR2
      "7 8 9\n"                              // SR3
      "POINTS 1\n"
      " 12 22 3 32 42 7e9 2.5 0.5 8 10 10 0 0 0 0\n"
      " 1 2 3 4 5 6 7 8 9 10\n"
      "\n";
  const srf::Rupture r = srf::parse(text, "x.srf");
  EXPECT_EQ(r.version, "1.0");
  EXPECT_TRUE(r.planes.empty());
  EXPECT_EQ(as_vector(r.blocks), (Counts{2, 1}));
  const srf::Points& x = r.points;
  ASSERT_EQ(x.size(), 3u);
  EXPECT_EQ(as_vector(x.lon), (Doubles{10, 11, 12}));
  EXPECT_EQ(as_vector(x.lat), (Doubles{20, 21, 22}));
  EXPECT_EQ(as_vector(x.dep_km), (Doubles{1, 2, 3}));
  EXPECT_EQ(as_vector(x.stk), (Doubles{30, 31, 32}));
  EXPECT_EQ(as_vector(x.dip), (Doubles{40, 41, 42}));
  EXPECT_EQ(as_vector(x.area_cm2), (Doubles{5e9, 6e9, 7e9}));
  EXPECT_EQ(as_vector(x.tinit_s), (Doubles{0.5, 1.5, 2.5}));
  EXPECT_EQ(as_vector(x.dt_s), (Doubles{0, 0.25, 0.5}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isnan(x.vs_cm_per_s[i]));
    EXPECT_TRUE(std::isnan(x.den_g_per_cm3[i]));
  }
  EXPECT_EQ(as_vector(x.rake), (Doubles{0, -90, 8}));
  EXPECT_EQ(as_vector(x.slip1_cm), (Doubles{7, 10, 10}));
  EXPECT_EQ(as_vector(x.slip2_cm), (Doubles{0, 3, 0}));
  EXPECT_EQ(as_vector(x.slip3_cm), (Doubles{0, -4, 0}));
  EXPECT_EQ(as_vector(x.nt1), (Counts{0, 2, 10}));
  EXPECT_EQ(as_vector(x.nt2), (Counts{0, 1, 0}));
  EXPECT_EQ(as_vector(x.nt3), (Counts{0, 3, 0}));
  EXPECT_EQ(as_vector(x.sr1), (Doubles{3, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(as_vector(x.sr2), (Doubles{6}));
  EXPECT_EQ(as_vector(x.sr3), (Doubles{7, 8, 9}));
  EXPECT_EQ(as_vector(x.sr1_start), (Counts{0, 0, 2, 12}));
  EXPECT_EQ(as_vector(x.sr2_start), (Counts{0, 0, 1, 1}));
  EXPECT_EQ(as_vector(x.sr3_start), (Counts{0, 0, 3, 3}));
  EXPECT_EQ(as_vector(x.block), (Counts{0, 0, 1}));
  EXPECT_EQ(as_vector(x.line), (Counts{3, 5, 20}));
}

// Segments of PLANE in any number, a POINTS block each, and an empty block.
TEST(SrfReader, PlaneOfSeveralSegmentsAndEmptyBlocks) {
  const std::string text =
      "2.0\nPLANE 2\n"
      "-118 34 2 1 2 1 90 70 1 -999.9 0.5\n"
      "-117 35 1 1 1 1 105 60 2 0 0.5\n"
      "POINTS 0\n"
      "POINTS 1\n"
      "-118 34 1.5 90 70 1e10 0 0.01 3e5 2.7 180 0 0 0 0 0 0\n";
  const srf::Rupture r = srf::parse(text, "x.srf");
  ASSERT_EQ(r.planes.size(), 2u);
  EXPECT_EQ(r.planes[0].nstk, 2);
  EXPECT_EQ(r.planes[0].shyp_km, -999.9);
  EXPECT_EQ(r.planes[1].elon, -117);
  EXPECT_EQ(r.planes[1].stk, 105);
  EXPECT_EQ(r.planes[1].dtop_km, 2);
  EXPECT_EQ(as_vector(r.blocks), (Counts{0, 1}));
  EXPECT_EQ(as_vector(r.points.block), Counts{1});
  EXPECT_EQ(as_vector(r.points.rake), Doubles{180});
}

// Numbers read as C reads them: the nearest double of every form.
TEST(SrfReader, NumbersAsCReadsThem) {
  const std::string text =
      "2.0 POINTS 1 -117.99999999999999 .5 3.E0 1e-5 0.1e2 1E10 1e-320 0.01 0 0 "
      "-0 1.7976931348623157e308 0 0 0 0 0";
  const srf::Points x = srf::parse(text, "x.srf").points;
  EXPECT_EQ(x.lon[0], -117.99999999999999);
  EXPECT_EQ(x.lat[0], 0.5);
  EXPECT_EQ(x.dep_km[0], 3);
  EXPECT_EQ(x.stk[0], 1e-5);
  EXPECT_EQ(x.dip[0], 10);
  EXPECT_EQ(x.area_cm2[0], 1e10);
  EXPECT_EQ(x.tinit_s[0], 1e-320);  // a subnormal, finite
  EXPECT_TRUE(std::signbit(x.rake[0]));
  EXPECT_EQ(x.slip1_cm[0], 1.7976931348623157e308);
}

// Samples of every layout writers use, and forms at the edges of a fast
// reading (15 and 16 digits, exponents near 22 and beyond), each read as
// the double std::from_chars gives its text, to the bit.
TEST(SrfReader, EverySampleTheDoubleOfItsText) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-40, 40);
  const char* formats[] = {"%13.5e", "%.6g", "%.10f", "%.15g", "%.16g", "%.17g", "%.3E", "%+.14e"};
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "1e22",
                                    "1e23",
                                    "9.99999999999999e22",
                                    "123456789012345",
                                    "1234567890123456",
                                    "1e-22",
                                    "1e-23",
                                    "0.000000000000000000001",
                                    "4.9e-324",
                                    "+.5",
                                    "-7.",
                                    "5E+0",
                                    "1.7976931348623157e308",
                                    "2.2250738585072014e-308"};
  for (int i = 0; i < 20000; ++i) {
    char buf[64];
    const double v = mantissa(gen) * std::pow(10.0, exponent(gen));
    std::snprintf(buf, sizeof buf, formats[i % std::size(formats)], v);
    std::string t = buf;
    t.erase(0, t.find_first_not_of(' '));
    texts.push_back(t);
  }
  std::string text =
      "2.0 POINTS 1 0 0 0 0 0 0 0 0.01 0 0 0 0 " + std::to_string(texts.size()) + " 0 0 0 0\n";
  for (const std::string& t : texts) text += t + "\n";
  const srf::Points x = srf::parse(text, "x.srf").points;
  ASSERT_EQ(x.sr1.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    double expected = 0;
    std::from_chars(first, t.data() + t.size(), expected);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(x.sr1[i]), std::bit_cast<std::uint64_t>(expected)) << t;
  }
}

// A file of many points, read in parallel pieces: every value, sample and
// line is where the text put it, across the pieces' bounds, and a refusal
// deep in the file names its line.
TEST(SrfReader, LargeFileReadInPartsKeepsEveryValueAndLine) {
  constexpr int points = 100000;
  std::string text = "# big\n2.0\nPOINTS " + std::to_string(points) + "\n";
  std::int64_t line = 4;
  Counts lines;
  Doubles expected_sr1;
  for (int i = 0; i < points; ++i) {
    const int nt = i % 37;  // some points without samples
    lines.push_back(line);
    text += std::to_string(i % 300) + ".5 " + std::to_string(i % 170 - 85) + " 1 2 3 4 " +
            std::to_string(i) + " 0.01 5 6\n0 " + std::to_string(i) + " " + std::to_string(nt) +
            " 0 0 0 0\n";
    line += 2;
    for (int k = 0; k < nt; ++k) {
      text += std::to_string(i * 100 + k) + (k % 6 == 5 || k + 1 == nt ? "\n" : " ");
      if (k % 6 == 5 || k + 1 == nt) ++line;
      expected_sr1.push_back(i * 100 + k);
    }
    if (i % 1000 == 0) {
      text += "# a comment\n";
      ++line;
    }
  }
  ASSERT_GT(text.size(), std::size_t{1} << 24);  // more than four pieces, read in parts
  TempDir dir;
  write_file(dir / "big.srf", text);
  const srf::Rupture r = srf::read(dir / "big.srf");
  const srf::Points& x = r.points;
  ASSERT_EQ(x.size(), std::size_t{points});
  EXPECT_EQ(as_vector(x.line), lines);
  EXPECT_EQ(as_vector(x.sr1), expected_sr1);
  for (int i = 0; i < points; ++i) {
    ASSERT_EQ(x.lon[i], i % 300 + 0.5) << i;
    ASSERT_EQ(x.lat[i], i % 170 - 85) << i;
    ASSERT_EQ(x.tinit_s[i], i) << i;
    ASSERT_EQ(x.nt1[i], i % 37) << i;
    ASSERT_EQ(x.sr1_start[i + 1] - x.sr1_start[i], i % 37) << i;
  }
  // The last point's DIP made 95: refused with its line.
  const std::size_t last = text.rfind("\n", text.rfind(" 1 2 3 4 ")) + 1;
  std::string bad = text;
  bad.replace(bad.find(" 1 2 3 4 ", last), 9, " 1 2 95 4 ");
  try {
    srf::parse(bad, "big.srf");
    FAIL() << "read without a refusal";
  } catch (const srf::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "big.srf: line " + std::to_string(lines.back()) + ": DIP 95 is outside 0 to 90");
  }
}

TEST(SrfReader, UnreadableFileIsASystemError) {
  TempDir dir;
  const auto code = [&](const std::filesystem::path& p) {
    try {
      srf::read(p);
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
      return e.code().value();
    }
    return 0;
  };
  EXPECT_EQ(code(dir / "missing.srf"), ENOENT);
  EXPECT_EQ(code(dir.path()), EISDIR);
}

// A file that is no regular one (here a pipe) is read to its end.
TEST(SrfReader, ReadsAPipeToItsEnd) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "pipe.srf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::thread writer([&] { write_file(fifo, kVersion2); });
  const srf::Rupture r = srf::read(fifo);
  writer.join();
  EXPECT_EQ(as_vector(r.points.sr1), (Doubles{0, 125, 250, 125, 0}));
}

// The shear slip as one vector in the plane: SLIP1 along RAKE, SLIP2 along
// RAKE + 90; its magnitude and direction.
TEST(SrfReader, ShearSlipOfTheTwoDirections) {
  struct Case {
    double rake, slip1, slip2;
    double slip, direction;
  };
  const Case cases[] = {
      {90, 50, 0, 50, 90},  // SLIP1 alone: RAKE as it stands
      {-45, 0, 0, 0, -45},  // no slip
      {0, 30, 40, 50, 53.130102354155979},
      {0, 0, 20, 20, 90},      // SLIP2 alone: RAKE + 90
      {170, 0, 20, 20, -100},  // reduced to -180 to 180
      {30, -10, 0, 10, -150},  // SLIP1 against RAKE
  };
  for (const Case& c : cases) {
    const srf::ShearSlip s = srf::shear_slip(c.rake, c.slip1, c.slip2);
    EXPECT_DOUBLE_EQ(s.slip_cm, c.slip) << c.rake << " " << c.slip1 << " " << c.slip2;
    EXPECT_NEAR(s.rake, c.direction, 1e-12) << c.rake << " " << c.slip1 << " " << c.slip2;
  }
}

}  // namespace
