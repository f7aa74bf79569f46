/*
 * Pins the built-in manifests: which plugins exist, which permissions each has, and what each
 * default set holds. The tests read one shared copy and do not change it. General rules are
 * checked in loops over the whole data, while exceptions and exact orders are checked against
 * literal lists. The order of a default set matters because expansion yields commands in that
 * order.
 */
#include "config/acl/manifests.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/acl/shared_manifests.h"

namespace quarl::acl {
namespace {

using Strings = std::vector<std::string>;

using test::manifests;

// An unknown plugin name makes at() throw, which fails the test. The reference points into the
// shared manifests, so it stays valid for the whole run.
const Manifest& manifest(const std::string& plugin) { return manifests().at(plugin); }

// A plugin without a default set gives an empty list, so the result cannot tell a missing set from
// an empty one; the count test below checks that difference.
Strings default_members(const std::string& plugin) {
  const auto& set = manifest(plugin).default_set;
  return set ? set->members : Strings{};
}

TEST(Manifests, FifteenPluginsWithTheirPermissionCountsInBuildOrder) {
  // The build order is also the byte order of the names. The rows further down are looked up by
  // name, so their own order does not matter.
  EXPECT_EQ(builtin_manifest_order(),
            (Strings{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                     "core:resources", "core:tray", "core:webview", "core:window", "decorations",
                     "deep-link", "dialog", "haptics", "opener"}));
  struct Row {
    const char* plugin;
    size_t permissions;
    // No value means the plugin has no default set at all, which is not the same as a set of size
    // 0.
    std::optional<size_t> default_size;
  };
  // A plain command adds two permissions, one allow and one deny, so most counts are even. Dialog
  // has 3 commands plus 4 extra permissions, 10 in all; opener has 3 commands plus one scope-only
  // permission, 7 in all.
  const Row rows[] = {
      {"core", 0, 9},           {"core:app", 30, 8},      {"core:event", 8, 4},
      {"core:image", 10, 5},    {"core:menu", 44, 22},    {"core:path", 16, 8},
      {"core:resources", 2, 1}, {"core:window", 156, 28}, {"core:tray", 24, 12},
      {"core:webview", 36, 4},  {"decorations", 2, {}},   {"deep-link", 8, 1},
      {"dialog", 10, 3},        {"haptics", 8, {}},       {"opener", 7, 3},
  };
  // There are 15 rows with different names and each must be found, so this size check also rules
  // out a plugin that has no row.
  ASSERT_EQ(manifests().size(), 15u);
  for (const Row& row : rows) {
    const Manifest& m = manifest(row.plugin);
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.plugin;
    // Both sides must agree before the row's size is dereferenced below.
    ASSERT_EQ(m.default_set.has_value(), row.default_size.has_value()) << row.plugin;
    if (m.default_set) {
      EXPECT_EQ(m.default_set->identifier, "default");
      EXPECT_EQ(m.default_set->members.size(), *row.default_size) << row.plugin;
    }
  }
}

TEST(Manifests, EveryPermissionKeyedByItsIdentifierAndNeverUnderscored) {
  for (const auto& [plugin, m] : manifests()) {
    for (const auto& [id, p] : m.permissions) {
      // Lookups go by key while resolved data may carry the identifier, so the two must not drift
      // apart.
      EXPECT_EQ(id, p.identifier) << plugin;
      // Command names use underscores and identifiers use hyphens; an underscore here would mean a
      // command name was copied without conversion.
      EXPECT_EQ(id.find('_'), std::string::npos) << plugin << " " << id;
      EXPECT_TRUE(id.starts_with("allow-") || id.starts_with("deny-")) << plugin << " " << id;
    }
  }
}

// The naming rule: allow-C allows C alone, deny-C denies it alone, and
// neither carries a scope; only the listed permissions break it.
TEST(Manifests, RuleMadePermissionsNameOneCommandEachAndNoScope) {
  const std::vector<std::pair<std::string, std::string>> breakers = {
      {"dialog", "allow-ask"},
      {"dialog", "allow-confirm"},
      {"dialog", "deny-ask"},
      {"dialog", "deny-confirm"},
      {"opener", "allow-default-urls"}};
  for (const auto& [plugin, m] : manifests()) {
    for (const auto& [id, p] : m.permissions) {
      // The pair of plugin and identifier is compared, so the same identifier in another plugin is
      // still held to the rule.
      if (std::find(breakers.begin(), breakers.end(), std::pair{plugin, id}) != breakers.end())
        continue;
      bool allow = id.starts_with("allow-");
      // The side the prefix names must hold the one command, and the opposite side must be empty.
      const Strings& named = allow ? p.allow : p.deny;
      const Strings& other = allow ? p.deny : p.allow;
      ASSERT_EQ(named.size(), 1u) << plugin << " " << id;
      EXPECT_TRUE(other.empty()) << plugin << " " << id;
      // The identifier is derived again from the command: "allow" and "set_title" give
      // "allow-set-title", which must equal the key.
      EXPECT_EQ(permission_identifier(allow ? "allow" : "deny", named[0]), id);
      EXPECT_FALSE(p.scope_allow.has_value()) << id;
      EXPECT_FALSE(p.scope_deny.has_value()) << id;
    }
  }
  const auto& window = manifest("core:window").permissions;
  // The loop relies on permission_identifier(), so a few long names are also checked against
  // literal strings that do not depend on it.
  EXPECT_EQ(window.at("allow-set-title-bar-style").allow, Strings{"set_title_bar_style"});
  EXPECT_EQ(window.at("deny-is-always-on-top").deny, Strings{"is_always_on_top"});
  EXPECT_EQ(manifest("core:menu").permissions.at("allow-set-as-windows-menu-for-nsapp").allow,
            Strings{"set_as_windows_menu_for_nsapp"});
  EXPECT_EQ(manifest("core:tray").permissions.at("allow-set-show-menu-on-left-click").allow,
            Strings{"set_show_menu_on_left_click"});
}

TEST(Manifests, RuleBreakersOfDialogAndOpener) {
  const auto& dialog = manifest("dialog").permissions;
  // The dialog plugin has no ask or confirm command. Those permissions are other names for
  // message, so allowing any of the three allows the same command.
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(dialog.at(id).allow, Strings{"message"}) << id;
    EXPECT_TRUE(dialog.at(id).deny.empty()) << id;
  }
  for (const char* id : {"deny-ask", "deny-confirm"}) {
    EXPECT_EQ(dialog.at(id).deny, Strings{"message"}) << id;
    EXPECT_TRUE(dialog.at(id).allow.empty()) << id;
  }
  // The full key list shows that the extra names exist next to the regular pairs and that nothing
  // else was added.
  Strings keys;
  for (const auto& [id, p] : dialog) keys.push_back(id);
  EXPECT_EQ(keys,
            (Strings{"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save",
                     "deny-ask", "deny-confirm", "deny-message", "deny-open", "deny-save"}));

