// The img, vid and rec schemes as the page fetches from them: which names
// find a file, the content types, and the 404 forms of each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "media/ranged/media_files.h"
#include "support/temp_dir.h"

namespace quarl::ranged::test {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using quarl::testing::write_file;

// The fields a film or a recording is answered with, in the order they are sent. Found files carry
// them too, with a Content-Length added at the end, so the tests below use this for both outcomes.
Fields ranged_404(const std::string& type) {
  return {{"Content-Type", type},
          {"Access-Control-Allow-Origin", "*"},
          {"Accept-Ranges", "bytes"},
          {"Cache-Control", "no-store"}};
}

TEST(MediaSchemes, APictureIsAnsweredWholeByItsExactName) {
  MediaApp app;
  for (const char* name : {"a.png", "b.jpg", "c.jpeg", "d.webp", "e.JPG", "f.b.png"}) {
    // Each file holds its own name, so a body shows which file was served.
    write_file(app.images() / name, std::string("pic:") + name);
  }
  write_file(app.images() / "sub" / "g.png", "deeper");
  fs::create_directories(app.images() / "h.png");

  struct Case {
    std::string uri, method, type, name;  // name empty: 404
  };
  // Several of the 404s are for files that do exist: e.JPG, f.b.png and sub/g.png are on disk, but
  // their names are not accepted. Leading slashes and the query are dropped before the name is
  // read, so "/?a.png" asks for an empty name.
  const std::vector<Case> cases = {
      {"img://localhost/a.png", "GET", "image/png", "a.png"},
      {"img://localhost/b.jpg", "GET", "image/jpeg", "b.jpg"},
      {"img://localhost/c.jpeg", "GET", "image/jpeg", "c.jpeg"},
      {"img://localhost/d.webp", "GET", "image/webp", "d.webp"},
      {"img://localhost/a.png", "HEAD", "image/png", "a.png"},  // HEAD has the body too
      {"img://localhost///a.png", "GET", "image/png", "a.png"},
      {"img://localhost/a.png?v=2", "GET", "image/png", "a.png"},
      {"img://other/a.png", "GET", "image/png", "a.png"},  // the host is not looked at
      {"img://localhost/e.JPG", "GET", "", ""},
      {"img://localhost/sub/g.png", "GET", "", ""},
      {"img://localhost/sub%2Fg.png", "GET", "", ""},
      {"img://localhost/f.b.png", "GET", "", ""},
      {"img://localhost/h.png", "GET", "", ""},  // a folder
      {"img://localhost/missing.png", "GET", "", ""},
      {"img://localhost/", "GET", "", ""},
      {"img://localhost", "GET", "", ""},
      {"img://localhost/?a.png", "GET", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.uri);
    const auto got = app.h.fetch({.method = c.method, .uri = c.uri});
    if (c.name.empty()) {
      EXPECT_EQ(got.status, 404);
      // A picture's 404 carries neither a type nor a Cache-Control, unlike that of the other two
      // schemes.
      EXPECT_EQ(got.headers.fields(), (Fields{{"Access-Control-Allow-Origin", "*"}}));
      EXPECT_EQ(got.body, "");
      continue;
    }
    const std::string bytes = "pic:" + c.name;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.headers.fields(),
              (Fields{{"Access-Control-Allow-Origin", "*"},
                      {"Content-Type", c.type},
                      {"Cache-Control", "public, max-age=31536000, immutable"},
                      {"Content-Length", std::to_string(bytes.size())}}));
    EXPECT_EQ(got.body, bytes);
  }
}

