#pragma once
// Everything the application framework is started with that is fixed when
// the program is built, in one record built once at start-up and handed to
// the framework's builder.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/acl/access_control.h"
#include "config/config.h"
#include "config/embedded_files.h"
#include "config/package_info.h"
#include "config/window_icon.h"

namespace quarl::config {

struct GeneratedContext {
  Config config;
  PackageInfo package_info;
  std::optional<Image> app_icon;  // none: the default window icon serves
  Image default_window_icon;
  acl::AccessControl access_control;  // the manifests and the resolved capability set
  EmbeddedFiles assets;
  std::vector<std::string> plugin_global_scripts;  // none
};

// Builds the record around the page's files. Fails only if a constant text
// (the development address, the version) does not parse or the compiled-in
// permission data does not resolve.
std::expected<GeneratedContext, std::string> generate_context(EmbeddedFiles assets);

// The application's version as the package information reports it
// ("1.15.0").
std::string app_version(const GeneratedContext& context);

}  // namespace quarl::config
