/*
 * Checks how permission names expand and how capabilities resolve into the tables that say which
 * window may run which command. Names go through expand() against the shared built-in manifests,
 * giving permissions paired with their plugin. Whole capabilities go through resolve(), giving
 * allowed and denied entries by command key, with scopes stored apart and reached by id or by
 * plugin name. The expected values follow the manifest data, so a change to a default set or a
 * built-in grant has to be matched here.
 */
#include "config/acl/capability.h"

#include <gtest/gtest.h>

#include "config/acl/shared_manifests.h"

namespace quarl::acl {
namespace {

using Strings = std::vector<std::string>;

using test::manifests;

// The commands a name yields, as "plugin command" (allowed) or
// "plugin !command" (denied), in expansion order.
Strings yields(std::string_view name) {
  // Both outcomes come back in one value: the permissions, or an error text. The failure message
  // is evaluated only when the check fails, so error() is not read from a good result.
  auto expanded = expand(manifests(), name);
  EXPECT_TRUE(expanded) << name << ": " << expanded.error();
  Strings out;
  // ASSERT cannot be used in a function that returns a value, so the failed check above records
  // the failure and this return keeps the loop from reading a missing result.
  if (!expanded) return out;
  for (const GrantedPermission& g : *expanded) {
    // A permission that carries only a scope adds nothing here, which is why
    // opener:allow-default-urls yields an empty list. The plugin name is the full one, such as
    // "core:window", unlike the short name used in command keys.
    for (auto& c : g.permission->allow) out.push_back(g.plugin + " " + c);
    for (auto& c : g.permission->deny) out.push_back(g.plugin + " !" + c);
  }
  return out;
}

// The value must have a "url" field, because the lookup result is dereferenced without a check.
std::string url_of(const ScopeValue& v) { return *v.field("url"); }

// The keys the main window's capability grants, by plugin, in key order.
const Strings GRANTED_KEYS = [] {
  // Plugins and their commands must stay in byte order, since the joined list is compared with the
  // keys in the order the resolved map gives them. Plugin names are the short ones, "window"
  // rather than "core:window".
  const std::vector<std::pair<std::string, Strings>> by_plugin = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "toolkit_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"haptics", {"impact_feedback", "notification_feedback", "selection_feedback"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize"}},
  };
  Strings keys;
  for (const auto& [plugin, commands] : by_plugin) {
    // For example, "window" and "close" give "plugin:window|close".
    for (const auto& c : commands) keys.push_back("plugin:" + plugin + "|" + c);
  }
  return keys;
}();

