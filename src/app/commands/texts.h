#pragma once
// The command surface's own answers. The page tells refusals apart by these
// words, so each is built here once, exactly.

#include <string>
#include <string_view>

#include "framework/arguments.h"

namespace quarl::commands {

// A page argument that could not be had, and the causes of the framework's
// own making: framework/arguments.h.
using framework::bytes_payload_text;
using framework::invalid_args_text;
using framework::missing_key_text;

// A managed state the command needs that nobody registered.
std::string state_not_managed_text(std::string_view field, std::string_view command);

// A body or a conversion that threw: the call is still answered, with this.
std::string failed_unexpectedly_text(std::string_view command);

}  // namespace quarl::commands
