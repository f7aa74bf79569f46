/*
 * Sends the backup commands through an application harness, with plain folders as fake drives, and
 * checks the text of the answers and the files left behind. A test plugs in a drive, fills the
 * library and media folders, and calls run(), which invokes backup_run and gives its answer as
 * text beginning with "ok:" or "error:". Where timing matters, the test holds the notes store, so
 * that a run on another thread begins and then waits until the store is released. The faults and
 * power cuts come from the file layer that the fixture hands to the harness.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <optional>
#include <thread>

#include "process/guards.h"
#include "app/on_exit.h"
#include "archive/backup/volumes.h"
#include "archive/backup_commands/drives.h"
#include "library/store/notes_store.h"
#include "archive/backup_commands/state.h"
#include "archive/export_commands/state.h"
#include "framework/testing/harness.h"
#include "support/backup_doubles.h"
#include "support/command_fixture.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace quarl::backup {
namespace {

using backup_commands::find_drive;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::testing::Harness;
using framework::testing::shown;
using testing::read_file;
using testing::write_file;

// Holds the answer as the harness shows it, with "error: " in front. A comparison with the bare
// message has to cut off those 7 characters.
const char* const GONE = "error: That drive isn’t plugged in any more.";

// Every file under `folder` by its path there, but the temporaries a run
// cut short leaves (the next run takes them away).
std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // A drive without a backup folder gives an empty map, where the iterator below would throw.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file() || e.path().filename().native().ends_with(".voradodi.tmp")) continue;
    // Keys are relative and use forward slashes, so the sets from two different moments or folders
    // can be compared.
    out[fs::relative(e.path(), folder).generic_string()] = read_file(e.path());
  }
  return out;
}

// The paths where two sets of files differ, so a failure names them rather
// than printing every byte.
std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : a) {
    // A path counts here when the other set lacks it or holds other bytes. The second loop then
    // adds just the paths missing from the first set, so no path is listed twice.
    if (auto other = b.find(path); other == b.end() || other->second != bytes) out.push_back(path);
  }
  for (const auto& [path, bytes] : b) {
    if (!a.contains(path)) out.push_back(path);
  }
  return out;
}

void wait_until(const std::function<bool()>& done, const char* what) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + framework::testing::TEST_WAIT;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  // The condition is asked once more after the loop. A failure ends this helper alone, so the
  // calling test goes on and must still release what it holds.
  ASSERT_TRUE(done()) << what;
}

// The application with drives of the test's choosing, each a folder, and
// files that fail when a test says so.
struct BackupCommands : ::testing::Test {
  // Shared with the harness, so a test can plug in drives after the application has been built.
  std::shared_ptr<testing::FakeVolumes> volumes = std::make_shared<testing::FakeVolumes>();
  // Declared before the harness, which keeps its address: members are destroyed in reverse order,
  // so these files outlive the application that uses them.
  quarl::testing::FaultyFiles twin;
  testing::TempDir drives;
  Harness h{testing::surface(true, {.files = &twin, .volumes = volumes})};

  // Makes the drive's folder and returns its path, which is also the id that the commands take. A
  // drive given no space reports it as unknown.
  std::string plug(const std::string& device, const std::string& label,
                   std::optional<Space> space = Space{1'000'000'000, 2'000'000'000}) {
    fs::path root = drives / device;
    fs::create_directories(root);
    volumes->add({root.string(), device, label}, space);
    return root.string();
  }
  fs::path library() const { return h.data_dir() / "Library"; }
  // The arguments are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
  // The time is passed on as plain text, which lets tests use words such as "first" to tell
  // markers apart.
  std::string run(const std::string& drive, const std::string& at = "2024-05-01T10:00:00.000Z",
                  const std::string& readme = "Your notes.") {
    return shown(h.invoke("backup_run", R"({"request":{"drive":")" + drive + R"(","backedUpAt":")" +
                                            at + R"(","readme":")" + readme + R"("}})"));
  }
  // Collects the payloads since the harness was made. A test that wants the events of one run has
  // to note the count beforehand.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& e : h.events()) {
      if (e.name == "backup://progress") out.push_back(e.payload);
    }
    return out;
  }
  backup_commands::BackupState& state() const {
    return *h.app().state<backup_commands::BackupState>();
  }
};

TEST_F(BackupCommands, DrivesAreListedByNameWithTheirSpaceAndLastBackup) {
  EXPECT_EQ(shown(h.invoke("backup_drives")), "ok: []");
  const std::string zed = plug("sdd1", "Zed");
  plug("sdc1", "alpha", std::nullopt);
  plug("sdb1", "");
  plug("sde1", " \t ");
  // This marker has no list of files. The time and the number of notes are enough for the last
  // backup to be shown.
  write_file(fs::path(zed) / "Pellow.md/.voradodi-backup.json",
             R"({"backedUpAt":"2024-01-02T03:04:05.000Z","notes":7})");
  // The drives are ordered by name without regard to case, so "alpha" comes before "Zed". An empty
  // label and a blank one both become "USB drive", and the device in brackets tells the two apart.
  EXPECT_EQ(shown(h.invoke("backup_drives")),
            "ok: [{\"id\":\"" + (drives / "sdc1").string() +
                "\",\"name\":\"alpha (sdc1)\",\"free\":null,\"total\":null,\"last\":null},"
                "{\"id\":\"" +
                (drives / "sdb1").string() +
                "\",\"name\":\"USB drive (sdb1)\",\"free\":1000000000,\"total\":2000000000,"
                "\"last\":null},"
                "{\"id\":\"" +
                (drives / "sde1").string() +
                "\",\"name\":\"USB drive (sde1)\",\"free\":1000000000,\"total\":2000000000,"
                "\"last\":null},"
                "{\"id\":\"" +
                zed +
                "\",\"name\":\"Zed (sdd1)\",\"free\":1000000000,\"total\":2000000000,"
                "\"last\":{\"backedUpAt\":\"2024-01-02T03:04:05.000Z\",\"notes\":7}}]");
}

TEST_F(BackupCommands, ADriveIsFoundByItsIdComponentByComponent) {
  const std::string root = plug("sdb1", "STICK");
  // Extra slashes do not change the components, so these all name the same drive.
  for (std::string id : {root, root + "/", "/" + root + "//"})
    EXPECT_TRUE(find_drive(*volumes, id)) << id;
  // A dot component is not resolved, so even a path that would lead back to the root is refused. A
  // longer name that merely starts with the root's text is no match either.
  for (std::string id : {root + "/.", root + "/x/..", root + "x", std::string("")}) {
    EXPECT_EQ(find_drive(*volumes, id), std::unexpected(std::string(GONE).substr(7))) << id;
  }
  EXPECT_EQ(shown(h.invoke("backup_last", R"({"drive":")" + root + R"(/"})")), "ok: null");
}

TEST_F(BackupCommands, ABackupOfTheLibraryAndItsMedia) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "Inbox/a.md", "# A\n");
  write_file(library() / "Inbox/a.versions", "[]");
  write_file(library() / "workspaces/Home/b.md", "# B\n");
  write_file(h.data_dir() / "images/p.png", "png");
  write_file(h.data_dir() / "recordings/r.wav", "wav");
  // The bytes add up to 4 + 2 + 4 + 3 + 3 = 16. The versions file is among the five files but is
  // not one of the two notes.
  EXPECT_EQ(run(stick),
            R"(ok: {"notes":2,"files":5,"written":5,"unchanged":0,"removed":0,"bytes":16})");
  const fs::path folder = fs::path(stick) / "Pellow.md";
  EXPECT_EQ(read_file(folder / "Workspaces/Home/b.md"), "# B\n");
  EXPECT_EQ(read_file(folder / "Attachments/Pictures/p.png"), "png");
  EXPECT_EQ(read_file(folder / "Attachments/Recordings/r.wav"), "wav");
  EXPECT_EQ(read_file(folder / "README.txt"), "Your notes.");
  EXPECT_EQ(shown(h.invoke("backup_last", R"({"drive":")" + stick + R"("})")),
            R"(ok: {"backedUpAt":"2024-05-01T10:00:00.000Z","notes":2})");
  // The request names a tree as well as a drive. The drive is used and the tree is ignored.
  auto files = shown(h.invoke("backup_files", R"({"drive":")" + stick + R"(","tree":"t"})"));
  EXPECT_EQ(files.rfind(R"(ok: [{"path":"Attachments/Pictures/p.png","size":3},)", 0), 0u) << files;
  EXPECT_NE(
      files.find(R"({"path":"README.txt","size":11},{"path":".voradodi-backup.json","size":)"),
      std::string::npos)
      << files;

  // Nothing changed: exactly a start and an end, both empty.
  fs::remove(library() / "Inbox/a.md");
  fs::remove(library() / "Inbox/a.versions");
  // The events of the first run are already in the list, so later checks count from here.
  const auto before = progress().size();
  // Removals are counted on their own and add nothing to the files or bytes written.
  EXPECT_EQ(run(stick),
            R"(ok: {"notes":1,"files":3,"written":0,"unchanged":3,"removed":2,"bytes":0})");
  EXPECT_FALSE(fs::exists(folder / "Inbox/a.md"));
  EXPECT_EQ(run(stick),
            R"(ok: {"notes":1,"files":3,"written":0,"unchanged":3,"removed":0,"bytes":0})");
  auto events = progress();
  // Two runs followed, each with one start and one end. The loop then looks at the last two, those
  // of the run that had nothing to do at all.
  ASSERT_EQ(events.size(), before + 4);
  for (std::size_t i = before + 2; i < events.size(); ++i) {
    EXPECT_EQ(events[i], R"({"done":0,"total":0,"files":0,"of":0})");
  }
  EXPECT_FALSE(state().under_way);
}

// A backup cut short (a kill, a drive pulled) leaves its temporary files on
// the drive; the next backup takes them away at its start, however old, in
// every folder of its own, never following a link and never touching what
// lies outside its folder or has another form.
TEST_F(BackupCommands, ABackupRemovesTheTemporariesARunCutShortLeft) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "Inbox/a.md", "# A\n");
  const fs::path folder = fs::path(stick) / "Pellow.md";
  const fs::path elsewhere = drives / "elsewhere";
  write_file(elsewhere / ".x.md.voradodi.tmp", "not the backup's");
  write_file(elsewhere / "target", "outside");
  // The leftovers include one for a note that no longer exists, one of the marker itself and one
  // in a media folder. The clean-up therefore cannot rely on writing the same names again.
  for (const char* left :
       {".a.md.voradodi.tmp", ".gone.md.voradodi.tmp", "..voradodi-backup.json.voradodi.tmp",
        "Attachments/Pictures/.p.png.voradodi.tmp"}) {
    write_file(folder / left, "half");
  }
  // The name has the ending but no leading dot, so it does not have the form of the backup's
  // temporary files and must stay.
  write_file(folder / "Inbox/kept.voradodi.tmp", "the user's");
  write_file(fs::path(stick) / ".top.voradodi.tmp", "outside the backup's folder");
  fs::create_directories(folder / "Inbox");
  // A link with the name of a temporary file is removed itself, and its target is kept. The next
  // link leads to a folder with a matching file inside, which must not be entered.
  fs::create_symlink(elsewhere / "target", folder / "Inbox/.l.md.voradodi.tmp");
  fs::create_symlink(elsewhere, folder / "Linked");

  ASSERT_EQ(run(stick).rfind("ok: ", 0), 0u);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".voradodi.tmp")) left.push_back(fs::relative(e.path(), folder).string());
  }
  // The iterator does not go into linked folders, so this list speaks for the backup folder alone.
  // The outside folder is checked separately below.
  EXPECT_EQ(left, std::vector<std::string>{"Inbox/kept.voradodi.tmp"});
  EXPECT_EQ(read_file(elsewhere / "target"), "outside");
  EXPECT_EQ(read_file(elsewhere / ".x.md.voradodi.tmp"), "not the backup's");
  EXPECT_TRUE(fs::exists(fs::path(stick) / ".top.voradodi.tmp"));
}

TEST_F(BackupCommands, RequestsThatNameNoUsableDrive) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "a.md", "a");
  auto ask = [&](const std::string& request) {
    return shown(h.invoke("backup_run", R"({"request":)" + request + "}"));
  };
  // A tree by itself is refused with its own message here, before the request could be taken as
  // one without a drive.
  EXPECT_EQ(ask(R"({"tree":"content://x","backedUpAt":"t","readme":"r"})"),
            "error: Only the Android app backs up through a drive's tree.");
  EXPECT_EQ(ask(R"({"backedUpAt":"t","readme":"r"})"), "error: Choose a drive to back up to.");
  EXPECT_EQ(ask(R"({"drive":"/elsewhere","backedUpAt":"t","readme":"r"})"), GONE);
  // The refused requests must not have left a backup folder on a drive that was plugged in but not
  // named.
  EXPECT_FALSE(fs::exists(fs::path(stick) / "Pellow.md"));
  // The same tree does no harm once a drive is named, since the drive takes precedence.
  EXPECT_EQ(
      ask(R"({"drive":")" + stick + R"(","tree":"content://x","backedUpAt":"t","readme":"r"})"),
      R"(ok: {"notes":1,"files":1,"written":1,"unchanged":0,"removed":0,"bytes":1})");
  for (const char* command : {"backup_last", "backup_files"}) {
    EXPECT_EQ(shown(h.invoke(command, R"({"tree":"content://x"})")),
              "error: Only the Android app backs up through a drive's tree.");
    EXPECT_EQ(shown(h.invoke(command)), "error: Choose a drive to back up to.");
    EXPECT_EQ(shown(h.invoke(command, R"({"drive":"/elsewhere"})")), GONE);
  }
  // The refusals have to lower the flag too, or later runs would be told that a backup is under
  // way.
  EXPECT_FALSE(state().under_way);
}

TEST_F(BackupCommands, LastAndFilesOfADriveWithoutABackup) {
  const std::string stick = plug("sdb1", "STICK");
  const std::string arg = R"({"drive":")" + stick + R"("})";
  EXPECT_EQ(shown(h.invoke("backup_last", arg)), "ok: null");
  EXPECT_EQ(shown(h.invoke("backup_files", arg)), "ok: []");
  // A marker with an empty time is treated as no last backup, even though it has a number of
  // notes.
  write_file(fs::path(stick) / "Pellow.md/.voradodi-backup.json", R"({"backedUpAt":"","notes":3})");
  EXPECT_EQ(shown(h.invoke("backup_last", arg)), "ok: null");
  write_file(fs::path(stick) / "Pellow.md/.voradodi-backup.json", "not json");
  EXPECT_EQ(shown(h.invoke("backup_last", arg)), "ok: null");
  // The damaged marker is no use for the last backup, yet it still shows in the list of files with
  // its 8 bytes.
  EXPECT_EQ(shown(h.invoke("backup_files", arg)),
            R"(ok: [{"path":".voradodi-backup.json","size":8}])");
}

TEST_F(BackupCommands, ASecondRunIsRefusedWhileTheFirstWaitsForTheNotes) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "a.md", "a");
  // The run needs the notes store to go on. Holding it stops the run at a known point, after it
  // has announced itself and before it can finish.
  auto held = std::make_optional(h.app().state<library::NotesStore>()->hold());
  auto first = std::async(std::launch::async, [&] { return run(stick); });
  // Without this wait, the second run could come first and be the one that is accepted.
  wait_until([&] { return state().under_way.load(); }, "the first run to begin");
  EXPECT_EQ(run(stick), "error: A backup is already under way.");
  EXPECT_EQ(shown(h.invoke("backup_eject", R"({"drive":")" + stick + R"("})")),
            "error: Wait for the backup to finish.");
  // The store must be released before the result is asked for, or the two threads would wait for
  // each other.
  held.reset();
  EXPECT_EQ(first.get(),
            R"(ok: {"notes":1,"files":1,"written":1,"unchanged":0,"removed":0,"bytes":1})");
  EXPECT_FALSE(state().under_way);
  // The drive is the same as before, but with no backup running the command gets past that check
  // and answers with advice to eject by hand.
  EXPECT_EQ(shown(h.invoke("backup_eject", R"({"drive":")" + stick + R"("})")),
            "error: Eject the drive from the taskbar before unplugging it.");
  EXPECT_EQ(shown(h.invoke("backup_eject", R"({"drive":"/elsewhere"})")), GONE);
}

TEST_F(BackupCommands, ACancelWithNothingRunningDoesNotReachTheNextRun) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "a.md", "a");
  // There is no run to stop, so the request is answered as done. The flag it raised must not last,
  // because the next run clears it when it starts.
  EXPECT_EQ(shown(h.invoke("backup_cancel")), "ok: null");
  EXPECT_EQ(run(stick),
            R"(ok: {"notes":1,"files":1,"written":1,"unchanged":0,"removed":0,"bytes":1})");
}

TEST_F(BackupCommands, ACancelDuringTheRunStopsItAndKeepsTheOldMarker) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "a.md", "a");
  // The time given is the word "first", so this marker differs from one that the second run would
  // write.
  ASSERT_EQ(run(stick, "first"),
            R"(ok: {"notes":1,"files":1,"written":1,"unchanged":0,"removed":0,"bytes":1})");
  const std::string marker = read_file(fs::path(stick) / "Pellow.md/.voradodi-backup.json");
  write_file(library() / "a.md", "changed");
  auto held = std::make_optional(h.app().state<library::NotesStore>()->hold());
  auto second = std::async(std::launch::async, [&] { return run(stick, "second"); });
  // The cancel has to follow the start of the run. Sent any earlier, it would be cleared like one
  // sent with nothing running.
  wait_until([&] { return state().under_way.load(); }, "the run to begin");
  EXPECT_EQ(shown(h.invoke("backup_cancel")), "ok: null");
  held.reset();
  EXPECT_EQ(second.get(), "error: The backup was stopped.");
  EXPECT_EQ(read_file(fs::path(stick) / "Pellow.md/.voradodi-backup.json"), marker);
  // The old text shows that the run stopped before the note was written, not merely before the
  // marker.
  EXPECT_EQ(read_file(fs::path(stick) / "Pellow.md/a.md"), "a");
}

TEST_F(BackupCommands, TheExitStopsARunningBackupAndWaitsForIt) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "a.md", "a");
  ASSERT_EQ(run(stick, "first").rfind("ok:", 0), 0u);
  const std::string marker = read_file(fs::path(stick) / "Pellow.md/.voradodi-backup.json");
  write_file(library() / "a.md", "changed");
  write_file(library() / "b.md", "new");
  auto held = std::make_optional(h.app().state<library::NotesStore>()->hold());
  auto backup = std::async(std::launch::async, [&] { return run(stick, "second"); });
  // The exit waits for marks that are held. Waiting for the flag alone would not do, since the
  // exit could then find no mark and end at once.
  wait_until([&] { return state().under_way.load() && guards::registry().held() > 0; },
             "the run to begin and hold its mark");
  std::atomic<bool> exited{false};
  std::atomic<pid_t> exit_id{0};
  // The latch makes sure that the thread has stored its id before the test looks at whether that
  // thread is asleep.
  std::latch named{1};
  std::thread exit([&] {
    exit_id = testing::this_thread_id();
    named.count_down();
    app::on_exit(h.app(), 10s);
    exited = true;
  });
  named.wait();
  // The name of the last mark begun tells that the exit has reached its wait, which makes the
  // sleep check below meaningful.
  wait_until([&] { return guards::registry().last_begun() == "shutdown"; },
             "the exit to come to its wait");
  // Asleep in its wait, not ended: the backup's mark holds it.
  EXPECT_TRUE(testing::wait_until_asleep(exit_id));
  EXPECT_FALSE(exited);
  // This sets off the ending: the run gets the notes, finds its cancel flag raised, stops and
  // gives up its mark, and the exit returns.
  held.reset();
  exit.join();
  EXPECT_EQ(backup.get(), "error: The backup was stopped.");
  // Neither the marker nor the new note has reached the drive, so the exit stopped the run instead
  // of letting it finish.
  EXPECT_EQ(read_file(fs::path(stick) / "Pellow.md/.voradodi-backup.json"), marker);
  EXPECT_FALSE(fs::exists(fs::path(stick) / "Pellow.md/b.md"));
}

// The run takes its mark and then clears its cancel flag: an exit that
// raised the flag just before must still stop it. Held exactly: the run
// starts once the exit is waiting, a mark of the test's keeping the wait
// open until the run has taken its own.
TEST_F(BackupCommands, ARunThatStartsWhileTheExitWaitsStopsBeforeItsFirstFile) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "a.md", "a");
  // A mark begun and ended at once replaces the last name in the registry. A "shutdown" left there
  // by an earlier test would otherwise satisfy the wait below too soon.
  guards::enter("a backup test").end();
  std::optional<guards::Mark> held{guards::enter("busy")};
  std::thread exit([&] { app::on_exit(h.app(), 10s); });
  wait_until([] { return guards::registry().last_begun() == "shutdown"; }, "the exit's wait");
  auto backup = std::async(std::launch::async, [&] { return run(stick); });
  // The test's own mark may go only after this, because then the run's mark takes over and the
  // exit keeps waiting.
  wait_until([] { return guards::registry().last_begun() == "backing up"; }, "the run's mark");
  held.reset();
  exit.join();
  EXPECT_EQ(backup.get(), "error: The backup was stopped.");
  EXPECT_FALSE(fs::exists(fs::path(stick) / "Pellow.md/a.md"));
  // This drive had no earlier backup, so a stopped run leaves no marker at all.
  EXPECT_FALSE(fs::exists(fs::path(stick) / "Pellow.md/.voradodi-backup.json"));
}

TEST_F(BackupCommands, TooLittleRoomOnTheDrive) {
  const std::string stick = plug("sdb1", "STICK", Space{524'288, 1'000'000});
  // The library is empty, so what is missing is the room for the margin alone.
  EXPECT_EQ(run(stick), "error: The drive has 524 KB free, and the backup needs 1.0 MB.");
  EXPECT_FALSE(fs::exists(fs::path(stick) / "Pellow.md"));
}

TEST_F(BackupCommands, ADriveThatFillsUpMidFileKeepsTheOldBackup) {
  const std::string stick = plug("sdb1", "STICK");
  write_file(library() / "Inbox/a.md", "# A\n");
  write_file(h.data_dir() / "images/p.png", "png");
  ASSERT_EQ(run(stick).rfind("ok: ", 0), 0u);
  const fs::path folder = fs::path(stick) / "Pellow.md";
  const std::string marker = read_file(folder / ".voradodi-backup.json");

  write_file(library() / "Inbox/a.md", "# A, changed\n");
  write_file(h.data_dir() / "images/p.png", "a new png");
  // Each file takes two writes (its temporary made, then filled): the
  // note's bytes, then the picture's.
  for (std::size_t nth : {2u, 4u}) {
    // The second write fills the note's temporary file and the fourth the picture's. The count
    // starts anew for each run, and the note still needs writing in the second run because the
    // first one failed on it.
    twin.fail_nth(quarl::testing::Op::write, nth, ENOSPC);
    EXPECT_EQ(run(stick, "2024-05-02T10:00:00.000Z"),
              "error: No space left on device (os error 28)")
        << nth;
    EXPECT_FALSE(twin.fault_pending()) << nth;
    // When the picture fails, the note has already been finished and is kept in its new form. The
    // marker stays old all the same, since it may not count a backup that is incomplete.
    EXPECT_EQ(read_file(folder / "Inbox/a.md"), nth == 2 ? "# A\n" : "# A, changed\n") << nth;
    EXPECT_EQ(read_file(folder / "Attachments/Pictures/p.png"), "png") << nth;
    EXPECT_EQ(read_file(folder / ".voradodi-backup.json"), marker) << nth;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      EXPECT_FALSE(e.path().filename().native().ends_with(".voradodi.tmp")) << e.path();
    }
  }
  EXPECT_FALSE(state().under_way);
}

// A power cut after every change of a backup over an earlier one, on a
// drive that keeps a name only once its folder is flushed and on one that
// keeps it at once, before its bytes (FAT, exFAT): every name holds the
// old file or the new one whole, never one empty, short or zeroed; the
// old marker or the new one stands, and the new one only with every file
// it counts in place; a backup answered as done is all there.
TEST_F(BackupCommands, APowerCutAtAnyStepKeepsTheOldBackupOrTheNewWhole) {
  const std::string stick = plug("sdb1", "STICK");
  const fs::path folder = fs::path(stick) / "Pellow.md";
  write_file(library() / "Inbox/Note 0001.md", std::string(6066, 'n'));
  write_file(library() / "Inbox/kept.md", "unchanged");
  write_file(library() / "Inbox/gone.md", "deleted in the app");
  write_file(h.data_dir() / "images/p.png", "old picture");
  ASSERT_EQ(run(stick, "old").rfind("ok: ", 0), 0u);
  const auto before = files_under(folder);
  const fs::path saved = drives / "saved";
  // The copy lies outside the stick, where neither the runs nor the cuts reach it.
  fs::copy(folder, saved, fs::copy_options::recursive);

  write_file(library() / "Inbox/Note 0001.md", std::string(6100, 'N'));
  fs::remove(library() / "Inbox/gone.md");
  write_file(library() / "Inbox/new.md", "a new note");
  write_file(h.data_dir() / "images/p.png", "the new picture");
  // Brings back the old backup before each pass, since a cut run may leave a mix of old and new
  // files.
  const auto lay = [&] {
    fs::remove_all(folder);
    fs::copy(saved, folder, fs::copy_options::recursive);
  };
  // A run without a cut gives the result to compare with. Later runs use the same time and
  // read-me, so a complete one produces exactly the same files, marker included.
  ASSERT_EQ(run(stick, "new", "New notes.").rfind("ok: ", 0), 0u);
  const auto after = files_under(folder);
  ASSERT_NE(after.at("Inbox/Note 0001.md"), before.at("Inbox/Note 0001.md"));
  ASSERT_FALSE(after.contains("Inbox/gone.md"));

  for (const bool fat : {false, true}) {
    // Switches the simulated drive between the two ways of keeping names, and the whole series of
    // cuts is repeated for each.
    twin.names_last_at_once = fat;
    bool done = false;
    // The cut comes one change later in each pass, until a run answers "ok". The limit of 200
    // keeps a run that never finishes from looping forever.
    for (std::size_t n = 0; !done; ++n) {
      ASSERT_LT(n, 200u) << "the backup never finished";
      SCOPED_TRACE((fat ? "names at once, cut after " : "cut after ") + std::to_string(n));
      lay();
      twin.crash_after(n);
      const std::string answer = run(stick, "new", "New notes.");
      // The power is cut even after a run that answered "ok". What it reported as done must
      // therefore be on the device already and not merely on its way there.
      twin.power_cut();
      done = answer.rfind("ok: ", 0) == 0;
      const auto now = files_under(folder);
      for (const auto& [path, bytes] : now) {
        const auto was = before.find(path);
        const auto will = after.find(path);
        // Old and new files may stand side by side after a cut, so each file is judged alone: its
        // bytes must equal those of one backup or the other.
        EXPECT_TRUE((was != before.end() && bytes == was->second) ||
                    (will != after.end() && bytes == will->second))
            << path << " holds " << bytes.size() << " bytes of neither backup";
      }
      for (const auto& [path, bytes] : before) {
        // Files that belong to both backups must be there in one form or the other. gone.md may be
        // missing, as the new backup removes it.
        if (after.contains(path)) {
          EXPECT_TRUE(now.contains(path)) << path << " is lost";
        }
      }
      const auto marker = now.find(".voradodi-backup.json");
      // The two markers differ at least in their time, "old" against "new", so equal text can only
      // mean the new one.
      const bool new_marker =
          marker != now.end() && marker->second == after.at(".voradodi-backup.json");
      // The new marker stands only over the whole new backup: it counts
      // nothing the drive does not hold as written.
      if (new_marker) {
        EXPECT_EQ(differing(now, after), std::vector<std::string>{});
      }
      if (done) {
        EXPECT_TRUE(new_marker) << "answered done, yet the old marker stands";
      }
    }
  }
  // A run after a cut clears what the cut run left and ends as the new one.
  lay();
  // The cut falls early in the run and its answer does not matter. What counts is the state in
  // which it leaves the drive.
  twin.crash_after(6);
  (void)run(stick, "new", "New notes.");
  twin.power_cut();
  // The same backup is run again over the remains, and the drive must end up the same as after a
  // run that was never cut.
  ASSERT_EQ(run(stick, "new", "New notes.").rfind("ok: ", 0), 0u);
  EXPECT_EQ(differing(files_under(folder), after), std::vector<std::string>{});
  // The comparison above skips temporary files, so their absence has to be checked on its own.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    EXPECT_FALSE(e.path().filename().native().ends_with(".voradodi.tmp")) << e.path();
  }
}

}  // namespace
}  // namespace quarl::backup
