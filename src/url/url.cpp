/*
 * Reads an absolute web address into a Url and writes it back in normal form. parse cleans the
 * text, then runs a state machine over it byte by byte: states gather bytes in a shared buffer,
 * and a delimiter moves them into the Url and picks the next state. Stepping the cursor back hands
 * the same byte to the next state. Whether the scheme is special decides how backslashes, hosts
 * and queries are treated, so it is settled before the rest is read. Url::href joins the parts
 * again, and normalize does both in a row.
 */
#include "url/url.h"

#include "base/ascii.h"
#include "url/host.h"
#include "url/percent.h"

namespace quarl::url {
namespace {

// Bytes are read as 0 to 255, so -1 cannot be mistaken for one, not even for a NUL in the text.
constexpr int END = -1;  // the code point past the last

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  path_or_authority,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

using ascii::is_alpha;
using ascii::is_digit;
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The path buffer keeps "%2e" as written, since "%" is not in the path set, so the escaped
// spellings of a dot must be recognized here.
bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

bool drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return drive_letter(s) && s[1] == ':'; }

// Leading and trailing controls and spaces go, and so do tabs and newlines
// anywhere.
std::string cleaned(std::string_view in) {
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') out += in[i];
  }
  return out;
}

void shorten(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::expected<Url, std::string> parse(std::string_view raw) {
  const std::string in = cleaned(raw);
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : END;
  };
  auto remaining_starts = [&](std::ptrdiff_t i, char c) { return at(i + 1) == c; };

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  const auto no_base = std::unexpected(std::string("relative URL without a base"));
  // "?" and "#" begin the query and the fragment from several states.
  auto begin = [&](int c) {
    if (c == '?') {
      url.query = "";
      state = State::query;
    } else {
      url.fragment = "";
      state = State::fragment;
    }
  };
  auto take_host = [&](std::string_view text) -> std::expected<void, std::string> {
    auto host = parse_host(text, !special);
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);
    buffer.clear();
    return {};
  };

  // Runs one step past the last byte, so that the current state sees END and can store what it has
  // gathered. A state that steps p back at END gets another round, since the exit test at the
  // bottom looks at p after the switch.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (!is_alpha(c)) return no_base;
        buffer += lower(c);
        state = State::scheme;
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts(p, '/')) {
            state = State::path_or_authority;
            // Skips the slash just seen ahead, so the next state looks at the byte after it:
            // another slash starts an authority, anything else a path.
            ++p;
          } else {
            url.opaque_path = true;
            // An opaque path, as in "mailto:a@b", is a single string in path[0]; href writes it
            // without a leading slash.
            url.path.assign(1, "");
            state = State::opaque_path;
          }
        } else {
          return no_base;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // A further "@" shows that the earlier one belonged to the user info: "a@b@h" gives the
          // username "a%40b" and the host h.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon splits the name from the password; later ones are encoded as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username,
                        static_cast<unsigned char>(b), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(std::string("empty host"));
          // What was gathered since the last "@" is the host and port, so p goes back over it;
          // with the loop's own ++p, the host state starts on its first byte.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Colons within brackets belong to an IPv6 address and do not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(std::string("empty host"));
          if (auto taken = take_host(buffer); !taken) return std::unexpected(taken.error());
          state = State::port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::unexpected(std::string("empty host"));
          if (auto taken = take_host(buffer); !taken) return std::unexpected(taken.error());
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so a long run of digits cannot overflow the 32-bit value.
              if (port > 65535) return std::unexpected(std::string("invalid port number"));
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::unexpected(std::string("invalid port number"));
        }
        break;

      case State::file:
      case State::file_slash:
        // "file:", then up to two slashes before the host.
        if (state == State::file) url.host = "";
        if (c == '/' || c == '\\') {
          state = state == State::file ? State::file_slash : State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // The buffer must not be cleared in this branch, because the path state goes on with the
          // two bytes in it.
          if (drive_letter(buffer)) {
            // "file://C:/x": the drive is the path's first segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(host.error());
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?' || c == '#') {
          begin(c);
        } else if (c != END) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == END || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // Dot segments are resolved before anything is stored. One with no slash after it leaves
          // an empty last segment: "/a/b/.." drops b and ends as "/a/".
          if (double_dot(buffer)) {
            shorten(url);
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // Turns "C|" into "C:", the form that shorten recognizes. "|" is not in the path set,
            // so it is still a single byte here.
            if (url.scheme == "file" && url.path.empty() && drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?' || c == '#') begin(c);
        } else {
          encode_into(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?' || c == '#') {
          begin(c);
        } else if (c != END) {
          encode_into(url.path[0], static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == END) {
          // The query is gathered raw and encoded once its end is known; for special schemes the
          // apostrophe is escaped too.
          encode_into(*url.query, buffer, special ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') begin(c);
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::fragment:
        // A further "#" is plain text here, as the fragment set does not contain it.
        if (c != END)
          encode_into(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      // An empty password leaves no colon behind: "u:@h" is written as "u@h".
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // "voradodi:/.//x": without it, the path's empty first segment would
    // read back as an empty host.
    out += "/.";
  }
  if (opaque_path) {
    out += path.empty() ? std::string() : path[0];
  } else {
    for (const auto& segment : path) out += "/" + segment;
  }
  // Tests presence, not content, so a bare "?" or "#" at the end is written back.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::string> normalize(std::string_view input) {
  auto url = parse(input);
  if (!url) return std::nullopt;
  return url->href();
}

}  // namespace quarl::url
