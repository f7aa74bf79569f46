#include "web/link_preview/command.h"

#include <algorithm>

#include "base/ascii.h"
#include "http/client.h"
#include "base/unicode.h"
#include "web/link_preview/read_head.h"
#include "web/link_preview/settings.h"
#include "url/url.h"

namespace quarl::link_preview {

namespace {

bool ends_head_at(std::string_view bytes, std::size_t from) {
  static constexpr std::string_view END = "</head>";
  for (std::size_t i = from; i + END.size() <= bytes.size(); ++i) {
    std::size_t k = 0;
    while (k < END.size() && ascii::to_lower(bytes[i + k]) == END[k]) ++k;
    if (k == END.size()) return true;
  }
  return false;
}

// Takes the final answer's head, and of an HTML body only the bytes up to
// its "</head>" or HEAD_LIMIT; any other body is not read at all.
struct HeadReader final : http::Sink {
  std::optional<http::Head> got;
  bool html = false;
  std::string bytes;

  bool head(const http::Head& h) override {
    got = h;
    html = is_html(h.header("Content-Type"));
    return h.status >= 200 && h.status <= 299 && html;
  }
  bool piece(std::string_view chunk) override {
    // A "</head>" may straddle two chunks: look again from 6 bytes back.
    const std::size_t from = bytes.size() >= 6 ? bytes.size() - 6 : 0;
    bytes.append(chunk);
    if (bytes.size() >= 7 && ends_head_at(bytes, from)) return false;
    return bytes.size() < HEAD_LIMIT;
  }
};

http::Policy policy_of(const Settings& settings, clock::Clock& clock) {
  http::Policy p;
  p.clock = clock::borrowed(clock);
  p.total_timeout = settings.total_timeout;
  p.read_timeout = std::chrono::milliseconds(0);  // the total time-out bounds the wait
  p.max_redirects = MAX_REDIRECTS;
  p.user_agent = std::string(USER_AGENT);
  p.extra_root_pem = settings.extra_root_pem;
  return p;
}

}  // namespace

bool is_html(const std::optional<std::string>& content_type) {
  if (!content_type) return true;
  const bool odd_byte = std::ranges::any_of(*content_type, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 || b > 0x7E) && b != '\t';
  });
  return odd_byte || content_type->find("html") != std::string::npos;
}

std::string site_of(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::expected<Preview, std::string> link_preview(const Settings& settings, clock::Clock& clock,
                                                 framework::Runtime& runtime, std::string url) {
  auto parsed = url::parse(unicode::trim(url));
  if (!parsed) return std::unexpected(std::string(NOT_AN_ADDRESS_TEXT));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(std::string(NOT_A_PAGE_TEXT));
  }
  auto client = http::Client::make(policy_of(settings, clock));
  if (!client)
    return std::unexpected("cannot make an HTTP client: " + http::describe(client.error()));

  // The address sent is the one that was checked, in its normal form.
  const std::string address = parsed->href();
  HeadReader reader;
  // A preview under way at exit ends at once rather than holding the exit.
  const http::StopCheck stop = [&runtime] { return runtime.shutting_down(); };
  const http::Outcome out =
      client->send(http::Request(address, {{"Accept", std::string(ACCEPT)}}), reader, stop);
  if (out.kind == http::Outcome::Kind::unsent) {
    return std::unexpected("cannot make an HTTP client: " + http::describe(out.error));
  }
  if (!reader.got) return std::unexpected(std::string(UNREACHABLE_TEXT));
  const http::Head& head = *reader.got;
  if (head.status < 200 || head.status > 299) {
    return std::unexpected("The page answered " + std::to_string(head.status) + ".");
  }

  auto final_url = url::parse(head.final_url);
  Preview preview;
  preview.url = final_url ? final_url->href() : address;
  if (reader.html) {
    // What arrived before a break or the time-out is used as it is.
    if (reader.bytes.size() > HEAD_LIMIT) reader.bytes.resize(HEAD_LIMIT);
    preview = read_head(unicode::lossy_utf8(reader.bytes), std::move(preview));
  }
  const std::optional<std::string>& host = final_url ? final_url->host : parsed->host;
  if (!preview.site && host) preview.site = site_of(*host);
  return preview;
}

}  // namespace quarl::link_preview
