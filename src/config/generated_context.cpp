/*
 * Gathers the configuration, package data and access control in turn, stopping at the first that
 * fails and passing its error text on unchanged, then joins them with the caller's assets in one
 * record.
 */
#include "config/generated_context.h"

#include <utility>

namespace quarl::config {

std::expected<GeneratedContext, std::string> generate_context(EmbeddedFiles assets) {
  auto config = app_config();
  if (!config) return std::unexpected(config.error());
  auto package = package_info();
  if (!package) return std::unexpected(package.error());
  auto access = acl::AccessControl::builtin();
  if (!access) return std::unexpected(access.error());
  // Moving out of the three results is sound only here, after each has been checked to hold a
  // value.
  return GeneratedContext{
      .config = std::move(*config),
      .package_info = std::move(*package),
      .app_icon = std::nullopt,
      .default_window_icon = default_window_icon(),
      .access_control = std::move(*access),
      .assets = std::move(assets),
      .plugin_global_scripts = {},
  };
}

std::string app_version(const GeneratedContext& context) {
  return context.package_info.version.text();
}

}  // namespace quarl::config
