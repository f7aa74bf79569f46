/*
 * Expands the table rows of the built-in plugins into manifests keyed by plugin name, and forms
 * the permission identifiers and command keys used with them. Each row passes through manifest_of,
 * which makes an allow and a deny permission for every command and then adds the row's rule
 * breaks. The map sorts by plugin name, so builtin_manifest_order walks the rows again to give
 * back their own order.
 */
#include "config/acl/manifests.h"

#include <algorithm>

#include "config/acl/tables.h"

namespace quarl::acl {

const std::string* ScopeValue::field(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string permission_identifier(std::string_view kind, std::string_view command) {
  std::string id(kind);
  id += '-';
  id += command;
  // Replacement starts after the joining hyphen, so `kind` itself is left alone: for "deny" it
  // begins at index 5.
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(kind.size()) + 1, id.end(), '_', '-');
  return id;
}

std::string_view short_name(std::string_view plugin) {
  constexpr std::string_view core = "core:";
  // Only the start of the view moves, so the result still points into the caller's text and must
  // not outlive it.
  if (plugin.starts_with(core)) plugin.remove_prefix(core.size());
  return plugin;
}

std::string command_key(std::string_view plugin, std::string_view command) {
  std::string key = "plugin:";
  key += short_name(plugin);
  key += '|';
  key += command;
  return key;
}

namespace {

Manifest manifest_of(const tables::PluginRow& row) {
  Manifest manifest;
  if (row.has_default_set)
    manifest.default_set = PermissionSet{"default", tables::strings(row.default_members)};
  for (std::string_view command : row.commands) {
    std::string allow = permission_identifier("allow", command);
    std::string deny = permission_identifier("deny", command);
    manifest.permissions.emplace(allow, Permission{allow, {std::string(command)}, {}, {}, {}});
    manifest.permissions.emplace(deny, Permission{deny, {}, {std::string(command)}, {}, {}});
  }
  for (const tables::RuleBreakRow& r : row.rule_breaks) {
    std::string id(r.identifier);
    // emplace keeps an entry that is already there, so a row whose identifier is taken adds
    // nothing.
    manifest.permissions.emplace(
        id, Permission{id, tables::strings(r.allow), tables::strings(r.deny),
                       tables::scope_values(r.scope_allow), tables::scope_values(r.scope_deny)});
  }
  return manifest;
}

}  // namespace

Manifests builtin_manifests() {
  Manifests manifests;
  for (const tables::PluginRow& row : tables::plugin_rows()) {
    manifests.emplace(std::string(row.name), manifest_of(row));
  }
  return manifests;
}

std::vector<std::string> builtin_manifest_order() {
  std::vector<std::string> names;
  for (const tables::PluginRow& row : tables::plugin_rows()) names.emplace_back(row.name);
  return names;
}

}  // namespace quarl::acl
