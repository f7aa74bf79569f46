// The export commands through the command seam, as the page calls them,
// with the save dialog played by the harness.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/command_fixture.h"
#include "archive/export/zip_reading.h"
#include "archive/export_commands/export_everything.h"
#include "framework/testing/harness.h"
#include "support/fake_clock.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"
#include "files/error.h"

namespace quarl::export_commands {
namespace {

namespace fs = std::filesystem;
using framework::Dialogs;
using framework::ScriptedDialogs;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::Op;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

std::string request(
    const std::string& name = "Pellow-2026.zip",
    const std::string& files =
        R"([{"name":"README.txt","text":"Read me."},{"name":"settings.json","text":"{}"}])") {
  return R"({"request":{"name":")" + name +
         R"(","offsetMinutes":0,"page":"p1","exportedAt":"2026-03-01T10:00:00.000Z","files":)" +
         files + "}}";
}

std::vector<std::string> names_in(const fs::path& archive) {
  std::vector<std::string> out;
  for (const auto& e : quarl::testing::python_entries(archive, false)) out.push_back(e.name);
  return out;
}

struct ExportSave : ::testing::Test {
  // On the system's clock, or on `clock` when asked.
  explicit ExportSave(bool on_fake_clock = false) {
    states.files = &twin;
    if (on_fake_clock) states.clock = &clock;
    h = std::make_unique<Harness>(testing::surface(true, states));
    write_file(library() / "Inbox/a.md", "# a\n");
  }

  fs::path library() const { return h->data_dir() / "Library"; }
  std::string call(const std::string& command, const std::string& args = "{}") {
    return shown(h->invoke(command, args));
  }
  std::string save_to(const fs::path& place, const std::string& args = request()) {
    h->dialogs().answer(Dialogs::Choice(place));
    return call("export_save", args);
  }

  // The whole-file write's temporary names in the folder of the chosen
  // places.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(outside.path())) {
      const std::string n = e.path().filename().string();
      if (n.starts_with('.') && n.ends_with(".tmp")) out.push_back(n);
    }
    return out;
  }

  TempDir outside;
  quarl::testing::FaultyFiles twin;
  quarl::testing::FakeClock clock;
  testing::States states;
  std::unique_ptr<Harness> h;
};

TEST_F(ExportSave, WritesTheLibraryAndTheMediaFolders) {
  write_file(h->data_dir() / "images/beach.jpg", "jpeg");
  write_file(h->data_dir() / "recordings/r1.wav", "riff");
  const auto place = outside / "chosen.zip";
  const std::string answer = save_to(place);
  ASSERT_TRUE(answer.starts_with("ok: {\"name\":\"chosen.zip\",\"notes\":1,")) << answer;
  EXPECT_NE(answer.find("\"written\":" + std::to_string(fs::file_size(place)) + "}"),
            std::string::npos)
      << answer;

  const auto asked = h->dialogs().asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, ScriptedDialogs::Asked::Kind::save);
  EXPECT_EQ(asked[0].title, "Export everything");
  EXPECT_EQ(asked[0].file_name, "Pellow-2026.zip");
  EXPECT_EQ(asked[0].filter.label, "Zip archive");
  EXPECT_EQ(asked[0].filter.extensions, std::vector<std::string>{"zip"});

  EXPECT_TRUE(quarl::testing::unzip_tests_clean(place));
  const auto names = names_in(place);
  EXPECT_EQ(names.front(), "Pellow-2026/README.txt");
  for (const std::string want : {"Pellow-2026/manifest.json", "Pellow-2026/Library/Inbox/a.md",
                                 "Pellow-2026/Library/.quarl/library.json",
                                 "Pellow-2026/images/beach.jpg", "Pellow-2026/recordings/r1.wav"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  for (const auto& n : names) EXPECT_EQ(n.find("index.sqlite"), std::string::npos) << n;

  const auto events = h->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, "export://progress");
  EXPECT_TRUE(events.front().payload.starts_with("{\"done\":0,")) << events.front().payload;
}

