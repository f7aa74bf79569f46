/*
 * Builds the refusal sentences by plain concatenation, copying the names out of the caller's
 * views, so each returned string owns its text and may outlive them.
 */
#include "app/commands/texts.h"

namespace quarl::commands {

namespace {
std::string s(std::string_view v) { return std::string(v); }
}  // namespace

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + s(field) + "` on command `" + s(command) +
         "`. You must call `.manage()` before using this command";
}

std::string failed_unexpectedly_text(std::string_view command) {
  return s(command) + " failed unexpectedly.";
}

}  // namespace quarl::commands
