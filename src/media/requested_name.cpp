/*
 * Cuts the name out by position alone and returns a view into the caller's string, which must
 * outlive it.
 */
#include "media/requested_name.h"

namespace quarl {

std::string_view requested_name(std::string_view uri) {
  std::string_view path = uri;
  if (const auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    const auto after_host = uri.find('/', scheme_end + 3);
    path = after_host == std::string_view::npos ? std::string_view{} : uri.substr(after_host);
  }
  path = path.substr(0, path.find('?'));
  const auto first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view{} : path.substr(first);
}

}  // namespace quarl
