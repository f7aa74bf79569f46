// A process killed in the middle of an append to a take leaves the append's
// mark and its data on the disk. The next start settles every such take
// before the page can read one, as the next write would have: the take's
// own audio and the append's source stay whole, and the append tried again
// gives the take once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/sha256.h"
#include "files/files.h"
#include "framework/testing/harness.h"
#include "speech/whisper/wav.h"
#include "support/application.h"
#include "support/left_mark.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"

namespace quarl::app {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::leave_mark;
using quarl::testing::read_file;
using quarl::testing::take;
using quarl::testing::write_file;
using whisper::wav::take_header;

TEST(AppendsSettledAtStart, EveryTakeAKillLeftMidAppendIsSettledBeforeAnyRead) {
  quarl::testing::TempDir tmp;
  const fs::path recordings = tmp / "data" / "com.orvenworks.quarl" / "recordings";
  // Killed while the source's samples were going in: half of them are in
  // the file, past what the header counts, and the source is still there.
  const std::string own = take(16'000, 'a');
  const std::string source = take(32'000, 'b');
  write_file(recordings / "take.wav", own + std::string(32'000, 'b'));
  leave_mark(recordings / "take.wav", 32'000, 96'000);
  write_file(recordings / "temp.wav", source);
  // Killed once the source had gone aside: its samples are all in the take,
  // which keeps them.
  write_file(recordings / "moved.wav", own + std::string(64'000, 'c'));
  leave_mark(recordings / "moved.wav", 32'000, 96'000);
  write_file(whisper::wav::appended_name(recordings / "moved.wav"), take(32'000, 'c'));

  auto b = quarl::testing::assembled();
  b.paths(quarl::testing::resolver_over(tmp / "data", tmp / "cache"));
  Harness h(std::move(b));
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();

  const std::string moved = take_header(96'000) + own.substr(44) + std::string(64'000, 'c');
  EXPECT_TRUE(read_file(recordings / "take.wav") == own);
  EXPECT_TRUE(read_file(recordings / "moved.wav") == moved);
  for (const char* side : {".take.wav.appending", ".moved.wav.appending", ".moved.wav.appended"}) {
    EXPECT_FALSE(fs::exists(recordings / side)) << side;
  }
  EXPECT_TRUE(read_file(recordings / "temp.wav") == source);
  const auto served = h.fetch({.uri = "rec://localhost/take.wav"});
  EXPECT_EQ(served.status, 200);
  EXPECT_TRUE(served.body == own) << served.body.size();
  EXPECT_EQ(shown(h.invoke("recording_digest", R"({"id":"take"})")),
            R"(ok: {"sha256":")" + crypto::sha256_hex(own) + R"(","bytes":32044})");

  // The killed append tried again holds the source's samples once.
  EXPECT_EQ(shown(h.invoke("capture_reassign_recording",
                           R"({"fromId":"temp","toId":"take","append":true})")),
            "ok: 3000");
  const std::string whole = take_header(96'000) + own.substr(44) + source.substr(44);
  EXPECT_TRUE(read_file(recordings / "take.wav") == whole);
  EXPECT_FALSE(fs::exists(recordings / "temp.wav"));
  EXPECT_TRUE(h.fetch({.uri = "rec://localhost/take.wav"}).body == whole);
}

}  // namespace
}  // namespace quarl::app
