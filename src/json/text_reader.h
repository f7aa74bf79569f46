#pragma once
// Reads records straight from file text, as it streams past: the first fault
// met in the text's order ends the reading, and every error is followed by
// " at line L column C", the place where the reader stopped (lines from 1,
// columns counting bytes: the column of an error found at a character is
// that character's, one found after consuming something is the last
// consumed one's). Objects and arrays nest at most 127 deep.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace quarl::json {

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // After the one value: only white space may follow ("trailing characters").
  Result<void> finish();

  // The byte index the last error's " at line L column C" stands for: the
  // count of bytes up to and including the one where the reader stopped.
  std::size_t error_index() const { return error_index_; }

  std::string where() override { return at(pos_); }
  Result<bool> take_null() override;
  Result<std::string> read_string(std::string_view what) override;
  Result<bool> read_bool(std::string_view what) override;
  Result<Number> read_number(std::string_view what) override;
  Result<Value> read_any() override;
  Result<Value> read_raw() override;
  Result<void> skip() override;
  Result<std::size_t> read_word(std::span<const std::string_view> words) override;
  Result<Shape> begin_record(std::string_view expecting) override;
  Result<void> begin_array(std::string_view what) override;
  Result<void> begin_object(std::string_view what) override;
  Result<std::optional<std::string>> next_key() override;
  Result<bool> next_element() override;
  Result<void> end_array() override;

 private:
  enum class Layout { sorted, as_written, skipped };
  struct Frame {
    bool first = true;
  };

  // " at line L column C" for the byte index `index`.
  std::string at(std::size_t index) const;
  // An error after what was consumed, and one at the character peeked.
  std::unexpected<std::string> error_here(std::string_view words) const {
    return fail(std::string(words) + at(pos_));
  }
  std::unexpected<std::string> error_at_peek(std::string_view words) const {
    return fail(std::string(words) + at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size()));
  }

  // Skips white space; answers the next byte, or -1 at the end.
  int peek_past_space();
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // A key's colon, when a key was just read.
  Result<void> before_value();
  // Before a value: the colon, white space, and the value's first byte.
  Result<int> value_start();
  Result<void> literal(std::string_view rest);
  // Enters an object or array, keeping the nesting limit.
  Result<void> enter();
  void leave() {
    ++remaining_depth_;
    frames_.pop_back();
  }

  Result<std::string> string_body();
  Result<void> escape(std::string& out);
  Result<unsigned> hex4();
  // Scans a number starting at pos_ (just after any '-'); `convert` false
  // checks its form only.
  Result<Number> number(bool negative, bool convert);
  // The invalid-type error for the value ahead (its first byte peeked),
  // described as found; a scalar is consumed to describe it.
  std::unexpected<std::string> invalid_type_ahead(std::string_view what);
  Result<Value> value(Layout layout);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  bool colon_pending_ = false;
  std::vector<Frame> frames_;
  mutable std::size_t error_index_ = 0;
};

}  // namespace quarl::json
