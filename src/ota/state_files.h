#pragma once
// The three small files the update service keeps in its "ota" folder:
// `state.json` (Stored), `sources.json` (Known) and `installed.json`
// (Installed). Every key defaults, so a damaged file read with
// files::read_own_json_or and the all-defaults record counts as an empty one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "ota/services.h"
#include "files/json_file.h"

namespace quarl::ota {

// The update state. Its compact form writes every key, an absent build as
// null, each value one way, so comparing two compact forms tells whether
// the state changed and the file must be written again.
struct Stored {
  std::optional<std::string> active;     // the bundle in use
  std::optional<std::string> previous;   // the bundle in use before it
  std::optional<std::string> pending;    // staked at a launch, before it reported started
  std::uint32_t strikes = 0;             // launches counted against the staked build
  std::vector<std::string> quarantined;  // never run again
};

// What is remembered of a verified manifest that named update sources.
struct Known {
  std::vector<std::string> sources;
  Services services;
  std::optional<std::string> build;
};

struct Installed {
  std::optional<std::string> build;  // the newest build installed
};

}  // namespace quarl::ota

namespace quarl::json {

template <>
struct Record<ota::Stored> {
  using S = ota::Stored;
  static constexpr std::string_view name = "Stored";
  static inline const auto fields = std::tuple{
      defaulted("active", &S::active),           defaulted("previous", &S::previous),
      defaulted("pending", &S::pending),         defaulted("strikes", &S::strikes),
      defaulted("quarantined", &S::quarantined),
  };
};

template <>
struct Record<ota::Known> {
  using K = ota::Known;
  static constexpr std::string_view name = "Known";
  static inline const auto fields = std::tuple{
      defaulted("sources", &K::sources),
      defaulted("services", &K::services),
      defaulted("build", &K::build),
  };
};

template <>
struct Record<ota::Installed> {
  static constexpr std::string_view name = "Installed";
  static inline const auto fields = std::tuple{defaulted("build", &ota::Installed::build)};
};

}  // namespace quarl::json
