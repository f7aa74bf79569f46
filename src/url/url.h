#pragma once
// Web addresses read the way browsers read them (the WHATWG URL Standard's
// parser, for an address on its own, with no base to resolve against) and
// written back in their normal form: the scheme and domains in lower case,
// default ports dropped, "." and ".." resolved, and the characters that must
// be escaped percent-encoded. Two texts naming the same address so come out
// the same.
//
// The escapes are those the common parsers apply: "^" stays as it is in a
// path, and so does a space in an opaque path ("voradodi:a b").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::url {

struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // as written back; "" for an empty host
  std::optional<std::uint16_t> port;  // none for the scheme's default
  // An opaque path ("mailto:a@b") is one text; any other is its segments.
  bool opaque_path = false;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The whole address in its normal form.
  std::string href() const;
};

// Why `input` is no address: "relative URL without a base", "empty host",
// "invalid port number" or the host's reason (host.h).
std::expected<Url, std::string> parse(std::string_view input);

// parse(input)->href(), or none.
std::optional<std::string> normalize(std::string_view input);

// http, https, ws, wss, ftp and file, whose addresses have hosts that are
// domains and whose "\" counts as "/".
bool special_scheme(std::string_view scheme);

}  // namespace quarl::url
