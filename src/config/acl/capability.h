#pragma once
// Capabilities and the capability set resolved from them.
//
// A capability grants permissions (or sets) to windows and webviews by label
// pattern, for the application's own page and/or pages at matching remote
// addresses. Resolving capabilities against the manifests gives the tables
// the access control looks calls up in: one resolved entry per grant of a
// command. The compiled-in capability (data/capabilities.txt) grants the
// window `main` and the local page 101 framework commands.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/acl/glob.h"
#include "config/acl/manifests.h"

namespace quarl::acl {

struct Grant {
  std::string permission;  // "plugin:identifier"
  // Scope values the grant brings itself, beside the permission's own.
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of webview labels
  bool local = false;                 // the application's own page
  std::vector<std::string> remote;    // glob patterns of remote addresses
  std::vector<Grant> grants;
};

// Which calls one grant of a command applies to.
struct ResolvedEntry {
  std::optional<Glob> remote;  // absent: the local page; else remote pages it matches
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::uint64_t> scope_id;  // into CapabilitySet::command_scopes
};

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct CapabilitySet {
  // Keyed by command key ("plugin:window|close"); entries in grant order.
  std::map<std::string, std::vector<ResolvedEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<ResolvedEntry>, std::less<>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  // Keyed by plugin (manifest) name; applies to every command of it.
  std::map<std::string, Scope, std::less<>> global_scopes;
  // Whether the application's own commands are held against the tables.
  // Off: the application defines no manifest of its own.
  bool check_own_commands = false;
};

// A permission a name expands to, with the plugin that defines it.
struct GrantedPermission {
  std::string plugin;
  const Permission* permission;  // into the manifests expanded from
};

// Expands "plugin:identifier" to its permissions: a permission to itself, a
// set to its members' permissions in the set's order. Fails with a sentence
// when a name names nothing or a set contains itself.
std::expected<std::vector<GrantedPermission>, std::string> expand(const Manifests& manifests,
                                                                  std::string_view name);

// Resolves capabilities into the tables. A permission that names commands
// adds one entry to each of them (allowed or denied) for each origin of the
// capability; its scope values together with the grant's, if any, become a
// new command scope (ids from 1) that those entries refer to. A permission
// that names no command adds its scope values to its plugin's global scope.
// Fails on a name that names nothing or a pattern that does not parse.
std::expected<CapabilitySet, std::string> resolve(const Manifests& manifests,
                                                  std::span<const Capability> capabilities);

// The capabilities compiled in.
std::vector<Capability> builtin_capabilities();

}  // namespace quarl::acl
