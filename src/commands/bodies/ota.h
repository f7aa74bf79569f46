#pragma once
// The bodies of the update commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"
#include "ota/apk.h"
#include "ota/check_and_install.h"

namespace quarl::commands::bodies {

inline constexpr auto ota_status = not_built;
using ota::ota_check;
inline constexpr auto ota_claim_boot = not_built;
inline constexpr auto ota_boot_ok = not_built;
inline constexpr auto ota_boot_failed = not_built;
inline constexpr auto ota_revert = not_built;
using ota::apk::ota_fetch_apk;

}  // namespace quarl::commands::bodies
