#pragma once
// Start-up builds the generated context on a thread of its own with a large
// stack, and waits for it before anything else happens.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "config/embedded_files.h"
#include "config/generated_context.h"

namespace quarl::config {

inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
inline constexpr const char* CONTEXT_THREAD_NAME = "quarl-context";

using ContextBuilder = std::function<std::expected<GeneratedContext, std::string>(EmbeddedFiles)>;

// Runs `build` (normally `generate_context`) with `assets` on a new thread
// named "quarl-context" with a stack of `stack_bytes` and joins it at once.
// Errors: "unable to create thread with 8MiB stack" when the thread cannot
// be started; "the generated context failed during its creation: <cause>"
// when building fails or throws. The caller ends the process with exit
// code 101 on either.
std::expected<GeneratedContext, std::string> build_context_on_thread(
    EmbeddedFiles assets, ContextBuilder build = generate_context,
    std::size_t stack_bytes = CONTEXT_STACK_BYTES);

}  // namespace quarl::config
