#pragma once
// Hands the generated context to the framework: the compiled-in access
// control behind the framework's access interface, the embedded page behind
// its asset interface.

#include "config/generated_context.h"
#include "framework/context.h"

namespace quarl::config {

framework::Context framework_context(GeneratedContext context);

}  // namespace quarl::config
