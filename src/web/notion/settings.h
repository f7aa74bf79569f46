#pragma once
// Where the Notion proxy sends its calls, and the fixed values of those
// calls.
//
// QUARL_NOTION_API is the API base (its path included); QUARL_NOTION_REFRESH
// the base address of the maker's sign-in renewal service, to which
// REFRESH_PATH is joined. Nobody runs a renewal service for this program, and a
// refresh token must never go to a host we do not control, so the renewal's
// built-in value is empty: no renewal is tried.

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/settings.h"

namespace quarl::notion {

inline constexpr std::string_view API_BASE = "https://api.notion.com/v1/";
inline constexpr std::string_view REFRESH_BASE = "";
inline constexpr std::string_view REFRESH_PATH = "/quarl/api/notion/refresh";
inline constexpr std::string_view NOTION_VERSION = "2022-06-28";

inline constexpr std::array<std::string_view, 6> ROUTES{"search", "databases/", "data_sources/",
                                                        "pages",  "blocks/",    "users/me"};
inline constexpr std::array<std::string_view, 3> METHODS{"GET", "POST", "PATCH"};

inline constexpr std::chrono::milliseconds TOTAL_TIMEOUT{30'000};
inline constexpr int MAX_REDIRECTS = 10;
// Far above the API's largest pages; a longer answer is refused, not held.
inline constexpr std::size_t ANSWER_LIMIT = 64u << 20;

// The managed state of the proxy, read from the environment once, when the
// application starts (setup).
struct Settings {
  std::string api_base = std::string(API_BASE);  // ends in "/"
  std::string refresh_url;                       // empty: no renewal
  std::chrono::milliseconds total_timeout = TOTAL_TIMEOUT;
  // One more trusted root (PEM) for the client. Only tests set it.
  std::string extra_root_pem;
};

// The two settings. The client speaks https alone, so a value that is not
// https (plain http on a loopback host too) is ignored, with a diagnostic
// naming the setting, not its value, and the built-in value holds.
Settings read_settings(const base::Environment& env);

}  // namespace quarl::notion
