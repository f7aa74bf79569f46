#pragma once
// The bodies of the capture, recording and computer-sound commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "speech/capture_commands/capture.h"
#include "speech/capture_commands/models.h"
#include "speech/capture_commands/recording.h"
#include "speech/capture_commands/refine.h"
#include "speech/capture_commands/transcribe.h"
#include "app/commands/wrapper.h"
#include "speech/recording_commands/commands.h"
#include "speech/system_audio/replies.h"
#include "speech/system_audio/state.h"

namespace quarl::commands::bodies {

using capture_commands::capture_start;
// The whole request's payload is the pushed audio.
std::expected<void, std::string> capture_push(capture_commands::CaptureState& state,
                                              system_audio::SystemAudio& feed, Request request);
using capture_commands::capture_cancel;
using capture_commands::capture_discard_recording;
using capture_commands::capture_fetch_model;
using capture_commands::capture_fetch_refine_model;
using capture_commands::capture_reassign_recording;
using capture_commands::capture_refine;
using capture_commands::capture_rewind;
using capture_commands::capture_stop;
using capture_commands::transcribe_wav;
using recording_commands::ai_keep_job_config;
using recording_commands::recording_delete;
using recording_commands::recording_digest;
using recording_commands::recording_job_state;
using recording_commands::recording_result_take;

// This platform records no computer sound: the refusal, and the feed is not
// touched.
system_audio::AudioStart system_audio_start(system_audio::SystemAudio& feed);
// Resets the feed; `heard` stays.
void system_audio_stop(system_audio::SystemAudio& feed);
// The two flags, each read under its own hold of the feed's lock.
system_audio::AudioStatus system_audio_status(system_audio::SystemAudio& feed);

}  // namespace quarl::commands::bodies
