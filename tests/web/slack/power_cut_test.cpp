// The kept webhooks through the command seam with the power cut after every
// step of a save or a forget, the first save (which makes the key) among
// them: read again, the channels are the old list or the new, and never a
// file the key cannot open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "web/slack/slack_fixture.h"

namespace quarl::slack {
namespace {

namespace fs = std::filesystem;

struct KeptChange {
  const char* name;
  std::vector<std::string> laid;  // ids saved before the change
  bool save;                      // else a forget
  const char* id;
  const char* before;  // slack_channels' answers
  const char* after;
};

class SlackPowerCut : public test::Slack {
 protected:
  // The ids of `c.laid` kept, through the twin with nothing failing, and
  // taken as on the disk.
  void lay(const KeptChange& c) {
    // Their parents too, so that every run makes the same folders.
    fs::remove_all(h().data_dir().parent_path());
    fs::remove_all(h().config_dir().parent_path());
    for (const std::string& id : c.laid) EXPECT_EQ(save(id, hook()), "ok: null");
    files->recover();
  }
  std::string change(const KeptChange& c) { return c.save ? save(c.id, hook()) : forget(c.id); }
};

TEST_F(SlackPowerCut, ASaveOrAForgetCutAtAnyStepKeepsTheOldChannelsOrTheNew) {
  start();
  files->flush_the_disk = false;
  const KeptChange cases[] = {
      {"the first save, with its key", {}, true, "a", "ok: []", R"(ok: ["a"])"},
      {"a second channel", {"a"}, true, "b", R"(ok: ["a"])", R"(ok: ["a","b"])"},
      {"one of two forgotten", {"a", "b"}, false, "a", R"(ok: ["a","b"])", R"(ok: ["b"])"},
      {"the last forgotten", {"a"}, false, "a", R"(ok: ["a"])", "ok: []"},
  };
  for (const KeptChange& c : cases) {
    SCOPED_TRACE(c.name);
    lay(c);
    const std::size_t first = files->changes();
    ASSERT_EQ(change(c), "ok: null");
    const std::size_t steps = files->changes() - first;
    ASSERT_GE(steps, 2u);
    for (std::size_t n = 0; n <= steps; ++n) {
      SCOPED_TRACE(n);
      lay(c);
      files->crash_after(n);
      const std::string answer = change(c);
      files->power_cut();
      const std::string now = channels();
      if (answer == "ok: null") {
        EXPECT_EQ(n, steps);
        EXPECT_EQ(now, c.after) << "answered kept, not on the disk";
      } else {
        EXPECT_LT(n, steps) << answer;
        EXPECT_TRUE(now == c.before || now == c.after) << now;
      }
      // Whatever is at the file's name opens with the key that is kept.
      if (fs::exists(file())) {
        EXPECT_FALSE(kept().starts_with("cannot open")) << kept();
      }
    }
  }
}

}  // namespace
}  // namespace quarl::slack
