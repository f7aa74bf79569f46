// Pictures kept by their three roads, as the page meets them: a picked
// file (save_image), a pasted data URL (save_image_data) and a picture from
// sync (sync_put_file), each answered with its name or its exact sentence.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "crypto/base64/base64.h"
#include "support/command_fixture.h"
#include "media/images/limits.h"
#include "media/images/sniff_kind.h"
#include "media/images/store.h"
#include "json/json.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::images {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::FaultyFiles;
using quarl::testing::Op;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif";
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR";
// The length has to be given: without it the string would end at the first zero byte, after 5 of
// the 16.
const std::string WEBP = std::string("RIFF\x04\x00\x00\x00WEBPVP8 ", 16);

// A kept picture's answer: a new UUID and the extension.
bool kept_as(const std::string& answer, const std::string& extension, std::string* name = nullptr) {
  // Group 1 is the whole name and group 2 its extension. The fixed 4 and the [89ab] are the
  // version and variant digits of a random UUID.
  static const std::regex KEPT(
      R"re(ok: \{"name":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.([a-z]+))"\})re");
  std::smatch m;
  // A failed match leaves name untouched, so callers assert the result before they use it.
  if (!std::regex_match(answer, m, KEPT) || m[2] != extension) return false;
  if (name != nullptr) *name = m[1];
  return true;
}

struct Pictures : ::testing::Test {
  // Declared first because the two paths below are initialised from it. Neither folder is made
  // here, which lets a test check that a refused picture does not even create the pictures folder.
  Harness h{testing::surface(true)};
  fs::path images = h.data_dir() / "images";
  fs::path picked = h.cache_dir() / "picked";

  // Sends the command as the page would, with its arguments as compact JSON, and gives back one
  // line that starts with "ok: " or "error: ", so that a test can compare the whole answer.
  std::string call(const std::string& command, json::Object args) {
    return shown(h.invoke(command, json::to_compact(json::Value(std::move(args)))));
  }
  std::string paste(const std::string& text) { return call("save_image_data", {{"base64", text}}); }
  std::string pick(const fs::path& path) { return call("save_image", {{"path", path.string()}}); }
  std::string sync(const std::string& name, const std::string& base64) {
    return call("sync_put_file", {{"kind", "image"}, {"name", name}, {"base64", base64}});
  }
  std::vector<std::string> kept() const { return TempDir::names_in(images); }
};

// The type a data URL declares has no say: JPEG bytes labelled image/png are kept as jpg, and PNG
// bytes labelled image/jpeg as png. Bare base64 without a prefix works too, and pasting the same
// picture twice makes two files.
TEST_F(Pictures, APastedPictureIsKeptUnderANewNameForWhatItsBytesAre) {
  std::string name;
  ASSERT_TRUE(kept_as(paste("data:image/png;base64," + base64::encode(JPEG)), "jpg", &name));
  EXPECT_EQ(read_file(images / name), JPEG);
  std::string second;
  ASSERT_TRUE(kept_as(paste(base64::encode(JPEG)), "jpg", &second));
  EXPECT_NE(second, name);
  ASSERT_TRUE(kept_as(paste("data:image/jpeg;base64," + base64::encode(PNG)), "png", &name));
  EXPECT_EQ(read_file(images / name), PNG);
  ASSERT_TRUE(kept_as(paste(base64::encode(WEBP)), "webp", &name));
  EXPECT_EQ(read_file(images / name), WEBP);
  EXPECT_EQ(kept().size(), 4u);  // and no temporary file
}

