#pragma once
// One call of Notion's API, and the renewal of the sign-in, over the
// request's one HTTP client.
//
// Nothing here logs a request's headers or body, and no failure sentence
// holds a token or an address.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "web/notion/account.h"
#include "web/notion/request.h"
#include "web/notion/settings.h"

namespace quarl::notion {

inline constexpr std::string_view UNREACHABLE_TEXT =
    "Notion couldn't be reached. Check the connection.";
inline constexpr std::string_view BROKE_OFF_TEXT = "Notion's answer broke off: ";

// The client of one `notion_request`: https only, redirects followed at
// most MAX_REDIRECTS in a row, and the settings' total time-out as its only
// time-out (no connect or read bound of its own), kept against `clock`.
std::expected<http::Client, http::Error> make_client(const Settings& settings, clock::Clock& clock);

// Sends `method` (already checked) to the base followed by the request's
// path, with the bearer token and, when there is a body, the compact body.
// Every status is a result; the body is null when it is empty or not JSON.
std::expected<NotionAnswer, std::string> call(http::Client& client, const Settings& settings,
                                              std::string_view method, const Request& request,
                                              std::string_view access_token,
                                              const http::StopCheck& stop = {});

// Exchanges the refresh token at the renewal service for an account; none
// when the renewal fails in any way (the caller then keeps the first 401).
// Only Content-Type is sent: the access token never goes there.
std::optional<Account> renew(http::Client& client, const Settings& settings,
                             std::string_view refresh_token, const http::StopCheck& stop = {});

// The body read as JSON; null for an empty text or one that is not JSON.
json::Value read_answer_body(std::string_view body);

}  // namespace quarl::notion
