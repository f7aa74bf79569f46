#pragma once
// The configuration's development address, "scheme://host[:port][/path]":
// read by the program's one address parser (url/url.h), less what such an
// address may not hold (user information, white space), with its port as
// written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarl::config {

struct Url {
  std::string scheme;                 // lower case
  std::string host;                   // lower case
  std::optional<std::uint16_t> port;  // when written
  std::string path;                   // "/" when none was written

  // The address written back: scheme, "://", host, ":port" when set, path.
  std::string text() const;
  bool operator==(const Url&) const = default;
};

// Fails with "invalid URL \"<text>\": <what is wrong>".
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace quarl::config
