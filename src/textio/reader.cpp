#include "textio/reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "textio/failure.hpp"

namespace textio {
namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// No read has this many variables; larger counts are held at it.
constexpr long max_count = 1000000000L;

}  // namespace

ListReader::ListReader(int fd, int unit, std::string name)
    : fd_(fd), unit_(unit), name_(std::move(name)), buffer_(1 << 16) {}

ListReader::ListReader(std::string bytes, int unit, std::string name)
    : fd_(-1), unit_(unit), name_(std::move(name)), buffer_(bytes.begin(), bytes.end()) {
  size_ = buffer_.size();
}

bool ListReader::fill() {
  if (at_end_) return false;
  if (fd_ >= 0) {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n > 0) {
        next_ = 0;
        size_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // end of input; a read error ends the input the same way
    }
  }
  at_end_ = true;
  return false;
}

int ListReader::peek() {
  if (next_ == size_ && !fill()) return -1;
  return static_cast<unsigned char>(buffer_[next_]);
}

void ListReader::fail(const char* context, const char* reason) const {
  throw IoFailure(context, reason, unit_, name_);
}

void ListReader::skip_blanks(bool line_ends) {
  for (int c = peek(); c == ' ' || c == '\t' || (line_ends && c == '\n'); c = peek()) advance();
}

void ListReader::begin() {
  stopped_ = false;
  repeats_ = 0;
}

void ListReader::end() {
  for (int c = peek(); c != -1; c = peek()) {
    advance();
    if (c == '\n') break;
  }
}

void ListReader::scan_mantissa(std::string& text, bool& digits, bool& plain) {
  int c = peek();
  if (c == '+' || c == '-') {
    text += static_cast<char>(c);
    plain = false;
    advance();
    c = peek();
  }
  bool point = false;
  for (;; c = peek()) {
    if (is_digit(c)) {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
      plain = false;
    } else {
      break;
    }
    text += static_cast<char>(c);
    advance();
  }
}

double ListReader::scan_exponent(std::string& text) {
  // E or D in either case with an optional sign, or a bare sign; digits must follow.
  int c = peek();
  bool exponent = false;
  if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
    exponent = true;
    text += 'e';
    advance();
    c = peek();
    if (c == '+' || c == '-') {
      text += static_cast<char>(c);
      advance();
    }
  } else if (c == '+' || c == '-') {
    exponent = true;
    text += 'e';
    text += static_cast<char>(c);
    advance();
  }
  if (exponent) {
    if (!is_digit(peek())) fail("exponent field", "incomprehensible list input");
    for (c = peek(); is_digit(c); c = peek()) {
      text += static_cast<char>(c);
      advance();
    }
  }
  // Decimal text to double, correctly rounded; magnitudes out of range
  // become infinity or zero.
  return std::strtod(text.c_str(), nullptr);
}

void ListReader::read(float& variable) {
  if (stopped_) return;
  if (repeats_ > 0) {
    --repeats_;
    variable = repeated_;
    return;
  }

  skip_blanks(true);
  const int c = peek();
  if (c == -1) fail("list in", "end of file");
  if (c == ',') {
    advance();
    return;
  }
  if (c == '/') {
    advance();
    stopped_ = true;
    return;
  }

  // The text is either the number or, when an asterisk follows it, a repeat
  // count: unsigned digits with no point, at least 1.
  std::string text;
  bool digits = false;
  bool plain = true;
  scan_mantissa(text, digits, plain);
  long count = 1;
  if (peek() == '*') {
    if (!digits || !plain || text.find_first_not_of('0') == std::string::npos) {
      fail("bad repetition count", "incomprehensible list input");
    }
    count = 0;
    for (char d : text) count = std::min(count * 10 + (d - '0'), max_count);
    advance();
    text.clear();
    digits = false;
    scan_mantissa(text, digits, plain);
    // An asterisk where the value, or its digits after a sign, would begin
    // is a second count marker, not a number.
    if (!digits && peek() == '*' && (text.empty() || text == "+" || text == "-")) {
      fail("bad repetition count", "incomprehensible list input");
    }
  }
  if (!digits) fail("invalid number", "incomprehensible list input");
  variable = static_cast<float>(scan_exponent(text));
  repeated_ = variable;
  repeats_ = count - 1;

  skip_blanks(false);
  if (peek() == ',') advance();
}

}  // namespace textio
