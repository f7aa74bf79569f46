// A take read while an append to it is under way, through the command seam
// and the rec scheme as the page reads it: the append is held half-way
// through its data, and every reader (the scheme whole and in ranges, the
// digest, a transcription, the better-words pass, an export and a backup)
// sees the take as its header counts it, at once, never the half-written
// data, and never waiting for the append.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

#include "archive/export/zip_reading.h"
#include "crypto/sha256.h"
#include "framework/plugins.h"
#include "support/faulty_files.h"
#include "support/pass_app.h"
#include "support/temp_dir.h"

namespace quarl::capture_commands {
namespace {

namespace fs = std::filesystem;
using framework::testing::shown;
using quarl::testing::LONG_WAIT;
using quarl::testing::read_file;

constexpr std::size_t TAKE_MS = 1'000;  // 32,000 bytes of data
constexpr std::size_t SOURCE_MS = 2'000;

struct UnfinishedAppend : ::testing::Test, quarl::testing::PassApp {
  quarl::testing::FaultyFiles twin;
  quarl::testing::TempDir outside;
  quarl::testing::TempDir drive;
  // The append is held until the test lets it go, or ends.
  std::promise<void> paused;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  bool let_go = false;

  ~UnfinishedAppend() override { release(); }
  void release() {
    if (!std::exchange(let_go, true)) go.set_value();
  }

  std::string call(const std::string& command, const std::string& args) {
    return shown(h->invoke(command, args));
  }
  framework::SchemeResponse fetch(const std::string& range = "") {
    framework::SchemeRequest request{.uri = "rec://localhost/take.wav"};
    if (!range.empty()) request.headers.add("Range", range);
    return h->fetch(request);
  }
  std::string digest_of(const std::string& bytes) const {
    return R"(ok: {"sha256":")" + crypto::sha256_hex(bytes) + R"(","bytes":)" +
           std::to_string(bytes.size()) + "}";
  }
  // The take as an export holds it.
  std::string exported() {
    h->dialogs().answer(framework::Dialogs::Choice(outside / "all.zip"));
    const std::string answer = call(
        "export_save",
        R"({"request":{"name":"all.zip","offsetMinutes":0,"page":"p1","exportedAt":"2026-03-01T10:00:00.000Z","files":[]}})");
    EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
    std::string bytes = "none";
    for (const auto& e : quarl::testing::python_entries(outside / "all.zip")) {
      EXPECT_FALSE(e.name.ends_with(".appending")) << e.name;
      if (e.name.ends_with("recordings/take.wav")) bytes = e.bytes;
    }
    fs::remove(outside / "all.zip");
    return bytes;
  }
  // The take as a backup holds it.
  std::string backed_up() {
    const std::string answer =
        call("backup_run", R"({"request":{"drive":")" + drive.path().string() +
                               R"(","backedUpAt":"2026-03-01T10:00:00.000Z","readme":"r"}})");
    EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
    return read_file(drive / "Pellow.md/Attachments/Recordings/take.wav");
  }
};

TEST_F(UnfinishedAppend, EveryReaderSeesTheCountedTakeAndNoneWaits) {
  volumes->add({drive.path().string(), "sdb1", "STICK"},
               backup::Space{1'000'000'000, 2'000'000'000});
  write_take("take", TAKE_MS);
  write_take("temp", SOURCE_MS);
  const std::string before = read_file(take("take"));
  const std::string source = read_file(take("temp"));

  const std::size_t appended = source.size() - whisper::wav::HEADER_BYTES;
  twin.mid_write = [this, appended](const fs::path& path, std::size_t bytes) {
    if (path != take("take") || bytes != appended) return;
    paused.set_value();
    released.wait();
  };
  const auto seam = files_seam.during(twin);
  auto reassign = h->start(
      {.command = "capture_reassign_recording",
       .payload = framework::Payload::json(R"({"fromId":"temp","toId":"take","append":true})")});
  ASSERT_EQ(paused.get_future().wait_for(LONG_WAIT), std::future_status::ready);
  // Half the append is in the file, past what the header counts.
  ASSERT_EQ(fs::file_size(take("take")), before.size() + appended / 2);
  ASSERT_TRUE(fs::exists(whisper::wav::appending_name(take("take"))));

  const auto whole = fetch();
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == before) << whole.body.size();
  EXPECT_EQ(whole.headers.get("Content-Length"), std::to_string(before.size()));
  const auto open = fetch("bytes=40-");
  EXPECT_EQ(open.status, 206);
  EXPECT_EQ(open.headers.get("Content-Range"),
            "bytes 40-" + std::to_string(before.size() - 1) + "/" + std::to_string(before.size()));
  EXPECT_TRUE(open.body == before.substr(40)) << open.body.size();
  // A range into the unfinished append is past the take's end: it is
  // answered whole, as the take is counted.
  const auto beyond = fetch("bytes=" + std::to_string(before.size() - 4) + "-" +
                            std::to_string(before.size() + 1000));
  EXPECT_EQ(beyond.status, 200);
  EXPECT_TRUE(beyond.body == before) << beyond.body.size();
  EXPECT_EQ(call("recording_digest", R"({"id":"take"})"), digest_of(before));
  const std::string transcribed =
      call("transcribe_wav", R"({"path":")" + take("take").string() + R"("})");
  EXPECT_NE(transcribed.find(R"("audioMs":1000,)"), std::string::npos) << transcribed;
  EXPECT_TRUE(
      call("capture_refine", R"({"id":"take","fromMs":0,"promptTail":""})").starts_with("ok: "));
  EXPECT_EQ(speech->last_samples(), TAKE_MS * 16);
  EXPECT_TRUE(exported() == before);
  EXPECT_TRUE(backed_up() == before);

  release();
  ASSERT_EQ(reassign.wait_for(LONG_WAIT), std::future_status::ready);
  EXPECT_EQ(shown(reassign.get()), "ok: 3000");
  // The append done, every reader has the whole take.
  const std::string after = whisper::wav::take_header(before.size() + appended - 44) +
                            before.substr(44) + source.substr(44);
  EXPECT_TRUE(read_file(take("take")) == after);
  EXPECT_TRUE(fetch().body == after);
  EXPECT_EQ(call("recording_digest", R"({"id":"take"})"), digest_of(after));
  EXPECT_TRUE(exported() == after);
  EXPECT_TRUE(backed_up() == after);
}

}  // namespace
}  // namespace quarl::capture_commands
