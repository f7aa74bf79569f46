/*
 * Words the argument refusals and looks up members in a payload that is parsed on first use. The
 * cache is filled from a const method without a lock, so one Arguments must not be used by two
 * threads at once.
 */
#include "framework/arguments.h"

namespace quarl::framework {

namespace {
std::string s(std::string_view v) { return std::string(v); }
}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
  return "invalid args `" + s(key) + "` for command `" + s(command) + "`: " + s(cause);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + s(command) + " missing required key " + s(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + s(command) + " expected a value for key " + s(key) +
         " but the IPC call used a bytes payload";
}

std::expected<const json::Value*, std::string> Arguments::member(std::string_view key) const {
  if (payload_.is_bytes()) return std::unexpected(bytes_payload_text(command_, key));
  // A failed parse is kept as well, so later arguments get the same error without another parse.
  if (!parsed_) parsed_ = json::parse_argument_members(payload_.data());
  if (!*parsed_) return std::unexpected(parsed_->error());
  const json::ArgumentMembers& members = **parsed_;
  // Checked before the lookup so that a member with a broken value is not taken for a missing one.
  if (auto fault = members.faults.find(key); fault != members.faults.end()) {
    return std::unexpected(fault->second);
  }
  return members.value.find(key);
}

}  // namespace quarl::framework
