#pragma once
// The backup marker ".voradodi-backup.json" that a backup leaves in its
// folder on the drive: who wrote it, when, how many notes, and a mark per
// backed-up file by its path inside the backup folder. It is what makes the
// next backup incremental, so it is read leniently: every key may be
// missing. Written pretty, for people who look at the drive.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"

namespace quarl::backup {

// One backed-up file. Which files carry a hash and which a modification
// time is the backup's choice; an absent one is left out when written.
struct Mark {
  std::uint64_t size = 0;  // bytes
  std::optional<std::string> hash{};
  std::optional<std::int64_t> modified{};

  bool operator==(const Mark&) const = default;
};

struct Manifest {
  std::string app{};           // the product that wrote the backup
  std::string backed_up_at{};  // the time of the backup, as the request gave it
  std::uint64_t notes = 0;
  std::map<std::string, Mark> files{};  // by path, written in byte order

  bool operator==(const Manifest&) const = default;
};

}  // namespace quarl::backup

template <>
struct quarl::json::Record<quarl::backup::Mark> {
  using T = quarl::backup::Mark;
  static constexpr std::string_view name = "Mark";
  static inline const auto fields = std::tuple{
      required("size", &T::size),
      defaulted("hash", &T::hash).omit_when_absent(),
      defaulted("modified", &T::modified).omit_when_absent(),
  };
};

template <>
struct quarl::json::Record<quarl::backup::Manifest> {
  using T = quarl::backup::Manifest;
  static constexpr std::string_view name = "Manifest";
  static inline const auto fields = std::tuple{
      defaulted("app", &T::app),
      defaulted("backedUpAt", &T::backed_up_at),
      defaulted("notes", &T::notes),
      defaulted("files", &T::files),
  };
};
