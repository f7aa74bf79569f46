#pragma once
// Writes JSON text, compact (no white space outside strings) or pretty (a
// newline and two spaces per level before every entry, ": " after a key, no
// newline at the end; an empty object or list stays "{}" or "[]").
// Writing cannot fail, except where a value cannot be written at all (a path
// that is not valid UTF-8); the first such failure is kept for the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quarl::json {

enum class Layout { compact, pretty };

class Writer {
 public:
  // `expected_size`: about how long the text will be, so a large one is
  // written into one allocation rather than regrown (each regrowth leaves
  // the old block behind, and a list of every note is tens of megabytes).
  explicit Writer(Layout layout = Layout::compact, std::size_t expected_size = 0);

  void null();
  void boolean(bool b);
  void signed_integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(const Number& n);
  // Shortest round-trip digits of the width; null when not finite.
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);
  // Any value, as held.
  void value(const Value& v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void fail(std::string why);
  const std::optional<std::string>& failure() const { return failure_; }

  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool array;
    bool has_entry = false;
  };
  void before_value();
  void newline_and_indent(std::size_t depth);

  std::string out_;
  Layout layout_;
  std::vector<Frame> frames_;
  std::optional<std::string> failure_;
};

// A JSON string literal: quote and backslash escaped, \b \t \n \f \r by
// name, other characters below U+0020 as \u00XX, everything else as is.
void append_quoted(std::string& out, std::string_view s);

}  // namespace quarl::json
