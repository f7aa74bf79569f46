#pragma once
// The bodies of the deep-link and starting-over commands (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "app/reset.h"
#include "app/links/links.h"

namespace quarl::commands::bodies {

using links::links_take;
using reset::reset_local_data;

}  // namespace quarl::commands::bodies
