// A picked film and its poster kept through save_video, and picked files
// dropped through discard_picked, as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/command_fixture.h"
#include "json/json.h"
#include "support/faulty_files.h"
#include "support/switched_seams.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "media/videos/save.h"

namespace quarl::videos {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

const std::string NOT_KEPT_ANSWER = "error: The video couldn\u2019t be kept.";
const std::string JPEG = "\xFF\xD8\xFF\xE0poster";
const std::string MOOV = std::string("\0\0\0\x14", 4) + "moov-and-more";
const std::string FTYP = std::string("\0\0\0\x18", 4) + "ftypisom0000";
const std::string WEBM = "\x1A\x45\xDF\xA3webm";

struct Films : ::testing::Test {
  Harness h{testing::surface(true)};
  fs::path picked = h.cache_dir() / "picked";
  fs::path films = h.data_dir() / "video";
  fs::path images = h.data_dir() / "images";

  std::string save(const fs::path& film, const fs::path& poster) {
    const json::Value args(json::Object{{"path", film.string()}, {"poster", poster.string()}});
    return shown(h.invoke("save_video", json::to_compact(args)));
  }
  std::string discard(const fs::path& path) {
    const json::Value args(json::Object{{"path", path.string()}});
    return shown(h.invoke("discard_picked", json::to_compact(args)));
  }
  std::vector<std::string> in(const fs::path& dir) {
    return fs::exists(dir) ? TempDir::names_in(dir) : std::vector<std::string>{};
  }
};

bool kept_name(const std::string& name, const std::string& extension) {
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto dot = name.rfind('.');
  return dot != std::string::npos && std::regex_match(name.substr(0, dot), uuid) &&
         name.substr(dot + 1) == extension;
}

TEST_F(Films, KeepsAFilmWhoseFirstBytesHoldForItsExtensionAndRefusesTheRest) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string kept_as;  // "" when refused
  };
  for (const Case& c : std::initializer_list<Case>{
           {"clip.MOV", MOOV, "mov"},
           {"clip.mp4", FTYP, "mp4"},
           {"clip.M4v", FTYP, "m4v"},
           {"clip.webm", WEBM.substr(0, 4), "webm"},
           {"clip.mp4", MOOV, ""},               // only "ftyp" is an MP4
           {"clip.mp4", FTYP.substr(0, 7), ""},  // too short for its test
           {"clip.webm", WEBM.substr(0, 3), ""},
           {"clip.mkv", WEBM, ""},
           {"clip", FTYP, ""},
       }) {
    SCOPED_TRACE(c.name + " " + c.kept_as);
    write_file(picked / c.name, c.bytes);
    write_file(picked / "still.JPEG", JPEG);
    const std::string answer = save(picked / c.name, picked / "still.JPEG");
    if (c.kept_as.empty()) {
      EXPECT_EQ(answer, NOT_KEPT_ANSWER);
      // The poster stored first went again, and so did both picked files.
      EXPECT_EQ(in(images), std::vector<std::string>{});
    } else {
      ASSERT_EQ(answer.substr(0, 4), "ok: ");
      auto answered = json::read_text<json::Value>(answer.substr(4));
      ASSERT_TRUE(answered);
      const std::string video = answered->find("video")->as_string();
      const std::string poster = answered->find("poster")->as_string();
      EXPECT_TRUE(kept_name(video, c.kept_as)) << video;
      EXPECT_TRUE(kept_name(poster, "jpg")) << poster;
      EXPECT_EQ(read_file(films / video), c.bytes);
      EXPECT_EQ(read_file(images / poster), JPEG);
      fs::remove(films / video);
      fs::remove(images / poster);
    }
    EXPECT_EQ(in(picked), std::vector<std::string>{});
  }
}

TEST_F(Films, TouchesNothingOutsideThePickedFolder) {
  TempDir outside;
  write_file(outside / "still.jpg", JPEG);
  write_file(outside / "clip.mp4", FTYP);

  // A poster from elsewhere: refused, the picked film goes, the poster stays.
  write_file(picked / "clip.mp4", FTYP);
  EXPECT_EQ(save(picked / "clip.mp4", outside / "still.jpg"), NOT_KEPT_ANSWER);
  EXPECT_EQ(in(picked), std::vector<std::string>{});
  EXPECT_EQ(read_file(outside / "still.jpg"), JPEG);

  // A film from elsewhere: the poster stored for it is removed again, and
  // the film stays where it is.
  write_file(picked / "still.jpg", JPEG);
  EXPECT_EQ(save(outside / "clip.mp4", picked / "still.jpg"), NOT_KEPT_ANSWER);
  EXPECT_EQ(in(images), std::vector<std::string>{});
  EXPECT_EQ(in(picked), std::vector<std::string>{});
  EXPECT_EQ(read_file(outside / "clip.mp4"), FTYP);
  EXPECT_EQ(in(films), std::vector<std::string>{});
}

TEST_F(Films, RefusesAFifoNamedLikeAFilmWithoutReadingIt) {
  fs::create_directories(picked);
  ASSERT_EQ(::mkfifo((picked / "clip.mp4").c_str(), 0600), 0);
  write_file(picked / "still.jpg", JPEG);
  // Opening the FIFO to read it would wait for a writer for ever.
  EXPECT_EQ(save(picked / "clip.mp4", picked / "still.jpg"), NOT_KEPT_ANSWER);
  EXPECT_EQ(in(images), std::vector<std::string>{});
  EXPECT_EQ(discard(picked / "clip.mp4"), "error: That is not a picked file.");
}

