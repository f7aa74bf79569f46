#pragma once
// The arguments of one call, taken out of its payload by name, the one way
// for the application's commands and the framework's own plugins alike. The
// page tells the refusals apart by their words:
//   "invalid args `<key>` for command `<command>`: <cause>"
// where the cause is "command <c> missing required key <k>", the bytes-
// payload text, or the JSON reader's own description ("invalid type: ...").
//
// A missing member is refused, unless the type is an optional one (none);
// a null member is read as the type reads null (an optional: none).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.h"
#include "json/argument_members.h"
#include "json/json.h"

namespace quarl::framework {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// The payload is parsed once, when the first argument is taken, so a command
// that takes none never looks at it. A fault inside one member's value is
// that argument's alone; a payload that cannot be read into members at all
// refuses the first argument taken. `command` and `payload` must outlive it.
class Arguments {
 public:
  Arguments(std::string_view command, const Payload& payload)
      : command_(command), payload_(payload) {}

  std::string_view command() const { return command_; }

  // The payload's member named `key`; nullptr when it is missing (no such
  // member, or a payload that is no JSON object). Fails with the cause when
  // no argument can be had at all (a raw-bytes payload, or text that is not
  // JSON), and when the member's own value is not JSON.
  std::expected<const json::Value*, std::string> member(std::string_view key) const;

  // The argument `key` as a T; a failure is the whole error text.
  template <class T>
  std::expected<T, std::string> take(std::string_view key) const;

 private:
  std::string_view command_;
  const Payload& payload_;
  mutable std::optional<json::Result<json::ArgumentMembers>> parsed_;
};

template <class T>
inline constexpr bool is_optional_argument = false;
template <class T>
inline constexpr bool is_optional_argument<std::optional<T>> = true;

template <class T>
std::expected<T, std::string> Arguments::take(std::string_view key) const {
  auto refused = [&](std::string_view cause) {
    return std::unexpected(invalid_args_text(key, command_, cause));
  };
  auto found = member(key);
  if (!found) return refused(found.error());
  if (*found == nullptr) {
    if constexpr (is_optional_argument<T>) {
      return T{};
    } else {
      return refused(missing_key_text(command_, key));
    }
  }
  auto value = json::read_value<T>(**found);
  if (!value) return refused(value.error());
  return std::move(*value);
}

}  // namespace quarl::framework
