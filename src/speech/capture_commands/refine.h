#pragma once
// The better-words pass: a stretch of a note's kept recording, from a time
// on, decoded again with the larger model, answered as timed phrases. One
// pass runs at a time in the process, never beside a live capture, and
// every capture_start (and the exit) stops one under way.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "files/files.h"
#include "process/recorded_segment.h"
#include "process/emit.h"
#include "process/paths.h"
#include "speech/capture_commands/state.h"

namespace quarl::framework {
class Runtime;
}

namespace quarl::capture_commands {

// Decodes recordings/<id>.wav from `from_ms` on with the better-words model,
// steered by the end of `prompt_tail`, sending "capture://refine-progress"
// {id, percent} through `emit` as it goes and once more with 100 on
// success; the recording is read through `files`, the decode runs on
// `runtime`'s blocking pool. Times count
// from the start of the recording; fewer than 100 ms left answers none,
// with no model loaded. Sentences: "busy", the models folder's, "model
// missing", "no such recording", read_file's, the engine's, "cancelled"
// (the pass was stopped), "the refine pass stopped: <why>".
std::expected<std::vector<RecordedSegment>, std::string> capture_refine(
    const paths::Resolved& models, const paths::Resolved& recordings, files::Files& files,
    const process::Emit& emit, framework::Runtime& runtime, CaptureState& state, std::string id,
    std::uint64_t from_ms, std::string prompt_tail);

}  // namespace quarl::capture_commands
