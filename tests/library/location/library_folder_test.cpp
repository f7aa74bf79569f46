/*
 * Drives the change of the library's folder through the page's commands, with scripted dialog
 * answers, and checks both the replies and the files left on disk. `library_choose_folder` checks
 * and describes a folder and keeps it as the pick, which `library_move` then uses up, so choosing
 * has to come first. A move copies the notes, saves the choice in library-root.json and then
 * clears the notes out of the app's own folder; a chosen folder that is left keeps its files.
 * `library_use_app_folder` goes back and drops the saved choice.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/command_fixture.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "library/location/launch.h"
#include "library/location/library_folder.h"
#include "library/location/root_file.h"
#include "library/store/note.h"
#include "support/library_files.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using framework::Dialogs;
using framework::ScriptedDialogs;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::note_files_in;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

struct LibraryMove : ::testing::Test {
  TempDir outside;  // the person's own folders
  std::unique_ptr<Harness> h = std::make_unique<Harness>(testing::surface(true));

  // Starts again with a library-root.json naming `kept` before the launch.
  void launch_with_saved(const fs::path& kept) {
    testing::States states;
    // The choice is written inside the opener because the data folder is handed over there, just
    // before the library opens; open_at_launch then finds it. `kept` is captured by value, so the
    // opener does not depend on the caller's path.
    states.open_library = [kept](const fs::path& data) {
      (void)library::root::save(library::root::Folder{kept}, data, files::system());
      return library::open_at_launch(data, true, files::system(), files::folder_locks(),
                                     clock::system());
    };
    h = std::make_unique<Harness>(testing::surface(true, states));
  }

  fs::path own() const { return h->data_dir() / "Library"; }
  std::string call(const std::string& command, const std::string& args = "{}") {
    return shown(h->invoke(command, args));
  }
  std::string choose(const fs::path& folder) {
    h->dialogs().answer(Dialogs::Choice(folder));
    return call("library_choose_folder");
  }
  // Chooses `folder` and moves there: the move's answer.
  std::string move(const fs::path& folder) {
    const std::string chosen = choose(folder);
    EXPECT_TRUE(chosen.starts_with("ok: {")) << chosen;
    return call("library_move");
  }
  // A new note through the page's command; answers its id.
  std::string create(const std::string& id, const std::string& body) {
    // The id and body are pasted into the JSON as they are, so they must hold no quote, backslash
    // or line break.
    const std::string made =
        call("create_note", R"({"id":")" + id + R"(","body":")" + body + R"(","source":"editor"})");
    EXPECT_TRUE(made.starts_with("ok: ")) << made;
    return id;
  }
  Note note(const std::string& id) {
    const std::string got = call("get_note", R"({"id":")" + id + R"("})");
    // The first four characters are the `ok: ` before the JSON. The minimum keeps substr from
    // throwing on a shorter answer; an error's text does not parse, which fails the test and gives
    // an empty Note.
    auto v =
        json::read_text<Note>(std::string_view(got).substr(std::min<std::size_t>(4, got.size())));
    EXPECT_TRUE(v) << got;
    return v ? *v : Note{};
  }
  std::size_t listed() {
    const std::string got = call("list_notes");
    auto v = json::read_text<std::vector<Note>>(std::string_view(got).substr(4));
    EXPECT_TRUE(v) << got;
    return v ? v->size() : 0;
  }
  // The end of a move's answer, from the status on: the two closing braces end the status and the
  // whole answer. The name is the folder's last part, so `/x/Notes` gives `Notes`.
  std::string status_of(const fs::path& folder, std::uint64_t notes) const {
    return R"("status":{"kind":"folder","path":")" + folder.string() + R"(","name":")" +
           folder.filename().string() + R"(","reachable":true,"notes":)" + std::to_string(notes) +
           R"(,"own":")" + own().string() + R"("}})";
  }
};

TEST_F(LibraryMove, ACancelledDialogAnswersNullAndKeepsTheEarlierPick) {
  const fs::path notes = outside / "Notes";
  fs::create_directories(notes);
  ASSERT_TRUE(choose(notes).starts_with("ok: {"));
  EXPECT_EQ(call("library_choose_folder"), "ok: null");  // nothing queued: closed
  const auto asked = h->dialogs().asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].title, "Choose a folder for your notes");
  // The move can only go through because the first pick outlived the closed dialog. It counts 0
  // notes, as none were made.
  EXPECT_TRUE(call("library_move").starts_with(R"(ok: {"notes":0,)"));
}

// The harness always has dialogs; an application without them gives the
// body none.
TEST_F(LibraryMove, WithoutDialogsChoosingIsRefusedAndTheEarlierPickStays) {
  const fs::path notes = outside / "Notes";
  fs::create_directories(notes);
  ASSERT_TRUE(choose(notes).starts_with("ok: {"));
  const framework::App& app = h->app();
  const auto chosen =
      choose_folder(nullptr, paths::data_dir(app.path()), files::system(), files::folder_locks(),
                    clock::system(), *app.state<NotesStore>(), *app.state<FolderPick>());
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "The folder dialog is not available.");
  EXPECT_EQ(h->dialogs().asked().size(), 1u);
  EXPECT_TRUE(call("library_move").starts_with(R"(ok: {"notes":0,)"));
}

TEST_F(LibraryMove, EachRefusalHasItsSentenceAndLeavesThePickAsItWas) {
  write_file(outside / "plain.txt", "x");
  fs::create_directories(own() / "Inbox");
  fs::create_directories(h->data_dir() / "models");
  const std::string inside_library =
      "error: That folder is inside the library, or holds it. Choose one beside it.";
  struct Case {
    Dialogs::Choice answer;
    std::string shown;
  };
  // `Inbox/..` names the library itself by another path, so a comparison of the paths as written
  // would miss it. The data folder both holds the library and is the app's storage, and it gets
  // the library's sentence: that check wins.
  const std::vector<Case> cases{
      {std::unexpected(framework::not_a_path_text()), "error: URL is not a valid path"},
      {outside / "plain.txt", "error: " + (outside / "plain.txt").string() + " is not a folder."},
      {outside / "missing", "error: " + (outside / "missing").string() + " is not a folder."},
      {own(), "error: That folder is already where your notes are."},
      {own() / "Inbox" / "..", "error: That folder is already where your notes are."},
      {own() / "Inbox", inside_library},
      {h->data_dir(), inside_library},
      {h->data_dir() / "models",
       "error: That folder is in Pellow.md's own storage, or holds it. Choose a folder of yours."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    h->dialogs().answer(c.answer);
    EXPECT_EQ(call("library_choose_folder"), c.shown);
  }
  EXPECT_EQ(call("library_move"), "error: Choose a folder first.");
}

TEST_F(LibraryMove, AFolderBesideTheLibrarysOwnIsAcceptedButNotOneInsideIt) {
  fs::create_directories(outside / "Notes" / "Sub");
  // `Notes2` starts with the letters of `Notes`, the library's folder after the move, so a
  // comparison of plain text prefixes would take it to be inside.
  fs::create_directories(outside / "Notes2");
  ASSERT_TRUE(move(outside / "Notes").starts_with("ok: "));
  EXPECT_TRUE(choose(outside / "Notes2").starts_with("ok: {"));
  EXPECT_EQ(choose(outside / "Notes" / "Sub"),
            "error: That folder is inside the library, or holds it. Choose one beside it.");
}

TEST_F(LibraryMove, AChosenFolderIsDescribedWithoutBeingTouched) {
  const fs::path vault = outside / "Vault";
  for (int i = 0; i < 12; ++i) {
    write_file(vault / ("Sub" + std::to_string(i % 3)) / ("n" + std::to_string(i) + ".md"), "x");
  }
  write_file(vault / "notes.txt", "not a note");
  fs::create_directories(vault / ".obsidian");
  create("n1", "Groceries");
  // `markdown` counts the chosen folder's files, subfolders included, and leaves out notes.txt;
  // `notes` counts the library now open, which holds the one note just made.
  EXPECT_EQ(choose(vault), R"(ok: {"kind":"folder","path":")" + vault.string() +
                               R"(","name":"Vault","markdown":12,"obsidian":true,"notes":1})");
  EXPECT_FALSE(fs::exists(vault / ".quarl"));
}

TEST_F(LibraryMove, LeavingTheAppsFolderMovesEveryNoteWithItsRevision) {
  const fs::path notes = outside / "Notes";
  fs::create_directories(notes);
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i)
    ids.push_back(create("n" + std::to_string(i), "Note " + std::to_string(i)));
  // One edit takes n7 to revision 2 while the others stay at 1, so a move that started revisions
  // afresh would show.
  ASSERT_TRUE(call("update_note", R"({"id":"n7","body":"Note seven","expectedRevision":1})")
                  .starts_with("ok: "));

  EXPECT_EQ(move(notes), R"(ok: {"notes":40,"adopted":0,"renamed":0,"same":0,"removed":40,)" +
                             status_of(notes, 40));
  EXPECT_EQ(note_files_in(own()), std::vector<std::string>{});
  EXPECT_EQ(note_files_in(notes).size(), 40u);
  EXPECT_NE(read_file(h->data_dir() / "library-root.json").find(notes.string()), std::string::npos);
  for (const std::string& id : ids) {
    const Note n = note(id);
    EXPECT_EQ(n.id, id);
    EXPECT_EQ(n.revision, id == "n7" ? 2 : 1) << id;
  }
  EXPECT_EQ(note("n7").body, "Note seven");
}

// Every folder under `root`, the meta folder's insides passed over.
std::vector<std::string> folders_in(const fs::path& root) {
  std::vector<std::string> out;
  // An explicit iterator, because disable_recursion_pending is called on it. `.quarl` is listed
  // before its inside is skipped, so it appears in the result.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_directory()) continue;
    out.push_back(fs::relative(it->path(), root).string());
    if (it->path().filename() == ".quarl") it.disable_recursion_pending();
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LibraryMove, LeavingTheAppsFolderRemovesOnlyTheFoldersItsNotesLeftEmpty) {
  const fs::path notes = outside / "Notes";
  fs::create_directories(notes);
  for (const std::string rel :
       {"Work/Meetings/a.md", "Work/b.md", "Deep/er/still/c.md", "Mixed/Sub/d.md", "Kept/e.md"}) {
    write_file(own() / rel, "# " + rel + "\n");
  }
  write_file(own() / "Mixed/list.txt", "not a note");
  write_file(own() / "Kept/.hidden", "");
  fs::create_directories(own() / "Empty already");
  fs::create_directories(own() / "Deep/side");

  // Work/Meetings empties, then Work, and both go. Deep/er/still and Deep/er go, but Deep holds
  // `side`. Mixed/Sub goes, while list.txt keeps Mixed and the hidden file keeps Kept. `Empty
  // already` and `Deep/side` were empty before the move, so they stay.
  ASSERT_TRUE(move(notes).starts_with(R"(ok: {"notes":5,"adopted":0,"renamed":0,"same":0,)"));
  // What held anything else stays, and so does a folder no note left.
  EXPECT_EQ(folders_in(own()), (std::vector<std::string>{".quarl", "Deep", "Deep/side",
                                                         "Empty already", "Kept", "Mixed"}));
  EXPECT_TRUE(fs::exists(own() / "Mixed/list.txt"));

  // A chosen folder left keeps every folder.
  const auto chosen = folders_in(notes);
  ASSERT_TRUE(call("library_use_app_folder", R"({"copy":true})").starts_with(R"(ok: {"notes":5,)"));
  EXPECT_EQ(folders_in(notes), chosen);
  const auto back = note_files_in(own());
  EXPECT_EQ(std::count_if(back.begin(), back.end(),
                          [](const std::string& rel) { return rel.ends_with(".md"); }),
            5);
}

TEST_F(LibraryMove, FilesAlreadyInTheFolderAreAdoptedAndEqualNotesCountAsSame) {
  const fs::path notes = outside / "Notes";
  for (int i = 0; i < 3; ++i) create("s" + std::to_string(i), "Same " + std::to_string(i));
  // The same bytes at the same relative paths, so the move finds these three notes already there.
  for (const std::string& rel : note_files_in(own())) {
    write_file(notes / rel, read_file(own() / rel));
  }
  for (int i = 0; i < 5; ++i) write_file(notes / ("Foreign " + std::to_string(i) + ".md"), "F");

  // Nothing is copied: the 3 equal files and the 5 foreign ones make 8 adopted, and the 3 equal
  // notes are still removed from the app's folder.
  EXPECT_EQ(move(notes), R"(ok: {"notes":0,"adopted":8,"renamed":0,"same":3,"removed":3,)" +
                             status_of(notes, 8));
}

TEST_F(LibraryMove, AChosenFolderLeftForAnotherKeepsEveryFile) {
  const fs::path a = outside / "A";
  const fs::path b = outside / "B";
  fs::create_directories(a);
  fs::create_directories(b);
  create("n1", "One");
  create("n2", "Two");
  ASSERT_TRUE(move(a).starts_with("ok: "));
  const auto kept = note_files_in(a);
  ASSERT_EQ(kept.size(), 2u);

  // `removed` is 0 here, though 2 notes are copied, because the folder being left is a chosen one.
  EXPECT_EQ(move(b),
            R"(ok: {"notes":2,"adopted":0,"renamed":0,"same":0,"removed":0,)" + status_of(b, 2));
  EXPECT_EQ(note_files_in(a), kept);
  EXPECT_EQ(call("library_move"), "error: Choose a folder first.");
}

TEST_F(LibraryMove, TheKeptFolderIsRefusedWhileTheAppsOwnStandsInForIt) {
  const fs::path gone = outside / "Gone";
  // The folder is missing at the start, so the app's own library opens while the choice stays
  // saved. Making the folder afterwards lets it be chosen, and it is the move that refuses it.
  launch_with_saved(gone);
  fs::create_directories(gone);
  ASSERT_TRUE(choose(gone).starts_with("ok: {"));
  EXPECT_EQ(call("library_move"), "error: That folder is already where your notes are.");
}

TEST_F(LibraryMove, AChoiceThatCannotBeKeptMovesNothing) {
  const fs::path notes = outside / "Notes";
  fs::create_directories(notes);
  create("n1", "One");
  create("n2", "Two");
  // A folder where the choice's file goes, with something in it.
  write_file(h->data_dir() / "library-root.json" / "x", "x");

  // A directory that is not empty cannot be replaced by a file, so saving the choice fails after
  // the copy. The notes then lie in both folders and the app's own stays open.
  const std::string moved = move(notes);
  EXPECT_TRUE(
      moved.starts_with("error: The notes are copied, but the choice could not be kept, "
                        "so nothing was moved: "))
      << moved;
  EXPECT_EQ(listed(), 2u);
  EXPECT_EQ(note_files_in(own()).size(), 2u);
  EXPECT_EQ(note_files_in(notes).size(), 2u);
}

TEST_F(LibraryMove, AFailedCopyMovesNothing) {
  const fs::path notes = outside / "Notes";
  write_file(notes / "Inbox", "a file where a folder would go");
  create("n1", "One");
  const auto before = note_files_in(own());

  // The note's file needs a folder called Inbox there, and a plain file has that name, so the copy
  // fails before the choice is saved or anything is removed.
  const std::string moved = move(notes);
  EXPECT_TRUE(moved.starts_with("error: Nothing was moved: the library's files: ")) << moved;
  EXPECT_EQ(note_files_in(own()), before);
  EXPECT_EQ(note("n1").body, "One");
  EXPECT_FALSE(fs::exists(h->data_dir() / "library-root.json"));
}

TEST_F(LibraryMove, GoingBackToTheAppsFolder) {
  const fs::path notes = outside / "Notes";
  fs::create_directories(notes);
  create("n1", "One");
  ASSERT_TRUE(move(notes).starts_with("ok: "));
  const auto kept = note_files_in(notes);

  const std::string app_status = R"("status":{"kind":"app","path":null,"name":null,)"
                                 R"("reachable":true,"notes":0,"own":")" +
                                 own().string() + R"("}})";
  // Without a copy the app's folder is empty, since the earlier move took its note away; the note
  // stays in the chosen folder.
  EXPECT_EQ(call("library_use_app_folder", R"({"copy":false})"),
            R"(ok: {"notes":0,"adopted":0,"renamed":0,"same":0,"removed":0,)" + app_status);
  EXPECT_EQ(note_files_in(notes), kept);
  EXPECT_FALSE(fs::exists(h->data_dir() / "library-root.json"));
}

TEST_F(LibraryMove, GoingBackAfterAFallbackCopiesNothingAndForgetsTheChoice) {
  launch_with_saved(outside / "Gone");
  create("n1", "One");
  ASSERT_TRUE(fs::exists(h->data_dir() / "library-root.json"));
  const std::string app_status = R"("status":{"kind":"app","path":null,"name":null,)"
                                 R"("reachable":true,"notes":1,"own":")" +
                                 own().string() + R"("}})";
  // The library open is already the app's own, so there is nothing to copy even with `copy` true;
  // the 1 in the status is the note made during the fallback.
  EXPECT_EQ(call("library_use_app_folder", R"({"copy":true})"),
            R"(ok: {"notes":0,"adopted":0,"renamed":0,"same":0,"removed":0,)" + app_status);
  EXPECT_FALSE(fs::exists(h->data_dir() / "library-root.json"));
  EXPECT_EQ(note("n1").body, "One");
}

TEST_F(LibraryMove, ABlankNewNoteSurvivesAMoveAsADraft) {
  const fs::path notes = outside / "Notes";
  fs::create_directories(notes);
  create("blank", "");
  // A blank note has no file, so copying files alone would lose it. After the move it is still
  // found by its id, but it is in neither the folder nor the list.
  ASSERT_TRUE(move(notes).starts_with("ok: "));
  EXPECT_EQ(note("blank").id, "blank");
  EXPECT_EQ(note_files_in(notes), std::vector<std::string>{});
  EXPECT_EQ(listed(), 0u);
}

TEST_F(LibraryMove, NotesAnswerWhileTheFolderDialogIsOpen) {
  create("n1", "One");
  std::promise<void> shown_dialog;
  std::promise<void> close;
  auto closed = close.get_future().share();
  h->dialogs().answer([&shown_dialog, closed](const ScriptedDialogs::Asked&) -> Dialogs::Choice {
    shown_dialog.set_value();
    closed.wait();
    return std::optional<fs::path>{};
  });
  auto chosen = h->start({.command = "library_choose_folder"});
  shown_dialog.get_future().wait();
  // The command is held inside its dialog at this point. If choosing kept the store locked
  // meanwhile, listing would wait for the dialog and the test would hang.
  EXPECT_EQ(listed(), 1u);
  // Has to come before chosen.get(), which waits for the command, which in turn waits for this.
  close.set_value();
  EXPECT_EQ(shown(chosen.get()), "ok: null");
}

TEST_F(LibraryMove, InspectIsOnlyForThePhone) {
  EXPECT_EQ(call("library_inspect", R"({"uri":"content://tree/x"})"),
            "error: Only the Android app chooses a folder through its picker.");
}

}  // namespace
}  // namespace quarl::library