  keys.clear();
  for (const auto& [id, p] : manifest("opener").permissions) keys.push_back(id);
  EXPECT_EQ(keys, (Strings{"allow-default-urls", "allow-open-path", "allow-open-url",
                           "allow-reveal-item-in-dir", "deny-open-path", "deny-open-url",
                           "deny-reveal-item-in-dir"}));
  // This permission allows no command by itself. It only supplies URL patterns, so it has an allow
  // scope and no deny scope.
  const Permission& urls = manifest("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allow.empty());
  EXPECT_TRUE(urls.deny.empty());
  EXPECT_FALSE(urls.scope_deny.has_value());
  ASSERT_TRUE(urls.scope_allow.has_value());
  Strings patterns;
  for (const ScopeValue& v : *urls.scope_allow) {
    // With exactly one field, the "url" lookup on the next line is known to cover the whole value.
    ASSERT_EQ(v.fields.size(), 1u);
    patterns.push_back(*v.field("url"));
  }
  EXPECT_EQ(patterns, (Strings{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// Members are written without the plugin name when they belong to the same plugin. The core set
// instead names the default sets of other plugins in full.
TEST(Manifests, DefaultSetsKeepTheirOwnOrder) {
  EXPECT_EQ(default_members("core"),
            (Strings{"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(default_members("core:app"),
            (Strings{"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
                     "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                     "allow-supports-multiple-windows"}));
  EXPECT_EQ(default_members("core:event"),
            (Strings{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(
      default_members("core:image"),
      (Strings{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}));
  EXPECT_EQ(default_members("core:path"),
            (Strings{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                     "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}));
  EXPECT_EQ(default_members("core:resources"), Strings{"allow-close"});
  EXPECT_EQ(default_members("core:webview"),
            (Strings{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                     "allow-internal-toggle-devtools"}));
  EXPECT_EQ(default_members("deep-link"), Strings{"allow-get-current"});
  EXPECT_EQ(default_members("dialog"), (Strings{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(default_members("opener"),
            (Strings{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  // The three longest lists are checked by their ends, with their sizes covered here or by the
  // count test.
  const Strings window = default_members("core:window");
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(window.size(), 28u);
  const Strings menu = default_members("core:menu");
  EXPECT_EQ(menu.front(), "allow-new");
  // The index counts from zero, so this is the 18th of 22 members.
  EXPECT_EQ(menu[17], "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(menu.back(), "allow-set-icon");
  const Strings tray = default_members("core:tray");
  EXPECT_EQ(tray.front(), "allow-new");
  EXPECT_EQ(tray.back(), "allow-set-show-menu-on-left-click");
  // Default sets hold allow permissions only, each once.
  for (const auto& [plugin, m] : manifests()) {
    // The core set is skipped because its members are names of sets, such as core:path:default,
    // and do not start with "allow-".
    if (!m.default_set || plugin == "core") continue;
    Strings members = m.default_set->members;
    for (const auto& id : members) EXPECT_TRUE(id.starts_with("allow-")) << plugin << " " << id;
    // Sorting a copy puts equal names side by side, which is what adjacent_find needs to see a
    // duplicate.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(std::adjacent_find(members.begin(), members.end()), members.end()) << plugin;
  }
}

// The toolkit's version command sorts where the app plugin's list puts it.
TEST(Manifests, AppCommandsInByteOrderWithTheToolkitVersionBeforeVersion) {
  Strings allowed;
  // Permissions are visited in identifier order, so the commands are collected in the order of
  // their hyphenated names. Each allow permission here holds exactly one command.
  for (const auto& [id, p] : manifest("core:app").permissions) {
    if (id.starts_with("allow-")) allowed.push_back(p.allow.at(0));
  }
  EXPECT_EQ(allowed,
            (Strings{"app_hide", "app_show", "bundle_type", "default_window_icon",
                     "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                     "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                     "supports_multiple_windows", "toolkit_version", "version"}));
}

// Only the "core:" prefix is dropped for a key; a hyphen in a plugin name stays. Keys keep the
// underscores of the command, while permission identifiers turn them into hyphens.
TEST(Manifests, NamesInCommandKeys) {
  EXPECT_EQ(short_name("core:window"), "window");
  EXPECT_EQ(short_name("opener"), "opener");
  EXPECT_EQ(short_name("deep-link"), "deep-link");
  EXPECT_EQ(command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(command_key("haptics", "vibrate"), "plugin:haptics|vibrate");
  EXPECT_EQ(permission_identifier("allow", "set_icon_as_template"), "allow-set-icon-as-template");
  EXPECT_EQ(permission_identifier("deny", "emit_to"), "deny-emit-to");
}

}  // namespace
}  // namespace quarl::acl
