/*
 * Pins the values that generate_context builds from the compiled-in configuration, and the way
 * build_context_on_thread runs that work. The first group of tests makes a fresh context each and
 * compares its fields with literal values, so a change of configuration has to be repeated here.
 * The thread tests pass their own builder functions, which lets them look at the thread from
 * inside and force failures. Failures are expected as a sentence in the returned value, not as an
 * exception.
 */
#include "config/generated_context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "config/context_thread.h"

namespace quarl::config {
namespace {

// Moves the context out of the result, so each test owns its copy and can change nothing for the
// others. A failed generation is reported with its error text first.
GeneratedContext context() {
  auto c = generate_context(embedded_page());
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

TEST(GeneratedContext, IdentityVersionAndPackage) {
  auto c = context();
  EXPECT_EQ(c.config.product_name, "Pellow.md");
  EXPECT_EQ(c.config.version, "1.15.0");
  EXPECT_EQ(c.config.identifier, "com.orvenworks.quarl");
  EXPECT_FALSE(c.config.schema);
  EXPECT_FALSE(c.config.main_binary_name);

  EXPECT_EQ(c.package_info.name, "Pellow.md");
  // The version is held twice, as text in the config and as parsed parts here; the two empty
  // strings are the pre-release and build parts.
  EXPECT_EQ(c.package_info.version, (SemVer{1, 15, 0, "", ""}));
  EXPECT_FALSE(c.package_info.authors.empty());
  EXPECT_EQ(c.package_info.description,
            "Quarl: a mobile-first markdown notes app built on Corvane UI.");
  EXPECT_EQ(c.package_info.crate_name, "quarl");
  EXPECT_EQ(app_version(c), "1.15.0");

  EXPECT_FALSE(c.app_icon);
  EXPECT_TRUE(c.plugin_global_scripts.empty());
  ASSERT_TRUE(c.assets.get("/index.html"));
}

TEST(GeneratedContext, TheOneWindow) {
  auto c = context();
  ASSERT_EQ(c.config.app.windows.size(), 1u);
  const WindowConfig& w = c.config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, (WebviewUrl{WebviewUrl::Kind::App, "index.html"}));
  EXPECT_EQ(w.title, "Pellow.md");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 820.0);
  EXPECT_EQ(w.min_width, 360.0);
  EXPECT_EQ(w.min_height, 560.0);
  // These are optionals, and the test is for presence, not value: a coordinate set to 0 would fail
  // it too.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center);
  // The flags are gathered by value in a list, so a failure tells that one of them is off but not
  // which.
  for (bool on : {w.create, w.visible, w.focus, w.focusable, w.decorations, w.shadow, w.resizable,
                  w.maximizable, w.minimizable, w.closable, w.drag_drop_enabled,
                  w.allow_link_preview, w.general_autofill_enabled, w.hidden_title}) {
    EXPECT_TRUE(on);
  }
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
  EXPECT_EQ(w.background_throttling, BackgroundThrottling::Disabled);
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::Default);
  for (bool off :
       {w.fullscreen, w.maximized, w.transparent, w.always_on_top, w.always_on_bottom,
        w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.accept_first_mouse,
        w.incognito, w.zoom_hotkeys_enabled, w.browser_extensions_enabled, w.use_https_scheme,
        w.javascript_disabled, w.disable_input_accessory_view}) {
    EXPECT_FALSE(off);
  }
  // Joined into one condition: a single optional that holds a value makes it true and fails the
  // test.
  EXPECT_FALSE(w.theme || w.devtools || w.background_color || w.prevent_overflow ||
               w.traffic_light_position || w.window_effects || w.user_agent || w.window_classname ||
               w.tabbing_identifier || w.additional_browser_args || w.parent || w.proxy_url ||
               w.data_directory || w.data_store_identifier || w.activity_name ||
               w.created_by_activity_name || w.requested_by_scene_identifier);
}

