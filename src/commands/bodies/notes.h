#pragma once
// The note commands' bodies (the note library).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto create_note = not_built;
inline constexpr auto get_note = not_built;
inline constexpr auto list_notes = not_built;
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
inline constexpr auto latest_command_mutation = not_built;
inline constexpr auto library_reveal = not_built;
inline constexpr auto sync_put_file = not_built;

}  // namespace quarl::commands::bodies
