// A deleted note takes with it the pictures and films its body linked that
// no other note names, through delete_note as the page calls it, with the
// application's own media files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_fixture.h"
#include "media/images/remove_unused.h"
#include "json/json.h"
#include "support/temp_dir.h"
#include "media/videos/remove_unused.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::write_file;

constexpr const char* POSTER = "0e3c8a8e-2f5a-4d6e-9b1c-7f1e2d3c4b5a.jpg";
constexpr const char* FILM = "5b1f9c2d-8e47-4a3b-b6d2-1c9e0f7a8b3c.webm";

struct NamedMedia : ::testing::Test {
  Harness h{testing::surface(true)};
  fs::path images = h.data_dir() / "images";
  fs::path videos = h.data_dir() / "video";

  void note(const std::string& id, const std::string& body) {
    const json::Value args(json::Object{{"id", id}, {"body", body}, {"source", "editor"}});
    ASSERT_TRUE(shown(h.invoke("create_note", json::to_compact(args))).starts_with("ok: "));
  }
  void remove(const std::string& id) {
    EXPECT_EQ(shown(h.invoke("delete_note", R"({"id":")" + id + R"("})")), "ok: true");
  }
  void picture(const fs::path& name) { write_file(images / name, "picture"); }
  void film(const fs::path& name) { write_file(videos / name, "film"); }
};

TEST_F(NamedMedia, ThePagesFilmLineTakesThePosterAndTheFilmNoOtherNoteNames) {
  const std::string line = std::string("[![poster](image/") + POSTER + ")](video/" + FILM + ")";
  picture(POSTER);
  film(FILM);
  note("a", "Trip\n" + line + "\n");
  note("b", "Trip again\n" + line);
  remove("a");  // b still shows both
  EXPECT_TRUE(fs::exists(images / POSTER));
  EXPECT_TRUE(fs::exists(videos / FILM));
  remove("b");
  EXPECT_FALSE(fs::exists(images / POSTER));
  EXPECT_FALSE(fs::exists(videos / FILM));
  // Their files already gone count as removed.
  note("c", line);
  remove("c");
}

TEST_F(NamedMedia, ANameAnotherNoteHoldsInPlainTextStays) {
  picture("kept.png");
  picture("gone.png");
  film("kept.mp4");
  note("a", "![](image/kept.png) ![](image/gone.png) [x](video/kept.mp4)");
  note("b", "see (image/kept.png) and (video/kept.mp4) in the text");
  remove("a");
  EXPECT_TRUE(fs::exists(images / "kept.png"));
  EXPECT_TRUE(fs::exists(videos / "kept.mp4"));
  EXPECT_FALSE(fs::exists(images / "gone.png"));
}

TEST_F(NamedMedia, OnlyAWellFormedLinkIntoTheFolderNamesAFile) {
  struct Case {
    const char* body;
    const char* file;  // in the images folder, or "video/..." in the films folder
    bool removed;
  };
  const Case cases[] = {
      {"![a]b](image/cap.png)", "cap.png", false},
      {"![](image/UP.PNG)", "UP.PNG", false},
      {"![](image/two.dots.png)", "two.dots.png", false},
      {"![](image/sub/in.png)", "sub/in.png", false},
      {"![](image/open.png", "open.png", false},
      {"![](video/other.png)", "other.png", false},
      {"![x](https://example.com/p.png) and ![y](image/second.png)", "second.png", true},
      {"[x](video/UP.MP4)", "video/UP.MP4", false},
      {"[x](video/a.b.mp4)", "video/a.b.mp4", false},
      {"[x](video/sub/in.mov)", "video/sub/in.mov", false},
      {"[x](video/open.m4v", "video/open.m4v", false},
      {"[x](video/plain.mov) [y](video/plain.mov)", "video/plain.mov", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = c.file;
    const fs::path path =
        file.starts_with("video/") ? videos / file.substr(6) : images / fs::path(file);
    write_file(path, "media");
    const std::string id = "n" + std::to_string(n++);
    note(id, c.body);
    remove(id);
    EXPECT_EQ(!fs::exists(path), c.removed) << c.body;
  }
}

TEST(NamedMediaGathering, EachNameOnceInTheOrderItFirstAppears) {
  EXPECT_EQ(images::named_pictures("![](image/b.png) ![](image/a.jpg) ![c](image/b.png) "
                                   "[![p](image/p.webp)](video/f.webm)"),
            (std::vector<std::string>{"b.png", "a.jpg", "p.webp"}));
  EXPECT_EQ(videos::named_films("](video/f.webm) (video/g.mp4) ](video/f.webm) ](video/h.m4v)"),
            (std::vector<std::string>{"f.webm", "h.m4v"}));
  // A link without its ")" ends the gathering; what stood before stays.
  EXPECT_EQ(images::named_pictures("![](image/a.png) ![](image/b.png ![](image/c.png"),
            (std::vector<std::string>{"a.png"}));
  EXPECT_EQ(videos::named_films("](video/a.mov) ](video/b.mov ](video/c.mov"),
            std::vector<std::string>{"a.mov"});
}

TEST_F(NamedMedia, ABodyOfManyOpeningsWithoutALinkIsGatheredInOnePass) {
  // Each "![" has the one picture link at the end ahead of it; a gathering
  // that searched on from every "![" to the link would walk the body once
  // for each of them.
  std::string body;
  for (int i = 0; i < 200'000; ++i) body += "![](";
  body += "![](image/last.png)";
  picture("last.png");
  note("many", body);
  remove("many");
  EXPECT_FALSE(fs::exists(images / "last.png"));
}

}  // namespace
}  // namespace quarl::library
