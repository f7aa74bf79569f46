/*
 * Puts together the fixed sentences a failed command is answered with, inserting the names it is
 * given unchanged.
 */
#include "commands/texts.h"

namespace quarl::commands {

namespace {
// Before C++26 a std::string and a std::string_view cannot be joined with +, so a view is copied
// into a string first.
std::string s(std::string_view v) { return std::string(v); }
}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
  return "invalid args `" + s(key) + "` for command `" + s(command) + "`: " + s(cause);
}

// Takes the command before the key, the reverse of invalid_args_text; swapped arguments would
// still compile. For get_note and id it gives "command get_note missing required key id", which
// can then serve as that function's cause.
std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + s(command) + " missing required key " + s(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + s(command) + " expected a value for key " + s(key) +
         " but the IPC call used a bytes payload";
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + s(field) + "` on command `" + s(command) +
         "`. You must call `.manage()` before using this command";
}

std::string not_available_text(std::string_view command) {
  return s(command) + " is not available in this build yet.";
}

std::string failed_unexpectedly_text(std::string_view command) {
  return s(command) + " failed unexpectedly.";
}

}  // namespace quarl::commands
