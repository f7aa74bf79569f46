#pragma once
// The bodies of the note commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/note_commands.h"
#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto create_note = not_built;
using commands::get_note;
using commands::list_notes;
inline constexpr auto update_note = not_built;
inline constexpr auto delete_note = not_built;
inline constexpr auto store_apply = not_built;
inline constexpr auto set_note_formatted = not_built;
inline constexpr auto set_note_starred = not_built;
inline constexpr auto set_note_archived = not_built;
inline constexpr auto set_note_recording = not_built;
inline constexpr auto versions_read = not_built;
inline constexpr auto versions_write = not_built;
inline constexpr auto apply_command_mutation = not_built;
inline constexpr auto undo_command_mutation = not_built;
using commands::latest_command_mutation;
using commands::library_reveal;
using commands::sync_put_file;

}  // namespace quarl::commands::bodies
