#include "web/geocode/command.h"

#include "web/geocode/request.h"
#include "web/geocode/settings.h"
#include "http/client.h"
#include "json/json.h"
#include "library/text.h"

namespace quarl::geocode {

namespace {

// The head, and the body only of a successful answer, up to ANSWER_LIMIT.
struct AnswerReader final : http::Sink {
  std::optional<int> status;
  std::string body;
  bool too_long = false;

  bool head(const http::Head& h) override {
    status = h.status;
    return h.status >= 200 && h.status <= 299;
  }
  bool piece(std::string_view bytes) override {
    if (body.size() + bytes.size() > ANSWER_LIMIT) {
      too_long = true;
      return false;
    }
    body.append(bytes);
    return true;
  }
};

}  // namespace

std::expected<json::Value, std::string> geocode_place(const framework::App& app, double lat,
                                                      double lon, std::uint8_t zoom,
                                                      std::string lang) {
  const Settings* kept = app.state<Settings>();
  const Settings settings = kept ? *kept : read_settings();
  auto address = reverse_url(settings.base, lat, lon, zoom);
  if (!address) return std::unexpected(address.error());

  http::Policy p;
  p.total_timeout = settings.total_timeout;
  p.read_timeout = std::chrono::milliseconds(0);  // the total time-out bounds the wait
  p.max_redirects = 0;                            // a redirect is the answer
  p.user_agent = user_agent(settings.site);
  p.extra_root_pem = settings.extra_root_pem;
  auto client = http::Client::make(std::move(p));
  if (!client)
    return std::unexpected("cannot make an HTTP client: " + http::describe(client.error()));

  http::Request request(*address,
                        {{"Accept", "application/json"}, {"Accept-Language", language_tag(lang)}});
  AnswerReader reader;
  // A request under way at exit ends at once rather than holding the exit.
  const http::StopCheck stop = [&app] { return app.runtime().shutting_down(); };
  const http::Outcome out = client->send(request, reader, stop);
  if (out.kind == http::Outcome::Kind::unsent) {
    return std::unexpected("cannot make an HTTP client: " + http::describe(out.error));
  }
  if (!reader.status) return std::unexpected(std::string(UNREACHABLE_TEXT));
  if (*reader.status < 200 || *reader.status > 299) {
    return std::unexpected("OpenStreetMap answered " + std::to_string(*reader.status) + ".");
  }
  if (!out.ok()) return std::unexpected(std::string(UNREADABLE_TEXT));
  auto value = json::read_text<json::Value>(library::text::lossy_utf8(reader.body));
  if (!value) return std::unexpected(std::string(NOT_JSON_TEXT));
  return std::move(*value);
}

}  // namespace quarl::geocode
