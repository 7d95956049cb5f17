#include "echo/one_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The one routine that makes the text of a message one line: printable
// ASCII and valid UTF-8 kept, every other byte an escape; text escaped once
// is not changed again.
TEST(OneLine, EscapesEveryByteThatIsNotPrintableUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, a\\b", "plain text, a\\b"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff\xfe", "\\xFF\\xFE"},
      {"\xc3", "\\xC3"},                             // a sequence cut short
      {"\xc3(", "\\xC3("},                           // a lead byte without its continuation
      {"\xc0\xaf", "\\xC0\\xAF"},                    // an overlong form
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},           // an overlong form of three bytes
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\x80x", "\\x80x"},                           // a continuation byte alone
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(echo::one_line(text), shown);
    EXPECT_EQ(echo::one_line(shown), shown);
  }
}

}  // namespace
