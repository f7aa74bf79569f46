#pragma once
// The bodies of the language-model commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"
#include "framework/app.h"
#include "llm/hardware_report.h"

namespace quarl::commands::bodies {

inline constexpr auto ai_models = not_built;
// The device report of this machine; it cannot fail.
llm::HardwareReport ai_device(const framework::App& app);
inline constexpr auto ai_generate = not_built;
inline constexpr auto ai_infer_command = not_built;
inline constexpr auto ai_cancel = not_built;
inline constexpr auto ai_delete_model = not_built;

}  // namespace quarl::commands::bodies
