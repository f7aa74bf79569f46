/*
 * Checks status() against files made with the exact sizes in the speech model specs, and
 * models_dir_status(), which gets the models folder from a PathResolver first. Presence goes by
 * name, kind of file and size; the contents do not count. The name and size from the spec are
 * reported whether or not the model is there, so a caller can show what is missing.
 */
#include "models/model_files/presence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"
#include "speech/whisper/model.h"

namespace quarl::model_files {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Makes a file of the given size without writing its bytes, so models of 59 MB and 190 MB cost
// little time or disk where the file system supports holes. resize_file needs an existing file,
// hence the empty one created first.
void sparse(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).close();
  fs::resize_file(p, size);
}

TEST(Presence, OnlyARegularFileOfExactlyTheSizeIsPresent) {
  const ModelSpec& spec = whisper::model::ACTIVE;
  const std::uint64_t n = spec.bytes;
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> make;
    bool present;
  } cases[] = {
      {"exact size", [&](const fs::path& f) { sparse(f / spec.file, n); }, true},
      {"damaged content of the right size",
       [&](const fs::path& f) {
         sparse(f / spec.file, n);
         // Opening for both reading and writing keeps the contents, so this replaces the first 7
         // bytes and the size stays n. Opening with out alone would cut the file to 7 bytes and
         // test the size instead.
         std::fstream(f / spec.file, std::ios::in | std::ios::out) << "garbage";
       },
       true},
      // The models folder is the application's own: a link there is no
      // model, whatever it points at.
      {"a link to a file of the right size",
       [&](const fs::path& f) {
         sparse(f / "elsewhere", n);
         fs::create_symlink(f / "elsewhere", f / spec.file);
       },
       false},
      {"one byte shorter", [&](const fs::path& f) { sparse(f / spec.file, n - 1); }, false},
      {"one byte longer", [&](const fs::path& f) { sparse(f / spec.file, n + 1); }, false},
      {"a folder under the name", [&](const fs::path& f) { fs::create_directories(f / spec.file); },
       false},
      {"a complete part file beside a missing file",
       [&](const fs::path& f) { sparse(f / (std::string(spec.file) + ".part"), n); }, false},
      {"a dangling link",
       [&](const fs::path& f) {
         fs::create_directories(f);
         fs::create_symlink(f / "gone", f / spec.file);
       },
       false},
      {"no models folder", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    // Each case gets a new folder name that does not exist yet, so make decides everything in it,
    // and the last case can leave it missing.
    TempDir tmp;
    fs::path folder = tmp / "models";
    c.make(folder);
    ModelStatus s = status(folder, spec, files::system());
    EXPECT_EQ(s.present, c.present) << c.what;
    EXPECT_EQ(s.name, "ggml-base.en-q5_1.bin") << c.what;
    EXPECT_EQ(s.path, (folder / spec.file).string()) << c.what;
    EXPECT_EQ(s.bytes, 59721011u) << c.what;
  }
}

// The three calls use the same folder and spec, and the answer must follow the disk each time,
// both when the file appears and when it goes.
TEST(Presence, NothingIsCached) {
  TempDir tmp;
  const ModelSpec& spec = whisper::model::REFINE;
  EXPECT_FALSE(status(tmp.path(), spec, files::system()).present);
  sparse(tmp / spec.file, spec.bytes);
  EXPECT_TRUE(status(tmp.path(), spec, files::system()).present);
  fs::remove(tmp / spec.file);
  EXPECT_FALSE(status(tmp.path(), spec, files::system()).present);
}

TEST(Presence, ANameThatIsNoUtf8IsShownLossily) {
  TempDir tmp;
  // The byte 0xff cannot occur in UTF-8. It is shown as U+FFFD, the bytes ef bf bd, so the
  // reported path is for display and no longer names the real folder.
  fs::path folder = tmp / "mod\xff";
  ModelStatus s = status(folder, whisper::model::ACTIVE, files::system());
  EXPECT_NE(s.path.find("mod\xef\xbf\xbd"), std::string::npos);
}

TEST(Presence, AnUnresolvableDataFolderIsNotPresentWithAnEmptyPath) {
  // This lookup has no value for any variable, so no data folder can be worked out. That is
  // reported as an absent model with an empty path, not as an error.
  framework::PathResolver nowhere("com.orvenworks.quarl",
                                  [](const char*) { return std::optional<std::string>(); });
  ModelStatus s = models_dir_status(nowhere, whisper::model::ACTIVE, files::system());
  EXPECT_FALSE(s.present);
  EXPECT_EQ(s.name, "ggml-base.en-q5_1.bin");
  EXPECT_EQ(s.path, "");
  EXPECT_EQ(s.bytes, 59721011u);

  TempDir tmp;
  // Only XDG_DATA_HOME is answered. The path is then that folder, the resolver's identifier "q",
  // "models" and the file name.
  framework::PathResolver here("q", [&](const char* name) {
    return std::string(name) == "XDG_DATA_HOME" ? std::optional(tmp.path().string()) : std::nullopt;
  });
  EXPECT_EQ(models_dir_status(here, whisper::model::ACTIVE, files::system()).path,
            (tmp / "q" / "models" / "ggml-base.en-q5_1.bin").string());
}

// The values are written out here so that a changed entry fails the test. Size alone decides
// presence, so a wrong one would make a good file count as absent, and a wrong digest would make a
// good download fail.
TEST(SpeechModels, TheCatalogue) {
  EXPECT_EQ(whisper::model::ACTIVE.file, "ggml-base.en-q5_1.bin");
  EXPECT_EQ(whisper::model::ACTIVE.bytes, 59721011u);
  EXPECT_EQ(whisper::model::ACTIVE.sha256,
            "4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f");
  EXPECT_EQ(whisper::model::REFINE.file, "ggml-small.en-q5_1.bin");
  EXPECT_EQ(whisper::model::REFINE.bytes, 190098681u);
  EXPECT_EQ(whisper::model::REFINE.sha256,
            "bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30");
}

}  // namespace
}  // namespace quarl::model_files
