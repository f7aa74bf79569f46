/*
 * Carries one Notion request over HTTP and, separately, trades a refresh token for a new account.
 * Both exchanges use the client that make_client configures and stop reading at ANSWER_LIMIT. A
 * failed call becomes a sentence for the page, while a failed renewal becomes an absent account,
 * since its caller still has an earlier answer to return.
 */
#include "web/notion/call.h"

#include <tuple>

#include "json/json.h"
#include "web/notion/route.h"
#include "web/notion/store.h"

namespace quarl::notion {

namespace {

struct Renewal {
  std::string refresh_token;
};

}  // namespace
}  // namespace quarl::notion

namespace quarl::json {

// The specialization has to be declared before renew serializes a Renewal, which is why the
// namespace is closed and reopened around it.
template <>
struct Record<notion::Renewal> {
  static inline const auto fields =
      std::tuple{field("refreshToken", &notion::Renewal::refresh_token)};
};

}  // namespace quarl::json

namespace quarl::notion {

std::expected<http::Client, http::Error> make_client(const Settings& settings,
                                                     clock::Clock& clock) {
  http::Policy p;
  p.clock = clock::borrowed(clock);
  // The total time-out is the one bound, from the start of connecting: a
  // handshake that never finishes is not cut short by a connect bound.
  p.total_timeout = settings.total_timeout;
  p.connect_timeout = std::chrono::milliseconds(0);
  p.read_timeout = std::chrono::milliseconds(0);
  p.max_redirects = MAX_REDIRECTS;
  p.https_only = true;
  p.extra_root_pem = settings.extra_root_pem;
  return http::Client::make(std::move(p));
}

json::Value read_answer_body(std::string_view body) {
  auto value = json::read_text<json::Value>(body);
  // An unreadable body is not a failure: an HTML error page, say, still reaches the page with its
  // status and a null body.
  if (!value) return json::Value();
  return std::move(*value);
}

std::expected<NotionAnswer, std::string> call(http::Client& client, const Settings& settings,
                                              std::string_view method, const Request& request,
                                              std::string_view access_token,
                                              const http::StopCheck& stop) {
  // The address is built again here, even though notion_request has checked the path, because this
  // parsed form is what gets sent.
  auto url = address(settings.api_base, request.path);
  if (!url) return std::unexpected(std::string(UNREACHABLE_TEXT));
  http::Request r;
  r.url = std::move(*url);
  r.method = std::string(method);
  r.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  r.headers.emplace_back("Notion-Version", std::string(NOTION_VERSION));
  // An absent body and a JSON null are treated alike: neither a body nor a Content-Type is sent.
  if (request.body && !request.body->is_null()) {
    auto body = json::try_to_compact(*request.body);
    if (!body) return std::unexpected(std::string(UNREACHABLE_TEXT));
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(*body);
  }
  auto answer = client.read_whole(r, ANSWER_LIMIT, stop);
  if (!answer) {
    // Only an answer that began and then broke off carries a detail; the other failures share one
    // fixed sentence.
    if (answer.error().kind == http::Outcome::Kind::broken_body) {
      return std::unexpected(std::string(BROKE_OFF_TEXT) + http::describe(answer.error().error));
    }
    return std::unexpected(std::string(UNREACHABLE_TEXT));
  }
  // A 401 is returned as a result like other statuses, and notion_request depends on that to start
  // a renewal.
  return NotionAnswer{static_cast<std::uint16_t>(answer->head.status),
                      read_answer_body(answer->body)};
}

std::optional<Account> renew(http::Client& client, const Settings& settings,
                             std::string_view refresh_token, const http::StopCheck& stop) {
  // With no renewal address, nothing is sent and the refresh token stays here.
  if (settings.refresh_url.empty()) return std::nullopt;
  http::Request r;
  r.url = settings.refresh_url;
  r.method = "POST";
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json::to_compact(Renewal{std::string(refresh_token)});
  auto answer = client.read_whole(r, ANSWER_LIMIT, stop);
  if (!answer || answer->head.status < 200 || answer->head.status > 299) return std::nullopt;
  // The null protector means the answer must be plain JSON; one that starts with the sealed-file
  // marker gives none.
  return read_account(nullptr, answer->body, true);
}

}  // namespace quarl::notion
