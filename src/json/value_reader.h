#pragma once
// Reads records from an already parsed value, the form in which a command's
// argument reaches its reader: its keys come in the order the value holds
// them (ascending byte order for a parsed argument), and its errors carry no
// position, unless the value was held back while reading another source
// (a tagged record's entries), whose place the errors then name.

#include <cstddef>
#include <string>
#include <vector>

#include "json/reader.h"

namespace quarl::json {

class ValueReader final : public Reader {
 public:
  // `root` (and `outer`) must outlive the reader. With `outer`, errors end
  // with outer's place, and read_any sorts the objects it hands out (the
  // held value keeps them as written).
  explicit ValueReader(const Value& root, Reader* outer = nullptr) : next_(&root), outer_(outer) {}

  std::string where() override { return outer_ != nullptr ? outer_->where() : std::string(); }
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
  struct Frame {
    const Value* compound;
    std::size_t index = 0;
  };

  std::unexpected<std::string> invalid_type_here(std::string_view what) {
    return error(invalid_type(*next_, what));
  }
  static std::string invalid_type(const Value& v, std::string_view what);
  void enter() { frames_.push_back({next_}); }

  const Value* next_;  // the value the next operation takes
  Reader* outer_;
  std::vector<Frame> frames_;
};

}  // namespace quarl::json
