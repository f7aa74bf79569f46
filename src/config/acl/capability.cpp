/*
 * Turns capabilities into the lookup tables of allowed and denied commands with their scopes. Each
 * grant's name is expanded through the manifests, sets recursively, into single permissions. Each
 * permission then adds entries under its commands' keys, or scope values to its plugin when it
 * names no command. The first error ends the work, so a partly filled set is never returned.
 */
#include "config/acl/capability.h"

#include <algorithm>

#include "config/acl/tables.h"

namespace quarl::acl {

namespace {

// Appends to out as it descends. open_sets is the chain of sets now being expanded, which is how a
// cycle is noticed.
std::expected<void, std::string> expand_into(const Manifests& manifests, std::string_view name,
                                             std::vector<std::string>& open_sets,
                                             std::vector<GrantedPermission>& out) {
  // The last colon splits, so a plugin name may contain colons itself: "a:b:default" is plugin
  // "a:b" and identifier "default".
  size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected("permission " + std::string(name) + " names no plugin");
  }
  std::string_view plugin = name.substr(0, colon);
  std::string_view id = name.substr(colon + 1);
  auto manifest = manifests.find(plugin);
  if (manifest == manifests.end()) {
    return std::unexpected("permission " + std::string(name) + ": no plugin " +
                           std::string(plugin));
  }
  if (id == "default") {
    const auto& set = manifest->second.default_set;
    if (!set)
      return std::unexpected("permission " + std::string(name) + ": the plugin has no default set");
    // Only sets still open count as a cycle. A set reached twice through different siblings is
    // legal and its permissions are then listed twice.
    if (std::find(open_sets.begin(), open_sets.end(), name) != open_sets.end()) {
      return std::unexpected("permission set " + std::string(name) + " contains itself");
    }
    open_sets.emplace_back(name);
    for (const std::string& member : set->members) {
      // A member without a colon is one of the set's own plugin.
      std::string full =
          member.find(':') == std::string::npos ? std::string(plugin) + ":" + member : member;
      if (auto done = expand_into(manifests, full, open_sets, out); !done) return done;
    }
    // Skipped when a member fails, which does no harm because the error abandons the whole
    // expansion along with this list.
    open_sets.pop_back();
    return {};
  }
  auto permission = manifest->second.permissions.find(id);
  if (permission == manifest->second.permissions.end()) {
    return std::unexpected("permission " + std::string(name) + " is not defined");
  }
  // The pointer refers into the caller's manifests, so they must outlive the result and keep this
  // permission in place.
  out.push_back({std::string(plugin), &permission->second});
  return {};
}

// An empty list gives an empty list, which later matches no label. The first pattern that fails to
// parse fails them all.
std::expected<std::vector<Glob>, std::string> parse_all(const std::vector<std::string>& patterns) {
  std::vector<Glob> globs;
  for (const std::string& p : patterns) {
    auto glob = Glob::parse(p);
    if (!glob) return std::unexpected(glob.error());
    globs.push_back(std::move(*glob));
  }
  return globs;
}

void append(std::vector<ScopeValue>& to, const std::optional<std::vector<ScopeValue>>& from) {
  if (from) to.insert(to.end(), from->begin(), from->end());
}

}  // namespace

std::expected<std::vector<GrantedPermission>, std::string> expand(const Manifests& manifests,
                                                                  std::string_view name) {
  std::vector<std::string> open_sets;
  std::vector<GrantedPermission> out;
  if (auto done = expand_into(manifests, name, open_sets, out); !done)
    return std::unexpected(done.error());
  return out;
}

std::expected<CapabilitySet, std::string> resolve(const Manifests& manifests,
                                                  std::span<const Capability> capabilities) {
  CapabilitySet set;
  std::uint64_t next_scope_id = 1;
  for (const Capability& cap : capabilities) {
    auto windows = parse_all(cap.windows);
    if (!windows) return std::unexpected("capability " + cap.identifier + ": " + windows.error());
    auto webviews = parse_all(cap.webviews);
    if (!webviews) return std::unexpected("capability " + cap.identifier + ": " + webviews.error());
    auto remote = parse_all(cap.remote);
    if (!remote) return std::unexpected("capability " + cap.identifier + ": " + remote.error());

    // One entry per origin: the local page first, then each remote pattern.
    std::vector<ResolvedEntry> per_origin;
    // A capability that is neither local nor remote leaves this list empty.
    if (cap.local) per_origin.push_back({std::nullopt, *windows, *webviews, std::nullopt});
    for (const Glob& address : *remote)
      per_origin.push_back({address, *windows, *webviews, std::nullopt});

    for (const Grant& grant : cap.grants) {
      auto permissions = expand(manifests, grant.permission);
      if (!permissions)
        return std::unexpected("capability " + cap.identifier + ": " + permissions.error());
      for (const GrantedPermission& granted : *permissions) {
        const Permission& p = *granted.permission;
        // Presence counts, not content: a scope list that is given but empty still makes a scope.
        bool has_scope = p.scope_allow || p.scope_deny || grant.scope_allow || grant.scope_deny;
        Scope scope;
        // The permission's own values come before the grant's. When the grant names a set, the
        // grant's values are added to every permission the set expands to.
        append(scope.allow, p.scope_allow);
        append(scope.allow, grant.scope_allow);
        append(scope.deny, p.scope_deny);
        append(scope.deny, grant.scope_deny);

        // With no command to attach to, the values join the plugin's global scope, the grant's own
        // values included. Several such permissions accumulate there.
        if (p.allow.empty() && p.deny.empty()) {
          if (has_scope) {
            Scope& global = set.global_scopes[granted.plugin];
            global.allow.insert(global.allow.end(), scope.allow.begin(), scope.allow.end());
            global.deny.insert(global.deny.end(), scope.deny.begin(), scope.deny.end());
          }
          continue;
        }
        // One id serves the whole permission. With two commands and a capability for the local
        // page plus one remote pattern, four entries share it.
        std::optional<std::uint64_t> scope_id;
        if (has_scope) {
          scope_id = next_scope_id++;
          set.command_scopes.emplace(*scope_id, std::move(scope));
        }
        auto add = [&](auto& table, const std::vector<std::string>& commands) {
          for (const std::string& command : commands) {
            // The key is created even when there are no origins to add. For a denied command that
            // is enough to refuse it, since the lookup tests only whether the key exists; an
            // allowed command with no entries matches nothing.
            auto& entries = table[command_key(granted.plugin, command)];
            // Copied by value because per_origin is reused for later commands and permissions,
            // which carry other scope ids.
            for (ResolvedEntry entry : per_origin) {
              entry.scope_id = scope_id;
              entries.push_back(std::move(entry));
            }
          }
        };
        add(set.allowed, p.allow);
        add(set.denied, p.deny);
      }
    }
  }
  return set;
}

std::vector<Capability> builtin_capabilities() {
  std::vector<Capability> capabilities;
  for (const tables::CapabilityRow& row : tables::capability_rows()) {
    // Positional initialisation, so the order must follow the fields of Capability. The grants
    // start empty and are filled below.
    Capability cap{std::string(row.identifier),   tables::strings(row.windows),
                   tables::strings(row.webviews), row.local,
                   tables::strings(row.remote),   {}};
    for (const tables::GrantRow& g : row.grants) {
      cap.grants.push_back({std::string(g.permission), tables::scope_values(g.scope_allow),
                            tables::scope_values(g.scope_deny)});
    }
    capabilities.push_back(std::move(cap));
  }
  return capabilities;
}

}  // namespace quarl::acl
