#include "framework/webkit/opener.h"

#include "acl/opener_scope.h"
#include "framework/invoke.h"
#include "framework/webkit/args.h"
#include "json/json.h"

namespace quarl::framework::webkit {
namespace {

// The scope values of the grant are JSON objects of texts ({"url": "geo:*"}).
std::vector<acl::ScopeValue> scope_values(const std::vector<std::string>& texts) {
  std::vector<acl::ScopeValue> out;
  for (const auto& text : texts) {
    auto value = json::parse_argument(text);
    if (!value || value->kind() != json::Value::Kind::object) continue;
    acl::ScopeValue v;
    for (const auto& m : value->as_object()) {
      if (m.value.kind() == json::Value::Kind::string) v.fields.emplace_back(m.key, m.value.as_string());
    }
    out.push_back(std::move(v));
  }
  return out;
}

constexpr const char* kClickRule = R"JS(
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof Element && el.tagName === "A");
    if (!a || !a.hasAttribute("href") || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((why) => console.error(why));
  });
)JS";

}  // namespace

SystemOpener::SystemOpener(bool link_clicks, Launcher launcher)
    : link_clicks_(link_clicks), launcher_(std::move(launcher)) {}

std::expected<void, std::string> SystemOpener::open_url(std::string_view url,
                                                        std::optional<std::string_view> with) {
  return launcher_.open(std::string(url), with);
}

std::expected<void, std::string> SystemOpener::open_path(const std::filesystem::path& path,
                                                         std::optional<std::string_view> with) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  return launcher_.open_file(absolute, with);
}

std::expected<void, std::string> SystemOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(path.string() + " does not exist");
  return launcher_.reveal(std::filesystem::absolute(path, ec));
}

bool SystemOpener::handle(const App&, std::string_view command, InvokeCall& call) {
  if (command != "open_url" && command != "reveal_item_in_dir") return false;
  Args args(command, call.payload);
  std::expected<void, std::string> done;
  if (command == "open_url") {
    auto url = args.required<std::string>("url");
    if (!url) return call.reply.err(url.error()), true;
    auto with = args.optional<std::string>("with");
    if (!with) return call.reply.err(with.error()), true;
    acl::CallScopes scopes;  // the grant lists them command first, then global
    scopes.command.allow = scope_values(call.grant.allowed);
    scopes.command.deny = scope_values(call.grant.denied);
    std::optional<std::string_view> program;
    if (*with) program = **with;
    done = acl::check_open_url(scopes, *url, program);
    if (done) done = open_url(*url, program);
  } else {
    auto path = args.required<std::string>("path");
    if (!path) return call.reply.err(path.error()), true;
    done = reveal_item_in_dir(*path);
  }
  if (done) {
    call.reply.ok("null");
  } else {
    call.reply.err(done.error());
  }
  return true;
}

std::string SystemOpener::page_script() const { return link_clicks_ ? kClickRule : ""; }

}  // namespace quarl::framework::webkit
