#pragma once
// The bodies of the update commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"
#include "ota/boot_commands.h"

namespace quarl::commands::bodies {

using ota::ota_status;
inline constexpr auto ota_check = not_built;
using ota::ota_boot_failed;
using ota::ota_boot_ok;
using ota::ota_claim_boot;
using ota::ota_revert;
inline constexpr auto ota_fetch_apk = not_built;

}  // namespace quarl::commands::bodies
