#pragma once
// The reader's error words. They reach the page as the text of a refused
// command, so each is built here once, exactly.

#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quarl::json {

// What a value met is called in an error: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"text\"", "sequence", "map".
// A text, key or word from outside is shown as base::echoed shows it.
std::string describe(const Value& v);
std::string describe(const Number& n);
std::string describe_string(std::string_view s);

// Names in backticks: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

std::string invalid_type(std::string_view found, std::string_view what);
std::string invalid_value(std::string_view found, std::string_view what);
std::string invalid_length(std::size_t position, std::string_view what);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);

}  // namespace quarl::json
