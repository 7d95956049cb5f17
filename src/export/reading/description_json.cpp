#include "reading/description_json.hpp"

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "numbers/numbers.hpp"
#include "reading/input.hpp"

namespace exporter {

namespace {

using json = nlohmann::json;

// A description nests six deep (a range of an asperity of a segment); one
// nested deeper than this is refused as soon as it is read.
constexpr std::size_t kMaxDepth = 64;

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The description's bytes as the JSON parser takes them, one at a time, from
// the file read piece by piece, so that the parse, and with it the read,
// stops at the first fault. A NUL byte (never JSON, and which the parser
// would take for the end of its text) and anything but white space after
// the JSON value are refused as soon as they are read, by line and column.
// The parser's text ends with its value: what follows is read here (the
// parser would keep every byte of white space it skips).
class JsonSource {
 public:
  explicit JsonSource(InputFile& file) : file_(file), piece_(64 << 10) {}

  // Whether the bytes are over; else the next one is there to take.
  bool at_end() {
    if (phase_ == Phase::after) return true;
    if (next_ == size_) {
      if (ended_) return true;
      next_ = 0;
      size_ = file_.read(piece_.data(), piece_.size());
      if (size_ == 0) {
        ended_ = true;
        return true;
      }
    }
    const char c = piece_[next_];
    if (c == '\0') file_.refuse("a NUL byte, which JSON does not allow", place(taken_));
    if (phase_ == Phase::rest && !blank(c)) {
      file_.refuse("more after the end of the JSON object", place(taken_));
    }
    return false;
  }
  char next() const { return piece_[next_]; }
  void take() {
    const char c = piece_[next_++];
    recent_[taken_ % recent_.size()] = c;
    if (c == '\n') {
      previous_line_start_ = line_start_;
      line_start_ = taken_ + 1;
      ++line_;
    }
    ++taken_;
  }

  // The value is complete: the parser's text ends here.
  void value_done() { phase_ = Phase::after; }
  // Reads the rest, white space only.
  void finish() {
    phase_ = Phase::rest;
    while (!at_end()) take();
  }
  std::size_t taken() const { return taken_; }
  // "line 3 column 7" of the byte at `offset` (from 0), on the line of the
  // next byte or the one before it; columns in bytes, from 1.
  std::string place(std::size_t offset) const {
    long line = line_;
    std::size_t start = line_start_;
    if (offset < line_start_) {
      --line;
      start = previous_line_start_;
    }
    return "line " + std::to_string(line) + " column " + std::to_string(offset - start + 1);
  }

  // The bytes of a line up to the one at `offset`, one of the last taken:
  // at most `most` of them, from the first that is not blank.
  std::string line_up_to(std::size_t offset, std::size_t most) const {
    std::size_t from = offset < line_start_ ? previous_line_start_ : line_start_;
    bool cut = false;
    if (offset - from >= most) {
      from = offset + 1 - most;
      cut = true;
    }
    std::string text;
    for (std::size_t i = from; i <= offset; ++i) text += recent_[i % recent_.size()];
    if (!cut) text.erase(0, std::min(text.find_first_not_of(" \t"), text.size() - 1));
    return cut ? "..." + text : text;
  }

  // The bytes as the parser's input: a single-pass iterator, all of whose
  // copies read the one source; the default one is the end.
  class Bytes {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Bytes() = default;
    explicit Bytes(JsonSource& s) : s_(&s) {}
    char operator*() const { return s_->next(); }
    Bytes& operator++() {
      s_->take();
      return *this;
    }
    Bytes operator++(int) {
      Bytes before = *this;
      s_->take();
      return before;
    }
    friend bool operator==(const Bytes& a, const Bytes& b) { return a.over() == b.over(); }

   private:
    bool over() const { return s_ == nullptr || s_->at_end(); }
    JsonSource* s_ = nullptr;
  };

