#pragma once
// The bodies of the capture, recording and computer-sound commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "capture_commands/models.h"
#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto capture_start = not_built;
inline constexpr auto capture_push = not_built;
inline constexpr auto capture_stop = not_built;
inline constexpr auto capture_cancel = not_built;
inline constexpr auto capture_rewind = not_built;
inline constexpr auto capture_refine = not_built;
using capture_commands::capture_fetch_model;
using capture_commands::capture_fetch_refine_model;
inline constexpr auto capture_discard_recording = not_built;
inline constexpr auto capture_reassign_recording = not_built;
inline constexpr auto transcribe_wav = not_built;
inline constexpr auto recording_delete = not_built;
inline constexpr auto recording_digest = not_built;
inline constexpr auto recording_job_state = not_built;
inline constexpr auto recording_result_take = not_built;
inline constexpr auto ai_keep_job_config = not_built;
inline constexpr auto system_audio_start = not_built;
inline constexpr auto system_audio_stop = not_built;
inline constexpr auto system_audio_status = not_built;

}  // namespace quarl::commands::bodies
