#pragma once
// The card under a line that holds only a link: the address that finally
// answered, and the title, site and description read from its head.

#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace quarl::link_preview {

struct Preview {
  std::string url;  // the final address, in its normal form
  std::optional<std::string> title;
  std::optional<std::string> site;
  std::optional<std::string> description;
};

}  // namespace quarl::link_preview

namespace quarl::json {

// An absent field is left out, never written as null.
template <>
struct Record<link_preview::Preview> {
  static inline const auto fields =
      std::tuple{field("url", &link_preview::Preview::url),
                 field("title", &link_preview::Preview::title).omit_when_absent(),
                 field("site", &link_preview::Preview::site).omit_when_absent(),
                 field("description", &link_preview::Preview::description).omit_when_absent()};
};

}  // namespace quarl::json
