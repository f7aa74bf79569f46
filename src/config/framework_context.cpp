#include "config/framework_context.h"

#include <memory>

#include "json/writer.h"

namespace quarl::config {
namespace {

std::string scope_value_json(const acl::ScopeValue& v) {
  std::string out = "{";
  for (size_t i = 0; i < v.fields.size(); ++i) {
    if (i > 0) out += ',';
    json::append_quoted(out, v.fields[i].first);
    out += ':';
    json::append_quoted(out, v.fields[i].second);
  }
  return out + "}";
}

void append_all(std::vector<std::string>& out, const std::vector<acl::ScopeValue>& values) {
  for (const auto& v : values) out.push_back(scope_value_json(v));
}

class CompiledAccess final : public framework::AccessControl {
 public:
  explicit CompiledAccess(acl::AccessControl tables) : tables_(std::move(tables)) {}

  std::expected<framework::Grant, std::string> admit(std::string_view command,
                                                     const framework::Caller& caller,
                                                     bool local) const override {
    const acl::Call call{command, caller.window, caller.webview,
                         local ? acl::CallOrigin::local() : acl::CallOrigin::remote_page(caller.url)};
    auto admission = tables_.admit(call);
    if (!admission) return std::unexpected(admission.error());
    framework::Grant grant;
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

 private:
  acl::AccessControl tables_;
};

class EmbeddedAssets final : public framework::Assets {
 public:
  explicit EmbeddedAssets(EmbeddedFiles files) : files_(std::move(files)) {}
  std::optional<std::string> get(std::string_view path) const override { return files_.get(path); }

 private:
  EmbeddedFiles files_;
};

}  // namespace

framework::Context framework_context(GeneratedContext context) {
  framework::Context out;
  out.identifier = context.config.identifier;
  out.access = std::make_shared<CompiledAccess>(std::move(context.access_control));
  out.assets = std::make_shared<EmbeddedAssets>(std::move(context.assets));
  return out;
}

}  // namespace quarl::config