TEST_F(Pictures, OnlyTheTextAfterTheFirstMarkerIsReadAndStrictly) {
  const std::string jpeg = base64::encode(JPEG);
  struct Case {
    std::string text;
    std::string answer;  // "jpg" for a kept JPEG
  };
  // Two refusals are told apart. Text that does not decode "could not be added": a second marker,
  // a line break inside the base64, or a URL without the marker, which is then read whole from
  // "data:" on. Text that decodes to bytes of no known kind, or to none, "is not a picture". White
  // space is dropped at both ends only, the no-break and ideographic spaces included.
  for (const Case& c : std::initializer_list<Case>{
           {jpeg, "jpg"},
           {"data:image/png;base64," + jpeg + ";base64," + jpeg,
            "error: That picture could not be added."},
           {"data:image/png;base64, \r\n\t" + jpeg + "\n\u00A0 ", "jpg"},
           {" \n" + jpeg + "\u3000", "jpg"},
           {"data:image/png;base64," + jpeg.substr(0, 4) + "\n" + jpeg.substr(4),
            "error: That picture could not be added."},
           {"data:image/png," + jpeg, "error: That picture could not be added."},
           {"data:image/png;base64,", "error: That is not a picture Quarl can add."},
           {"data:image/jpeg;base64," + base64::encode("\xFF\xD8"),
            "error: That is not a picture Quarl can add."},
           {"data:image/gif;base64," + base64::encode("GIF89a......"),
            "error: That is not a picture Quarl can add."},
       }) {
    const std::string answer = paste(c.text);
    if (c.answer == "jpg") {
      EXPECT_TRUE(kept_as(answer, "jpg")) << c.text << " -> " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.text;
    }
  }
}

// At the pictures' own seam: the page's road adds only the copies of a
// 35 MB argument.
TEST(PictureLimits, TheTextMayBeAsLongAsTheBase64OfTheLargestPicture) {
  TempDir dir;
  std::string bytes = JPEG;
  // The filling goes after the JPEG's first bytes, so the kind is still recognised at full size.
  bytes.resize(MAX_PICTURE_BYTES, 'x');
  std::string text = base64::encode(bytes);
  // 34,952,536 characters are 8,738,134 groups of four. The two padding signs leave one byte in
  // the last group, so the limit is 8,738,133 * 3 + 1 = 26,214,400 bytes.
  ASSERT_EQ(text.size(), 34'952'536u);
  ASSERT_TRUE(text.ends_with("=="));
  // The space and the line break around the text do not count against the longest length allowed.
  auto kept = store_data(dir.path(), " " + text + "\n", files::system());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(fs::file_size(dir / kept->name), MAX_PICTURE_BYTES);
  // One character more is refused before any decoding.
  text += "A";
  EXPECT_EQ(store_data(dir.path(), text, files::system()).error(),
            "That picture is too big to add.");
  EXPECT_EQ(TempDir::names_in(dir.path()), std::vector<std::string>{kept->name});
}

TEST_F(Pictures, SaveImageMovesAPickedFileInUnderItsLowerCaseExtension) {
  struct Case {
    const char* file;
    const char* extension;
  };
  // The kept extension comes from the picked name, in lower case and with jpeg shortened to jpg,
  // so the same PNG bytes end up under three different extensions.
  for (const Case& c : std::initializer_list<Case>{
           {"photo.JPG", "jpg"}, {"scan.jpeg", "jpg"}, {"a.PNG", "png"}, {"b.WebP", "webp"}}) {
    write_file(picked / c.file, PNG);  // the contents are not looked at on this road
    std::string name;
    ASSERT_TRUE(kept_as(pick(picked / c.file), c.extension, &name)) << c.file;
    EXPECT_EQ(read_file(images / name), PNG);
    // The file is moved, not copied: nothing stays behind in the picked folder.
    EXPECT_FALSE(fs::exists(picked / c.file));
  }
}

