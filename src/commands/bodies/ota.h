#pragma once
// The bodies of the update commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto ota_status = not_built;
inline constexpr auto ota_check = not_built;
inline constexpr auto ota_claim_boot = not_built;
inline constexpr auto ota_boot_ok = not_built;
inline constexpr auto ota_boot_failed = not_built;
inline constexpr auto ota_revert = not_built;
inline constexpr auto ota_fetch_apk = not_built;

}  // namespace quarl::commands::bodies