TEST(GeneratedContext, SecurityBuildAndPackaging) {
  auto c = context();
  const SecurityConfig& s = c.config.app.security;
  EXPECT_FALSE(s.csp);
  EXPECT_FALSE(s.dev_csp);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(s.asset_protocol.enabled);
  EXPECT_TRUE(s.asset_protocol.scope.empty());
  EXPECT_EQ(s.pattern, Pattern::Plain);
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_TRUE(s.headers.empty());

  EXPECT_EQ(c.config.build.dev_url, (Url{"http", "localhost", 5250, "/"}));
  EXPECT_EQ(c.config.build.frontend_dist, "../dist");
  EXPECT_EQ(
      c.config.bundle.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico", "icons/icon.png"}));
  EXPECT_FALSE(c.config.bundle.webview_fixed_runtime_path);
}

TEST(GeneratedContext, PluginSectionHoldsOnlyTheDeepLinkScheme) {
  auto c = context();
  ASSERT_EQ(c.config.plugins.size(), 1u);
  EXPECT_EQ(
      c.config.plugins.at("deep-link"),
      R"({"desktop":{"schemes":["voradodi"]},"mobile":[{"appLink":false,"scheme":["voradodi"]}]})");
}

TEST(GeneratedContext, CarriesTheCompiledInAccessControl) {
  auto c = context();
  const acl::Call granted{"plugin:window|close", "main", "main", acl::CallOrigin::local()};
  const acl::Call refused{"plugin:dialog|confirm", "main", "main", acl::CallOrigin::local()};
  EXPECT_TRUE(c.access_control.admit(granted));
  // Must be an ASSERT: reading error() from a result that holds a value is undefined, and the next
  // statement does that.
  ASSERT_FALSE(c.access_control.admit(refused));
  EXPECT_EQ(c.access_control.admit(refused).error(),
            "Command plugin:dialog|confirm not allowed by ACL");
}

TEST(GeneratedContext, DefaultWindowIconIsAnOpaque32By32Image) {
  // The icon is taken out of a temporary context into a variable of its own, so it outlives the
  // context.
  auto icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels with 4 bytes each make 4096. The size is asserted before the loop reads the
  // bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Alpha is the fourth byte of each pixel, so the walk starts at 3 and steps by 4: 3, 7, and so
  // on to 4095.
  for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
}

TEST(ContextThread, BuildsOnItsOwnThreadWithAn8MiBStack) {
  // 8 * 1024 * 1024 = 8388608.
  EXPECT_EQ(CONTEXT_STACK_BYTES, 8388608u);
  pthread_t caller = pthread_self();
  size_t stack = 0;
  std::string name;
  bool other_thread = false;
  // The builder runs on the new thread and writes to this test's locals by reference. Reading them
  // afterwards without a lock relies on the call returning only once the builder is done.
  auto c = build_context_on_thread(embedded_page(), [&](EmbeddedFiles assets) {
    pthread_attr_t attr;
    // When the attributes cannot be read, stack stays 0 and the size check below fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    // Linux limits a thread name to 16 bytes with the closing null; "quarl-context" takes 13 and
    // the null.
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    other_thread = !pthread_equal(caller, pthread_self());
    return generate_context(std::move(assets));
  });
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(app_version(*c), "1.15.0");
  EXPECT_TRUE(c->assets.get("/index.html"));
  EXPECT_TRUE(other_thread);
  // At least, not exactly, since the system may give more than was asked.
  EXPECT_GE(stack, CONTEXT_STACK_BYTES);
  EXPECT_EQ(name, "quarl-context");

  // Without a builder argument the default one must produce the real context.
  auto real = build_context_on_thread(embedded_page());
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(real->config.identifier, "com.orvenworks.quarl");
}

TEST(ContextThread, FailuresComeBackAsTheSentenceForTheCaller) {
  // A builder that returns an error: its text is kept whole behind a fixed prefix.
  auto failing = build_context_on_thread(embedded_page(), [](EmbeddedFiles) {
    return std::expected<GeneratedContext, std::string>(
        std::unexpected("invalid URL \"x\": no scheme"));
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(),
            "the generated context failed during its creation: invalid URL \"x\": no scheme");

  auto throwing = build_context_on_thread(
      embedded_page(), [](EmbeddedFiles) -> std::expected<GeneratedContext, std::string> {
        // An exception leaving the thread's entry function would end the process, so it has to be
        // caught there and come back as the same kind of sentence, with what() as the cause.
        throw std::runtime_error("boom");
      });
  ASSERT_FALSE(throwing);
  EXPECT_EQ(throwing.error(), "the generated context failed during its creation: boom");

  // A stack the system cannot give: the thread never starts.
  auto unstarted = build_context_on_thread(embedded_page(), generate_context, 1);
  ASSERT_FALSE(unstarted);
  // The wording is fixed: it speaks of 8MiB although this call asked for a stack size of 1.
  EXPECT_EQ(unstarted.error(), "unable to create thread with 8MiB stack");
}

}  // namespace
}  // namespace quarl::config
