/*
 * Translates between the engine's scheme requests and the framework's calls. A POST is taken apart
 * into command, payload, caller and optional call number, or turned straight into the response
 * that refuses it; once the call has run, its answer is wrapped as a response again. The functions
 * keep no state, so they can be used in any order and for several calls at once.
 */
#include "framework/webkit/ipc.h"

#include <charconv>

#include "base/utf8.h"
#include "url/percent.h"

namespace quarl::framework::webkit {
namespace {

SchemeResponse text_response(int status, std::string text) {
  SchemeResponse r{.status = status, .headers = {}, .body = std::move(text)};
  // Every page may read the answer: a refused call must still learn why.
  r.headers.add("Access-Control-Allow-Origin", "*");
  r.headers.add("Content-Type", "text/plain; charset=utf-8");
  r.headers.add("Cache-Control", "no-store");
  return r;
}

}  // namespace

std::expected<PageCall, SchemeResponse> read_page_call(const SchemeRequest& request) {
  if (request.method != "POST") return std::unexpected(text_response(405, "page calls are POSTed"));
  constexpr std::string_view base = "ipc://localhost/";
  std::string_view uri = request.uri;
  if (!uri.starts_with(base)) return std::unexpected(text_response(404, "no such call"));
  uri.remove_prefix(base.size());
  bool bytes = false;
  std::optional<std::uint64_t> number;
  if (const auto q = uri.find('?'); q != std::string_view::npos) {
    std::string_view query = uri.substr(q + 1);
    uri = uri.substr(0, q);
    // Items may come in any order and unknown ones are skipped: "bytes&answer=7" sets `bytes` on
    // the first turn and `number` to 7 on the second. The last item has no '&' after it, which
    // empties `query` and ends the loop.
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (item == "bytes") bytes = true;
      constexpr std::string_view key = "answer=";
      if (item.starts_with(key)) {
        std::uint64_t n = 0;
        const char* end = item.data() + item.size();
        auto [at, ec] = std::from_chars(item.data() + key.size(), end, n);
        // The digits must fill the whole item and fit 64 bits. "answer=7x" or an overflowing
        // number leaves the call unnumbered rather than refused.
        if (ec == std::errc() && at == end) number = n;
      }
    }
  }
  // Decoded only after the query is cut off, so an encoded "%3F" stays part of the command's name
  // instead of starting a query.
  auto command = url::percent_decode_strict(uri);
  if (!command || command->empty()) return std::unexpected(text_response(404, "no such call"));

  PageCall call;
  call.command = std::move(*command);
  // An empty body stands for a call without arguments and is read as an empty JSON object; raw
  // bytes are passed on even when empty.
  call.payload = bytes ? Payload::bytes(request.body)
                       : Payload::json(request.body.empty() ? "{}" : request.body);
  // An opaque origin ("null": a sandboxed frame, a data: page) is no address.
  const auto origin = request.headers.get("Origin");
  call.caller.url =
      origin && !origin->empty() && *origin != "null" ? std::string(*origin) + "/" : "";
  call.number = number;
  return call;
}

bool fits_script(std::string_view json) {
  return json.find('\0') == std::string_view::npos && base::valid_utf8(json);
}

SchemeResponse delivered_response() {
  SchemeResponse r{.status = 202};
  r.headers.add("Access-Control-Allow-Origin", "*");
  r.headers.add("Cache-Control", "no-store");
  return r;
}

SchemeResponse answer_response(Answer answer) {
  if (!answer) return text_response(400, std::move(answer.error()));
  // The answer is moved, not copied: a list of every note is megabytes.
  SchemeResponse r{.status = 200, .headers = {}, .body = std::move(*answer)};
  r.headers.add("Access-Control-Allow-Origin", "*");
  r.headers.add("Content-Type", "application/json");
  r.headers.add("Cache-Control", "no-store");
  return r;
}

// Only POST and the Content-Type header are granted, which is what a call uses. The page may keep
// this answer for 600 seconds, so not every call costs a preflight.
SchemeResponse preflight_response() {
  SchemeResponse r{.status = 204};
  r.headers.add("Access-Control-Allow-Origin", "*");
  r.headers.add("Access-Control-Allow-Methods", "POST");
  r.headers.add("Access-Control-Allow-Headers", "Content-Type");
  r.headers.add("Access-Control-Max-Age", "600");
  return r;
}

}  // namespace quarl::framework::webkit
