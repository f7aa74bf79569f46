#pragma once
// Percent-encoding as web addresses use it. Each set names the bytes that
// must be written as "%XX" in one part of an address; every byte of a
// non-ASCII character is in every set, so encoding byte by byte gives the
// same text as encoding the character's UTF-8 bytes.

#include <optional>
#include <string>
#include <string_view>

namespace quarl::url {

enum class EncodeSet {
  c0_control,     // controls and non-ASCII: opaque hosts and paths
  fragment,       // + space " < > `
  query,          // + space " # < >
  special_query,  // the query's, and ' (for http, https, ws, wss, ftp, file)
  path,           // the query's, and ? ` { }
  userinfo,       // the path's, and / : ; = @ [ \ ] ^ |
};

bool in_set(unsigned char byte, EncodeSet set);

// Appends `byte`, as "%XX" (upper-case hex) when it is in `set`.
void encode_into(std::string& out, unsigned char byte, EncodeSet set);
void encode_into(std::string& out, std::string_view bytes, EncodeSet set);

// "%XX" back to its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// The same, for a text that must be well escaped: none when a "%" is not
// followed by two hex digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace quarl::url
