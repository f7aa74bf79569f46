/*
 * Decides whether a call from the page may run and which scope values go with it. Admission looks
 * the full name up in the resolved tables, splits a plugin name into its parts and keeps the
 * matched entries. Those entries carry only scope ids, which are turned into values in a second
 * step. An admission therefore has to be used with the object that issued it, because the ids
 * index that object's own tables.
 */
#include "config/acl/access_control.h"

#include <algorithm>

namespace quarl::acl {

AccessControl::AccessControl(Manifests manifests, CapabilitySet set)
    : manifests_(std::move(manifests)), set_(std::move(set)) {
  // Reads the member, since the parameter has been moved from. If two manifests share a short
  // name, emplace keeps the first in map order.
  for (const auto& [name, manifest] : manifests_) {
    plugin_by_short_name_.emplace(std::string(short_name(name)), name);
  }
}

std::expected<AccessControl, std::string> AccessControl::builtin() {
  Manifests manifests = builtin_manifests();
  std::vector<Capability> capabilities = builtin_capabilities();
  // Resolving has to come before the manifests are moved into the result. The resolved set holds
  // copies and no pointers into them.
  auto set = resolve(manifests, capabilities);
  if (!set) return std::unexpected(set.error());
  return AccessControl(std::move(manifests), std::move(*set));
}

std::optional<std::vector<ResolvedEntry>> AccessControl::lookup(std::string_view key,
                                                                std::string_view window,
                                                                std::string_view webview,
                                                                const CallOrigin& origin) const {
  // Denial goes by key alone: a denied entry's origin and labels are not consulted, so it
  // overrides any allowed entry for that command.
  if (set_.denied.contains(key)) return std::nullopt;
  auto allowed = set_.allowed.find(key);
  if (allowed == set_.allowed.end()) return std::nullopt;

  auto any_match = [](const std::vector<Glob>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const Glob& g) { return g.matches(label); });
  };
  std::vector<ResolvedEntry> matched;
  for (const ResolvedEntry& entry : allowed->second) {
    // Local and remote entries never stand in for each other: an entry without a remote pattern
    // rejects remote pages, and one with a pattern rejects the local page.
    bool origin_ok =
        entry.remote ? origin.remote && entry.remote->matches(origin.address) : !origin.remote;
    // One matching label is enough, so an entry that names the window covers a webview in it whose
    // own label matches nothing.
    if (origin_ok && (any_match(entry.webviews, webview) || any_match(entry.windows, window))) {
      matched.push_back(entry);
    }
  }
  if (matched.empty()) return std::nullopt;
  return matched;
}

std::expected<Admission, std::string> AccessControl::admit(const Call& call) const {
  auto entries = lookup(call.name, call.window, call.webview, call.origin);

  Admission admission{Admission::Kind::own, "", std::string(call.name), {}};
  constexpr std::string_view prefix = "plugin:";
  if (call.name.starts_with(prefix)) {
    // "plugin:window|close" leaves "window|close", giving plugin "window" and command "close".
    // Without a bar the whole rest is the plugin and the command is empty; a second bar ends the
    // command. The lookup above used the unsplit name.
    std::string_view rest = call.name.substr(prefix.size());
    size_t bar = rest.find('|');
    std::string_view command =
        bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    admission.kind = Admission::Kind::plugin;
    admission.plugin = std::string(rest.substr(0, bar));
    admission.command = std::string(command.substr(0, command.find('|')));
  }

  // A local call to an own command passes here without entries while the check flag is off;
  // entries it does have are still recorded.
  bool table_decides =
      admission.kind == Admission::Kind::plugin || call.origin.remote || set_.check_own_commands;
  if (table_decides && !entries) return std::unexpected(not_allowed_text(call.name));
  if (entries) admission.entries = std::move(*entries);
  return admission;
}

CallScopes AccessControl::scopes(const Admission& admission) const {
  CallScopes scopes;
  for (const ResolvedEntry& entry : admission.entries) {
    if (!entry.scope_id) continue;
    auto scope = set_.command_scopes.find(*entry.scope_id);
    if (scope == set_.command_scopes.end()) continue;
    scopes.command.allow.insert(scopes.command.allow.end(), scope->second.allow.begin(),
                                scope->second.allow.end());
    scopes.command.deny.insert(scopes.command.deny.end(), scope->second.deny.begin(),
                               scope->second.deny.end());
  }
  // Global scopes are keyed by manifest name while the admission holds the short name, hence the
  // two lookups.
  if (auto plugin = plugin_by_short_name_.find(admission.plugin);
      plugin != plugin_by_short_name_.end()) {
    if (auto global = set_.global_scopes.find(plugin->second); global != set_.global_scopes.end()) {
      scopes.global = global->second;
    }
  }
  return scopes;
}

}  // namespace quarl::acl
