/*
 * Decides whether texts from outside may be used and words the refusal when they may not.
 * validate_manifest drives the other checks: each address goes through valid_source_url, the build
 * through parse_build_id and each file's path through safe_relative_path, and the first failure
 * ends it. Manifest text enters a failure sentence only by way of quoted or base::echoed.
 */
#include "ota/checks.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <unordered_set>

#include "base/ascii.h"
#include "base/echo.h"
#include "base/hex.h"

namespace quarl::ota {

namespace {

constexpr std::size_t MAX_NOTES_BYTES = 2000;
constexpr std::size_t MAX_ADDRESSES = 8;
constexpr std::size_t MAX_URL_BYTES = 512;
constexpr std::string_view HTTPS = "https://";

bool path_byte(unsigned char c) {
  return ascii::is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == '_' || c == '/';
}

bool sha256_text(std::string_view s) {
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!base::is_hex_digit(c)) return false;
  return true;
}

// Characters that would hide or reorder what the reader of a failure sees.
bool escaped(UChar32 c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  return u_charType(c) == U_FORMAT_CHAR;
}

void append_hex(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::optional<std::uint64_t> parse_build_id(std::string_view text) {
  if (text.size() != 14) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned char c : text) {
    if (!ascii::is_digit(c)) return std::nullopt;
    // Fourteen digits give at most 99999999999999, far below the 64-bit limit, so this cannot
    // overflow.
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::string_view> safe_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/') return std::nullopt;
  for (unsigned char c : text)
    if (!path_byte(c)) return std::nullopt;
  std::size_t start = 0;
  // Looks at whole segments: "a//b" has an empty one in the middle and "a/" an empty one at the
  // end, so both are refused, while "..a" passes because it is not equal to "..".
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view segment = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return text;
}

bool valid_source_url(std::string_view text) {
  if (text.size() < HTTPS.size() || text.size() > MAX_URL_BYTES) return false;
  if (!text.starts_with(HTTPS) || text.ends_with('/')) return false;
  // Read as unsigned so that bytes from 0x80 up stay clear of the control range; as negative chars
  // they would fail the test against 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == ' ' || c == '"' || c == '#' || c == '\\' || c == 0x7F) return false;
  }
  // What follows the scheme, up to any further "://", must not be empty.
  return text.find("://", HTTPS.size()) != HTTPS.size();
}

std::expected<void, std::string> validate_manifest(const Manifest& m) {
  if (m.notes && m.notes->size() > MAX_NOTES_BYTES) {
    return std::unexpected("notes longer than 2000 bytes");
  }
  if (m.sources.size() > MAX_ADDRESSES || m.services.model_mirrors.size() > MAX_ADDRESSES) {
    return std::unexpected("too many sources or mirrors");
  }
  auto address = [](const std::string& url) -> std::expected<void, std::string> {
    if (valid_source_url(url)) return {};
    return std::unexpected("unacceptable URL " + ota::quoted(url));
  };
  for (const std::string& url : m.sources)
    if (auto ok = address(url); !ok) return ok;
  for (const std::string& url : m.services.model_mirrors)
    if (auto ok = address(url); !ok) return ok;
  if (m.services.format)
    if (auto ok = address(*m.services.format); !ok) return ok;
  if (m.schema != 1) return std::unexpected("unknown manifest schema " + std::to_string(m.schema));
  if (!parse_build_id(m.build)) return std::unexpected("bad build id " + ota::quoted(m.build));

  // Holds views into the paths of `m.files`, so it must not outlive the manifest. A path listed
  // twice counts once.
  std::unordered_set<std::string_view> shipped;
  shipped.reserve(m.files.size());
  for (const ManifestFile& f : m.files) shipped.insert(f.path);
  for (const ManifestFile& f : m.files) {
    if (!safe_relative_path(f.path)) return std::unexpected("unsafe path " + ota::quoted(f.path));
    if (!sha256_text(f.sha256)) return std::unexpected(base::echoed(f.path) + ": bad sha256");
  }
  auto listed = [&](const std::string& name) -> std::expected<void, std::string> {
    if (shipped.contains(name)) return {};
    return std::unexpected("the manifest names " + base::echoed(name) + " but does not ship it");
  };
  // The entry and the styles need no path check of their own: a match is byte for byte a path that
  // passed safe_relative_path in the loop above.
  if (auto ok = listed(m.entry); !ok) return ok;
  for (const std::string& style : m.styles)
    if (auto ok = listed(style); !ok) return ok;
  return {};
}

std::string quoted(std::string_view whole) {
  const std::string_view text = base::echo_head(whole);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // An ill-formed sequence can span several bytes. U8_NEXT has already moved `i` past them, so
      // each one from `start` is written out: a lone 0xFF gives \xff.
      for (std::int32_t k = start; k < i; ++k) append_hex(out, "\\x%02x", s[k]);
      continue;
    }
    // Each `continue` goes on with the outer loop, so a character escaped here is not added a
    // second time below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (escaped(c)) {
      append_hex(out, "\\u{%x}", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  // `text` is the head of `whole`, so a shorter length means that something was cut and the mark
  // is due.
  if (text.size() < whole.size()) out += base::ECHO_CUT;
  out += '"';
  return out;
}

}  // namespace quarl::ota
