/*
 * Follows calls through the access tables, from a command name to an admission or a refusal
 * sentence. The admit method weighs the name, the window label and the caller's origin; for a
 * plugin command the admission carries the entries that matched. The scopes method gathers the
 * scope values for that admission, and check_open_url tests an address and an optional program
 * against them. Many tests share one control made from the built-in tables. Tests that need other
 * grants resolve their own capabilities first and build a separate control from the result.
 */
#include "config/acl/access_control.h"

#include <gtest/gtest.h>

#include "config/acl/opener_scope.h"

namespace quarl::acl {
namespace {

const AccessControl& acl() {
  // Built at first use and then shared by the tests, which can only read it. A test that needs a
  // different flag or grant must build its own control.
  static const AccessControl a = [] {
    auto built = AccessControl::builtin();
    if (!built) ADD_FAILURE() << built.error();
    return std::move(*built);
  }();
  return a;
}

Call from_main(std::string_view name) { return {name, "main", "main", CallOrigin::local()}; }

// The sentence repeats the name exactly as it was called, with the "plugin:" prefix included.
std::string refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

TEST(AccessControl, BuiltFromTheFifteenManifestsAndTheResolvedSet) {
  // Both counts are pinned, so a change to the manifests or grants that alters either has to be
  // made here as well.
  EXPECT_EQ(acl().manifests().size(), 15u);
  EXPECT_EQ(acl().capability_set().allowed.size(), 101u);
}

TEST(AccessControl, GrantedPluginCommandsAreAdmittedFromMain) {
  for (const char* name :
       {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
        "plugin:window|close", "plugin:event|listen", "plugin:app|toolkit_version",
        "plugin:haptics|impact_feedback", "plugin:menu|set_as_help_menu_for_nsapp"}) {
    auto admitted = acl().admit(from_main(name));
    ASSERT_TRUE(admitted) << name << ": " << admitted.error();
    EXPECT_EQ(admitted->kind, Admission::Kind::plugin);
    EXPECT_EQ(admitted->entries.size(), 1u) << name;
  }
  auto close = acl().admit(from_main("plugin:window|close"));
  // The name is taken apart at its prefix and bar: "plugin:window|close" gives plugin "window" and
  // command "close".
  EXPECT_EQ(close->plugin, "window");
  EXPECT_EQ(close->command, "close");
}

TEST(AccessControl, PluginCommandsOutsideTheSetAreRefusedWithTheWholeName) {
  // The first names are well formed but not granted. Those after the inner comment are near misses
  // of a granted name: other case, a trailing space, no command, or a second bar.
  for (const char* name :
       {"plugin:window|maximize", "plugin:window|set_title", "plugin:app|app_hide",
        "plugin:haptics|vibrate", "plugin:dialog|open", "plugin:dialog|confirm",
        "plugin:dialog|message", "plugin:deep-link|get_current",
        "plugin:decorations|show_snap_overlay", "plugin:opener|open_path",
        // Keys match exactly.
        "plugin:Window|close", "plugin:window|close ", "plugin:window|Close", "plugin:window",
        "plugin:", "plugin:window|close|x"}) {
    auto admitted = acl().admit(from_main(name));
    ASSERT_FALSE(admitted) << name;
    EXPECT_EQ(admitted.error(), refusal(name));
  }
}

TEST(AccessControl, WindowLabelDecidesWhateverTheWebviewLabel) {
  EXPECT_TRUE(acl().admit({"plugin:event|listen", "main", "anything", CallOrigin::local()}));
  EXPECT_TRUE(acl().admit({"plugin:event|listen", "main", "", CallOrigin::local()}));
  // The label is compared whole and by case: neither "mainx", which begins with the right label,
  // nor "main " passes.
  for (const char* window : {"other", "Main", "main ", "", "mainx"}) {
    auto admitted = acl().admit({"plugin:event|listen", window, "main", CallOrigin::local()});
    ASSERT_FALSE(admitted) << window;
    EXPECT_EQ(admitted.error(), refusal("plugin:event|listen"));
  }
}

TEST(AccessControl, OwnCommandsPassFromTheLocalPageOnly) {
  // Not in any table, still handed on: the invoke handler decides whether
  // the name is a command.
  for (const char* name : {"list_notes", "no_such_command"}) {
    auto admitted = acl().admit(from_main(name));
    ASSERT_TRUE(admitted) << name;
    EXPECT_EQ(admitted->kind, Admission::Kind::own);
    EXPECT_EQ(admitted->command, name);
    // An own command matches no table entry, so its admission has no entries to draw scopes from.
    EXPECT_TRUE(admitted->entries.empty());
  }
  // Also from a window the capability does not name.
  EXPECT_TRUE(acl().admit({"list_notes", "other", "other", CallOrigin::local()}));

  // The window is the right one and the two plugin commands are granted to the local page, so the
  // remote origin alone causes these refusals.
  for (const char* name : {"list_notes", "plugin:window|close", "plugin:event|listen"}) {
    auto admitted =
        acl().admit({name, "main", "main", CallOrigin::remote_page("https://example.test/")});
    ASSERT_FALSE(admitted) << name;
    EXPECT_EQ(admitted.error(), refusal(name));
  }
}

TEST(AccessControl, CheckFlagHoldsOwnCommandsAgainstTheTables) {
  auto set = resolve(builtin_manifests(), builtin_capabilities());
  ASSERT_TRUE(set);
  // Has to be set before the set is moved into the control. With it on, list_notes needs a table
  // entry like any plugin command, and it has none.
  set->check_own_commands = true;
  AccessControl strict(builtin_manifests(), std::move(*set));
  auto admitted = strict.admit(from_main("list_notes"));
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error(), refusal("list_notes"));
}

TEST(AccessControl, DeniedKeyIsRefusedWhateverItsAllowedEntries) {
  Capability cap{"c", {"main"}, {}, true, {}, {}};
  cap.grants.push_back({"core:window:allow-close", std::nullopt, std::nullopt});
  cap.grants.push_back({"core:window:allow-hide", std::nullopt, std::nullopt});
  // The denial is granted to a different window, yet it blocks close for main too: a denied key
  // holds across capabilities. Hide has no denial and still passes.
  Capability other{"d", {"other"}, {}, true, {}, {}};
  other.grants.push_back({"core:window:deny-close", std::nullopt, std::nullopt});
  auto set = resolve(builtin_manifests(), std::vector<Capability>{cap, other});
  ASSERT_TRUE(set);
  AccessControl control(builtin_manifests(), std::move(*set));
  EXPECT_FALSE(control.lookup("plugin:window|close", "main", "main", CallOrigin::local()));
  EXPECT_TRUE(control.lookup("plugin:window|hide", "main", "main", CallOrigin::local()));
}

TEST(AccessControl, RemoteEntriesMatchOnlyTheirAddresses) {
  // The false shuts out the local page, so the last call below is refused although its window and
  // command both match.
  Capability cap{"c", {"main"}, {}, false, {"https://docs.example/*"}, {}};
  cap.grants.push_back({"core:event:allow-listen", std::nullopt, std::nullopt});
  auto set = resolve(builtin_manifests(), std::vector<Capability>{cap});
  ASSERT_TRUE(set);
  AccessControl control(builtin_manifests(), std::move(*set));
  EXPECT_TRUE(control.admit(
      {"plugin:event|listen", "main", "", CallOrigin::remote_page("https://docs.example/a")}));
  EXPECT_FALSE(control.admit(
      {"plugin:event|listen", "main", "", CallOrigin::remote_page("https://evil.example/")}));
  EXPECT_FALSE(control.admit({"plugin:event|listen", "main", "", CallOrigin::local()}));
}

// open_url as the opener sees it: the scopes of its admitted call.
std::expected<void, std::string> open_url(std::string_view url,
                                          std::optional<std::string_view> with = {}) {
  auto admitted = acl().admit(from_main("plugin:opener|open_url"));
  EXPECT_TRUE(admitted);
  // Two entries admit open_url, and scopes() joins what they bring with the plugin's global scope.
  EXPECT_EQ(admitted->entries.size(), 2u);
  return check_open_url(acl().scopes(*admitted), url, with);
}

TEST(OpenUrl, OpensTheFiveAddressKindsOnly) {
  for (const char* url :
       {"https://example.com/path?q=1&r=2#frag", "http://example.com", "mailto:someone@example.com",
        "tel:+4930123456", "geo:52.5200,13.4050", "geo:0,0?q=Berlin", "https://"}) {
    EXPECT_TRUE(open_url(url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "file:C:/Windows", "ftp://example.com", "javascript:alert(1)",
        "HTTPS://example.com", "Geo:1,2", "MAILTO:a@b", "https:example.com", " https://x", ""}) {
    auto opened = open_url(url);
    ASSERT_FALSE(opened) << url;
    // The refused address is quoted as it came, even when it is empty or starts with a space.
    EXPECT_EQ(opened.error(), "Not allowed to open url " + std::string(url));
  }
}

TEST(OpenUrl, AProgramIsAllowedByNoValue) {
  // The same address opens when no program is named. No built-in scope value allows one, so naming
  // "firefox" is enough to refuse it, and the sentence then names the program too.
  auto opened = open_url("https://example.com", "firefox");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Not allowed to open url https://example.com with firefox");
  opened = open_url("file:///tmp/x", "sh");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Not allowed to open url file:///tmp/x with sh");
}

TEST(OpenUrl, GeoComesFromTheCommandScopeAndTheRestFromTheGlobalScope) {
  auto admitted = acl().admit(from_main("plugin:opener|open_url"));
  ASSERT_TRUE(admitted);
  CallScopes scopes = acl().scopes(*admitted);
  // One value here and four in the global scope make up the five address kinds.
  ASSERT_EQ(scopes.command.allow.size(), 1u);
  EXPECT_EQ(*scopes.command.allow[0].field("url"), "geo:*");
  EXPECT_EQ(scopes.global.allow.size(), 4u);

  // reveal_item_in_dir has no command scope of its own; the plugin's global
  // scope comes with every opener command.
  auto reveal = acl().admit(from_main("plugin:opener|reveal_item_in_dir"));
  ASSERT_TRUE(reveal);
  EXPECT_TRUE(acl().scopes(*reveal).command.allow.empty());
}

TEST(OpenUrl, DeniedValueWinsOverAllowed) {
  ScopeValue any, files;
  any.fields.emplace_back("url", "*");
  files.fields.emplace_back("url", "file:*");
  CallScopes scopes{{{any}, {}}, {{}, {files}}};
  EXPECT_TRUE(check_open_url(scopes, "https://x", std::nullopt));
  EXPECT_FALSE(check_open_url(scopes, "file:///x", std::nullopt));

  ScopeValue with_program;
  with_program.fields.emplace_back("url", "https://*");
  // A value with a program covers only calls that name that program: another program fails, and so
  // does naming none.
  with_program.fields.emplace_back("with", "viewer");
  CallScopes program{{{with_program}, {}}, {}};
  EXPECT_TRUE(check_open_url(program, "https://x", "viewer"));
  EXPECT_FALSE(check_open_url(program, "https://x", "other"));
  EXPECT_FALSE(check_open_url(program, "https://x", std::nullopt));
}

}  // namespace
}  // namespace quarl::acl