TEST_F(Pictures, SaveImageTakesOnlyARegularFileOfPictureSizeDirectlyInPicked) {
  TempDir outside;
  write_file(outside / "out.jpg", JPEG);
  write_file(picked / "sub" / "deep.jpg", JPEG);
  write_file(picked / "empty.jpg", "");
  write_file(picked / "anim.gif", JPEG);
  write_file(picked / "noext", JPEG);
  write_file(picked / "big.jpg", "");
  // One byte over the limit, made by stretching an empty file so that no data has to be written.
  fs::resize_file(picked / "big.jpg", MAX_PICTURE_BYTES + 1);
  fs::create_directories(picked / "folder.png");
  // Opening a FIFO for reading waits for a writer, so it has to be refused without such an open or
  // the test would hang.
  ASSERT_EQ(::mkfifo((picked / "pipe.jpg").c_str(), 0600), 0);
  // The link itself lies in the picked folder, but the file it leads to does not, and that
  // decides.
  fs::create_symlink(outside / "out.jpg", picked / "link.jpg");
  for (const fs::path& p :
       {picked / "sub" / "deep.jpg", picked / "missing.jpg", picked / "empty.jpg",
        picked / "anim.gif", picked / "noext", picked / "big.jpg", picked / "folder.png",
        picked / "pipe.jpg", picked / "link.jpg", outside / "out.jpg", picked, fs::path()}) {
    EXPECT_EQ(pick(p), "error: That picture could not be added.") << p;
  }
  EXPECT_EQ(pick((picked / "empty.jpg").string() + std::string(1, '\0') + "x"),
            "error: That picture could not be added.");
  // A refusal comes before the pictures folder is made, and it leaves the refused file where it
  // was, as the listing below shows.
  EXPECT_FALSE(fs::exists(images));
  EXPECT_EQ(read_file(outside / "out.jpg"), JPEG);
  EXPECT_EQ(TempDir::names_in(picked),
            (std::vector<std::string>{"anim.gif", "big.jpg", "empty.jpg", "folder.png", "link.jpg",
                                      "noext", "pipe.jpg", "sub"}));

  // A picked link to another picked file takes that file.
  write_file(picked / "real.png", PNG);
  fs::create_symlink(picked / "real.png", picked / "alias.jpg");
  std::string name;
  // The extension is that of the file the link leads to, png, not the jpg of the link's own name.
  ASSERT_TRUE(kept_as(pick(picked / "alias.jpg"), "png", &name));
  EXPECT_EQ(read_file(images / name), PNG);
}

TEST_F(Pictures, SyncKeepsAPictureUnderItsOwnNameWhenItsBytesAgree) {
  const std::string jpeg = base64::encode(JPEG);
  // Each name breaks one rule: an upper-case extension, a second dot, no stem, and a stem of 65
  // characters. The stem of 64 further down is still taken.
  for (const std::string& name : {std::string("a.PNG"), std::string("a.b.png"), std::string(".png"),
                                  std::string(65, 'a') + ".png"}) {
    EXPECT_EQ(sync(name, jpeg), "error: That is not a picture name.") << name;
  }
  // jpeg and jpg both stand for JPEG bytes, and the name is kept as sent, not shortened as it is
  // for a picked file.
  EXPECT_EQ(sync("p.jpeg", jpeg), "ok: null");
  EXPECT_EQ(read_file(images / "p.jpeg"), JPEG);
  EXPECT_EQ(sync("p.png", jpeg), "error: That picture is not what its name says.");
  EXPECT_EQ(sync("p.webp", base64::encode(PNG)), "error: That picture is not what its name says.");
  EXPECT_EQ(sync(std::string(64, 'b') + ".jpg", "data:image/jpeg;base64," + jpeg), "ok: null");
  // The decoding is as strict here as for a pasted picture: a line break inside the text refuses
  // it.
  EXPECT_EQ(sync("q.png", "UklG\nRg=="), "error: That picture could not be added.");
  EXPECT_EQ(sync("q.png", ""), "error: That is not a picture Quarl can add.");
  // The second write of a name is the one kept.
  EXPECT_EQ(sync("w.webp", base64::encode(WEBP)), "ok: null");
  const std::string other = std::string("RIFF\x09\x00\x00\x00WEBPother", 17);
  EXPECT_EQ(sync("w.webp", base64::encode(other)), "ok: null");
  EXPECT_EQ(read_file(images / "w.webp"), other);
  // Two writes of w.webp leave one file, and the refused names leave none.
  EXPECT_EQ(kept(), (std::vector<std::string>{std::string(64, 'b') + ".jpg", "p.jpeg", "w.webp"}));
}

TEST(PictureKinds, TheFirstBytesTellTheKind) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::optional<std::string_view> kind;
  };
  // Each kind is tried with just enough bytes and with one too few: 3 for JPEG, 8 for PNG, 12 for
  // WebP. The four bytes after RIFF are not looked at, but WEBP must follow them, since other
  // formats begin with RIFF too. The s suffix keeps the zero bytes in the strings.
  for (const Case& c : std::initializer_list<Case>{
           {"\xFF\xD8\xFF"s, "jpg"},
           {"\xFF\xD8"s, std::nullopt},
           {"\x89PNG\r\n\x1A\n"s, "png"},
           {"\x89PNG\r\n\x1A"s, std::nullopt},
           {"RIFF\0\0\0\0WEBP"s, "webp"},
           {"RIFF\0\0\0\0WEB"s, std::nullopt},
           {"RIFF\0\0\0\0WAVE"s, std::nullopt},
           {""s, std::nullopt},
       }) {
    EXPECT_EQ(sniff_kind(c.bytes), c.kind) << c.bytes.size();
  }
}

