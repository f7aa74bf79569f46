#pragma once
// The bodies of the capture, recording and computer-sound commands, under the
// names the command table calls. A body not in this build yet is `not_built`.
// Its subsystem plugs the body in by replacing that one line with the body
// itself: a declaration of the function, or a using-declaration of the one
// that does the work. Its parameters are the table row's, in order, and it
// answers what wrapper.h can write; anything else fails to compile.

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto capture_start = not_built;
inline constexpr auto capture_push = not_built;
inline constexpr auto capture_stop = not_built;
inline constexpr auto capture_cancel = not_built;
inline constexpr auto capture_rewind = not_built;
inline constexpr auto capture_refine = not_built;
inline constexpr auto capture_fetch_model = not_built;
inline constexpr auto capture_fetch_refine_model = not_built;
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
