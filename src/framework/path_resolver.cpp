/*
 * Builds per-application folder paths from environment variables. The three public getters differ
 * only in the variable and the home-relative fallback they hand to base(), which reads through
 * env_ at every call, so a changed variable shows at once. No folder is created here.
 */
#include "framework/path_resolver.h"

#include <cstdlib>

namespace quarl::framework {

PathResolver::PathResolver(std::string identifier, Env env)
    : identifier_(std::move(identifier)), env_(std::move(env)) {
  // Calling an empty std::function throws, so base() relies on env_ being filled here.
  if (!env_) {
    env_ = [](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    };
  }
}

std::expected<std::filesystem::path, std::string> PathResolver::base(const char* xdg_var,
                                                                     const char* home_rel) const {
  // An unset, empty or relative value falls through to HOME.
  if (auto v = env_(xdg_var); v && !v->empty() && std::filesystem::path(*v).is_absolute()) {
    return std::filesystem::path(*v) / identifier_;
  }
  if (auto home = env_("HOME");
      home && !home->empty() && std::filesystem::path(*home).is_absolute()) {
    // HOME "/home/u" with ".cache" and identifier "app" gives "/home/u/.cache/app".
    return std::filesystem::path(*home) / home_rel / identifier_;
  }
  return std::unexpected(std::string("unknown path"));
}

std::expected<std::filesystem::path, std::string> PathResolver::app_data_dir() const {
  return base("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> PathResolver::app_cache_dir() const {
  return base("XDG_CACHE_HOME", ".cache");
}

std::expected<std::filesystem::path, std::string> PathResolver::app_config_dir() const {
  return base("XDG_CONFIG_HOME", ".config");
}

}  // namespace quarl::framework
