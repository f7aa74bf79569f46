/*
 * Reads typed records out of a value tree that is already in memory, by moving a pointer instead
 * of parsing text. next_ names the value the next read takes; the begin calls push it as a frame,
 * and next_key and next_element step that frame's index and point next_ at the child. Reads
 * consume nothing, so a value may be tested and then read. The tree is borrowed throughout.
 */
#include "json/value_reader.h"

#include <algorithm>

#include "json/error_words.h"

namespace quarl::json {

std::string ValueReader::invalid_type(const Value& v, std::string_view what) {
  return json::invalid_type(describe(v), what);
}

// Peeks only: next_ stays put whatever the answer, so a caller told false can still read the same
// value.
Result<bool> ValueReader::take_null() { return next_->is_null(); }

Result<std::string> ValueReader::read_string(std::string_view what) {
  if (next_->kind() != Value::Kind::string) return invalid_type_here(what);
  return next_->as_string();
}

Result<bool> ValueReader::read_bool(std::string_view what) {
  if (next_->kind() != Value::Kind::boolean) return invalid_type_here(what);
  return next_->as_bool();
}

Result<Number> ValueReader::read_number(std::string_view what) {
  if (next_->kind() != Value::Kind::number) return invalid_type_here(what);
  return next_->as_number();
}

Result<Value> ValueReader::read_any() {
  Value v = *next_;
  // Sorts the copy, never the held tree, whose members frames may still be walking by index.
  if (outer_ != nullptr) sort_objects(v);
  return v;
}

Result<Value> ValueReader::read_raw() { return *next_; }

// Nothing to pass over: the parent frame's index already moved on when this value was handed out.
Result<void> ValueReader::skip() { return {}; }

Result<std::size_t> ValueReader::read_word(std::span<const std::string_view> words) {
  const std::string* word = nullptr;
  const Value* payload = nullptr;
  if (next_->kind() == Value::Kind::string) {
    word = &next_->as_string();
  } else if (next_->kind() == Value::Kind::object) {
    const Object& obj = next_->as_object();
    if (obj.size() != 1) return error(invalid_value("map", "map with a single key"));
    word = &obj[0].key;
    payload = &obj[0].value;
  } else {
    return invalid_type_here("string or map");
  }
  auto it = std::find(words.begin(), words.end(), *word);
  if (it == words.end()) return error(unknown_variant(*word, words));
  // Both "a" and {"a": null} name the word a, while {"a": 1} is refused. An unknown word is
  // reported before its payload is looked at.
  if (payload != nullptr && !payload->is_null()) return error(invalid_type(*payload, "unit"));
  return static_cast<std::size_t>(it - words.begin());
}

Result<Reader::Shape> ValueReader::begin_record(std::string_view expecting) {
  const auto kind = next_->kind();
  if (kind != Value::Kind::object && kind != Value::Kind::array)
    return invalid_type_here(expecting);
  enter();
  return kind == Value::Kind::object ? Shape::object : Shape::array;
}

Result<void> ValueReader::begin_array(std::string_view what) {
  if (next_->kind() != Value::Kind::array) return invalid_type_here(what);
  enter();
  return {};
}

Result<void> ValueReader::begin_object(std::string_view what) {
  if (next_->kind() != Value::Kind::object) return invalid_type_here(what);
  enter();
  return {};
}

Result<std::optional<std::string>> ValueReader::next_key() {
  Frame& frame = frames_.back();
  const Object& obj = frame.compound->as_object();
  if (frame.index == obj.size()) {
    frames_.pop_back();
    return std::nullopt;
  }
  const Member& m = obj[frame.index++];
  next_ = &m.value;
  return std::optional<std::string>(m.key);
}

Result<bool> ValueReader::next_element() {
  Frame& frame = frames_.back();
  const Array& arr = frame.compound->as_array();
  if (frame.index == arr.size()) {
    frames_.pop_back();
    return false;
  }
  next_ = &arr[frame.index++];
  return true;
}

Result<void> ValueReader::end_array() {
  // Copied, since pop_back would leave a reference dangling. Call this only while the frame is
  // open; next_element has already popped it once it answers false. With 2 of 3 elements taken,
  // index 2 is below 3 and the error gives length 3.
  Frame frame = frames_.back();
  frames_.pop_back();
  const std::size_t count = frame.compound->as_array().size();
  if (frame.index < count) return error(invalid_length(count, "fewer elements in array"));
  return {};
}

}  // namespace quarl::json
