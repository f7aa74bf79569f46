/*
 * Downloads signed JSON documents and hands them on only once their signature holds. fetch_signed
 * drives the work: get_no_cache brings the document and then its ".sig" companion,
 * verify_signature tries the pair against the key list, and json::read_text turns the bytes into a
 * Manifest or an ApkInfo. The first failure ends the call with a sentence that opens with the
 * address concerned. The values inside a record are not judged here; the update check runs
 * validate_manifest on a manifest afterwards.
 */
#include "ota/fetch.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "crypto/base64/base64.h"
#include "crypto/ed25519.h"
#include "json/json.h"
#include "base/unicode.h"
#include "ota/manifest.h"
#include "ota/package.h"

namespace quarl::ota::fetch {

namespace {

std::string too_large(std::size_t max_bytes) {
  return "the answer is larger than " + std::to_string(max_bytes) + " bytes";
}

// Why the head of an answer refuses its body: an error status, or a
// declared length over the cap; none when the body is read.
std::optional<std::string> refused_head(const http::Head& h, std::size_t max) {
  if (h.status >= 400 && h.status <= 599) return "HTTP status " + std::to_string(h.status);
  // A declared length over the cap fails before any of the body is read.
  if (auto length = h.header("Content-Length")) {
    std::uint64_t n = 0;
    const char* end = length->data() + length->size();
    auto [at, ec] = std::from_chars(length->data(), end, n);
    // With a cap of 1000, a declared "1001" is refused and "1000" passes; a number too big for 64
    // bits is refused as well. Text such as "12x" is no length and is ignored, which leaves the
    // body to the cap given to read_capped.
    if (ec == std::errc::result_out_of_range || (ec == std::errc{} && at == end && n > max)) {
      return too_large(max);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<http::Client, std::string> update_client(clock::Clock& clock,
                                                       const ClientOptions& options) {
  http::Policy policy;
  policy.clock = clock::borrowed(clock);
  policy.connect_timeout = options.connect_timeout;
  policy.read_timeout = options.read_timeout;
  policy.total_timeout = std::chrono::milliseconds{0};
  policy.max_redirects = MAX_REDIRECTS;
  policy.extra_root_pem = options.extra_root_pem;
  auto client = http::Client::make(std::move(policy));
  if (!client)
    return std::unexpected("cannot start an HTTP client: " + http::describe(client.error()));
  return std::move(*client);
}

std::expected<std::string, std::string> get_no_cache(http::Client& client, std::string_view url,
                                                     std::size_t max_bytes,
                                                     const http::StopCheck& stop) {
  // The client's texts never hold the address; the failure gets it here.
  auto fail = [&](const std::string& description) {
    return std::unexpected(std::string(url) + ": " + description);
  };
  std::optional<std::string> refused;
  // The callback judges the head and keeps its reason in `refused`, which outlives the call;
  // returning false turns the body down.
  http::CappedAnswer got = client.read_capped({std::string(url), {{"cache-control", "no-cache"}}},
                                              max_bytes, stop, [&](const http::Head& h) {
                                                refused = refused_head(h, max_bytes);
                                                return !refused;
                                              });
  // Asked first, so that a refused answer is reported by its kept reason, such as "HTTP status
  // 404", whatever the outcome says.
  if (refused) return fail(*refused);
  if (got.too_long) return fail(too_large(max_bytes));
  if (!got.outcome.ok()) return fail(http::describe(got.outcome.error));
  return std::move(got.body);
}

bool verify_with_trusted_keys(std::string_view message, std::string_view signature,
                              std::string_view keys) {
  // An Ed25519 signature is 64 bytes, so another length fails before any key is tried.
  if (signature.size() != 64) return false;
  while (!keys.empty()) {
    const std::size_t end = keys.find('\n');
    std::string_view line = keys.substr(0, end);
    // A last line without a line end leaves `end` at npos: the line then took all the rest, and
    // the list is emptied to end the loop.
    keys = end == std::string_view::npos ? std::string_view{} : keys.substr(end + 1);
    // Cutting at "#" cannot shorten a key, because the base64 alphabet has no such character.
    line = unicode::trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // A line that is no key is skipped, not an error: one bad line must not
    // lock out the others.
    auto key = base64::decode(line);
    if (!key || key->size() != 32) continue;
    // One matching key is enough, so the list can hold several keys at once.
    if (crypto::ed25519_verify(*key, message, signature)) return true;
  }
  // Also reached when the list is empty or holds only comments: without a key nothing verifies.
  return false;
}

bool verify_signature(std::string_view context, std::string_view document,
                      std::string_view signature_text, std::string_view keys) {
  auto signature = base64::decode(unicode::trim(signature_text));
  if (!signature) return false;
  // The signature covers the context's bytes followed directly by the document's. With contexts
  // "A" and "B", a document D signed as "AD" does not verify as "BD", so one kind of document
  // cannot stand in for another.
  std::string message;
  message.reserve(context.size() + document.size());
  message.append(context).append(document);
  return verify_with_trusted_keys(message, *signature, keys);
}

template <class T>
std::expected<T, std::string> fetch_signed(http::Client& client, std::string_view url,
                                           std::string_view context, std::string_view keys,
                                           const http::StopCheck& stop) {
  auto document = get_no_cache(client, url, MAX_DOCUMENT_BYTES, stop);
  if (!document) return std::unexpected(std::move(document.error()));
  // For ".../ota.json" this asks for ".../ota.json.sig", and a failure names that longer address.
  auto signature = get_no_cache(client, std::string(url) + ".sig", MAX_SIGNATURE_BYTES, stop);
  if (!signature) return std::unexpected(std::move(signature.error()));
  // Nothing of the document is parsed before its signature holds: a forged
  // body never reaches the JSON reader.
  if (!verify_signature(context, *document, unicode::lossy_utf8(*signature), keys))
    return std::unexpected(std::string(url) +
                           ": the signature did not verify against any trusted key");
  // Parses the very bytes that were verified; fetching or altering them in between would break
  // that tie.
  auto record = json::read_text<T>(*document);
  if (!record) return std::unexpected(std::string(url) + ": " + record.error());
  return std::move(*record);
}

// The template's body is in this source file, so each record type used elsewhere needs its
// instantiation here; a call with another type would not link.
template std::expected<Manifest, std::string> fetch_signed<Manifest>(
    http::Client&, std::string_view, std::string_view, std::string_view, const http::StopCheck&);
template std::expected<ApkInfo, std::string> fetch_signed<ApkInfo>(http::Client&, std::string_view,
                                                                   std::string_view,
                                                                   std::string_view,
                                                                   const http::StopCheck&);

}  // namespace quarl::ota::fetch
