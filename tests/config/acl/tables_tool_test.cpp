// The build-time generator refuses data that would give wrong tables.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

// POSIX leaves it to the program to declare this variable; it is handed on so the tool runs with
// the test's own environment.
extern char** environ;

namespace quarl::acl {
namespace {

namespace fs = std::filesystem;
using quarl::testing::TempDir;

// The tool is built at the top of the same build folder as this test.
fs::path tool() {
  // Reads the test's own path through Linux's /proc, then drops the file name and one folder:
  // build/tests/x leads to build/acl_tables.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "acl_tables";
}

struct ToolRun {
  // The exit code, or -1 if the tool could not be started or did not exit normally. Real exit
  // codes are 0 to 255, so -1 cannot be mistaken for one.
  int status;
  std::string errors;
};

// Writes both inputs into the folder, runs the tool to its end and returns its error output. The
// names p.txt and c.txt matter, as the expected messages quote them.
ToolRun run_tool(const TempDir& dir, const std::string& permissions,
                 const std::string& capabilities) {
  quarl::testing::write_file(dir / "p.txt", permissions);
  quarl::testing::write_file(dir / "c.txt", capabilities);
  // The strings need names of their own because argv holds pointers into them, which must stay
  // valid until the spawn call.
  std::string exe = tool().string(), p = (dir / "p.txt").string(), c = (dir / "c.txt").string(),
              out = (dir / "out.cpp").string(), err = (dir / "err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is opened on the file in the child only, so the test's own error output is left
  // alone.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* argv[] = {exe.data(), p.data(), c.data(), out.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno, and takes the path as
  // given without searching PATH.
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "cannot start " + exe};
  int status = 0;
  // Waiting comes before reading, so the error file is complete and no zombie process is left.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, quarl::testing::read_file(err)};
}

// Plugin b has no default set, which the refusal of "grant b:default" below depends on.
const char* GOOD_PLUGINS =
    "plugin core\n"
    "default core:a:default\n"
    "plugin core:a\n"
    "commands get set_size\n"
    "default allow-get allow-set-size\n"
    "plugin b\n"
    "commands x\n";
const char* GOOD_CAPABILITY = "capability main\nwindow main\nlocal\ngrant core:default\n";

TEST(TablesTool, WritesTablesForGoodData) {
  TempDir dir;
  ToolRun r = run_tool(dir, GOOD_PLUGINS, GOOD_CAPABILITY);
  ASSERT_EQ(r.status, 0) << r.errors;
  std::string out = quarl::testing::read_file(dir / "out.cpp");
  EXPECT_NE(out.find("\"set_size\""), std::string::npos);
  EXPECT_NE(out.find("\"core:default\""), std::string::npos);
}

TEST(TablesTool, RefusesBadDataNamingTheLine) {
  struct Case {
    std::string permissions, capabilities, error;
  };
  const std::string base = GOOD_PLUGINS;
  // Line numbers count from 1. An unknown command in a permission is reported at the `permission`
  // line, while a malformed scope field is reported at its own line. A capability lacking a window
  // or an origin is reported at its first line.
  const Case cases[] = {
      {"plugin p\ncommands set get\n", "",
       "p.txt:2: commands must be unique and in byte order: get"},
      {"plugin p\ncommands get get\n", "",
       "p.txt:2: commands must be unique and in byte order: get"},
      {"plugin p\ncommands Get\n", "", "p.txt:2: not a command name: Get"},
      {"plugin p\ncommands get\ndefault allow-set\n", "",
       "p.txt:3: default member names nothing: allow-set"},
      {"plugin p\ncommands get\ndefault q:default\n", "",
       "p.txt:3: default member names nothing: q:default"},
      {"plugin p\ncommands get\npermission allow-get\n  allow get\n", "",
       "p.txt:3: identifier already taken in p: allow-get"},
      {"plugin p\ncommands get\npermission allow-all\n  allow put\n", "",
       "p.txt:3: not a command of p: put"},
      {"plugin p\nplugin p\n", "", "p.txt:2: plugin given twice: p"},
      {"commands get\n", "", "p.txt:1: `commands` before the first plugin"},
      {"plugin p\n  allow get\n", "", "p.txt:2: `allow` outside a permission"},
      {"plugin p\ncommands get\npermission x\n  scope allow url\n", "",
       "p.txt:4: scope field must be K=V: url"},
      {base, "capability main\nwindow main\nlocal\ngrant core:a:allow-put\n",
       "c.txt:4: grant names nothing: core:a:allow-put"},
      {base, "capability main\nwindow main\nlocal\ngrant b:default\n",
       "c.txt:4: grant names nothing: b:default"},
      {base, "capability main\nlocal\ngrant core:default\n",
       "c.txt:1: capability names no window or webview"},
      {base, "capability main\nwindow main\ngrant core:default\n",
       "c.txt:1: capability names no origin"},
  };
  for (const Case& c : cases) {
    // A new folder for each case means an output file found afterwards can only come from that
    // run.
    TempDir dir;
    ToolRun r = run_tool(dir, c.permissions, c.capabilities);
    // Exactly 1 is required, so a crash or a failed start, both -1, does not count as a refusal.
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_NE(r.errors.find(c.error), std::string::npos)
        << "wanted: " << c.error << "\ngot: " << r.errors;
    EXPECT_FALSE(fs::exists(dir / "out.cpp")) << c.error;
  }
}

}  // namespace
}  // namespace quarl::acl
