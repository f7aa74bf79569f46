#pragma once
// Reading a record the two ways the program does: from a file's text, or
// as a command argument (the whole arguments text parsed first, as the
// command surface does, so keys arrive sorted and a repeated key once).

#include <string>
#include <string_view>

#include "json/json.h"

namespace quarl::test {

enum class From { text, argument };

template <class T>
json::Result<T> read_from(From from, std::string_view text) {
  if (from == From::text) return json::read_text<T>(text);
  auto parsed = json::parse_argument(text);
  if (!parsed) return json::fail("argument did not parse: " + parsed.error());
  return json::read_value<T>(*parsed);
}

// The reader's error text, or "ok" when the text reads.
template <class T>
std::string error_of(From from, std::string_view text) {
  auto r = read_from<T>(from, text);
  return r ? "ok" : r.error();
}

}  // namespace quarl::test
