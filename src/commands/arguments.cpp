/*
 * Looks up a command's argument by key, parsing the payload on first use and keeping the outcome,
 * error included, for later calls.
 */
#include "commands/arguments.h"

namespace quarl::commands {

std::expected<const json::Value*, std::string> Arguments::member(std::string_view key) {
  if (payload_.is_bytes()) return std::unexpected(bytes_payload_text(command_, key));
  if (!parsed_) parsed_ = json::parse_argument(payload_.data());
  if (!*parsed_) return std::unexpected(parsed_->error());
  return (*parsed_)->find(key);
}

}  // namespace quarl::commands
