// The recording commands through the command surface as the page calls
// them: recordings removed with their job files, a recording's digest, and
// the jobs folder a background job runner shares with the program.
#include "speech/recording_commands/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <stdexcept>

#include "support/command_fixture.h"
#include "crypto/sha256.h"
#include "framework/runtime.h"
#include "speech/recording_commands/file_digest.h"
#include "support/faulty_files.h"
#include "support/switched_seams.h"
#include "support/temp_dir.h"

namespace quarl::recording_commands {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

std::string bytes_of(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

struct Folders : ::testing::Test {
  Harness h{testing::surface(true)};
  fs::path recordings = h.data_dir() / "recordings";
  fs::path jobs = h.data_dir() / "jobs";
  fs::path wav(const std::string& id) const { return recordings / (id + ".wav"); }
  void job_files(const std::string& id) const {
    write_file(jobs / (id + ".progress"), R"({"id":")" + id + "\"}");
    write_file(jobs / (id + ".json"), R"({"model":"m","transcriptChars":1,"finishedAt":2})");
  }
};

TEST_F(Folders, DeleteRemovesEachRecordingOnceWithItsJobFilesAndCountsTheBytes) {
  write_file(wav("a"), std::string(1000, 'a'));
  write_file(wav("b"), std::string(234, 'b'));
  job_files("a");
  job_files("gone");  // a note without a recording
  job_files("kept");
  // An id holding a slash names no recording: its job files stay.
  write_file(jobs / "x" / "y.progress", "{}");
  write_file(jobs / "x" / "y.json", "{}");
  EXPECT_EQ(shown(h.invoke("recording_delete", R"({"ids":["a","x/y","b","a","gone"]})")),
            R"(ok: {"removed":["a","b"],"freedBytes":1234})");
  EXPECT_EQ(TempDir::names_in(recordings), std::vector<std::string>{});
  EXPECT_EQ(TempDir::names_in(jobs), (std::vector<std::string>{"kept.json", "kept.progress", "x"}));
  EXPECT_EQ(TempDir::names_in(jobs / "x"), (std::vector<std::string>{"y.json", "y.progress"}));

  EXPECT_EQ(shown(h.invoke("recording_delete", R"({"ids":[]})")),
            R"(ok: {"removed":[],"freedBytes":0})");
  // A folder where a recording would be cannot be removed as one.
  fs::create_directories(wav("c"));
  EXPECT_EQ(shown(h.invoke("recording_delete", R"({"ids":["c"]})")),
            R"(ok: {"removed":[],"freedBytes":0})");
}

TEST_F(Folders, DigestAnswersTheSha256AndLengthOrNull) {
  write_file(wav("empty"), "");
  EXPECT_EQ(shown(h.invoke("recording_digest", R"({"id":"empty"})")),
            R"(ok: {"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
            R"("bytes":0})");
  // More than two of the digest's pieces.
  const std::string big = bytes_of(600000, 7);
  write_file(wav("big"), big);
  EXPECT_EQ(shown(h.invoke("recording_digest", R"({"id":"big"})")),
            R"(ok: {"sha256":")" + crypto::sha256_hex(big) + R"(","bytes":600000})");
  fs::create_directories(wav("folder"));  // opens, but every read fails
  for (const char* id : {"missing", "folder", "a/b", ""}) {
    EXPECT_EQ(shown(h.invoke("recording_digest", std::string(R"({"id":")") + id + "\"}")),
              "ok: null")
        << id;
  }
}

TEST_F(Folders, JobStateListsTheProgressFilesThatReadByIdAndNothingElse) {
  EXPECT_EQ(shown(h.invoke("recording_job_state")), "ok: []");  // no folder yet
  write_file(jobs / "b.progress",
             R"({"id":"b","title":"Standup","phase":"waiting","waitingFor":"battery",)"
             R"("percent":40,"tries":1,"error":"once","updatedAt":-3,"model":"m"})");
  write_file(jobs / "a.progress", R"({"id":"a"})");
  // Compared byte for byte: "é" comes after every ASCII letter.
  write_file(jobs / "c.progress", "{\"id\":\"\xc3\xa9\"}");
  write_file(jobs / "d.progress", R"({"id":"z"})");
  // Not read, or not a whole Progress.
  write_file(jobs / "x.progress.bak", R"({"id":"x1"})");
  write_file(jobs / "x.PROGRESS", R"({"id":"x2"})");
  write_file(jobs / "progress", R"({"id":"x3"})");
  write_file(jobs / "x.json", R"({"id":"x4"})");
  write_file(jobs / "no-id.progress", R"({"title":"T"})");
  write_file(jobs / "low.progress", R"({"id":"x5","percent":-1})");
  write_file(jobs / "high.progress", R"({"id":"x6","percent":4294967296})");
  write_file(jobs / "typed.progress", R"({"id":"x7","pieces":[1]})");
  write_file(jobs / "half.progress", R"({"id":"x8","ti)");
  fs::create_directories(jobs / "folder.progress");
  // Opening a FIFO would wait for a writer forever, on the page's thread.
  ASSERT_EQ(::mkfifo((jobs / "fifo.progress").c_str(), 0600), 0);
  EXPECT_EQ(shown(h.invoke("recording_job_state")),
            R"(ok: [{"id":"a","title":"","phase":"queued","waitingFor":null,"percent":0,)"
            R"("error":null,"updatedAt":0},)"
            R"({"id":"b","title":"Standup","phase":"waiting","waitingFor":"battery","percent":40,)"
            R"("error":"once","updatedAt":-3},)"
            R"({"id":"z","title":"","phase":"queued","waitingFor":null,"percent":0,)"
            R"("error":null,"updatedAt":0},)"
            "{\"id\":\"\xc3\xa9\",\"title\":\"\",\"phase\":\"queued\",\"waitingFor\":null,"
            R"("percent":0,"error":null,"updatedAt":0}])");
}

TEST_F(Folders, ResultTakeAnswersAFinishedJobOnceAndThenItsFilesAreGone) {
  EXPECT_EQ(shown(h.invoke("recording_result_take", R"({"id":"a"})")), "ok: null");  // no folder
  write_file(jobs / "a.progress", R"({"id":"a","percent":100})");
  write_file(jobs / "b.progress", R"({"id":"b"})");
  // No finishedAt: not a result yet, and nothing goes.
  write_file(jobs / "a.json", R"({"summary":"s","model":"m","transcriptChars":3})");
  EXPECT_EQ(shown(h.invoke("recording_result_take", R"({"id":"a"})")), "ok: null");
  EXPECT_TRUE(fs::exists(jobs / "a.json"));
  EXPECT_TRUE(fs::exists(jobs / "a.progress"));

  // Answered in its own key order, the unknown key dropped.
  write_file(jobs / "a.json",
             R"({"finishedAt":1700000000000,"later":[1],"transcriptChars":3,"model":"m",)"
             R"("summary":"# Standup"})");
  EXPECT_EQ(shown(h.invoke("recording_result_take", R"({"id":"a"})")),
            R"(ok: {"summary":"# Standup","model":"m","transcriptChars":3,)"
            R"("finishedAt":1700000000000})");
  EXPECT_EQ(TempDir::names_in(jobs), std::vector<std::string>{"b.progress"});
  EXPECT_EQ(shown(h.invoke("recording_job_state")),
            R"(ok: [{"id":"b","title":"","phase":"queued","waitingFor":null,"percent":0,)"
            R"("error":null,"updatedAt":0}])");
  EXPECT_EQ(shown(h.invoke("recording_result_take", R"({"id":"a"})")), "ok: null");

  ASSERT_EQ(::mkfifo((jobs / "f.json").c_str(), 0600), 0);
  write_file(jobs / "x" / "y.json", R"({"model":"m","transcriptChars":1,"finishedAt":2})");
  for (const char* id : {"f", "x/y", "../jobs/b", ""}) {
    EXPECT_EQ(shown(h.invoke("recording_result_take", std::string(R"({"id":")") + id + "\"}")),
              "ok: null")
        << id;
  }
  EXPECT_TRUE(fs::exists(jobs / "x" / "y.json"));
}

// The recordings and jobs folders are the application's own: a link there
// is no recording and no job file, wherever it points, and what it points
// at is neither hashed, read nor removed.
TEST_F(Folders, ALinkInTheRecordingsOrJobsFolderReadsAsNoFile) {
  const fs::path outside = h.data_dir() / "outside";
  write_file(outside / "secret.wav", "someone else's");
  write_file(outside / "a.json", R"({"model":"m","transcriptChars":1,"finishedAt":2})");
  write_file(outside / "a.progress", R"({"id":"a"})");
  write_file(wav("real"), "riff");
  fs::create_symlink(outside / "secret.wav", wav("linked"));
  fs::create_symlink(wav("real"), wav("again"));
  fs::create_directories(jobs);
  fs::create_symlink(outside / "a.json", jobs / "a.json");
  fs::create_symlink(outside / "a.progress", jobs / "a.progress");
  for (const char* id : {"linked", "again"}) {
    EXPECT_EQ(shown(h.invoke("recording_digest", std::string(R"({"id":")") + id + "\"}")),
              "ok: null")
        << id;
  }
  EXPECT_EQ(shown(h.invoke("recording_job_state")), "ok: []");
  EXPECT_EQ(shown(h.invoke("recording_result_take", R"({"id":"a"})")), "ok: null");
  EXPECT_TRUE(fs::is_symlink(jobs / "a.json"));
  EXPECT_TRUE(fs::exists(outside / "a.json"));
  EXPECT_EQ(shown(h.invoke("recording_digest", R"({"id":"real"})")),
            R"(ok: {"sha256":")" + crypto::sha256_hex("riff") + R"(","bytes":4})");
}

// Removing a link frees the link, not the file it points at: the bytes
// counted are the link's own, and the 1 GiB file (sparse, so it costs
// nothing here) stays whole.
TEST_F(Folders, DeleteOfALinkCountsTheLinksOwnBytes) {
  const fs::path outside = h.data_dir() / "outside" / "big.wav";
  write_file(outside, "");
  fs::resize_file(outside, std::uint64_t{1} << 30);
  write_file(wav("n2"), std::string(100, 'b'));
  fs::create_symlink(outside, wav("n1"));
  const std::uint64_t link_bytes = outside.string().size();
  EXPECT_EQ(shown(h.invoke("recording_delete", R"({"ids":["n1","n2"]})")),
            R"(ok: {"removed":["n1","n2"],"freedBytes":)" + std::to_string(link_bytes + 100) + "}");
  EXPECT_FALSE(fs::exists(fs::symlink_status(wav("n1"))));
  EXPECT_EQ(fs::file_size(outside), std::uint64_t{1} << 30);
}

// An append's mark and its source moved aside are part of their take: they
// go with it, and are no recording of their own.
TEST_F(Folders, DeleteRemovesATakesSideFilesWithIt) {
  write_file(wav("a"), std::string(50, 'a'));
  write_file(recordings / ".a.wav.appending", "44 50 1 2\n");
  write_file(recordings / ".a.wav.appended", std::string(50, 'c'));
  // A mark whose take is gone already goes too.
  write_file(recordings / ".b.wav.appending", "44 50 1 2\n");
  EXPECT_EQ(shown(h.invoke("recording_delete", R"({"ids":["a","b"]})")),
            R"(ok: {"removed":["a"],"freedBytes":50})");
  EXPECT_EQ(TempDir::names_in(recordings), std::vector<std::string>{});
}

// The folder is flushed once a call, after the last removal, and only when
// a take went: a long list of ids of no recording changes nothing to flush.
TEST(RecordingDelete, FlushesTheFolderOnceAndOnlyWhenATakeWent) {
  quarl::testing::SwitchedFiles seam;
  Harness h{testing::surface(true, {.files = &seam})};
  const fs::path recordings = h.data_dir() / "recordings";
  write_file(recordings / "a.wav", "a");
  write_file(recordings / "b.wav", "b");
  std::string none;
  for (int i = 0; i < 2'000; ++i) none += ",\"n" + std::to_string(i) + "\"";
  quarl::testing::FaultyFiles twin;
  const auto during = seam.during(twin);

  twin.fail_nth(quarl::testing::Op::sync, 1);
  EXPECT_EQ(shown(h.invoke("recording_delete", R"({"ids":[)" + none.substr(1) + "]}")),
            R"(ok: {"removed":[],"freedBytes":0})");
  EXPECT_TRUE(twin.fault_pending()) << "a flush for nothing";

  twin.fail_nth(quarl::testing::Op::sync, 2);
  EXPECT_EQ(shown(h.invoke("recording_delete", R"({"ids":["a")" + none + R"(,"b"]})")),
            R"(ok: {"removed":["a","b"],"freedBytes":2})");
  EXPECT_TRUE(twin.fault_pending()) << "more than one flush";
  // The one flush made both removals last.
  twin.power_cut();
  EXPECT_EQ(TempDir::names_in(recordings), std::vector<std::string>{});
}

TEST_F(Folders, KeepJobConfigWritesEveryKeyCompactAndReplacesTheFileWhole) {
  EXPECT_EQ(shown(h.invoke("ai_keep_job_config", R"({"config":{}})")), "ok: null");
  EXPECT_EQ(read_file(jobs / "config.json"),
            R"({"model":"","prompts":{"summary":"","notes":"","piece":"","parts":""},)"
            R"("onePassChars":0,"pieceChars":0,"temperature":0.0,"writeUp":"","summaries":""})");
  EXPECT_EQ(
      shown(h.invoke("ai_keep_job_config",
                     R"({"config":{"summaries":"short","prompts":{"parts":"p"},"temperature":0.5,)"
                     R"("model":"qwen","onePassChars":12000,"extra":true}})")),
      "ok: null");
  EXPECT_EQ(read_file(jobs / "config.json"),
            R"({"model":"qwen","prompts":{"summary":"","notes":"","piece":"","parts":"p"},)"
            R"("onePassChars":12000,"pieceChars":0,"temperature":0.5,"writeUp":"",)"
            R"("summaries":"short"})");
  EXPECT_EQ(TempDir::names_in(jobs), std::vector<std::string>{"config.json"});
}

// Cut after every step and read again, the config is the earlier one or
// the new one, whole, and the new one once it was answered.
TEST(JobsFolder, AConfigCutAtAnyStepIsTheEarlierOrTheNewWhole) {
  quarl::testing::SwitchedFiles seam;
  Harness h{testing::surface(true, {.files = &seam})};
  const fs::path jobs = h.data_dir() / "jobs";
  const std::string keep_second = R"({"config":{"model":"second"}})";
  const auto lay = [&] {
    fs::remove_all(jobs);
    EXPECT_EQ(shown(h.invoke("ai_keep_job_config", R"({"config":{"model":"first"}})")), "ok: null");
  };
  lay();
  const std::string earlier = read_file(jobs / "config.json");
  std::size_t steps = 0;
  {
    quarl::testing::FaultyFiles counting;
    const auto during = seam.during(counting);
    ASSERT_EQ(shown(h.invoke("ai_keep_job_config", keep_second)), "ok: null");
    steps = counting.changes();
  }
  const std::string later = read_file(jobs / "config.json");
  ASSERT_GE(steps, 4u);  // the write aside, its flush, the rename, the folder's flush
  for (std::size_t n = 0; n <= steps; ++n) {
    SCOPED_TRACE(n);
    lay();
    quarl::testing::FaultyFiles twin;
    twin.flush_the_disk = false;
    twin.crash_after(n);
    std::string answer;
    {
      const auto during = seam.during(twin);
      answer = shown(h.invoke("ai_keep_job_config", keep_second));
    }
    twin.power_cut();
    const std::string now = read_file(jobs / "config.json");
    if (answer == "ok: null") {
      EXPECT_EQ(n, steps);
      EXPECT_EQ(now, later);
    } else {
      EXPECT_LT(n, steps) << answer;
      EXPECT_TRUE(now == earlier || now == later) << now;
    }
  }
}

TEST(JobsFolder, AFailedConfigWriteLeavesTheEarlierFile) {
  TempDir dir;
  const fs::path jobs = dir / "data" / "jobs";
  quarl::testing::FaultyFiles files;
  ASSERT_TRUE(keep_job_config(jobs, JobConfig{.model = "first"}, files));
  const std::string earlier = read_file(jobs / "config.json");
  for (quarl::testing::Op op :
       {quarl::testing::Op::write, quarl::testing::Op::sync, quarl::testing::Op::rename}) {
    files.fail_nth(op, 1);
    auto kept = keep_job_config(jobs, JobConfig{.model = "second"}, files);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "the job config could not be written: Input/output error (os error 5)");
    EXPECT_EQ(read_file(jobs / "config.json"), earlier);
    EXPECT_EQ(TempDir::names_in(jobs), std::vector<std::string>{"config.json"});
  }

  // A file where the folder would go.
  write_file(dir / "file", "");
  EXPECT_EQ(
      keep_job_config(dir / "file" / "jobs", {}, files).error(),
      "cannot create " + (dir / "file" / "jobs").string() + ": Not a directory (os error 20)");
}

TEST(RecordingWork, AFailedJobIsAnsweredWithItsCommandsPhrase) {
  TempDir dir;
  framework::Runtime runtime;
  write_file(dir / "r" / "a.wav", "RIFF");
  quarl::testing::FaultyFiles crashing;
  crashing.crash_after(0);
  EXPECT_EQ(delete_recordings(runtime, dir / "r", dir / "j", {"a"}, crashing).error(),
            "the removal did not finish: the task failed");
  quarl::testing::FaultyFiles throwing;
  throwing.before_read = [](const fs::path&) { throw std::runtime_error("the disk went"); };
  EXPECT_EQ(digest_recording(runtime, dir / "r", "a", throwing).error(),
            "the digest did not finish: the task failed: the disk went");
  EXPECT_TRUE(fs::exists(dir / "r" / "a.wav"));
}

TEST(RecordingCommands, AnswerTheResolversSentenceWithoutADataFolder) {
  framework::Builder b = testing::surface(false);
  b.paths(framework::PathResolver(
      "com.orvenworks.quarl",
      [](const char*) -> std::optional<std::string> { return std::nullopt; }));
  // Only the seams: no store can open without a data folder.
  b.setup([](const framework::App& app) -> std::expected<void, std::string> {
    app::manage_seams(app, app::system_seams());
    return {};
  });
  Harness h(std::move(b));
  const std::pair<const char*, const char*> calls[] = {
      {"capture_discard_recording", R"({"id":"a"})"},
      {"capture_reassign_recording", R"({"fromId":"a","toId":"b"})"},
      {"recording_delete", R"({"ids":["a"]})"},
      {"recording_digest", R"({"id":"a"})"},
      {"recording_job_state", "{}"},
      {"recording_result_take", R"({"id":"a"})"},
      {"ai_keep_job_config", R"({"config":{}})"},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(shown(h.invoke(command, args)), "error: no app data directory: unknown path")
        << command;
  }
}

}  // namespace
}  // namespace quarl::recording_commands