TEST(PictureFaults, ACopyThatFailsLeavesNothingInThePicturesFolder) {
  TempDir dir;
  const fs::path picked = dir / "picked";
  const fs::path images = dir / "images";
  const std::string bytes(3 << 20, 'p');  // more than one piece of the copy
  fs::create_directories(images);
  struct Case {
    const char* what;
    Op op;
    std::size_t nth;
  };
  // The failed rename forces the copy, and each case then breaks one step of it. The counts follow
  // the order of the steps: the first write makes the file, the later ones fill it, and the file
  // is flushed before the folder.
  for (const Case& c : std::initializer_list<Case>{{"making the copy", Op::write, 1},
                                                   {"its first piece", Op::write, 2},
                                                   {"a later piece", Op::write, 3},
                                                   {"its flush", Op::sync, 1},
                                                   {"the folder's flush", Op::sync, 2}}) {
    write_file(picked / "x.jpg", bytes);
    FaultyFiles files;
    files.fail_nth(Op::rename, 1);  // as from another volume
    files.fail_nth(c.op, c.nth);
    EXPECT_EQ(store_file(picked, images, (picked / "x.jpg").string(), files).error(),
              "The picture could not be saved: Input/output error (os error 5)")
        << c.what;
    // The sentence is the same whichever step fails, so this is what shows that the copy got as
    // far as the step named.
    EXPECT_FALSE(files.fault_pending()) << c.what;
    EXPECT_TRUE(TempDir::names_in(images).empty()) << c.what;
    // The picked file must not go before the folder's flush has succeeded, or a failure there
    // would lose the picture.
    EXPECT_EQ(read_file(picked / "x.jpg"), bytes) << c.what;
  }
  // A copy that works takes the picked file's place.
  FaultyFiles files;
  files.fail_nth(Op::rename, 1);
  auto name = store_file(picked, images, (picked / "x.jpg").string(), files);
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(read_file(images / *name), bytes);
  EXPECT_FALSE(fs::exists(picked / "x.jpg"));
  // No room for the folder.
  write_file(picked / "y.png", PNG);
  // A plain file where a parent folder is needed makes creating the pictures folder fail.
  write_file(dir / "file", "");
  EXPECT_EQ(
      store_file(picked, dir / "file" / "images", (picked / "y.png").string(), files::system())
          .error(),
      "There is no room to keep pictures: Not a directory (os error 20)");
}

TEST(PictureFaults, AWriteThatFailsLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path images = dir / "images";
  write_file(images / "p.png", PNG);
  // Differs from the picture already kept, so an overwrite by a failed write would show.
  const std::string png = base64::encode(PNG + "new");
  for (Op op : {Op::write, Op::sync, Op::rename}) {
    // Each road gets its own faulty files, so that the count of operations starts afresh and the
    // first one fails on both.
    FaultyFiles paste;
    paste.fail_nth(op, 1);
    EXPECT_EQ(store_data(images, png, paste).error(),
              "The picture could not be saved: Input/output error (os error 5)");
    FaultyFiles named;
    named.fail_nth(op, 1);
    EXPECT_EQ(put_named(images, "p.png", png, named).error(),
              "The picture could not be saved: Input/output error (os error 5)");
    EXPECT_EQ(TempDir::names_in(images), std::vector<std::string>{"p.png"});
    EXPECT_EQ(read_file(images / "p.png"), PNG);
  }
  EXPECT_EQ(store_data(std::nullopt, png, files::system()).error(),
            "There is no room to keep pictures.");
  // The text is decoded before the folder is asked for, so bad text is reported even when there is
  // no folder.
  EXPECT_EQ(store_data(std::nullopt, "!", files::system()).error(),
            "That picture could not be added.");
  write_file(dir / "file", "");
  EXPECT_EQ(put_named(dir / "file", "p.png", png, files::system()).error(),
            "There is no room to keep pictures: Not a directory (os error 20)");
}

}  // namespace
}  // namespace quarl::images
