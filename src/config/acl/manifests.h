#pragma once
// Permission manifests: for each framework plugin, the permissions a
// capability may grant over its commands and its default set. The compiled-in
// manifests come from data/permissions.txt.
//
// Naming: a permission `allow-C` allows command C alone and `deny-C` denies
// it, with every `_` of C written `-` (`set_title` -> `allow-set-title`).
// From outside its plugin a permission or set is named "plugin:identifier"
// (`core:window:default`). The page calls command C of plugin P as
// "plugin:" + P without a leading "core:" + "|" + C (`plugin:window|close`).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarl::acl {

// A scope value: a JSON object whose fields are all strings, in the order
// written (the opener's values have the one field `url`).
struct ScopeValue {
  std::vector<std::pair<std::string, std::string>> fields;

  // The field's value, or null when the object has no such key.
  const std::string* field(std::string_view key) const;
  bool operator==(const ScopeValue&) const = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // commands it allows
  std::vector<std::string> deny;   // commands it denies
  // Absent differs from empty: only a permission that brings scope values
  // has them.
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
};

struct PermissionSet {
  std::string identifier;            // "default"
  std::vector<std::string> members;  // identifiers, or "plugin:identifier"
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  // Keyed by identifier, in byte order.
  std::map<std::string, Permission, std::less<>> permissions;
};

// Keyed by plugin name (`core:window`, `opener`).
using Manifests = std::map<std::string, Manifest, std::less<>>;

// "allow-" or "deny-" (as `kind`) followed by the command, hyphenated.
std::string permission_identifier(std::string_view kind, std::string_view command);

// The plugin's name in command keys: its manifest name without "core:".
std::string_view short_name(std::string_view plugin);

// "plugin:" + short name + "|" + command.
std::string command_key(std::string_view plugin, std::string_view command);

// The fifteen manifests compiled in.
Manifests builtin_manifests();

// Their plugin names, in the order the manifests are built.
std::vector<std::string> builtin_manifest_order();

}  // namespace quarl::acl
