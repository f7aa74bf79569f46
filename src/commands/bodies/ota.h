#pragma once
// The update commands' bodies (over-the-air updates).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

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
