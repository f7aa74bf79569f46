/*
 * Parses a plugin call's payload once, at construction, and keeps either the JSON value or the
 * parse error. A failure is reported only when a key is asked for, because the error text names
 * the key.
 */
#include "framework/webkit/args.h"

namespace quarl::framework::webkit {

Args::Args(std::string_view command, const Payload& payload)
    : command_(command), bytes_(payload.is_bytes()) {
  // A bytes payload leaves both value_ and parse_error_ empty, so member() has to test bytes_
  // first.
  if (bytes_) return;
  auto parsed = json::parse_argument(payload.data());
  if (parsed) {
    value_ = std::move(*parsed);
  } else {
    parse_error_ = parsed.error();
  }
}

std::string Args::invalid(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
         std::string(cause);
}

std::expected<const json::Value*, std::string> Args::member(std::string_view key) const {
  if (bytes_) {
    return std::unexpected(invalid(key, "command " + command_ + " expected a value for key " +
                                            std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  if (!value_) return std::unexpected(invalid(key, parse_error_));
  return value_->find(key);  // null for a payload that is no object
}

}  // namespace quarl::framework::webkit
