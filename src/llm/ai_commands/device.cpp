#include "app/commands/bodies/ai.h"

#include "llm/hardware.h"

namespace quarl::commands::bodies {

llm::HardwareReport ai_device(const framework::App&) { return llm::hardware::hardware_report(); }

}  // namespace quarl::commands::bodies
