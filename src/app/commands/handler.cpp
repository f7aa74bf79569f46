/*
 * Looks the called name up in the command table and runs the match, or declines the call.
 */
#include "app/commands/handler.h"

#include "app/commands/table.h"

namespace quarl::commands {

bool invoke_handler(const framework::App& app, framework::InvokeCall& call) {
  const Command* command = find_command(call.command);
  if (command == nullptr) return false;
  command->run(app, call);
  return true;
}

}  // namespace quarl::commands
