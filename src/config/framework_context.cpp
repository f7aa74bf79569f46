/*
 * Adapts the generated context to the framework's interfaces. CompiledAccess answers command
 * checks from the access control tables and packs the scopes of an admitted plugin command into a
 * grant as JSON texts; when an address is to be opened, that grant comes back and its texts are
 * parsed into scope values again. EmbeddedAssets serves the page's files. The remaining functions
 * translate the configuration into shell options and deep-link schemes.
 */
#include "config/framework_context.h"

#include <memory>

#include "config/acl/opener_scope.h"
#include "json/json.h"

namespace quarl::config {
namespace {

// A scope value travels in the grant as a JSON object of texts
// ({"url": "geo:*"}).
std::string scope_value_json(const acl::ScopeValue& v) {
  // scope_values reads this text back, so the two must agree on the form: one flat object with
  // string fields, in their original order.
  json::Writer w;
  w.begin_object();
  for (const auto& [key, value] : v.fields) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
  return w.take();
}

void append_all(std::vector<std::string>& out, const std::vector<acl::ScopeValue>& values) {
  for (const auto& v : values) out.push_back(scope_value_json(v));
}

// The grant's texts read back; anything else is no scope value.
std::vector<acl::ScopeValue> scope_values(const std::vector<std::string>& texts) {
  std::vector<acl::ScopeValue> out;
  for (const auto& text : texts) {
    auto value = json::parse_argument(text);
    // Text that does not parse, or parses to something other than an object, is dropped without an
    // error.
    if (!value || value->kind() != json::Value::Kind::object) continue;
    acl::ScopeValue v;
    for (const auto& m : value->as_object()) {
      // A field that is not a string is left out while the rest of the value stays:
      // {"url":"geo:*","n":1} keeps only `url`.
      if (m.value.kind() == json::Value::Kind::string)
        v.fields.emplace_back(m.key, m.value.as_string());
    }
    out.push_back(std::move(v));
  }
  return out;
}

class CompiledAccess final : public framework::AccessControl {
 public:
  explicit CompiledAccess(acl::AccessControl tables) : tables_(std::move(tables)) {}

  std::expected<framework::Grant, std::string> admit(std::string_view command,
                                                     const framework::Caller& caller,
                                                     bool local) const override {
    // The caller's address counts only for a remote page; a local call is judged without it.
    const acl::Call call{
        command, caller.window, caller.webview,
        local ? acl::CallOrigin::local() : acl::CallOrigin::remote_page(caller.url)};
    auto admission = tables_.admit(call);
    if (!admission) return std::unexpected(admission.error());
    framework::Grant grant;
    // Other kinds of admission leave both lists empty. may_open_url refuses every address for such
    // a grant, because no allowed value can match.
    if (admission->kind == acl::Admission::Kind::plugin) {
      // The command's own scopes first, then the plugin's global scope.
      auto scopes = tables_.scopes(*admission);
      append_all(grant.allowed, scopes.command.allow);
      append_all(grant.allowed, scopes.global.allow);
      append_all(grant.denied, scopes.command.deny);
      append_all(grant.denied, scopes.global.deny);
    }
    return grant;
  }

  std::expected<void, std::string> may_open_url(
      const framework::Grant& grant, std::string_view url,
      std::optional<std::string_view> with) const override {
    // The grant no longer marks where the command's values end and the global ones begin, so all
    // go into the command scope and the global one stays empty. The answer is the same, since
    // check_open_url searches both scopes for denied values before it looks at allowed ones.
    acl::CallScopes scopes;  // the grant lists them command first, then global
    scopes.command.allow = scope_values(grant.allowed);
    scopes.command.deny = scope_values(grant.denied);
    return acl::check_open_url(scopes, url, with);
  }

 private:
  acl::AccessControl tables_;
};

class EmbeddedAssets final : public framework::Assets {
 public:
  explicit EmbeddedAssets(EmbeddedFiles files) : files_(std::move(files)) {}
  // The path is passed on unchanged, so unlike with asset_lookup it must already begin with "/".
  std::optional<std::string> get(std::string_view path) const override { return files_.get(path); }

 private:
  EmbeddedFiles files_;
};

// Copies the settings one by one, so a new one has to be added here to take effect. Those not
// copied, such as title_bar_style and hidden_title, do not reach the shell through these options.
framework::webkit::WindowOptions window_options(const WindowConfig& c) {
  framework::webkit::WindowOptions w;
  w.label = c.label;
  w.url = c.url.value;
  w.external = c.url.kind == WebviewUrl::Kind::External;
  w.title = c.title;
  w.width = c.width;
  w.height = c.height;
  w.min_width = c.min_width;
  w.min_height = c.min_height;
  w.max_width = c.max_width;
  w.max_height = c.max_height;
  w.x = c.x;
  w.y = c.y;
  w.center = c.center;
  w.visible = c.visible;
  w.focus = c.focus;
  w.focusable = c.focusable;
  w.decorations = c.decorations;
  w.resizable = c.resizable;
  w.closable = c.closable;
  w.always_on_top = c.always_on_top;
  w.always_on_bottom = c.always_on_bottom;
  w.skip_taskbar = c.skip_taskbar;
  w.maximized = c.maximized;
  w.fullscreen = c.fullscreen;
  w.javascript_disabled = c.javascript_disabled;
  w.devtools = c.devtools;
  return w;
}

}  // namespace

// Takes the context by value and moves the access tables and files into shared objects. Of the
// configuration only the identifier is carried over, so a caller that also needs shell_options or
// deep_link_schemes must keep a Config of its own.
framework::Context framework_context(GeneratedContext context) {
  framework::Context out;
  out.identifier = context.config.identifier;
  out.access = std::make_shared<CompiledAccess>(std::move(context.access_control));
  out.assets = std::make_shared<EmbeddedAssets>(std::move(context.assets));
  return out;
}

framework::webkit::WebkitShell::Options shell_options(const Config& config, const Image& icon,
                                                      std::vector<std::string> args) {
  framework::webkit::WebkitShell::Options o;
  // Windows after the first are not passed on, and with an empty list the options keep their
  // default window.
  if (!config.app.windows.empty()) o.window = window_options(config.app.windows.front());
  o.application_id = config.identifier;
  o.args = std::move(args);
  o.icon = framework::webkit::WindowIcon{icon.rgba, icon.width, icon.height};
  o.product_name = config.product_name;
  o.version = config.version;
  o.own_code_schemes = {"ota"};
  o.media_schemes = {"vid", "rec"};
  return o;
}

// Missing settings and text that does not parse both give an empty list, so a caller cannot tell
// them from a configuration without schemes. With the settings app_config writes, the result is
// the single entry DEEP_LINK_SCHEME.
std::vector<std::string> deep_link_schemes(const Config& config) {
  auto entry = config.plugins.find("deep-link");
  if (entry == config.plugins.end()) return {};
  auto value = json::parse_argument(entry->second);
  if (!value) return {};
  const json::Value* desktop = value->find("desktop");
  // `desktop` may be null here, so it is tested before the lookup inside it.
  const json::Value* schemes = desktop ? desktop->find("schemes") : nullptr;
  auto list = schemes ? json::read_value<std::vector<std::string>>(*schemes)
                      : json::Result<std::vector<std::string>>();
  return list ? *list : std::vector<std::string>{};
}

}  // namespace quarl::config
