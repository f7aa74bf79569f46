/*
 * Fetches the description of a place as JSON and returns it unchanged. The address is built first,
 * so a bad coordinate or zoom fails before a client exists. One capped read follows, and its
 * result is then tested in stages: not sent, no head, wrong status, broken body, not JSON. Each
 * stage has its own sentence and relies on those before it having passed.
 */
#include "web/geocode/command.h"

#include "web/geocode/request.h"
#include "web/geocode/settings.h"
#include "http/client.h"
#include "json/json.h"
#include "base/unicode.h"

namespace quarl::geocode {

std::expected<json::Value, std::string> geocode_place(const Settings& settings, clock::Clock& clock,
                                                      framework::Runtime& runtime, double lat,
                                                      double lon, std::uint8_t zoom,
                                                      std::string lang) {
  auto address = reverse_url(settings.base, lat, lon, zoom);
  if (!address) return std::unexpected(address.error());

  http::Policy p;
  p.clock = clock::borrowed(clock);
  p.total_timeout = settings.total_timeout;
  p.read_timeout = std::chrono::milliseconds(0);  // the total time-out bounds the wait
  // With no redirect followed, a 302 reaches the status test below and is reported as
  // "OpenStreetMap answered 302."
  p.max_redirects = 0;                            // a redirect is the answer
  p.user_agent = user_agent(settings.site);
  p.extra_root_pem = settings.extra_root_pem;
  auto client = http::Client::make(std::move(p));
  if (!client)
    return std::unexpected("cannot make an HTTP client: " + http::describe(client.error()));

  // The language goes through language_tag, which lets no line break or other control character
  // into the header and turns an empty text into "en".
  http::Request request(*address,
                        {{"Accept", "application/json"}, {"Accept-Language", language_tag(lang)}});
  // A request under way at exit ends at once rather than holding the exit.
  const http::StopCheck stop = [&runtime] { return runtime.shutting_down(); };
  // Only a successful answer's body is read.
  const auto success = [](const http::Head& h) { return h.status >= 200 && h.status <= 299; };
  const http::CappedAnswer got = client->read_capped(request, ANSWER_LIMIT, stop, success);
  // Tested before the missing head, so that the client's own reason is given rather than the
  // general sentence for an unreachable service.
  if (got.outcome.kind == http::Outcome::Kind::unsent) {
    return std::unexpected("cannot make an HTTP client: " + http::describe(got.outcome.error));
  }
  if (!got.head) return std::unexpected(std::string(UNREACHABLE_TEXT));
  // The status is judged before the outcome, so a 404 is reported by its number whatever became of
  // its body.
  if (!success(*got.head)) {
    return std::unexpected("OpenStreetMap answered " + std::to_string(got.head->status) + ".");
  }
  if (!got.outcome.ok()) return std::unexpected(std::string(UNREADABLE_TEXT));
  auto value = json::read_text<json::Value>(unicode::lossy_utf8(got.body));
  if (!value) return std::unexpected(std::string(NOT_JSON_TEXT));
  return std::move(*value);
}

}  // namespace quarl::geocode
