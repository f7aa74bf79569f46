#pragma once
// The invoke handler: every page call that is not a plugin's comes here.

#include "framework/app.h"
#include "framework/invoke.h"

namespace quarl::commands {

// Answers true for every name of the command table, matched byte for byte,
// and runs the command: a sync one has answered before this returns, an
// async one is in a task that answers when it ends. Answers false for any
// other name and leaves the call alone; the framework then refuses it with
// "Command <name> not found".
bool invoke_handler(const framework::App& app, framework::InvokeCall& call);

}  // namespace quarl::commands
