#pragma once
// Checks shared by the JSON targets: where an error says it stopped, the
// argument form of a parsed value, the round trip through the writer, and
// a typed record read from a file.

#include <concepts>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "check.h"
#include "json/json.h"

namespace quarl::fuzz {

// The text as written, objects with their members in order and repeated
// keys kept; none when it is no single JSON value.
inline json::Result<json::Value> read_as_written(std::string_view text) {
  json::TextReader r(text);
  auto v = r.read_raw();
  if (!v) return v;
  if (auto end = r.finish(); !end) return json::fail(end.error());
  return v;
}

// The argument form of a value as written, worked out apart from
// sort_keys: every object's keys in byte order, a repeated key holding the
// value given last.
inline json::Value argument_form(const json::Value& v) {
  if (v.kind() == json::Value::Kind::array) {
    json::Array out;
    for (const auto& e : v.as_array()) out.push_back(argument_form(e));
    return json::Value(std::move(out));
  }
  if (v.kind() != json::Value::Kind::object) return v;
  std::map<std::string, json::Value> last;
  for (const auto& m : v.as_object()) last.insert_or_assign(m.key, argument_form(m.value));
  json::Object out;
  for (auto& [k, e] : last) out.push_back({k, std::move(e)});
  return json::Value(std::move(out));
}

// Every object of `v` has strictly ascending keys.
inline bool sorted_unique(const json::Value& v) {
  if (v.kind() == json::Value::Kind::array) {
    for (const auto& e : v.as_array()) {
      if (!sorted_unique(e)) return false;
    }
  } else if (v.kind() == json::Value::Kind::object) {
    const auto& obj = v.as_object();
    for (std::size_t i = 0; i < obj.size(); ++i) {
      if (i > 0 && !(obj[i - 1].key < obj[i].key)) return false;
      if (!sorted_unique(obj[i].value)) return false;
    }
  }
  return true;
}

// The deepest nesting of objects and arrays, the outermost counting one.
inline std::size_t depth_of(const json::Value& v) {
  std::size_t inner = 0;
  if (v.kind() == json::Value::Kind::array) {
    for (const auto& e : v.as_array()) inner = std::max(inner, depth_of(e));
    return inner + 1;
  }
  if (v.kind() == json::Value::Kind::object) {
    for (const auto& m : v.as_object()) inner = std::max(inner, depth_of(m.value));
    return inner + 1;
  }
  return 0;
}

// Calls `each` with every byte of `text` that lies outside strings, until
// it answers false; answers whether it never did.
template <class Each>
inline bool outside_strings(std::string_view text, Each each) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (!each(c)) {
      return false;
    }
  }
  return true;
}

// No space, tab, line end or carriage return outside strings.
inline bool compact_layout(std::string_view text) {
  return outside_strings(text,
                         [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
}

// The byte index an error's " at line L column C" names, checked to lie in
// the text: the line exists and the column does not pass its end.
inline std::size_t error_place(std::string_view text, std::string_view error) {
  constexpr std::string_view at = " at line ";
  const std::size_t p = error.rfind(at);
  require(p != std::string_view::npos, "a file text error ends with its line and column");
  std::size_t line = 0;
  std::size_t column = 0;
  const int got =
      std::sscanf(std::string(error.substr(p)).c_str(), " at line %zu column %zu", &line, &column);
  require(got == 2, "the error's line and column are numbers");
  require(
      error.substr(p) == " at line " + std::to_string(line) + " column " + std::to_string(column),
      "nothing follows the column");
  require(line >= 1, "lines count from 1");
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t nl = text.find('\n', start);
    require(nl != std::string_view::npos, "the error's line is in the text");
    start = nl + 1;
  }
  const std::size_t index = start + column;
  require(index <= text.size(), "the error's column is in the text");
  require(text.substr(start, column).find('\n') == std::string_view::npos,
          "the error's column is on its line");
  return index;
}

// The deepest nesting of brackets outside strings in `text`.
inline std::size_t bracket_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  outside_strings(text, [&](char c) {
    if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    return true;
  });
  return deepest;
}

// A value read from text: it is in argument form, no deeper than the limit,
// and its compact and pretty texts read back equal.
inline void check_read_value(const json::Value& v) {
  require(sorted_unique(v), "every object has its keys sorted and once");
  require(depth_of(v) <= 127, "a value nests at most 127 deep");
  const std::string compact = json::to_compact(v);
  require(compact_layout(compact), "compact text has no white space outside strings");
  auto again = json::read_text<json::Value>(compact);
  require(again.has_value(), "compact text reads back");
  require(*again == v, "compact text reads back equal");
  auto pretty = json::read_text<json::Value>(json::to_pretty(v));
  require(pretty.has_value(), "pretty text reads back");
  require(*pretty == v, "pretty text reads back equal");
}

// Whether `record` (a text as written) holds `key` more than once.
inline bool has_repeated(const json::Value& record, std::string_view key) {
  if (record.kind() != json::Value::Kind::object) return false;
  int seen = 0;
  for (const auto& m : record.as_object()) seen += m.key == key ? 1 : 0;
  return seen > 1;
}

// A text read as the record T: an error goes to `on_error`; a record that
// reads has none of its keys twice, and its own text reads back to the same
// text (and to an equal record, where records compare).
template <class T, class OnError>
void check_record(std::string_view text, OnError on_error) {
  auto read = json::read_text<T>(text);
  if (!read) {
    on_error(text, read.error());
    return;
  }
  auto raw = read_as_written(text);
  if (!raw) {
    // A skipped value's form is checked, not its size: an unknown key may
    // hold 1e999, which no double holds.
    require(raw.error().starts_with("number out of range"),
            "a text a record reads from is one JSON value");
    return;
  }
  std::apply(
      [&](const auto&... field) {
        (require(!has_repeated(*raw, field.key), "a record's key given twice is refused"), ...);
      },
      json::Record<T>::fields);
  const std::string written = json::to_compact(*read);
  auto again = json::read_text<T>(written);
  require(again.has_value(), "a record's own text reads back");
  if constexpr (std::equality_comparable<T>) {
    require(*again == *read, "a record's own text reads back equal");
  }
  require(json::to_compact(*again) == written, "a record's own text reads back the same");
}

}  // namespace quarl::fuzz
