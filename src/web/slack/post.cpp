#include "web/slack/post.h"

#include "base/unicode.h"
#include "web/slack/rules.h"

namespace quarl::slack {

std::expected<http::Client, http::Error> make_client(const Settings& settings,
                                                     clock::Clock& clock) {
  http::Policy p;
  p.clock = clock::borrowed(clock);
  // The total time-out is the one bound, from the start of connecting: a
  // handshake that never finishes is not cut short by a connect bound.
  p.total_timeout = settings.total_timeout;
  p.connect_timeout = std::chrono::milliseconds(0);
  p.read_timeout = std::chrono::milliseconds(0);
  p.max_redirects = 0;
  p.https_only = true;
  p.extra_root_pem = settings.extra_root_pem;
  return http::Client::make(std::move(p));
}

std::expected<void, std::string> post(http::Client& client, const std::string& webhook,
                                      std::string message, const http::StopCheck& stop) {
  http::Request request(webhook, {{"Content-Type", "application/json"}});
  request.method = "POST";
  request.body = std::move(message);
  const http::CappedAnswer got = client.read_capped(request, ANSWER_LIMIT, stop);
  const http::Outcome& out = got.outcome;
  if (out.kind == http::Outcome::Kind::unsent) {
    return std::unexpected("cannot make an HTTP client: " + http::describe(out.error));
  }
  if (!got.head) {
    return std::unexpected(std::string(out.timed_out ? TIMED_OUT_TEXT : UNREACHABLE_TEXT));
  }
  // A body that broke off, or one too long to match any rule, reads as empty.
  const std::string text = out.ok() ? unicode::lossy_utf8(got.body) : std::string();
  if (auto refused = answer_message(got.head->status, text)) return std::unexpected(*refused);
  return {};
}

}  // namespace quarl::slack
