#pragma once
// The fixed values of a preview's one request, and the managed state that
// lets tests shorten its time-out.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quarl::link_preview {

// From connecting to the end of the body, redirects included.
inline constexpr std::chrono::milliseconds TOTAL_TIMEOUT{8'000};
// Redirects followed in a row; one more fails the request.
inline constexpr int MAX_REDIRECTS = 5;
// The most of a body that is read: a head is far shorter.
inline constexpr std::size_t HEAD_LIMIT = 524'288;
inline constexpr std::string_view USER_AGENT = "Mozilla/5.0 (compatible; QuarlLinkPreview/1.0)";
inline constexpr std::string_view ACCEPT = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1";

// The managed state of `link_preview`: setup registers the built-in values.
struct Settings {
  std::chrono::milliseconds total_timeout = TOTAL_TIMEOUT;
  // One more trusted root (PEM) for the client. Only tests set it.
  std::string extra_root_pem;
};

}  // namespace quarl::link_preview
