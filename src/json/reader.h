#pragma once
// The one interface through which records are read, with two sources behind
// it: file text, read as it streams past with positions in its errors
// (TextReader), and an already parsed value such as a command argument
// (ValueReader). A record's reading is written once against this interface,
// so both sources apply the same rules and differ only where the rules say.
//
// The reader stands before one value at a time. Every operation that takes
// a value consumes it whole, or fails; the first failure ends the reading.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quarl::json {

// A reading's outcome: the value or the one error text.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string words) {
  return std::unexpected(std::move(words));
}

class Reader {
 public:
  enum class Shape { object, array };

  virtual ~Reader() = default;

  // Where the reader stands, as it follows an error's words: " at line L
  // column C" in file text, nothing for an argument.
  virtual std::string where() = 0;
  // An error of the record rules (missing field, invalid value, ...) at the
  // current place.
  std::unexpected<std::string> error(std::string_view words) {
    return fail(std::string(words) + where());
  }

  // Consumes the next value when it is null and answers true; otherwise
  // consumes nothing and answers false.
  virtual Result<bool> take_null() = 0;

  // Each takes a value of its kind, or fails with the invalid-type error
  // expecting `what`.
  virtual Result<std::string> read_string(std::string_view what) = 0;
  virtual Result<bool> read_bool(std::string_view what) = 0;
  virtual Result<Number> read_number(std::string_view what) = 0;

  // Any value, with objects in argument form: keys in ascending byte order,
  // a key given twice keeping the value given last.
  virtual Result<Value> read_any() = 0;
  // Any value as written: members in their order, repeated keys kept.
  virtual Result<Value> read_raw() = 0;
  // Passes over the next value (in file text it must still be well-formed).
  virtual Result<void> skip() = 0;

  // A word from `words`: the string, or an object of one entry whose key is
  // the word and whose value is null. Answers the word's index.
  virtual Result<std::size_t> read_word(std::span<const std::string_view> words) = 0;

  // A record: an object or an array; any other value fails with the
  // invalid-type error expecting `expecting`.
  virtual Result<Shape> begin_record(std::string_view expecting) = 0;
  // A list or a map: only an array or only an object.
  virtual Result<void> begin_array(std::string_view what) = 0;
  virtual Result<void> begin_object(std::string_view what) = 0;

  // Inside an object: the next key, whose value comes next, or nullopt once
  // the object has ended.
  virtual Result<std::optional<std::string>> next_key() = 0;
  // Inside an array: true when an element comes next, false once the array
  // has ended.
  virtual Result<bool> next_element() = 0;
  // Closes an array whose caller read all the elements it takes (call it
  // only before next_element has answered false). Elements left over
  // fail: "trailing characters" in file text, "invalid length {count},
  // expected fewer elements in array" for an argument.
  virtual Result<void> end_array() = 0;
};

}  // namespace quarl::json
