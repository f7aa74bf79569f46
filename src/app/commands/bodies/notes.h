#pragma once
// The bodies of the note commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "library/note_commands.h"
#include "app/commands/wrapper.h"

namespace quarl::commands::bodies {

using commands::apply_command_mutation;
using commands::create_note;
using commands::delete_note;
using commands::get_note;
using commands::latest_command_mutation;
using commands::library_reveal;
using commands::list_notes;
using commands::set_note_archived;
using commands::set_note_formatted;
using commands::set_note_recording;
using commands::set_note_starred;
using commands::store_apply;
using commands::sync_put_file;
using commands::undo_command_mutation;
using commands::update_note;
using commands::versions_read;
using commands::versions_write;

}  // namespace quarl::commands::bodies
