/*
 * Answers page calls for two plugins that do no work. A command they know, matched exactly and
 * with its case, gets the JSON text "null" straight away; for another name they return false and
 * leave the reply untouched for the caller.
 */
#include "framework/plugins.h"

#include <algorithm>
#include <array>

#include "framework/invoke.h"

namespace quarl::framework {

std::string not_a_path_text() { return "URL is not a valid path"; }

bool Haptics::handle(const App&, std::string_view command, InvokeCall& call) {
  static constexpr std::array<std::string_view, 4> known = {
      "impact_feedback", "notification_feedback", "selection_feedback", "vibrate"};
  if (std::ranges::find(known, command) == known.end()) return false;
  call.reply.ok("null");
  return true;
}

bool WindowDecorations::handle(const App&, std::string_view command, InvokeCall& call) {
  if (command != "show_snap_overlay") return false;
  call.reply.ok("null");
  return true;
}

}  // namespace quarl::framework