// The answer names the file the user chose, whatever the page proposed; the
// folder inside the archive keeps the proposed name. A name that is no
// UTF-8 is told with U+FFFD in place of its stray bytes.
TEST_F(ExportSave, TheAnswerNamesTheChosenFile) {
  struct Case {
    std::string chosen;
    std::string answered;
  };
  for (const auto& c : std::vector<Case>{
           {"x.zip", "x.zip"},
           {"My notes (2).zip", "My notes (2).zip"},
           {"no-extension", "no-extension"},
           {"caf\xc3\xa9.zip", "caf\xc3\xa9.zip"},
           {"bad\xff.zip", "bad\xef\xbf\xbd.zip"},
       }) {
    SCOPED_TRACE(c.answered);
    const auto place = outside / c.chosen;
    const std::string answer = save_to(place);
    EXPECT_TRUE(answer.starts_with("ok: {\"name\":\"" + c.answered + "\",\"notes\":1,")) << answer;
    EXPECT_EQ(names_in(place).front(), "Pellow-2026/README.txt");
  }
  EXPECT_EQ(h->dialogs().asked().back().file_name, "Pellow-2026.zip");
}

struct ExportSaveTimed : ExportSave {
  ExportSaveTimed() : ExportSave(true) {}
};

// The archive's own time is the moment the place was confirmed, read once:
// not when the dialog was shown, and no later moment of the listing or the
// writing. The manifest's `exported` stays the page's text.
TEST_F(ExportSaveTimed, TheArchiveTakesTheTimeTheDialogWasConfirmed) {
  constexpr std::int64_t SHOWN = 1'772'359'200'000;  // 2026-03-01 10:00:00 UTC
  constexpr std::int64_t MINUTE = 60'000;
  std::atomic<std::int64_t> wall{SHOWN};
  std::atomic<bool> confirmed{false};
  // Each read after the confirmation finds the clock an hour on, so a later
  // read would show in the archive.
  clock.read_wall_from([&] { return confirmed ? wall.fetch_add(60 * MINUTE) : wall.load(); });
  const auto place = outside / "timed.zip";
  h->dialogs().answer([&](const ScriptedDialogs::Asked&) -> Dialogs::Choice {
    wall += 10 * MINUTE;  // the user takes ten minutes to choose
    confirmed = true;
    return place;
  });
  const std::string answer = call("export_save", request());
  ASSERT_TRUE(answer.starts_with("ok: {")) << answer;
  EXPECT_EQ(wall.load(), SHOWN + 70 * MINUTE) << "the clock was not read once after the dialog";

  const auto entries = quarl::testing::python_entries(place);
  ASSERT_GE(entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].time, "2026-3-1 10:10:0") << entries[i].name;
  }
  EXPECT_EQ(entries[2].name, "Pellow-2026/manifest.json");
  EXPECT_NE(entries[2].bytes.find("\"exported\": \"2026-03-01T10:00:00.000Z\""), std::string::npos)
      << entries[2].bytes;
}

TEST_F(ExportSave, ClosedDialogAnswersNullAndMakesNothing) {
  EXPECT_EQ(call("export_save", request()), "ok: null");
  EXPECT_FALSE(states.exporting->under_way.load());
  EXPECT_TRUE(save_to(outside / "a.zip").starts_with("ok: {")) << "the flag was left set";
}

