/*
 * Accepts a server address from the environment if it is https, or http on a loopback host, and
 * otherwise hands back the caller's fallback. Both setting readers go through usable_base_address,
 * which judges the host as parse normalized it. A value that passes is returned in the spelling it
 * was given in.
 */
#include "url/base_address.h"

#include <arpa/inet.h>

#include "base/diag.h"
#include "url/url.h"

namespace quarl::url {

bool usable_base_address(std::string_view url) {
  // Read by the one address parser, so what is checked here is the host
  // the client will reach.
  auto parsed = parse(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme != "http" || !parsed->username.empty() || !parsed->password.empty()) {
    return false;
  }
  const std::string& host = *parsed->host;
  if (host == "localhost" || host == "[::1]") return true;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

std::string address_setting(const base::Environment& env, const char* name,
                            std::string_view fallback) {
  std::string v = env(name);
  if (v.empty()) return std::string(fallback);
  if (usable_base_address(v)) return v;
  diag(std::string(name) +
       " is not an https address (nor http on a loopback host); the built-in value holds");
  return std::string(fallback);
}

std::string https_setting(const base::Environment& env, const char* name,
                          std::string_view fallback) {
  std::string v = env(name);
  if (v.empty()) return std::string(fallback);
  if (usable_base_address(v) && parse(v)->scheme == "https") return v;
  diag(std::string(name) + " is not an https address; the built-in value holds");
  return std::string(fallback);
}

}  // namespace quarl::url
