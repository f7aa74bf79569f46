#pragma once
// The Slack channels the page has saved, as kept in "slack.json".

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace quarl::slack {

struct Kept {
  // Channel id to its incoming-webhook address, in byte order of the ids; an
  // id given twice keeps the address given last. The addresses are secrets.
  std::map<std::string, std::string> channels;
};

}  // namespace quarl::slack

namespace quarl::json {

template <>
struct Record<slack::Kept> {
  static constexpr std::string_view name = "Kept";
  static inline const auto fields = std::tuple{defaulted("channels", &slack::Kept::channels)};
};

}  // namespace quarl::json