TEST_F(Films, DiscardsOnlyAPickedFile) {
  TempDir outside;
  write_file(outside / "clip.mp4", FTYP);
  write_file(picked / "clip.mp4", FTYP);
  fs::create_directories(picked / "folder");

  EXPECT_EQ(discard(picked / "gone.mp4"), "ok: null");
  EXPECT_EQ(discard(outside / "clip.mp4"), "error: That is not a picked file.");
  EXPECT_EQ(discard(picked / "folder"), "error: That is not a picked file.");
  EXPECT_EQ(discard(picked / "folder" / ".." / "clip.mp4"), "ok: null");
  EXPECT_EQ(in(picked), std::vector<std::string>{"folder"});
  EXPECT_EQ(read_file(outside / "clip.mp4"), FTYP);
}

// A film on another volume is copied, and a copy that fails leaves no part
// of it in the films folder.
TEST_F(Films, CopiesWhenTheRenameFailsAndLeavesNothingOfAFailedCopy) {
  TempDir tmp;
  const FilmFolders folders{
      .picked = tmp / "picked", .videos = tmp / "video", .images = tmp / "images"};
  auto poster = [&](const fs::path&, const fs::path& images,
                    const fs::path&) -> std::expected<std::string, std::string> {
    write_file(images / "p.jpg", JPEG);
    return "p.jpg";
  };
  testing::FakeClock clock;
  for (bool copy_fails : {false, true}) {
    SCOPED_TRACE(copy_fails);
    write_file(folders.picked / "clip.mp4", FTYP);
    testing::FaultyFiles files;
    files.fail_nth(testing::Op::rename, 1);
    if (copy_fails) files.fail_nth(testing::Op::write, 2);  // the second piece
    auto kept = save_video(folders, folders.picked / "clip.mp4", folders.picked / "p.jpg", poster,
                           clock, files);
    if (copy_fails) {
      EXPECT_EQ(kept, std::unexpected(std::string(NOT_KEPT)));
      EXPECT_EQ(TempDir::names_in(folders.videos), std::vector<std::string>{});
      EXPECT_EQ(TempDir::names_in(folders.images), std::vector<std::string>{});
    } else {
      ASSERT_TRUE(kept);
      EXPECT_EQ(read_file(folders.videos / kept->video), FTYP);
      EXPECT_EQ(kept->poster, "p.jpg");
      fs::remove(folders.videos / kept->video);
      fs::remove(folders.images / kept->poster);
    }
    EXPECT_EQ(TempDir::names_in(folders.picked), std::vector<std::string>{});
  }
}

// The power cut after every change save_video makes, by the rename and by
// the copy: once answered, the film and its poster are where the answer
// names them; before, the film is whole in the picked folder or the films
// folder, never only in a name the cut took back.
TEST(FilmsPowerCut, AnAnsweredFilmIsOnTheDiskAndAnUnansweredOneIsNotLost) {
  testing::SwitchedFiles seam;
  Harness h{testing::surface(true, testing::States{.files = &seam})};
  const fs::path picked = h.cache_dir() / "picked";
  const fs::path films = h.data_dir() / "video";
  const fs::path images = h.data_dir() / "images";
  auto whole_in = [](const fs::path& dir, const std::string& bytes) {
    if (!fs::exists(dir)) return false;
    for (const auto& name : TempDir::names_in(dir)) {
      if (read_file(dir / name) == bytes) return true;
    }
    return false;
  };
  for (bool copies : {false, true}) {
    for (std::size_t step = 0;; ++step) {
      ASSERT_LT(step, 80u) << "save_video never ran through";
      seam.use(files::system());
      fs::remove_all(films);
      fs::remove_all(images);
      fs::remove_all(picked);
      write_file(picked / "clip.mp4", FTYP);
      write_file(picked / "still.jpg", JPEG);
      testing::FaultyFiles twin;
      twin.flush_the_disk = false;
      // The poster's rename is the first; the film's the second.
      if (copies) twin.fail_nth(testing::Op::rename, 2, EXDEV);
      twin.crash_after(step);
      seam.use(twin);
      const json::Value args(json::Object{{"path", (picked / "clip.mp4").string()},
                                          {"poster", (picked / "still.jpg").string()}});
      const std::string answer = shown(h.invoke("save_video", json::to_compact(args)));
      const bool cut = twin.crashed();
      twin.power_cut();
      seam.use(files::system());
      const std::string label = std::string(copies ? "copied" : "renamed") + ", cut after " +
                                std::to_string(step) + ": " + answer;
      if (!cut) {
        ASSERT_EQ(answer.substr(0, 4), "ok: ") << label;
        auto answered = json::read_text<json::Value>(answer.substr(4));
        ASSERT_TRUE(answered) << label;
        EXPECT_EQ(read_file(films / answered->find("video")->as_string()), FTYP) << label;
        EXPECT_EQ(read_file(images / answered->find("poster")->as_string()), JPEG) << label;
        break;
      }
      EXPECT_TRUE(whole_in(picked, FTYP) || whole_in(films, FTYP)) << label;
    }
  }
}

}  // namespace
}  // namespace quarl::videos