 private:
  InputFile& file_;
  std::vector<char> piece_;
  std::size_t next_ = 0, size_ = 0;  // within the piece
  bool ended_ = false;
  enum class Phase { value, after, rest } phase_ = Phase::value;
  std::size_t taken_ = 0;          // bytes taken
  std::array<char, 32> recent_{};  // the last ones, at their offsets modulo 32
  // The line of the next byte, and where it and the line before it begin.
  long line_ = 1;
  std::size_t line_start_ = 0, previous_line_start_ = 0;
};

// Builds the JSON value of the description from the parser's events,
// refusing, as soon as it is read, what the value could not say without
// loss: a key given twice in an object (the parser would keep one), and a
// number beyond a double's range (or a float's, for a key read as one),
// both named by their key path; a syntax fault of the JSON by its line and
// column.
class DescriptionParser : public nlohmann::json_sax<json> {
 public:
  DescriptionParser(JsonSource& source, const InputFile& file) : source_(source), file_(file) {}
  json take() { return std::move(root_); }

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t& v) override { return value(std::move(v)); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    Open& o = open_.back();
    o.key = name;
    if (o.value->contains(name)) throw InputError(path() + ": given twice");
    return true;
  }

  bool parse_error(std::size_t taken, const std::string& token,
                   const nlohmann::json::exception& e) override {
    if (e.id == 406) {  // number overflow: the number's key is known
      if (open_.empty()) file_.refuse("an object expected");
      // Of a float, for a key read as one (slip_m...): as an option's text.
      const Open& o = open_.back();
      const FieldRule* rule = o.value->is_object() ? rule_of_column(o.key) : nullptr;
      throw InputError(path() + ": " +
                       beyond_range(token, rule != nullptr && rule->kind == ValueKind::single));
    }
    // Past the last byte: the parser reached the end.
    if (taken > source_.taken()) {
      if (open_.empty()) file_.refuse(source_.taken() == 0 ? "empty" : "holds only white space");
      file_.refuse("the text ends before the JSON object is complete",
                   source_.place(source_.taken()));
    }
    // The byte the parser stopped at: the last it took, but for one more
    // it may have read to see that a number ended.
    const std::size_t stop = taken == 0 ? 0 : taken - 1;
    file_.refuse("not JSON at the end of " + in_quotes(source_.line_up_to(stop, 24)),
                 source_.place(stop));
  }

 private:
  struct Open {
    json* value;
    std::string key;  // an object's current key
  };

  // The path of the value being read: "segments[0].dip".
  std::string path() const {
    std::string p;
    for (std::size_t i = 0; i < open_.size(); ++i) {
      const json& v = *open_[i].value;
      if (v.is_object()) {
        if (!p.empty()) p += '.';
        p += open_[i].key;
      } else {
        // The array's last item is open; the innermost's next one is read.
        const std::size_t items = v.size();
        p += "[" + std::to_string(i + 1 == open_.size() ? items : items - 1) + "]";
      }
    }
    return p;
  }

  // Places a value in the one open (an object's at its current key), or as
  // the root, which must be an object.
  json& add(json&& v) {
    if (open_.empty()) {
      if (!v.is_object()) file_.refuse("an object expected");
      root_ = std::move(v);
      return root_;
    }
    json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return parent.back();
    }
    return parent[open_.back().key] = std::move(v);
  }
  bool value(json&& v) {
    add(std::move(v));
    return true;
  }
  bool open(json&& empty) {
    if (open_.size() == kMaxDepth) {
      // At the bracket that opens it, the last byte taken.
      file_.refuse("nested more than " + std::to_string(kMaxDepth) + " deep",
                   source_.place(source_.taken() - 1));
    }
    open_.push_back({&add(std::move(empty)), {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    if (open_.empty()) source_.value_done();
    return true;
  }

  JsonSource& source_;
  const InputFile& file_;
  json root_;
  std::vector<Open> open_;  // from the root in
};

}  // namespace

json parse_description(const std::filesystem::path& path) {
  InputFile file(path, "--fault");
  JsonSource source(file);
  DescriptionParser parser(source, file);
  // Every fault throws; a parse that stops otherwise would be the parser's own.
  if (!json::sax_parse(JsonSource::Bytes(source), JsonSource::Bytes(), &parser)) {
    file.refuse("not a JSON object");
  }
  source.finish();
  return parser.take();
}

}  // namespace exporter
