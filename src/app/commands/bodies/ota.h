#pragma once
// The bodies of the update commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "app/commands/wrapper.h"
#include "ota/apk.h"
#include "ota/boot_commands.h"
#include "ota/check_and_install.h"

namespace quarl::commands::bodies {

using ota::ota_boot_failed;
using ota::ota_boot_ok;
using ota::ota_check;
using ota::ota_claim_boot;
using ota::ota_revert;
using ota::ota_status;
using ota::apk::ota_fetch_apk;

}  // namespace quarl::commands::bodies