TEST(MediaSchemes, AFilmIsFoundByItsExactNameAndAMissingOneKeepsItsType) {
  MediaApp app;
  for (const char* name : {"a.mp4", "b.m4v", "c.mov", "d.webm", "e.b.mp4", "f.MP4"}) {
    write_file(app.films() / name, "0123456789");
  }
  // A folder with a film's name: it is answered like a missing film, with the type its extension
  // stands for.
  fs::create_directories(app.films() / "g.webm");
  struct Case {
    std::string uri;
    int status;
    std::string type;
  };
  // The type is taken from the extension alone, whether or not the name is accepted or the file
  // exists: e.b.mp4 is refused but still typed video/mp4. Extensions are compared as written, so
  // MP4 falls to the general type.
  const std::vector<Case> cases = {
      {"vid://localhost/a.mp4", 200, "video/mp4"},
      {"vid://localhost/b.m4v", 200, "video/mp4"},
      {"vid://localhost/c.mov", 200, "video/quicktime"},
      {"vid://localhost//d.webm?t=3", 200, "video/webm"},
      {"vid://localhost/missing.mov", 404, "video/quicktime"},
      {"vid://localhost/e.b.mp4", 404, "video/mp4"},
      {"vid://localhost/f.MP4", 404, "application/octet-stream"},
      {"vid://localhost/g.webm", 404, "video/webm"},
      {"vid://localhost/a.txt", 404, "application/octet-stream"},
      {"vid://localhost/", 404, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto got = app.h.fetch({.uri = c.uri});
    EXPECT_EQ(got.status, c.status);
    Fields expected = ranged_404(c.type);
    // Only a found film states its length, here the ten bytes laid above.
    if (c.status == 200) expected.emplace_back("Content-Length", "10");
    EXPECT_EQ(got.headers.fields(), expected);
    EXPECT_EQ(got.body, c.status == 200 ? "0123456789" : "");
  }
}

TEST(MediaSchemes, ARecordingIsFoundByAPlainIdAndALowerCaseWav) {
  MediaApp app;
  // 128 characters is the longest id accepted. The file with 129 is laid as well, so its 404 comes
  // from the length of the name and not from a missing file.
  const std::string longest(128, 'a'), too_long(129, 'b');
  for (const std::string& id : {std::string("note-1_A"), longest, too_long}) {
    write_file(app.recordings() / (id + ".wav"), "RIFF");
  }
  write_file(app.recordings() / "c.WAV", "RIFF");
  write_file(app.recordings() / ".wav", "RIFF");
  write_file(app.recordings() / "d.e.wav", "RIFF");
  // c.WAV is on disk but fails on its extension, while c.wav is an acceptable name with no file
  // behind it. "wav" and "note-1_A" lack the ending altogether.
  const std::vector<std::pair<std::string, int>> cases = {
      {"note-1_A.wav", 200},
      {longest + ".wav", 200},
      {"///note-1_A.wav?x", 200},
      {too_long + ".wav", 404},
      {".wav", 404},
      {"c.WAV", 404},
      {"c.wav", 404},
      {"d.e.wav", 404},
      {"wav", 404},
      {"", 404},
      {"note-1_A", 404},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    const auto got = app.h.fetch({.uri = "rec://localhost/" + path});
    EXPECT_EQ(got.status, status);
    // The type is audio/wav whatever was asked for, even for an empty path.
    Fields expected = ranged_404("audio/wav");
    if (status == 200) expected.emplace_back("Content-Length", "4");
    EXPECT_EQ(got.headers.fields(), expected);
    EXPECT_EQ(got.body, status == 200 ? "RIFF" : "");
  }
}

// The handlers run on the window's thread: a FIFO must not hold it. A
// blocked open would leave the fetch unanswered and fail it.
TEST(MediaSchemes, AFifoInAMediaFolderIsNotFound) {
  MediaApp app;
  const std::vector<std::pair<fs::path, std::string>> fifos = {
      {app.images() / "p.png", "img://localhost/p.png"},
      {app.films() / "f.webm", "vid://localhost/f.webm"},
      {app.recordings() / "r.wav", "rec://localhost/r.wav"},
  };
  for (const auto& [path, uri] : fifos) {
    SCOPED_TRACE(uri);
    // No file was written here first, and mkfifo does not make the folders above it.
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(app.h.fetch({.uri = uri}).status, 404);
  }
}

// The media folders are the application's own: a link planted at a name
// there, to a file outside or to one of the folder's own files, serves
// nothing, as if no file were there.
TEST(MediaSchemes, ALinkInAMediaFolderIsNotFound) {
  MediaApp app;
  write_file(app.h.data_dir() / "outside.bin", "someone else's file");
  write_file(app.images() / "real.png", "pic");
  write_file(app.films() / "real.webm", "film");
  write_file(app.recordings() / "real.wav", "riff");
  const fs::path outside = app.h.data_dir() / "outside.bin";
  struct Case {
    fs::path link, to;
    std::string uri;
  };
  // Each scheme is tried with a link that leads outside and with one to a real file beside it. The
  // second kind shows that the link itself is refused, not just where it leads.
  const std::vector<Case> cases = {
      {app.images() / "p.png", outside, "img://localhost/p.png"},
      {app.images() / "q.png", app.images() / "real.png", "img://localhost/q.png"},
      {app.films() / "f.webm", outside, "vid://localhost/f.webm"},
      {app.films() / "g.webm", app.films() / "real.webm", "vid://localhost/g.webm"},
      {app.recordings() / "r.wav", outside, "rec://localhost/r.wav"},
      {app.recordings() / "s.wav", app.recordings() / "real.wav", "rec://localhost/s.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    fs::create_symlink(c.to, c.link);
    const auto got = app.h.fetch({.uri = c.uri});
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.body, "");
  }
  // The real files are still served under their own names, so the 404s above come from the links
  // and not from folders that cannot be read.
  EXPECT_EQ(app.h.fetch({.uri = "img://localhost/real.png"}).status, 200);
  EXPECT_EQ(app.h.fetch({.uri = "vid://localhost/real.webm"}).status, 200);
  EXPECT_EQ(app.h.fetch({.uri = "rec://localhost/real.wav"}).status, 200);
}

// Each application keeps its own films folder: two in one process serve
// their own films.
TEST(MediaSchemes, EachApplicationServesItsOwnFilmsFolder) {
  MediaApp first, second;
  write_file(first.films() / "a.webm", "first");
  write_file(second.films() / "a.webm", "second");
  EXPECT_EQ(first.h.fetch({.uri = "vid://localhost/a.webm"}).body, "first");
  EXPECT_EQ(second.h.fetch({.uri = "vid://localhost/a.webm"}).body, "second");
  // Asked again after the second application has answered: a folder remembered for the whole
  // process would now give the wrong film.
  EXPECT_EQ(first.h.fetch({.uri = "vid://localhost/a.webm"}).body, "first");
}

}  // namespace
}  // namespace quarl::ranged::test
