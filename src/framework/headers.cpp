/*
 * Keeps fields in a plain list; the view get() returns points into it, so use it before the next
 * add().
 */
#include "framework/headers.h"

#include "base/ascii.h"

namespace quarl::framework {

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (ascii::same_ignoring_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace quarl::framework
