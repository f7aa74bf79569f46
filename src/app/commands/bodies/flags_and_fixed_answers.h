#pragma once
// The four bodies that live in the command surface itself: they need nothing
// of their subsystem beyond its state's flags, or answer the same on every
// call.

#include "archive/export_commands/state.h"
#include "speech/system_audio/replies.h"

namespace quarl::commands::bodies {

// Raise the cancel flag, whether or not a run is under way; a flag raised
// with nothing running stays raised until the next run clears it as it
// starts.
void export_cancel(export_commands::ExportState& state);
void backup_cancel(export_commands::BackupState& state);

// Tells a started language-model engine to drop the model it holds; never
// starts one, never waits for it.
void ai_unload();

// This platform cannot record the computer's sound.
system_audio::AudioSupport system_audio_available();

}  // namespace quarl::commands::bodies
