#pragma once
// Update documents fetched and trusted. A manifest ("ota.json") or a
// package description ("apk.json") is taken only when one of the trusted
// keys signed exactly its bytes, put behind its kind's context, so trust
// rests on the key and not on whichever server (or redirect) answered. The
// signature is the document's address + ".sig": the standard base64 form,
// padded, of the 64-byte Ed25519 signature, white space around it allowed.
//
// The trusted-key text is read line by line: everything from "#" on is a
// comment, and what is left, trimmed, is the base64 form of one raw 32-byte
// public key; blank lines and lines that are no such key are skipped. A
// signature by any listed key is accepted.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "clock/clock.h"
#include "http/client.h"
#include "ota/compiled_texts.h"

namespace quarl::ota::fetch {

// What the publisher's signing tool puts before each kind of document: nine
// ASCII characters and a zero byte, different for the two kinds so that a
// signature made for one never passes for the other. The tool must use
// exactly these.
inline constexpr std::string_view MANIFEST_CONTEXT{"quarl-ota\0", 10};
inline constexpr std::string_view PACKAGE_CONTEXT{"quarl-apk\0", 10};

// Far above what a source serves (a manifest of several hundred files is
// about 60 KB, a signature 88 bytes); a longer answer is refused while it
// streams, never held.
inline constexpr std::size_t MAX_DOCUMENT_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t MAX_SIGNATURE_BYTES = 1024;

inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds READ_TIMEOUT{30'000};
inline constexpr int MAX_REDIRECTS = 10;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
  // The longest wait for more of an answer; a whole request has no limit.
  std::chrono::milliseconds read_timeout = READ_TIMEOUT;
  // One more trusted root (PEM) for the loopback HTTPS servers of tests.
  // Only tests set it; it changes which servers answer, never which
  // documents are trusted.
  std::string extra_root_pem;
};

// The client of all update traffic: http and https, at most MAX_REDIRECTS
// redirects in a row, its read time-out kept against `clock`. Failure:
// "cannot start an HTTP client: <reason>".
std::expected<http::Client, std::string> update_client(clock::Clock& clock,
                                                       const ClientOptions& options = {});

// The whole body of a GET of `url` sent with "cache-control: no-cache", at
// most `max_bytes` long. A failure to send, a status from 400 to 599, a
// failure while reading and a longer body are all "<url>: <description>".
// `stop` is polled during the transfer; raised, it ends it as a failure.
std::expected<std::string, std::string> get_no_cache(http::Client& client, std::string_view url,
                                                     std::size_t max_bytes = MAX_DOCUMENT_BYTES,
                                                     const http::StopCheck& stop = {});

// Whether one of the keys signed `message`: `signature` must be 64 bytes.
bool verify_with_trusted_keys(std::string_view message, std::string_view signature,
                              std::string_view keys = TRUSTED_KEYS_TEXT);

// Whether the signature file's text, trimmed and decoded as strict base64,
// is a trusted key's signature of `context` followed by `document`.
bool verify_signature(std::string_view context, std::string_view document,
                      std::string_view signature_text, std::string_view keys = TRUSTED_KEYS_TEXT);

// The document at `url` and its signature at `url` + ".sig", checked, and
// only then read as one JSON value of T (ota::Manifest or ApkInfo), white
// space after it allowed. Failures name the address: "<url>: the signature
// did not verify against any trusted key", "<url>: <the reader's words>",
// or get_no_cache's. A manifest comes back unchecked: the caller runs
// validate_manifest. Never retries; writes nothing. `stop` ends either
// transfer as get_no_cache's does.
template <class T>
std::expected<T, std::string> fetch_signed(http::Client& client, std::string_view url,
                                           std::string_view context,
                                           std::string_view keys = TRUSTED_KEYS_TEXT,
                                           const http::StopCheck& stop = {});

}  // namespace quarl::ota::fetch