// Compares the complete result of the built-in capabilities, so a grant that is added by accident
// fails just as a lost one does.
TEST(CapabilitySet, MainWindowGetsExactlyTheListedKeysAndEntries) {
  auto set = resolve(manifests(), builtin_capabilities());
  ASSERT_TRUE(set) << set.error();
  Strings keys;
  size_t entries = 0;
  for (const auto& [key, list] : set->allowed) {
    keys.push_back(key);
    // Entries are counted apart from keys because one command can hold several entries, each with
    // its own scope.
    entries += list.size();
    for (const ResolvedEntry& e : list) {
      // An entry without a remote pattern applies to the local origin.
      EXPECT_FALSE(e.remote.has_value()) << key;
      // This must stop the test on failure, as the next line reads the first window.
      ASSERT_EQ(e.windows.size(), 1u) << key;
      EXPECT_EQ(e.windows[0].pattern(), "main");
      EXPECT_TRUE(e.webviews.empty()) << key;
      // open_url is the one command granted twice, once without a scope and once with one; it is
      // checked by itself below.
      if (key != "plugin:opener|open_url") {
        EXPECT_EQ(list.size(), 1u) << key;
        EXPECT_FALSE(e.scope_id.has_value()) << key;
      }
    }
  }
  // The plugin groups add up to 8+4+3+5+22+2+8+1+12+4+32 = 101 keys. The second entry of open_url
  // makes 102 entries.
  EXPECT_EQ(keys.size(), 101u);
  EXPECT_EQ(keys, GRANTED_KEYS);
  EXPECT_EQ(entries, 102u);
  EXPECT_TRUE(set->denied.empty());
  EXPECT_FALSE(set->check_own_commands);

  const auto& open_url = set->allowed.at("plugin:opener|open_url");
  ASSERT_EQ(open_url.size(), 2u);
  EXPECT_FALSE(open_url[0].scope_id.has_value());
  // Scope ids start at 1, and the id is the key into command_scopes, so this entry leads to the
  // geo scope checked next.
  EXPECT_EQ(open_url[1].scope_id, std::optional<std::uint64_t>(1));

  ASSERT_EQ(set->command_scopes.size(), 1u);
  const Scope& geo = set->command_scopes.at(1);
  ASSERT_EQ(geo.allow.size(), 1u);
  EXPECT_EQ(url_of(geo.allow[0]), "geo:*");
  EXPECT_TRUE(geo.deny.empty());

  ASSERT_EQ(set->global_scopes.size(), 1u);
  // Global scopes are keyed by plugin, not by id. These four patterns are the ones
  // opener:allow-default-urls carries; that permission names no command, so its scope belongs to
  // the plugin as a whole.
  const Scope& opener = set->global_scopes.at("opener");
  Strings urls;
  for (const auto& v : opener.allow) urls.push_back(url_of(v));
  EXPECT_EQ(urls, (Strings{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
}

// Results keep the order of the set's members rather than sorting them: dialog:default gives
// message, save, open. A permission may also yield a command other than its name suggests, as
// allow-confirm yields message.
TEST(CapabilitySet, WhatNamesYield) {
  EXPECT_EQ(yields("dialog:default"), (Strings{"dialog message", "dialog save", "dialog open"}));
  EXPECT_EQ(yields("dialog:allow-confirm"), Strings{"dialog message"});
  EXPECT_EQ(yields("opener:default"), (Strings{"opener open_url", "opener reveal_item_in_dir"}));
  EXPECT_EQ(yields("opener:allow-default-urls"), Strings{});
  EXPECT_EQ(yields("deep-link:default"), Strings{"deep-link get_current"});
  EXPECT_EQ(yields("core:webview:allow-create-webview"), Strings{"core:webview create_webview"});
  EXPECT_EQ(yields("core:event:deny-emit-to"), Strings{"core:event !emit_to"});
  EXPECT_EQ(yields("core:app:allow-version"), Strings{"core:app version"});
  EXPECT_EQ(yields("haptics:allow-vibrate"), Strings{"haptics vibrate"});
  EXPECT_EQ(yields("core:webview:default"),
            (Strings{"core:webview get_all_webviews", "core:webview webview_position",
                     "core:webview webview_size", "core:webview internal_toggle_devtools"}));

  // core:default is the nine core default sets, in its order.
  Strings plugins;
  // Each run of lines from one plugin collapses into one name: "core:path join" is cut at the
  // space to "core:path". A plugin whose commands were split into two runs would show up twice and
  // fail the comparison.
  for (const auto& y : yields("core:default")) {
    std::string plugin = y.substr(0, y.find(' '));
    if (plugins.empty() || plugins.back() != plugin) plugins.push_back(plugin);
  }
  EXPECT_EQ(plugins, (Strings{"core:path", "core:event", "core:window", "core:webview", "core:app",
                              "core:image", "core:resources", "core:menu", "core:tray"}));
  // The terms are the sizes of the nine sets in the order listed above, 92 commands in total.
  EXPECT_EQ(yields("core:default").size(), 8u + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12);
}

// The names cover plugins that have no default set, a permission the plugin lacks, an underscore
// in place of a hyphen, an unknown plugin, a name without a colon, wrong case and a trailing
// space. Matching is exact, with no trimming or case folding.
TEST(CapabilitySet, NamesThatNameNothingAreRefused) {
  for (const char* name :
       {"haptics:default", "decorations:default", "core:allow-close", "core:window:allow-set_title",
        "nosuch:default", "opener", "core:window:Allow-close", "dialog:allow-ask "}) {
    EXPECT_FALSE(expand(manifests(), name)) << name;
  }
}

TEST(CapabilitySet, SetThatContainsItselfIsRefused) {
  Manifests m;
  // a:default leads to b:default, which leads back to a:default. Expansion has to notice the loop
  // and return an error, or it would never end.
  m["a"].default_set = PermissionSet{"default", {"b:default"}};
  m["b"].default_set = PermissionSet{"default", {"a:default"}};
  auto r = expand(m, "a:default");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("contains itself"), std::string::npos) << r.error();
}

TEST(CapabilitySet, DenyPermissionsRemoteOriginsAndGrantScopesResolve) {
  // The local flag together with one remote pattern gives this capability two origins, so each
  // command it names gets two entries.
  Capability cap{"c", {"w*"}, {"v1"}, true, {"https://example.test/*"}, {}};
  cap.grants.push_back({"core:window:deny-close", std::nullopt, std::nullopt});
  ScopeValue value;
  value.fields.emplace_back("k", "v");
  // The scope sits on the grant, not on a permission, and dialog:default yields three permissions,
  // so it is stored three times.
  cap.grants.push_back({"dialog:default", std::vector<ScopeValue>{value}, std::nullopt});
  auto set = resolve(manifests(), std::vector<Capability>{cap});
  ASSERT_TRUE(set) << set.error();

  // One entry per origin: local first, then the remote pattern.
  const auto& close = set->denied.at("plugin:window|close");
  ASSERT_EQ(close.size(), 2u);
  EXPECT_FALSE(close[0].remote.has_value());
  ASSERT_TRUE(close[1].remote.has_value());
  EXPECT_EQ(close[1].remote->pattern(), "https://example.test/*");
  // A deny permission fills the denied table only and leaves no allowed entry behind.
  EXPECT_FALSE(set->allowed.contains("plugin:window|close"));

  // A grant's own scope makes one command scope per permission it yields.
  ASSERT_EQ(set->command_scopes.size(), 3u);
  EXPECT_EQ(set->command_scopes.at(2).allow, std::vector<ScopeValue>{value});
  // Ids follow expansion order, message, save, open, and not the byte order of the command keys.
  EXPECT_EQ(set->allowed.at("plugin:dialog|message")[0].scope_id, std::optional<std::uint64_t>(1));
  EXPECT_EQ(set->allowed.at("plugin:dialog|save")[0].scope_id, std::optional<std::uint64_t>(2));
  EXPECT_EQ(set->allowed.at("plugin:dialog|open")[0].scope_id, std::optional<std::uint64_t>(3));
}

// One bad grant or pattern fails the whole resolve, and the error has to quote the offending text
// so that it can be found in the data.
TEST(CapabilitySet, BadCapabilitiesAreRefused) {
  // The opener plugin exists but has no such permission, so only the last part of the name is
  // wrong.
  Capability unknown{"c",  {"main"}, {},
                     true, {},       {{"opener:allow-everything", std::nullopt, std::nullopt}}};
  auto r = resolve(manifests(), std::vector<Capability>{unknown});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("opener:allow-everything"), std::string::npos) << r.error();

  // The grant is valid here; the unclosed bracket in the window pattern is what must be refused.
  Capability bad_glob{"c",  {"ma[in"}, {},
                      true, {},        {{"opener:default", std::nullopt, std::nullopt}}};
  r = resolve(manifests(), std::vector<Capability>{bad_glob});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("ma[in"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace quarl::acl
