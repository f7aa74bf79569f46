#pragma once
// The framework's folder resolver: where the application's data and cache
// folders are (data, cache, config). On Linux these follow the XDG base-directory rules.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quarl::framework {

class PathResolver {
 public:
  // Reads an environment variable; a test hands in its own.
  using Env = std::function<std::optional<std::string>(const char*)>;

  // `identifier` is joined to each base folder (com.orvenworks.quarl).
  explicit PathResolver(std::string identifier, Env env = {});

  // $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>.
  // A relative XDG value is ignored, as the XDG rules say. Fails with
  // "unknown path" when no absolute base can be found.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // $XDG_CACHE_HOME/<identifier>, else $HOME/.cache/<identifier>.
  std::expected<std::filesystem::path, std::string> app_cache_dir() const;
  // $XDG_CONFIG_HOME/<identifier>, else $HOME/.config/<identifier>.
  std::expected<std::filesystem::path, std::string> app_config_dir() const;

  const std::string& identifier() const { return identifier_; }

 private:
  std::expected<std::filesystem::path, std::string> base(const char* xdg_var,
                                                         const char* home_rel) const;
  std::string identifier_;
  Env env_;
};

}  // namespace quarl::framework
