// A malformed SRF is refused with one line naming the file, the line and
// what was expected there, whatever the bytes of the file and of its name.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "srf/rupture.hpp"

namespace {

// A version 2.0 point of 5 samples (DT x sum = 0.1 x 500 = 50 = SLIP1),
// its three lines given apart so that a case can replace one.
const std::string kHead = " -118 34 3 90 90 1e10 0 0.1 3e5 2.7\n";
// The fields are RAKE, SLIP1, NT1, SLIP2, NT2, SLIP3 and NT3. NT1 is 5, so it must stay equal to
// the number of values in kRates, and the two zero counts mean no SR2 or SR3 samples follow.
const std::string kSlip = " 0 50 5 0 0 0 0\n";
const std::string kRates = " 0 125 250 125 0\n";
const std::string kPoint = kHead + kSlip + kRates;

// One malformed text and the refusal expected for it. The message has to begin with "line N:",
// because the test also cuts the number out of it to compare with the error's own line.
struct Case {
  // Used only to label a failure, since all cases run inside one test.
  const char* name;
  // A std::string rather than a C string, so that a text can hold a NUL byte. The last case does
  // so by giving its length, 22, explicitly; without it the text would end at the NUL.
  std::string text;
  std::string message;  // after "t.srf: "
};

// 100 characters, well over the 40 that a message echoes. The case using it expects 40 of them,
// the closing quote and then "..." outside the quote.
std::string long_word() {
  return std::string(100, 'x');
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for the caller's loop.
const std::vector<Case>& cases() {
  // Lines count from 1 and include comment lines. Sizes in messages are those of the whole text:
  // "2.0\nPOINTS 1e12\n" is 4 + 12 = 16 bytes, and the NT3 case is 13 + 36 + 19 = 68, so editing a
  // header or kHead changes them. The two overflow cases give no samples at all, which pins that
  // the times are checked before any sample is read: 1e306 x 282 passes the largest double, about
  // 1.8e308, and so does 1.79e308 + 5e306.
  static const std::vector<Case> all = {
      {"empty", "", "line 1: expected the version line 1.0 or 2.0, found the end of the file"},
      {"comments only", "# a\n#b\n",
       "line 1: expected the version line 1.0 or 2.0, found the end of the file"},
      {"version 3.0", "3.0\nPOINTS 1\n" + kPoint,
       "line 1: expected the version line 1.0 or 2.0, found '3.0'"},
      {"version 2 after a comment", "# made by hand\n2\n",
       "line 2: expected the version line 1.0 or 2.0, found '2'"},
      {"version glued to a word", "2.0x\n",
       "line 1: expected the version line 1.0 or 2.0, found '2.0x'"},
      {"version alone", "2.0\n",
       "line 1: expected PLANE or POINTS after the version line, found the end of the file"},
      {"no POINTS", "2.0\nHELLO 1\n", "line 2: expected POINTS, found 'HELLO'"},
      {"PLANE alone", "2.0\nPLANE 1\n -118 34 1 1 1 1\n 90 90 3 0 0.5\n",
       "line 4: expected POINTS, found the end of the file"},
      {"PLANE short", "2.0\nPLANE 1\n -118 34 1 1 1 1\n 90 90 3\nPOINTS 1\n" + kPoint,
       "line 5: expected SHYP of segment 1 of PLANE 1 (line 2), a number, found 'POINTS'"},
      {"PLANE count not whole", "2.0\nPLANE 1.5\n", "line 2: PLANE 1.5 is not a whole number"},
      {"PLANE ELAT", "2.0\nPLANE 1\n -118 95 1 1 1 1\n 90 90 3 0 0.5\nPOINTS 1\n" + kPoint,
       "line 3: ELAT 95 is outside -90 to 90"},
      {"PLANE NDIP negative", "2.0\nPLANE 1\n -118 34 1 -1 1 1\n 90 90 3 0 0.5\n",
       "line 3: NDIP -1 is negative"},
      {"PLANE DIP", "2.0\nPLANE 1\n -118 34 1 1 1 1\n 90 95 3 0 0.5\n",
       "line 4: DIP 95 is outside 0 to 90"},
      {"POINTS count negative", "2.0\nPOINTS -1\n", "line 2: POINTS -1 is negative"},
      {"POINTS count beyond the file", "2.0\nPOINTS 1e12\n",
       "line 2: POINTS 1000000000000 is more than the file's 16 bytes can hold"},
      {"fewer points than POINTS", "2.0\nPOINTS 5\n" + kPoint + kPoint + kPoint + kPoint,
       "line 2: POINTS 5 but 4 points"},
      {"one point of two", "2.0\nPOINTS 2\n" + kPoint + "POINTS 1\n" + kPoint,
       "line 2: POINTS 2 but 1 point"},
      {"more points than POINTS", "2.0\nPOINTS 1\n" + kPoint + kPoint,
       "line 6: expected POINTS or the end of the file after POINTS 1 (line 2) and its points, "
       "found the number -118"},
      {"a point's line short", "2.0\nPOINTS 1\n -118 34 3 90 90 1e10 0\n",
       "line 3: expected 10 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "7 and then the end of the file"},
      {"a 1.0 point's line short", "1.0\nPOINTS 1\n -118 34 3 90 90 1e10 0\nPOINTS 1\n",
       "line 4: expected 8 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT), found 7 and "
       "then 'POINTS'"},
      {"the second line short", "2.0\nPOINTS 1\n" + kHead + " 0 50 5\nPOINTS 0\n",
       "line 5: expected 7 more numbers for point 1 (RAKE SLIP1 NT1 SLIP2 NT2 SLIP3 NT3), found 3 "
       "and then 'POINTS'"},
      {"a word for a number", "2.0\nPOINTS 1\n -118 34 3 90 abc 1e10 0 0.1 3e5 2.7\n",
       "line 3: expected 10 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "4 and then 'abc'"},
      {"a number glued to a word", "2.0\nPOINTS 1\n -118 34 3 90 90 1e10 0 0.1e 3e5 2.7\n",
       "line 3: expected 10 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "7 and then '0.1e'"},
      {"LAT 1000", "2.0\nPOINTS 1\n -118 1000 3 90 90 1e10 0 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 3: LAT 1000 is outside -90 to 90"},
      {"LAT wrapped onto its own line",
       "2.0\nPOINTS 1\n -118\n-91\n 3 90 90 1e10 0 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 4: LAT -91 is outside -90 to 90"},
      {"LON 400", "2.0\nPOINTS 1\n 400 34 3 90 90 1e10 0 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 3: LON 400 is outside -360 to 360"},
      {"LAT inf", "2.0\nPOINTS 1\n -118 inf 3 90 90 1e10 0 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 3: LAT inf is not finite"},
      {"LAT beyond double",
       "2.0\nPOINTS 1\n -118 1e400 3 90 90 1e10 0 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 3: LAT inf is not finite"},
      {"DEP below the Earth's radius",
       "2.0\nPOINTS 1\n -118 34 7000 90 90 1e10 0 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 3: DEP 7000 is outside -10 to 6371"},
      {"DIP 95", "2.0\nPOINTS 1\n -118 34 3 90 95 1e10 0 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 3: DIP 95 is outside 0 to 90"},
      {"AREA negative", "2.0\nPOINTS 1\n -118 34 3 90 90 -1 0 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 3: AREA -1 is negative"},
      {"TINIT nan", "2.0\nPOINTS 1\n -118 34 3 90 90 1e10 nan 0.1 3e5 2.7\n" + kSlip + kRates,
       "line 3: TINIT nan is not finite"},
      {"DEN negative", "2.0\nPOINTS 1\n -118 34 3 90 90 1e10 0 0.1 3e5 -2.7\n" + kSlip + kRates,
       "line 3: DEN -2.7 is negative"},
      {"RAKE", "2.0\nPOINTS 1\n" + kHead + " 400 50 5 0 0 0 0\n" + kRates,
       "line 4: RAKE 400 is outside -360 to 360"},
      {"SLIP2 inf", "2.0\nPOINTS 1\n" + kHead + " 0 50 5 -inf 0 0 0\n" + kRates,
       "line 4: SLIP2 -inf is not finite"},
      {"NT1 negative", "2.0\nPOINTS 1\n" + kHead + " 0 50 -3 0 0 0 0\n",
       "line 4: NT1 -3 is negative"},
      {"NT2 not whole", "2.0\nPOINTS 1\n" + kHead + " 0 50 5 0 2.5 0 0\n" + kRates,
       "line 4: NT2 2.5 is not a whole number"},
      {"NT3 beyond the file", "2.0\nPOINTS 1\n" + kHead + " 0 50 0 0 0 0 1e18\n",
       "line 4: NT3 1e+18 is more than the file's 68 bytes can hold"},
      {"DT 0 with samples", "2.0\nPOINTS 1\n -118 34 3 90 90 1e10 0 0 3e5 2.7\n" + kSlip + kRates,
       "line 3: DT 0 is not positive, and point 1 has samples (NT1 5)"},
      {"DT x NT overflows",
       "2.0\nPOINTS 1\n -118 34 3 90 90 1e10 0 1e306 3e5 2.7\n 0 50 282 0 0 0 0\n",
       "line 3: DT x NT1 = 1e+306 x 282 is not finite"},
      {"TINIT + DT x NT overflows",
       "2.0\nPOINTS 1\n -118 34 3 90 90 1e10 1.79e308 1e306 3e5 2.7\n 0 50 5 0 0 0 0\n",
       "line 3: TINIT + DT x NT1 = 1.79e+308 + 5e+306 is not finite"},
      {"ends inside the samples", "2.0\nPOINTS 1\n" + kHead + kSlip + " 0 125\n 250\n",
       "line 6: ends inside point 1's SR1 samples (3 of 5)"},
      {"ends inside the SR3 samples", "2.0\nPOINTS 1\n" + kHead + " 0 50 1 0 1 0 2\n 0\n 0\n 0\n",
       "line 7: ends inside point 1's SR3 samples (1 of 2)"},
      {"a word in the samples", "2.0\nPOINTS 2\n" + kHead + kSlip + " 0 125\nPOINTS 1\n" + kPoint,
       "line 6: expected SR1 sample 3 of 5 of point 1, a number, found 'POINTS'"},
      {"a sample not finite", "2.0\nPOINTS 1\n" + kHead + kSlip + " 0 nan 250 125 0\n",
       "line 5: SR1 sample 2 of 5 of point 1, nan, is not finite"},
      {"the second point named", "2.0\nPOINTS 2\n" + kPoint + " -118 34 3 90 90 1e10 0 0.1 3e5\n",
       "line 6: expected 10 numbers for point 2 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "9 and then the end of the file"},
      {"points counted through the blocks",
       "2.0\nPOINTS 1\n" + kPoint + "POINTS 1\n" + kHead + " 0 50 -1 0 0 0 0\n",
       "line 8: NT1 -1 is negative"},
      {"a comment after a value is no comment", "2.0 # version\nPOINTS 1\n" + kPoint,
       "line 1: expected POINTS, found '#'"},
      {"control bytes echoed", std::string("2.0\nPOINTS 1\n -118 34 \x01\x1b[2J 90\n"),
       "line 3: expected 10 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "2 and then '\\x01\\x1B[2J'"},
      {"invalid UTF-8 echoed", "2.0\nPOINTS 1\n -118 \xff\xc3( \n",
       "line 3: expected 10 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "1 and then '\\xFF\\xC3('"},
      {"valid UTF-8 kept", "2.0\nPOINTS 1\n -118 \xc3\xa9t\xc3\xa9\n",
       "line 3: expected 10 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "1 and then '\xc3\xa9t\xc3\xa9'"},
      {"a long word cut", "2.0\nPOINTS 1\n" + long_word() + "\n",
       "line 3: expected 10 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "0 and then '" +
           std::string(40, 'x') + "'..."},
      {"a NUL in the file", std::string("2.0\nPOINTS 1\n -118\0 34\n", 22),
       "line 3: expected 10 numbers for point 1 (LON LAT DEP STK DIP AREA TINIT DT VS DEN), found "
       "0 and then '-118\\x00'"},
  };
  return all;
}

TEST(SrfRefusals, OneLineNamingTheFileTheLineAndWhatWasExpected) {
  for (const Case& c : cases()) {
    // Adds the case's name to any failure reported in this pass of the loop; the trace ends with
    // the pass.
    SCOPED_TRACE(c.name);
    try {
      srf::parse(c.text, "t.srf");
      // Not fatal, unlike FAIL(), so the remaining cases still run after one text is accepted.
      ADD_FAILURE() << "read without a refusal";
    } catch (const srf::Error& e) {
      const std::string what = e.what();
      // The whole text is compared, so a change of wording in the reader has to be made in the
      // table too.
      EXPECT_EQ(what, "t.srf: " + c.message);
      // The comparison above would accept a line break that the expected message also held; this
      // refuses it in both.
      EXPECT_EQ(what.find('\n'), std::string::npos);
      EXPECT_EQ(std::to_string(e.line()), c.message.substr(5, c.message.find(':') - 5));
    }
  }
}

TEST(SrfRefusals, TheFileNameEchoedVisibly) {
  try {
    // Any refusal would do here, as the name is what matters: it holds a line feed and the control
    // byte 0x7F, which must come out as visible escapes to keep the message on one line.
    srf::parse("3.0\n", "a\nb\x7f.srf");
    FAIL() << "read without a refusal";
  } catch (const srf::Error& e) {
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses. The
    // doubled backslashes stand for one real backslash each in the message.
    EXPECT_STREQ(e.what(),
                 "a\\nb\\x7F.srf: line 1: expected the version line 1.0 or 2.0, found '3.0'");
  }
}

// A huge count is refused at once, or ends with the file: nothing is made
// for the points or samples it claims (a test under the sanitizers would
// run out of memory or time otherwise).
TEST(SrfRefusals, ClaimedCountsBoundedByTheFile) {
  // The text is 21 bytes of header and 69 of point, the 90 in the message. The one point is valid,
  // so only the count can be the cause of the refusal.
  const std::string text = "2.0\nPOINTS 100000000\n" + kPoint;
  try {
    srf::parse(text, "t.srf");
    // Fatal: if the first text is accepted, the second half of the test does not run.
    FAIL() << "read without a refusal";
  } catch (const srf::Error& e) {
    EXPECT_STREQ(e.what(),
                 "t.srf: line 2: POINTS 100000000 is more than the file's 90 bytes can hold");
  }
  // A count of 60 is below the text's 83 bytes, so the size bound alone does not refuse it.
  // Reading goes on to the samples and runs out after the 5 that kRates holds.
  const std::string samples = "2.0\nPOINTS 1\n" + kHead + " 0 50 60 0 0 0 0\n" + kRates;
  try {
    srf::parse(samples, "t.srf");
    FAIL() << "read without a refusal";
  } catch (const srf::Error& e) {
    // The line named is 5, where the last sample stands, and not the empty one after the final
    // line end.
    EXPECT_STREQ(e.what(), "t.srf: line 5: ends inside point 1's SR1 samples (5 of 60)");
  }
}

}  // namespace
