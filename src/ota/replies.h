#pragma once
// The replies of the update commands `ota_check`, `ota_status` and
// `ota_claim_boot`. All are only written, compact, with every key present
// (an absent value as null).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "ota/package.h"
#include "ota/services.h"

namespace quarl::ota {

struct UpdateCheck {
  // The outcome for the page: "offline", "needs-native", "quarantined",
  // "current" or "installed".
  std::string web;
  std::optional<std::string> web_build;    // null with "offline"
  std::optional<std::string> web_version;  // null with "offline"
  std::optional<ApkInfo> apk;              // found beside that manifest and verified
  std::optional<std::string> error;        // why "offline"; otherwise null
  std::optional<std::string> source;       // null with "offline"
};

struct UpdateStatus {
  std::string native_version;
  std::uint32_t native_generation = 0;
  std::optional<std::string> embedded_build;
  std::optional<std::string> embedded_version;
  std::optional<std::string> active_build;
  std::optional<std::string> active_version;
  std::optional<std::string> running_build;  // null when the embedded page runs
  std::vector<std::string> quarantined;
  std::vector<std::string> sources;  // in the order they are tried
  Services services;
  std::optional<std::string> store;  // the store the build was made for
};

// The bundle handed out at launch.
struct BootClaim {
  std::string build;
  std::string version;
  std::string base;  // the origin its files are served from
  std::string entry;
  std::vector<std::string> styles;
};

struct ClaimReply {
  std::optional<BootClaim> bundle;  // null when the embedded page is to run
};

}  // namespace quarl::ota

namespace quarl::json {

template <>
struct Record<ota::UpdateCheck> {
  using U = ota::UpdateCheck;
  static inline const auto fields = std::tuple{
      field("web", &U::web), field("webBuild", &U::web_build), field("webVersion", &U::web_version),
      field("apk", &U::apk), field("error", &U::error),        field("source", &U::source),
  };
};

template <>
struct Record<ota::UpdateStatus> {
  using U = ota::UpdateStatus;
  static inline const auto fields = std::tuple{
      field("nativeVersion", &U::native_version),
      field("nativeGeneration", &U::native_generation),
      field("embeddedBuild", &U::embedded_build),
      field("embeddedVersion", &U::embedded_version),
      field("activeBuild", &U::active_build),
      field("activeVersion", &U::active_version),
      field("runningBuild", &U::running_build),
      field("quarantined", &U::quarantined),
      field("sources", &U::sources),
      field("services", &U::services),
      field("store", &U::store),
  };
};

template <>
struct Record<ota::BootClaim> {
  using B = ota::BootClaim;
  static inline const auto fields = std::tuple{
      field("build", &B::build), field("version", &B::version), field("base", &B::base),
      field("entry", &B::entry), field("styles", &B::styles),
  };
};

template <>
struct Record<ota::ClaimReply> {
  static inline const auto fields = std::tuple{field("bundle", &ota::ClaimReply::bundle)};
};

}  // namespace quarl::json
