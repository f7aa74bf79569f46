#pragma once
// The services block that a manifest names and the update service
// remembers: where model files may be downloaded from.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace quarl::ota {

struct Services {
  // Carried with the mirrors and written back exactly as read; nothing here
  // gives it a meaning.
  std::optional<std::string> format;
  std::vector<std::string> model_mirrors;  // base addresses, most preferred first

  bool operator==(const Services&) const = default;
};

}  // namespace quarl::ota

namespace quarl::json {

template <>
struct Record<ota::Services> {
  static constexpr std::string_view name = "Services";
  static inline const auto fields = std::tuple{
      defaulted("format", &ota::Services::format),
      defaulted("modelMirrors", &ota::Services::model_mirrors),
  };
};

}  // namespace quarl::json