// The harness always has dialogs; an application without them gives the
// body none. The refusal ends the run it began.
TEST_F(ExportSave, WithoutDialogsTheExportIsRefusedAndTheNextOneRuns) {
  const framework::App& app = h->app();
  const auto saved = export_everything(
      nullptr, twin, clock::system(), *app.state<library::NotesStore>(),
      paths::data_dir(app.path()), [](std::string, std::string) { return true; },
      *app.state<process::LongJobs>(), *app.state<process::ExitLatch>(), *states.exporting,
      ExportRequest{
          .name = "Pellow-2026.zip", .page = "p1", .exported_at = "2026-03-01T10:00:00Z"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The save dialog is not available.");
  EXPECT_FALSE(states.exporting->under_way.load());
  EXPECT_TRUE(save_to(outside / "a.zip").starts_with("ok: {"));
}

TEST_F(ExportSave, CancelWithNothingRunningDoesNotReachTheNextExport) {
  EXPECT_EQ(call("export_cancel"), "ok: null");
  EXPECT_TRUE(save_to(outside / "a.zip").starts_with("ok: {"));
}

TEST_F(ExportSave, SecondExportRefusedWhileTheFirstDialogIsOpen) {
  std::promise<void> shown_dialog;
  std::promise<void> release;
  auto released = release.get_future().share();
  const auto place = outside / "first.zip";
  h->dialogs().answer([&, released](const ScriptedDialogs::Asked&) -> Dialogs::Choice {
    shown_dialog.set_value();
    released.wait();
    return place;
  });
  auto first = h->start({.command = "export_save", .payload = framework::Payload::json(request())});
  shown_dialog.get_future().wait();

  EXPECT_EQ(call("export_cancel"), "ok: null");
  EXPECT_EQ(call("export_save", request()), "error: An export is already under way.");
  release.set_value();
  // The refused call cleared no flag: the cancel raised meanwhile still
  // stops the first export, which takes its file with it.
  EXPECT_EQ(shown(first.get()), "error: The export was stopped.");
  EXPECT_FALSE(fs::exists(place));
  EXPECT_FALSE(states.exporting->under_way.load());
}

TEST_F(ExportSave, RefusedRequestsLeaveTheChosenPlaceAsItWas) {
  struct Case {
    std::string args;
    std::string error;
  };
  const auto file = [](const std::string& name) {
    return R"([{"name":"README.txt","text":"r"},{"name":")" + name + R"(","text":"x"}])";
  };
  for (const auto& c : std::vector<Case>{
           {request("a b.zip"), "not an archive name: a b.zip"},
           {request("../a.zip"), "not an archive name: ../a.zip"},
           {request("a.zip", file("manifest.json")),
            "not a file the export carries: manifest.json"},
           {request("a.zip", file(".x")), "not a file the export carries: .x"},
           {request("a.zip", file("a/b")), "not a file the export carries: a/b"},
           {request("a.zip", file("..")), "not a file the export carries: .."},
           {request("a.zip", file("")), "not a file the export carries: "},
       }) {
    SCOPED_TRACE(c.args);
    const auto place = outside / "kept.zip";
    write_file(place, "the user's old archive");
    EXPECT_EQ(save_to(place, c.args), "error: " + c.error);
    EXPECT_EQ(read_file(place), "the user's old archive");
  }
  EXPECT_EQ(save_to(outside / "none.zip", request("a b.zip")),
            "error: not an archive name: a b.zip");
  EXPECT_FALSE(fs::exists(outside / "none.zip"));
}

TEST_F(ExportSave, TwoPageFilesOfOneNameFailInTheWriterAndTheFileGoes) {
  const auto place = outside / "twice.zip";
  EXPECT_EQ(save_to(place, request("a.zip", R"([{"name":"README.txt","text":"r"},)"
                                            R"({"name":"README.txt","text":"s"}])")),
            "error: The export could not be written: the archive already holds an entry named "
            "a/README.txt");
  EXPECT_FALSE(fs::exists(place));
}

// The archive is only ever made where there is no name, and only a file
// there is taken as what the user agreed to replace: a device is neither
// written to nor removed.
TEST_F(ExportSave, ADeviceAtTheChosenPlaceIsRefusedAndStays) {
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(save_to("/dev/full"),
            "error: The export could not be written: the chosen place is not a file");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A link the user chose at the save dialog is theirs, as the library's
// folder is: the archive replaces the file it points at and the link stays.
// A link to anything but a file is refused and left as it was.
TEST_F(ExportSave, AChosenLinkIsSavedThroughAndALinkToNoFileIsRefused) {
  const auto target = outside / "real.zip";
  write_file(target, "old archive");
  fs::create_symlink(target, outside / "link.zip");
  EXPECT_TRUE(save_to(outside / "link.zip").starts_with("ok: {"));
  EXPECT_TRUE(fs::is_symlink(outside / "link.zip"));
  EXPECT_NE(read_file(target), "old archive");
  EXPECT_TRUE(read_file(target).starts_with("PK"));

  fs::create_directory(outside / "folder");
  fs::create_symlink(outside / "folder", outside / "to-folder.zip");
  fs::create_symlink(outside / "nowhere", outside / "dangling.zip");
  EXPECT_EQ(save_to(outside / "folder"),
            "error: The export could not be written: " + files::os_error_text(EISDIR));
  for (const char* name : {"to-folder.zip", "dangling.zip"}) {
    EXPECT_EQ(save_to(outside / name),
              "error: The export could not be written: the chosen place is not a file")
        << name;
    EXPECT_TRUE(fs::is_symlink(outside / name)) << name;
  }
  EXPECT_FALSE(fs::exists(outside / "nowhere"));
}

TEST_F(ExportSave, WriteFailuresAreToldByKindAndTheFileRemoved) {
  struct Case {
    int code;
    std::string sentence;
  };
  for (const auto& c : std::vector<Case>{
           {ENOENT, "The drive went away before the export finished."},
           {EACCES, "That drive can\u2019t be written to."},
           {EROFS, "That drive can\u2019t be written to."},
           {ENOSPC, "The drive is full."},
           {EFBIG,
            "The drive can\u2019t hold a file this big. It is probably formatted as FAT32, "
            "which stops at 4 GB; a drive formatted as exFAT can hold it."},
           {EIO, "The export could not be written: " + files::os_error_text(EIO)},
       }) {
    SCOPED_TRACE(c.code);
    // Making the file is the first write, the archive's first bytes the
    // second.
    twin.fail_nth(Op::write, 2, c.code);
    const auto place = outside / "failing.zip";
    EXPECT_EQ(save_to(place), "error: " + c.sentence);
    EXPECT_FALSE(twin.fault_pending());
    EXPECT_FALSE(fs::exists(place));
  }
  EXPECT_TRUE(files::os_error_text(EIO).ends_with(" (os error 5)"));
}

// A full drive met half-way through a large archive: the part already
// written is taken away with its temporary file, and the old archive at the
// chosen place is left as it was.
TEST_F(ExportSave, AWriteFailingHalfWayLeavesNoPartialArchive) {
  write_file(h->data_dir() / "images/big.jpg", std::string(3 << 20, 'j'));
  const auto place = outside / "half.zip";
  write_file(place, "the user's old archive");
  std::uintmax_t largest = 0;
  twin.after_read = [&](std::size_t) {
    for (const auto& left : leftovers()) {
      std::error_code ec;
      if (const auto size = fs::file_size(outside / left, ec); !ec) {
        largest = std::max(largest, size);
      }
    }
  };
  // The making of the file, the small entries, then the image in pieces
  // of 1 MiB: the fourth write is its second piece.
  twin.fail_nth(Op::write, 4, ENOSPC);
  EXPECT_EQ(save_to(place), "error: The drive is full.");
  EXPECT_FALSE(twin.fault_pending());
  EXPECT_GT(largest, std::uintmax_t{1} << 20) << "the archive was not under way";
  EXPECT_EQ(read_file(place), "the user's old archive");
  EXPECT_TRUE(leftovers().empty());
}

// Whatever step fails before the archive is in place, the file the user
// agreed to replace is still there, whole, and nothing is left beside it.
TEST_F(ExportSave, AFailedExportLeavesTheOldArchiveAndNoTemporary) {
  struct Case {
    const char* step;
    Op op;
    std::size_t nth;
  };
  const auto place = outside / "kept.zip";
  for (const auto& c : std::vector<Case>{
           {"making the temporary file", Op::write, 1},
           {"the archive's first bytes", Op::write, 2},
           {"the archive's sync", Op::sync, 1},
           {"its close", Op::close, 1},
           {"the rename into place", Op::rename, 1},
       }) {
    SCOPED_TRACE(c.step);
    write_file(place, "the user's old archive");
    twin.fail_nth(c.op, c.nth);
    EXPECT_EQ(save_to(place),
              "error: The export could not be written: " + files::os_error_text(EIO));
    EXPECT_FALSE(twin.fault_pending());
    EXPECT_EQ(read_file(place), "the user's old archive");
    EXPECT_TRUE(leftovers().empty());
  }
  const std::string answer = save_to(place);
  ASSERT_TRUE(answer.starts_with("ok: {")) << answer;
  EXPECT_TRUE(quarl::testing::unzip_tests_clean(place));
  EXPECT_TRUE(leftovers().empty());
}

// A kill half-way leaves its temporary file beside the chosen place; the
// next export into that folder takes it away. One younger than a minute may
// be a write under way, and a name of another form is not the export's.
TEST_F(ExportSave, TheNextExportRemovesATemporaryAKillLeft) {
  const auto stale = outside / ".0123456789abcdef0123456789abcdef.tmp";
  const auto fresh = outside / ".fedcba9876543210fedcba9876543210.tmp";
  const auto other = outside / ".kept.zip.tmp";
  for (const auto& p : {stale, fresh, other}) write_file(p, "PK half an archive");
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  fs::last_write_time(stale, old);
  fs::last_write_time(other, old);
  const std::string answer = save_to(outside / "next.zip");
  ASSERT_TRUE(answer.starts_with("ok: {")) << answer;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(quarl::testing::unzip_tests_clean(outside / "next.zip"));
}

// The archive is answered as written only once it is on the disk: a
// failure of its sync, its close or its folder's sync is told, and the
// file goes.
TEST_F(ExportSave, AFailureToMakeTheArchiveDurableIsToldAndTheFileGoes) {
  struct Case {
    const char* step;
    Op op;
    std::size_t nth;
  };
  for (const auto& c : std::vector<Case>{
           {"the archive's sync", Op::sync, 1},
           {"its close", Op::close, 1},
           {"its folder's sync", Op::sync, 2},
       }) {
    SCOPED_TRACE(c.step);
    const auto place = outside / "durable.zip";
    twin.fail_nth(c.op, c.nth);
    EXPECT_EQ(save_to(place),
              "error: The export could not be written: " + files::os_error_text(EIO));
    EXPECT_FALSE(twin.fault_pending());
    EXPECT_FALSE(fs::exists(place));
  }
}

// A power cut at any step of the export, the last ones too, leaves no
// half-made archive at the chosen place: what the export answered as
// written is there whole, and otherwise no file, or the old one it was to
// replace.
TEST_F(ExportSave, APowerCutAtAnyStepLeavesNoHalfMadeArchive) {
  write_file(h->data_dir() / "images/big.jpg", std::string(3 << 20, 'j'));
  const auto place = outside / "cut.zip";
  constexpr std::string_view OLD = "the user's old archive";
  for (const bool over_old : {false, true}) {
    SCOPED_TRACE(over_old ? "over an old archive" : "at a new name");
    const auto lay = [&] {
      fs::remove(place);
      if (over_old) write_file(place, std::string(OLD));
    };
    lay();
    const std::size_t before = twin.changes();
    ASSERT_TRUE(save_to(place).starts_with("ok: {"));
    const std::size_t steps = twin.changes() - before;
    ASSERT_GE(steps, 5u);  // at least the making, a write, two syncs and the close
    for (std::size_t n = 0; n <= steps; ++n) {
      SCOPED_TRACE(n);
      lay();
      twin.crash_after(n);
      const std::string answer = save_to(place);
      twin.power_cut();
      if (answer.starts_with("ok: {")) {
        EXPECT_EQ(n, steps);
        EXPECT_TRUE(quarl::testing::unzip_tests_clean(place));
        const auto names = names_in(place);
        EXPECT_NE(std::find(names.begin(), names.end(), "Pellow-2026/images/big.jpg"), names.end());
      } else {
        EXPECT_LT(n, steps);
        if (over_old && fs::exists(place)) {
          EXPECT_EQ(read_file(place), OLD);
        } else {
          EXPECT_FALSE(fs::exists(place));
        }
      }
    }
  }
}

TEST_F(ExportSave, AnArchiveSavedInTheLibraryIsNotInsideItself) {
  const auto place = library() / "Inbox/export.zip";
  ASSERT_TRUE(save_to(place).starts_with("ok: {"));
  const auto names = names_in(place);
  EXPECT_NE(std::find(names.begin(), names.end(), "Pellow-2026/Library/Inbox/a.md"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Pellow-2026/Library/Inbox/export.zip"),
            names.end());
}

TEST_F(ExportSave, ExportFdIsRefusedAfterItsArguments) {
  const std::string args = request();
  EXPECT_EQ(call("export_fd", args.substr(0, args.size() - 1) + R"(,"fd":7})"),
            "error: Only the Android app exports through its picker.");
  EXPECT_EQ(call("export_fd", R"({"request":{"name":"a.zip"},"fd":7})")
                .rfind("error: invalid args `request` for command `export_fd`: ", 0),
            0u);
  EXPECT_FALSE(states.exporting->under_way.load());
  EXPECT_TRUE(h->dialogs().asked().empty());
}

}  // namespace
}  // namespace quarl::export_commands
