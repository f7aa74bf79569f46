#pragma once
// The command table: the 84 commands the page invokes, each with its kind
// (sync or async), its parameters in the order its body takes them
// (injected values first, then the page arguments with their keys and
// types) and its body. The table is the protocol between the page and the
// native half; table.cpp holds it, in one place.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/wrapper.h"

namespace quarl::commands {

// Every row, in the table's order; made once, on first use.
const std::vector<Command>& command_table();

// The row named exactly `name` (byte for byte), or nullptr.
const Command* find_command(std::string_view name);

// Every state the table injects, registered on `app`; else the first one
// missing: "setup registered no <type>, which <command> takes". Setup ends
// with this, so a missing state stops the start instead of failing one call.
std::expected<void, std::string> every_state_managed(const framework::App& app);

// One row as text: "update_note sync: store NotesStore; id text; body text;
// expectedRevision whole number" ("... async: none" without parameters).
std::string describe(const Command& command);

}  // namespace quarl::commands
