/*
 * Checks how the app's folders are derived from environment variables, by comparing whole path
 * strings and error texts. Most tests build a resolver through with_env, whose lookup sees a given
 * map instead of the process's variables, so results don't depend on the machine. The last test
 * sets real variables and uses the resolver's own lookup.
 */
#include "process/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace quarl {
namespace {

using framework::PathResolver;

PathResolver with_env(std::map<std::string, std::string> vars) {
  // The lambda holds its own copy of the map, since the resolver may call it after this function
  // has returned and `vars` is gone. A name not in the map answers nullopt, as an unset variable
  // would.
  return PathResolver("com.orvenworks.quarl",
                      [vars](const char* name) -> std::optional<std::string> {
                        auto it = vars.find(name);
                        if (it == vars.end()) return std::nullopt;
                        return it->second;
                      });
}

TEST(Paths, EachResolverJoinsItsNameToItsBase) {
  auto r = with_env({{"XDG_DATA_HOME", "/d"},
                     {"XDG_CACHE_HOME", "/c"},
                     {"XDG_CONFIG_HOME", "/k"},
                     {"HOME", "/h"}});
  struct Row {
    // A plain function pointer, so every function in the table must take just the resolver.
    paths::Resolved (*resolver)(const PathResolver&);
    const char* want;
  };
  const Row rows[] = {
      {paths::data_dir, "/d/com.orvenworks.quarl"},
      {paths::library_dir, "/d/com.orvenworks.quarl/Library"},
      {paths::recordings_dir, "/d/com.orvenworks.quarl/recordings"},
      {paths::images_dir, "/d/com.orvenworks.quarl/images"},
      {paths::video_dir, "/d/com.orvenworks.quarl/video"},
      {paths::models_dir, "/d/com.orvenworks.quarl/models"},
      {paths::ota_dir, "/d/com.orvenworks.quarl/ota"},
      {paths::jobs_dir, "/d/com.orvenworks.quarl/jobs"},
      {paths::picked_dir, "/c/com.orvenworks.quarl/picked"},
      {paths::updates_dir, "/c/com.orvenworks.quarl/updates"},
      {paths::config_dir, "/k/com.orvenworks.quarl"},
  };
  for (const Row& row : rows) {
    auto got = row.resolver(r);
    // Stops before the dereference below, which is undefined when the result holds an error; the
    // wanted path names the failing row.
    ASSERT_TRUE(got.has_value()) << row.want;
    EXPECT_EQ(got->string(), row.want);
  }
}

TEST(Paths, HomeFallbackAndRelativeXdgIgnored) {
  auto r = with_env({{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}});
  EXPECT_EQ(paths::video_dir(r)->string(), "/home/u/.local/share/com.orvenworks.quarl/video");
  // XDG_CACHE_HOME is absent here rather than relative, so this covers the unset case: "/home/u"
  // plus ".cache".
  EXPECT_EQ(paths::picked_dir(r)->string(), "/home/u/.cache/com.orvenworks.quarl/picked");
}

TEST(Paths, TheConfigFolderFallsBackToHomeAndIgnoresARelativeXdgValue) {
  auto r = with_env({{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", "/home/u"}});
  EXPECT_EQ(paths::config_dir(r)->string(), "/home/u/.config/com.orvenworks.quarl");
  EXPECT_EQ(paths::config_dir(with_env({})).error(), "no config directory: unknown path");
}

TEST(Paths, NoHomeGivesTheErrorTexts) {
  auto r = with_env({});
  EXPECT_EQ(paths::data_dir(r).error(), "no app data directory: unknown path");
  // A subfolder passes on its base's error unchanged, without naming itself.
  EXPECT_EQ(paths::jobs_dir(r).error(), "no app data directory: unknown path");
  EXPECT_EQ(paths::updates_dir(r).error(), "no cache directory: unknown path");
}

TEST(Paths, RealEnvironmentResolvesUnderXdgFolders) {
  // The resolver never touches the disk: a folder that does not exist is
  // still answered.
  ::setenv("XDG_DATA_HOME", "/nonexistent/data", 1);
  ::setenv("XDG_CACHE_HOME", "/nonexistent/cache", 1);
  PathResolver r("com.orvenworks.quarl");
  EXPECT_EQ(paths::library_dir(r)->string(), "/nonexistent/data/com.orvenworks.quarl/Library");
  EXPECT_EQ(paths::picked_dir(r)->string(), "/nonexistent/cache/com.orvenworks.quarl/picked");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace quarl
