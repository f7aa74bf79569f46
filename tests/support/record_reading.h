#pragma once
// Reads a record the two ways the program does: from a file's whole text, or
// as a command's argument, parsed first as the command surface parses the
// call's arguments (keys sorted, the last of a repeated key kept).

#include <string>
#include <string_view>

#include "json/json.h"

namespace quarl::testing {

enum class From { text, argument };

template <class T>
json::Result<T> read_from(From from, std::string_view text) {
  if (from == From::text) return json::read_text<T>(text);
  auto parsed = json::parse_argument(text);
  if (!parsed) return json::fail("argument did not parse: " + parsed.error());
  return json::read_value<T>(*parsed);
}

// "ok" when the text reads, else the reader's error text.
template <class T>
std::string error_of(From from, std::string_view text) {
  auto r = read_from<T>(from, text);
  return r ? "ok" : r.error();
}

// What was read, written back compact, or the reader's error text: one
// column of a table shows every field of the record read.
template <class T>
std::string compact_or_error(From from, std::string_view text) {
  auto r = read_from<T>(from, text);
  return r ? json::to_compact(*r) : r.error();
}

}  // namespace quarl::testing
