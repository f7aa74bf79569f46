#pragma once
// Reads a record the two ways the program does: from a file's whole text, or
// as a command's argument, parsed first as the command surface parses the
// call's arguments (keys sorted, the last of a repeated key kept).

#include <gtest/gtest.h>

#include <initializer_list>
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

// Tables of readings: each row's text read as T gives its outcome, the
// compact write of what was read or the error text (expect_read), or "ok"
// or the error text (expect_errors, for rows whose record is long).
struct ReadRow {
  From from;
  std::string text;
  std::string outcome;
};
struct TextRow {
  std::string text;
  std::string outcome;
};

template <class T>
void expect_read(std::initializer_list<ReadRow> rows) {
  for (const auto& r : rows) EXPECT_EQ(compact_or_error<T>(r.from, r.text), r.outcome) << r.text;
}
template <class T>
void expect_read(From from, std::initializer_list<TextRow> rows) {
  for (const auto& r : rows) EXPECT_EQ(compact_or_error<T>(from, r.text), r.outcome) << r.text;
}
template <class T>
void expect_errors(std::initializer_list<ReadRow> rows) {
  for (const auto& r : rows) EXPECT_EQ(error_of<T>(r.from, r.text), r.outcome) << r.text;
}

}  // namespace quarl::testing
