#pragma once
// The host of a web address, read and written back in its one normal form:
// a domain in lower-case ASCII (international names in their "xn--" form),
// an IPv4 address in dotted decimal, an IPv6 address compressed in brackets,
// or, for schemes that are not special, the opaque host percent-encoded.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarl::url {

// The host as written in an address, or why it is none: "invalid domain
// character", "invalid IPv4 address", "invalid IPv6 address", "invalid
// international domain name", "empty host". `opaque` is for the schemes
// that are not special, whose hosts are not domains.
std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque);

using Ipv6 = std::array<std::uint16_t, 8>;
// The eight pieces of the text between the brackets.
std::expected<Ipv6, std::string> parse_ipv6(std::string_view input);
// Lower-case hex, the first longest run of two or more zero pieces as "::".
std::string ipv6_text(const Ipv6& address);

}  // namespace quarl::url
