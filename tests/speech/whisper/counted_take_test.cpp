// What a reader counts of a take beside each kind of append mark: the take
// as the append found it, its end once the header counts that, and the file
// as it stands when the mark is not this file's append.
#include "speech/whisper/counted_take.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/ops.h"
#include "speech/whisper/wav.h"
#include "support/left_mark.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"

namespace quarl::whisper::wav {
namespace {

namespace fs = std::filesystem;
using quarl::testing::leave_mark;
using quarl::testing::take;
using quarl::testing::write_file;

// Reads the take the way a reader would and returns its bytes. A failed open comes back as text
// starting with "error: ", so it shows as a mismatch in the caller.
std::string read_through(const fs::path& path) {
  auto input = open_take(path, files::system(), {.no_links = true, .regular_only = true});
  if (!input) return "error: " + input.error().text;
  std::vector<char> buffer(7);  // pieces that straddle the header's end
  std::string out;
  auto read = files::read_pieces(**input, buffer, [&](std::string_view p) { out.append(p); });
  EXPECT_TRUE(read);
  // The size reported up front must equal the bytes delivered, even when the file on disk is
  // longer than what counts.
  EXPECT_EQ((*input)->stat().size, out.size());
  return out;
}

TEST(CountedTake, AReaderCountsWhatTheTakeSettlesTo) {
  quarl::testing::TempDir dir;
  const fs::path path = dir / "t.wav";
  // 100 samples are 200 bytes of audio after a 44-byte header, which is where the marks' 200 comes
  // from. A mark of 200 to 320 announces 120 more bytes, so the 60-byte tail is an append only
  // half written and readers must not see it.
  const std::string own = take(100, 'a');
  const std::string tail(60, 'b');
  struct Case {
    const char* what;
    std::string file;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // path as an argument.
    void (*mark)(const fs::path&);  // none: no mark
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"no mark: the file as it stands", own + tail, nullptr, own + tail},
      {"an append under way", own + tail, [](const fs::path& p) { leave_mark(p, 200, 320); }, own},
      {"a header that counted less: what the append began from",
       take_header(100) + own.substr(44) + tail, [](const fs::path& p) { leave_mark(p, 200, 320); },
       take_header(200) + own.substr(44)},
      {"the header counts the end: only the mark is left",
       take_header(320) + own.substr(44) + std::string(120, 'b'),
       [](const fs::path& p) { leave_mark(p, 200, 320); },
       take_header(320) + own.substr(44) + std::string(120, 'b')},
      {"a mark cut short: made before any data", own + tail,
       [](const fs::path& p) { write_file(appending_name(p), "200 3"); }, own + tail},
      {"a mark of another file", own + tail, [](const fs::path& p) { leave_mark(p, 200, 320, 1); },
       own + tail},
      {"shorter than where the append began", own,
       [](const fs::path& p) { leave_mark(p, 400, 500); }, own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one path, so the mark of the case before has to go first.
    fs::remove(appending_name(path));
    write_file(path, c.file);
    if (c.mark) c.mark(path);
    // Compared inside EXPECT_TRUE so that a failure prints a size and not the raw audio bytes.
    EXPECT_TRUE(read_through(path) == c.seen) << read_through(path).size();
  }
}

TEST(CountedTake, SettlingAtStartLeavesNoSideFile) {
  quarl::testing::TempDir dir;
  const std::string own = take(100, 'a');
  write_file(dir / "cut.wav", own + std::string(60, 'b'));
  leave_mark(dir / "cut.wav", 200, 320);
  // All 120 announced bytes are here, while the header still counts 200. Settling therefore keeps
  // them and raises the header to 320, whereas cut.wav, with 60 of its 120, goes back to its first
  // 200.
  write_file(dir / "kept.wav", own + std::string(120, 'c'));
  leave_mark(dir / "kept.wav", 200, 320);
  write_file(appended_name(dir / "kept.wav"), take(60, 'c'));
  write_file(dir / "plain.wav", own);
  // Two takes carried a mark; plain.wav had none and is not counted.
  EXPECT_EQ(settle_left_appends(dir.path(), files::system()), 2u);
  EXPECT_TRUE(quarl::testing::read_file(dir / "cut.wav") == own);
  EXPECT_TRUE(quarl::testing::read_file(dir / "kept.wav") ==
              take_header(320) + own.substr(44) + std::string(120, 'c'));
  EXPECT_EQ(quarl::testing::TempDir::names_in(dir.path()),
            (std::vector<std::string>{"cut.wav", "kept.wav", "plain.wav"}));
  // A folder that does not exist has nothing to settle and gives 0.
  EXPECT_EQ(settle_left_appends(dir / "missing", files::system()), 0u);
}

}  // namespace
}  // namespace quarl::whisper::wav
