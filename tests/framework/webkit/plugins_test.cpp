// The window's plugins as the page calls them, run in the test harness with
// the compiled-in access control; nothing here needs a display.
#include <gtest/gtest.h>

#include "config/framework_context.h"
#include "framework/testing/harness.h"
#include "framework/webkit/core_plugins.h"
#include "framework/webkit/deep_link.h"
#include "framework/webkit/opener.h"
#include "support/temp_dir.h"

namespace quarl::framework::webkit {
namespace {

using config::deep_link_schemes;
using config::shell_options;
using testing::Harness;
using testing::shown;

// Runs the window's plugins in the harness under the application's compiled-in configuration, so a
// page's call passes the real access rules before it reaches a plugin. The opener is given
// callbacks that write down what would have been opened, and the deep-link plugin is fed program
// arguments directly. The last tests map the configuration to window options and build the core
// plugins on a shell for which no window is made. What was opened is checked along with the
// answers, since a refused call must leave no trace there.
struct Launched {
  std::vector<std::string> opened;
  // The callbacks hold this, so the Launched must stay where it is and outlive the plugin. The
  // tests declare it before the Harness for that reason.
  Launcher launcher() {
    return {
        [this](const std::string& uri, std::optional<std::string_view> with) -> Launcher::Result {
          // The program is added just when one was named, so a bare address in the list also shows
          // that none was asked for.
          opened.push_back(uri + (with ? " with " + std::string(*with) : ""));
          return {};
        },
        [this](const std::filesystem::path& p,
               std::optional<std::string_view>) -> Launcher::Result {
          opened.push_back("file " + p.string());
          return {};
        },
        [this](const std::filesystem::path& p) -> Launcher::Result {
          opened.push_back("reveal " + p.string());
          return {};
        }};
  }
};

Harness compiled(Builder b) {
  auto generated = config::generate_context(config::embedded_page());
  EXPECT_TRUE(generated) << generated.error();
  // The context carries the compiled-in access rules, which take the place of the harness's
  // default.
  return Harness(std::move(b), {.context = config::framework_context(std::move(*generated))});
}

TEST(WindowOpener, OpensOnlyWhatTheScopesAdmit) {
  Launched launched;
  Builder b;
  b.plugin(std::make_shared<SystemOpener>(true, launched.launcher()));
  Harness h = compiled(std::move(b));
  struct Case {
    std::string args, answer;
  };
  // The scope compares the scheme's case as written, so HTTPS is refused where https passes.
  // Naming a program is refused even for an address that passes without one. A missing key and a
  // value of the wrong type fail while the arguments are read and have texts of their own.
  const Case cases[] = {
      {R"({"url":"https://example.org/a"})", "ok: null"},
      {R"({"url":"mailto:someone@example.org"})", "ok: null"},
      {R"({"url":"geo:52.5,13.4"})", "ok: null"},
      {R"({"url":"ftp://example.org/"})", "error: Not allowed to open url ftp://example.org/"},
      {R"({"url":"HTTPS://example.org/"})", "error: Not allowed to open url HTTPS://example.org/"},
      {R"({"url":"https://example.org/","with":"firefox"})",
       "error: Not allowed to open url https://example.org/ with firefox"},
      {R"({})",
       "error: invalid args `url` for command `open_url`: command open_url missing required key "
       "url"},
      {R"({"url":7})",
       "error: invalid args `url` for command `open_url`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(h.invoke("plugin:opener|open_url", c.args)), c.answer) << c.args;
  // Three entries for eight calls: the refused ones did not get as far as the launcher.
  EXPECT_EQ(launched.opened,
            (std::vector<std::string>{"https://example.org/a", "mailto:someone@example.org",
                                      "geo:52.5,13.4"}));
  // Opening a file is for native code only.
  EXPECT_EQ(shown(h.invoke("plugin:opener|open_path", R"({"path":"/etc/passwd"})")),
            "error: Command plugin:opener|open_path not allowed by ACL");
}

// A plugin's arguments are taken the one way the application's own
// commands take theirs: a null is read as its type reads null.
TEST(WindowOpener, TakesANullAsItsTypeReadsIt) {
  Launched launched;
  Builder b;
  b.plugin(std::make_shared<SystemOpener>(true, launched.launcher()));
  Harness h = compiled(std::move(b));
  // A null given for a string is a wrong type, not a missing key, so the text differs from the one
  // for empty arguments.
  EXPECT_EQ(
      shown(h.invoke("plugin:opener|open_url", R"({"url":null})")),
      "error: invalid args `url` for command `open_url`: invalid type: null, expected a string");
  // For an optional argument null is the same as leaving it out, so this passes where "firefox"
  // was refused.
  EXPECT_EQ(
      shown(h.invoke("plugin:opener|open_url", R"({"url":"https://example.org/","with":null})")),
      "ok: null");
  EXPECT_EQ(launched.opened, std::vector<std::string>{"https://example.org/"});
}

TEST(WindowOpener, RevealsAnItemThatExists) {
  Launched launched;
  quarl::testing::TempDir dir;
  quarl::testing::write_file(dir / "note.md", "x");
  Builder b;
  b.plugin(std::make_shared<SystemOpener>(false, launched.launcher()));
  Harness h = compiled(std::move(b));
  const std::string file = (dir / "note.md").string();
  // The path is put into the JSON as it is, which works as long as it has nothing that needs
  // escaping.
  EXPECT_EQ(shown(h.invoke("plugin:opener|reveal_item_in_dir", R"({"path":")" + file + "\"}")),
            "ok: null");
  // The added "x" turns the name into note.mdx, which was not written. The check comes before the
  // launcher, so the list below has one entry.
  EXPECT_EQ(shown(h.invoke("plugin:opener|reveal_item_in_dir", R"({"path":")" + file + "x\"}")),
            "error: " + file + "x does not exist");
  EXPECT_EQ(launched.opened, std::vector<std::string>{"reveal " + file});
  // The flag decides whether the plugin adds a script to the page: false gives none, true gives
  // one that calls open_url.
  EXPECT_EQ(SystemOpener(false, launched.launcher()).page_script(), "");
  EXPECT_NE(SystemOpener(true, launched.launcher()).page_script().find("plugin:opener|open_url"),
            std::string::npos);
}

TEST(WindowDeepLinks, TakeTheLinksOfTheirSchemesFromEachLaunch) {
  // The scheme must be followed directly by a colon and is compared without regard to case, while
  // the link keeps its spelling. So "VORADODI:x" stays as it is, and "voradodix:y" and ":voradodi"
  // are left out.
  EXPECT_EQ(WindowDeepLink::links_in({"quarl", "--automation", "voradodi://n/1", "VORADODI:x",
                                      "voradodix:y", "https://a", ":voradodi"},
                                     {"voradodi"}),
            (std::vector<std::string>{"voradodi://n/1", "VORADODI:x"}));
  // The program's own name is never a link.
  EXPECT_TRUE(WindowDeepLink::links_in({"voradodi:self"}, {"voradodi"}).empty());

  WindowDeepLink plugin({"voradodi"});
  // The outer value says that the question could be answered, the inner one that there was no
  // start link.
  EXPECT_EQ(plugin.get_current().value(), std::nullopt);
  plugin.opened_with({"quarl", "voradodi://start"});
  std::vector<std::string> heard;
  plugin.on_open_url([&](const std::string& payload) { heard.push_back(payload); });
  plugin.arrived({"quarl"});  // a launch without a link says nothing
  plugin.arrived({"quarl", "voradodi://a", "voradodi://b\"c"});
  // One launch gives one message, even with two links in it, and the quote inside the second link
  // is escaped for JSON.
  EXPECT_EQ(heard, std::vector<std::string>{R"(["voradodi://a","voradodi://b\"c"])"});
  // Links from later launches go to the listeners and leave the start links as they were.
  EXPECT_EQ(plugin.get_current().value(), std::vector<std::string>{"voradodi://start"});
}

// The setup listens off the loop, so a second launch can come before it
// does: its links wait for the first listener instead of being lost.
TEST(WindowDeepLinks, LinksBeforeAnyListenerReachTheFirstOne) {
  WindowDeepLink plugin({"voradodi"});
  plugin.arrived({"quarl", "voradodi://early"});
  plugin.arrived({"quarl", "voradodi://later"});
  std::vector<std::string> first;
  std::vector<std::string> second;
  // Registering delivers the waiting links at once, those of both launches joined in one message
  // in the order they came.
  plugin.on_open_url([&](const std::string& payload) { first.push_back(payload); });
  plugin.on_open_url([&](const std::string& payload) { second.push_back(payload); });
  EXPECT_EQ(first, std::vector<std::string>{R"(["voradodi://early","voradodi://later"])"});
  // The first listener emptied the queue, so the second starts with nothing.
  EXPECT_TRUE(second.empty());
  plugin.arrived({"quarl", "voradodi://after"});
  EXPECT_EQ(first.back(), R"(["voradodi://after"])");
  // Links that arrive once there are listeners go to each of them.
  EXPECT_EQ(second, std::vector<std::string>{R"(["voradodi://after"])"});
}

TEST(WindowDeepLinks, SchemesComeFromTheConfiguration) {
  auto config = config::app_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(deep_link_schemes(*config), std::vector<std::string>{"voradodi"});
}

// The configuration's first window, mapped into the window's own options.
TEST(WindowOptions, ComeFromTheConfiguration) {
  auto config = config::app_config();
  ASSERT_TRUE(config);
  // The address and the on-top flag are changed here so that the checks below show values carried
  // over from the configuration and not defaults of the options.
  config->app.windows.front().url = {config::WebviewUrl::Kind::External, "http://127.0.0.1:5250/"};
  config->app.windows.front().always_on_top = true;
  const auto icon = config::default_window_icon();
  const auto o = shell_options(*config, icon, {"quarl", "--automation"});
  EXPECT_EQ(o.window.label, "main");
  EXPECT_EQ(o.window.title, "Pellow.md");
  EXPECT_EQ(o.window.url, "http://127.0.0.1:5250/");
  EXPECT_TRUE(o.window.external);
  EXPECT_EQ(o.window.width, 1280.0);
  EXPECT_EQ(o.window.min_height, 560.0);
  EXPECT_TRUE(o.window.center);
  EXPECT_TRUE(o.window.always_on_top);
  EXPECT_FALSE(o.window.devtools);
  EXPECT_EQ(o.application_id, "com.orvenworks.quarl");
  EXPECT_EQ(o.args, (std::vector<std::string>{"quarl", "--automation"}));
  // Asserted because the icon is optional and is read next.
  ASSERT_TRUE(o.icon);
  EXPECT_EQ(o.icon->width, icon.width);
  EXPECT_EQ(o.icon->rgba, icon.rgba);
  EXPECT_EQ(o.version, "1.15.0");
  // The schemes the window treats as the application's own code, and those
  // whose films and recordings the page's player reads.
  EXPECT_EQ(o.own_code_schemes, std::vector<std::string>{"ota"});
  EXPECT_EQ(o.media_schemes, (std::vector<std::string>{"vid", "rec"}));
  // A fresh configuration, without the change made above, gives a window that is not external.
  EXPECT_FALSE(shell_options(*config::app_config(), icon, {}).window.external);
}

// The core plugins answer in the harness too, where no window exists.
Harness with_core_plugins() {
  auto config = config::app_config();
  // The shell is built from the options but not started, which is why commands that need a real
  // window fail in the tests below.
  auto shell = std::make_shared<WebkitShell>(
      shell_options(*config, config::default_window_icon(), {"quarl"}));
  Builder b;
  // The plugins are built around the same shell.
  for (auto& p : core_plugins(shell)) b.plugin(p);
  return compiled(std::move(b));
}

TEST(CorePlugins, PathCommands) {
  Harness h = with_core_plugins();
  struct Case {
    std::string command, args, answer;
  };
  // Join also tidies its result: a/b/../c becomes a/c. The basename loses the ending it is given,
  // the extension comes without its dot, and a name without one is an error instead of an empty
  // string.
  const Case cases[] = {
      {"join", R"({"paths":["a","b","../c"]})", R"(ok: "a/c")"},
      {"normalize", R"({"path":"/a/./b/../c"})", R"(ok: "/a/c")"},
      {"basename", R"({"path":"/notes/today.md","ext":".md"})", R"(ok: "today")"},
      {"dirname", R"({"path":"/notes/today.md"})", R"(ok: "/notes")"},
      {"extname", R"({"path":"/notes/today.md"})", R"(ok: "md")"},
      {"extname", R"({"path":"/notes/README"})", "error: the path has no extension"},
      {"is_absolute", R"({"path":"notes"})", "ok: false"},
      {"resolve_directory", R"({"directory":"Nowhere"})", "error: unknown directory Nowhere"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(h.invoke("plugin:path|" + c.command, c.args)), c.answer)
        << c.command << " " << c.args;
  }
  // AppData is the harness's temporary data folder, so the expected path is worked out from it,
  // with "x" added at the end.
  EXPECT_EQ(
      shown(h.invoke("plugin:path|resolve_directory", R"({"directory":"AppData","path":"x"})")),
      "ok: \"" + (h.data_dir() / "x").string() + "\"");
}

TEST(CorePlugins, AppEventAndWindowCommands) {
  Harness h = with_core_plugins();
  EXPECT_EQ(shown(h.invoke("plugin:app|name")), R"(ok: "Pellow.md")");
  EXPECT_EQ(shown(h.invoke("plugin:app|identifier")), R"(ok: "com.orvenworks.quarl")");
  EXPECT_EQ(
      shown(h.invoke("plugin:event|emit", R"({"event":"notes://changed","payload":{"n":1}})")),
      "ok: null");
  // Sending to a target that is not there is still answered with success, but the event does not
  // turn up in the list checked below.
  EXPECT_EQ(
      shown(h.invoke("plugin:event|emit_to", R"({"target":"other","event":"a","payload":1})")),
      "ok: null");
  EXPECT_EQ(shown(h.invoke("plugin:event|emit_to",
                           R"({"target":{"kind":"Any"},"event":"b","payload":2})")),
            "ok: null");
  // The blank makes the name invalid, so nothing is sent. The error names the argument and the
  // command in the same form as other bad arguments.
  EXPECT_EQ(
      shown(h.invoke("plugin:event|emit", R"({"event":"bad name"})")),
      "error: invalid args `event` for command `emit`: Event name must include only alphanumeric "
      "characters, `-`, `/`, `:` and `_`.");
  // The events may come in after the commands have been answered, so the test waits for them
  // before it reads the list.
  ASSERT_TRUE(h.wait_for_events(2));
  auto events = h.events();
  // Exactly two of the four attempts: the plain emit and the one aimed at any target. The one for
  // "other" and the one with the bad name are absent.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "notes://changed");
  EXPECT_EQ(events[0].payload, R"({"n":1})");
  EXPECT_EQ(events[1].name, "b");
  // No window has been made here.
  EXPECT_EQ(shown(h.invoke("plugin:window|title")), "error: window not found");
  // The label is listed although the window was not made, so being in this list does not mean that
  // window commands will work.
  EXPECT_EQ(shown(h.invoke("plugin:window|get_all_windows")), R"(ok: ["main"])");
  EXPECT_EQ(shown(h.invoke("plugin:window|title", R"({"label":"other"})")),
            "error: window not found");
}

}  // namespace
}  // namespace quarl::framework::webkit
