#pragma once
// Page arguments: each taken out of the call's payload by its camelCase key
// and converted to its type, or refused with the words the page relies on.
//
//   type of the table        C++ type                                  missing   null
//   text                     std::string                               refused   refused
//   optional text            std::optional<std::string>                none      none
//   whole number             std::int64_t                              refused   refused
//   optional whole number    std::optional<std::int64_t>               none      none
//   count                    std::uint64_t                             refused   refused
//   small count              std::uint8_t                              refused   refused
//   short whole number       std::int32_t                              refused   refused
//   number                   double                                    refused   refused
//   yes or no                bool                                      refused   refused
//   optional yes or no       std::optional<bool>                       none      none
//   list of text             std::vector<std::string>                  refused   refused
//   optional list of R       std::optional<std::vector<R>>             none      none
//   any JSON value           json::Value                               refused   taken
//   record R                 R (object or array form)                  refused   refused
//
// A wrong type or a number out of range is refused with the JSON reader's
// own description ("invalid type: ...", "invalid value: ..."). Only these
// types may be page arguments: any other fails to compile.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/arguments.h"
#include "json/json.h"

namespace quarl::commands {

// The page arguments of one call (framework/arguments.h).
using framework::Arguments;
using framework::is_optional_argument;

// What each type is called in the command table.
template <class T>
struct ArgumentType;

template <class T>
concept page_argument = requires {
  { ArgumentType<T>::word() } -> std::convertible_to<std::string>;
};

template <>
struct ArgumentType<std::string> {
  static std::string word() { return "text"; }
};
template <>
struct ArgumentType<std::int64_t> {
  static std::string word() { return "whole number"; }
};
template <>
struct ArgumentType<std::uint64_t> {
  static std::string word() { return "count"; }
};
template <>
struct ArgumentType<std::uint8_t> {
  static std::string word() { return "small count"; }
};
template <>
struct ArgumentType<std::int32_t> {
  static std::string word() { return "short whole number"; }
};
template <>
struct ArgumentType<double> {
  static std::string word() { return "number"; }
};
template <>
struct ArgumentType<bool> {
  static std::string word() { return "yes or no"; }
};
template <>
struct ArgumentType<std::vector<std::string>> {
  static std::string word() { return "list of text"; }
};
template <>
struct ArgumentType<json::Value> {
  static std::string word() { return "any JSON value"; }
};
template <class R>
requires json::has_record<R>
struct ArgumentType<R> {
  static std::string word() { return "record " + std::string(json::Record<R>::name); }
};
template <class R>
requires json::has_record<R>
struct ArgumentType<std::optional<std::vector<R>>> {
  static std::string word() { return "optional list of " + std::string(json::Record<R>::name); }
};
template <class T>
requires(std::same_as<T, std::string> || std::same_as<T, std::int64_t> ||
         std::same_as<T, bool>) struct ArgumentType<std::optional<T>> {
  static std::string word() { return "optional " + ArgumentType<T>::word(); }
};

// Takes the page argument `key` as a T. A failure is the whole error value:
// "invalid args `key` for command `name`: <cause>".
template <page_argument T>
std::expected<T, std::string> take_argument(const Arguments& args, std::string_view key) {
  return args.take<T>(key);
}

}  // namespace quarl::commands
