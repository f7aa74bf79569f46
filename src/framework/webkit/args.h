#pragma once
// The arguments of a plugin command, taken by name from the call's payload
// with the framework's fixed error texts:
//   "invalid args `<key>` for command `<command>`: <cause>"
// where the cause is the JSON reader's, "command <c> missing required key
// <k>", or the bytes-payload text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.h"
#include "json/json.h"

namespace quarl::framework::webkit {

class Args {
 public:
  Args(std::string_view command, const Payload& payload);

  // Required: a missing key (or null) is an error. Optional: none.
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const;
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const;

 private:
  std::string invalid(std::string_view key, std::string_view cause) const;
  // The member, or the error; null when absent.
  std::expected<const json::Value*, std::string> member(std::string_view key) const;

  std::string command_;
  bool bytes_ = false;
  std::optional<json::Value> value_;
  std::string parse_error_;
};

template <class T>
std::expected<T, std::string> Args::required(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr || (*m)->is_null()) {
    return std::unexpected(
        invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  auto v = json::read_value<T>(**m);
  if (!v) return std::unexpected(invalid(key, v.error()));
  return std::move(*v);
}

template <class T>
std::expected<std::optional<T>, std::string> Args::optional(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<T>();
  auto v = json::read_value<T>(**m);
  if (!v) return std::unexpected(invalid(key, v.error()));
  return std::optional<T>(std::move(*v));
}

}  // namespace quarl::framework::webkit
