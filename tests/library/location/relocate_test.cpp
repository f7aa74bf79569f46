/*
 * Tests copying one note library into another and then clearing the source. A test writes note
 * files into a source and a target folder, opens each as a Library, runs the copy, and compares
 * the returned counts, the target's files, sidecars and index rows, and often the source too.
 * Order matters: notes are put down before a library is opened, so that its index holds them, and
 * write faults are set on the target's vault between opening it and copying. Clearing the source
 * comes after the copy and works from the moved list the copy returned. The last two tests read a
 * whole library back in one call.
 */
#include "library/location/relocate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/ops.h"
#include "library/store/index.h"
#include "library/store/sidecar.h"
#include "support/faulty_vault.h"
#include "support/library_files.h"
#include "support/temp_dir.h"

namespace quarl::library::relocate {
namespace {

namespace fs = std::filesystem;
using quarl::testing::FaultyVault;
using quarl::testing::note_files_in;
using quarl::testing::read_file;
using quarl::testing::set_mtime_ms;
using quarl::testing::TempDir;
using quarl::testing::write_file;

// Puts the id in the note's front block, so that a test knows in advance which index row to ask
// for. with_id("a1", "A\n") gives a block holding "id: a1" followed by the body "A". A note
// written without it gets an id the test has to look up.
std::string with_id(const std::string& id, const std::string& body) {
  return "---\nid: " + id + "\n---\n" + body;
}

// A source library and a target library in one temporary folder, each with
// its index in its own meta folder; the target's vault can be made to fail.
struct Relocate : ::testing::Test {
  // Must stay declared before src and dst: members are initialised in order of declaration, and
  // both paths are built from it.
  TempDir dir;
  fs::path src = dir / "src";
  fs::path dst = dir / "dst";
  // Borrowed from the target library opened last by open_target, which owns the vault. It must not
  // be used once that library is gone.
  FaultyVault* dst_faults = nullptr;

  // A note file in `root`, its modified time `ms`.
  static void put(const fs::path& root, const std::string& rel, const std::string& text,
                  std::int64_t ms = 1'600'000'000'000) {
    // The time is set after the write, because writing stamps the file with the current time.
    // Tests of failing copies rely on these times, since newer notes are copied first.
    write_file(root / rel, text);
    set_mtime_ms(root / rel, ms);
  }

  // Opens a library whose index lies under the root's own .quarl folder. With owned false,
  // remove_moved later leaves the files and rows in place. Failures are thrown, because
  // googletest's ASSERT macros can be used only in functions that return void.
  static Library open(const fs::path& root, bool owned) {
    auto vault = FsVault::create(root, files::system(), quarl::testing::no_wait());
    if (!vault) throw std::runtime_error(vault.error().text);
    auto lib = Library::open_at(std::move(*vault), root / ".quarl" / "index.sqlite", owned,
                                files::folder_locks(), clock::system_shared());
    if (!lib) throw std::runtime_error(lib.error().text());
    return std::move(*lib);
  }

  // Opens dst like open does, as a folder not owned, but with a FaultyVault around the real vault,
  // so that a test can make chosen paths fail by setting fail_write through dst_faults.
  Library open_target() {
    auto inner = FsVault::create(dst, files::system(), quarl::testing::no_wait());
    if (!inner) throw std::runtime_error(inner.error().text);
    auto vault = std::make_unique<FaultyVault>(std::move(*inner));
    // Taken before the move below, which leaves vault null. The object itself stays where it is on
    // the heap, so the pointer holds after ownership passes on.
    dst_faults = vault.get();
    auto lib = Library::open_at(std::move(vault), dst / ".quarl" / "index.sqlite", false,
                                files::folder_locks(), clock::system_shared());
    if (!lib) throw std::runtime_error(lib.error().text());
    return std::move(*lib);
  }

  // For copies expected to succeed: an error is thrown and ends the test. Tests of a failing copy
  // call copy_library themselves to look at the error.
  static Copied copy(Library& from, Library& to) {
    auto copied = copy_library(from, to);
    if (!copied) throw std::runtime_error(copied.error().text());
    return std::move(*copied);
  }

  // There are two layers to check: the lookup itself can fail, and a lookup that worked can still
  // find no row. Both end the test here.
  static IndexRow row(Library& lib, const std::string& id) {
    auto found = lib.find_row(id);
    if (!found || !*found) throw std::runtime_error("no row " + id);
    return **found;
  }

  static std::int64_t count(Library& lib) { return static_cast<std::int64_t>(*count_notes(lib)); }

  // Writes the revision straight into the index, so a test can tell a revision carried over from
  // one the target would give a new note.
  static void set_revision(Library& lib, const std::string& id, std::int64_t revision) {
    ASSERT_TRUE(lib.conn().execute("UPDATE notes SET revision = ?2 WHERE id = ?1", {id, revision}));
  }
};

// The undo record names a note, n9, that neither library holds, so records have to be copied on
// their own and not note by note. The adopted count takes in both notes the target already had,
// the one with an id in its file and the one without.
TEST_F(Relocate, AnEmptySourceCopiesNoNotesButItsUndoRecords) {
  put(dst, "Mine.md", with_id("d1", "Mine\n"));
  put(dst, "Other.md", "Other\n");
  Library from = open(src, true);
  Library to = open_target();
  ASSERT_TRUE(from.conn().execute(
      "INSERT INTO command_mutations (id, note_id, kind, after_body, after_revision, created_at) "
      "VALUES ('u1', 'n9', 'append', 'x', 2, 10)"));

  EXPECT_EQ(copy(from, to), (Copied{.adopted = 2}));
  EXPECT_EQ(quarl::testing::query_text(to.conn(), "SELECT note_id FROM command_mutations"), "n9");
}

// The notes match by id and words although their folders differ, Inbox against Kept. They count as
// same, not as copied or renamed, and still appear in the moved list so that the source can be
// cleared of them.
TEST_F(Relocate, NotesTheTargetHoldsWordForWordAreMovedWithoutAWrite) {
  for (const std::string id : {"a", "b", "c"}) {
    put(src, "Inbox/" + id + ".md", with_id(id, "Words of " + id + "\n"));
    put(dst, "Kept/" + id + ".md", with_id(id, "Words of " + id + "\n"), 1'500'000'000'000);
  }
  Library from = open(src, true);
  Library to = open_target();
  // Every write through the target's vault now fails, so the copy can succeed only if it writes no
  // file there.
  dst_faults->fail_write = [](std::string_view) { return true; };

  const Copied copied = copy(from, to);
  EXPECT_EQ(copied.same, 3u);
  EXPECT_EQ(copied.notes, 0u);
  EXPECT_EQ(copied.renamed, 0u);
  EXPECT_EQ(copied.adopted, 3u);
  // Moved names the paths in the source, not the Kept paths where the target has the notes,
  // because remove_moved works on the source.
  EXPECT_EQ(copied.moved,
            (std::vector<Moved>{{"a", "Inbox/a.md"}, {"b", "Inbox/b.md"}, {"c", "Inbox/c.md"}}));
  EXPECT_EQ(note_files_in(dst), (std::vector<std::string>{"Kept/a.md", "Kept/b.md", "Kept/c.md"}));
  // The target's file keeps its own older time; the source's 1'600'000'000'000 does not replace
  // it.
  EXPECT_EQ(row(to, "a").modified_at, 1'500'000'000'000);
}

// Two different notes share the id n1. The target's note keeps it, and the incoming one is written
// at its own path under a new id, with its revision, modified time and sidecar carried over to
// that id.
TEST_F(Relocate, AnIdTheTargetHoldsWithOtherWordsGetsAFreshOne) {
  put(src, "Inbox/Plans.md", with_id("n1", "Source words\n"), 1'600'000'000'500);
  put(dst, "Inbox/Other.md", with_id("n1", "Target words\n"));
  const std::string target_own = read_file(dst / "Inbox/Other.md");
  Library from = open(src, true);
  set_revision(from, "n1", 5);
  ASSERT_TRUE(write_sidecar(from.vault(), "n1", Sidecar{.recording_ms = 1234}));
  Library to = open_target();

  const Copied copied = copy(from, to);
  EXPECT_EQ(copied.notes, 1u);
  // Renamed counts a note whose id changed, though its path here is the same as in the source. The
  // moved list still gives the old id, which is the one the source knows.
  EXPECT_EQ(copied.renamed, 1u);
  EXPECT_EQ(copied.moved, (std::vector<Moved>{{"n1", "Inbox/Plans.md"}}));

  const std::string text = read_file(dst / "Inbox/Plans.md");
  const auto block = FrontBlock::parse(text).block;
  ASSERT_TRUE(block);
  const std::string fresh = block->get_text("id").value_or("");
  // 36 characters is the length of a UUID written with hyphens.
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_NE(fresh, "n1");
  const IndexRow copy_row = row(to, fresh);
  EXPECT_EQ(copy_row.path, "Inbox/Plans.md");
  EXPECT_EQ(copy_row.revision, 5);
  EXPECT_EQ(copy_row.modified_at, 1'600'000'000'500);
  EXPECT_EQ(copy_row.recording_ms, 1234);
  EXPECT_EQ(read_sidecar(to.vault(), fresh), Sidecar{.recording_ms = 1234});

  EXPECT_EQ(read_file(dst / "Inbox/Other.md"), target_own);
  EXPECT_EQ(row(to, "n1").body, "Target words\n");
  // The source's sidecar for n1 must land under the fresh id; left under n1 it would attach to the
  // target's own note.
  EXPECT_FALSE(read_sidecar(to.vault(), "n1"));
}

// Each case needs its own pair of folders, so this is a plain TEST that borrows the fixture's
// static helpers. Ids do not clash here, so the source note keeps s1 and only its path changes.
TEST(RelocatePaths, APathTheTargetHoldsGoesToTheNextFreeName) {
  struct Case {
    std::string source;
    std::vector<std::string> taken;
    std::string written;
  };
  // A taken name ending in .MD is first tried with .md, and the number 2 is added only if that is
  // taken as well. For x.Md the whole name is kept and .md is added after it. The third case needs
  // a file system that tells upper from lower case.
  const std::vector<Case> cases{
      {"Inbox/Plans.md", {"Inbox/Plans.md"}, "Inbox/Plans 2.md"},
      {"Inbox/Recipes.MD", {"Inbox/Recipes.MD"}, "Inbox/Recipes.md"},
      {"Inbox/Recipes.MD", {"Inbox/Recipes.MD", "Inbox/Recipes.md"}, "Inbox/Recipes 2.md"},
      {"x.Md", {"x.Md"}, "x.Md.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.written);
    TempDir dir;
    Relocate::put(dir / "src", c.source, with_id("s1", "Mine\n"));
    write_file(dir / "src" / versions_path(c.source), "history");
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
      Relocate::put(dir / "dst", c.taken[i], with_id("t" + std::to_string(i), "Theirs\n"));
    }
    Library from = Relocate::open(dir / "src", true);
    Library to = Relocate::open(dir / "dst", false);

    const Copied copied = Relocate::copy(from, to);
    EXPECT_EQ(copied.renamed, 1u);
    EXPECT_EQ(Relocate::row(to, "s1").path, c.written);
    EXPECT_EQ(read_file(dir / "dst" / c.written), with_id("s1", "Mine\n"));
    // The history has to follow the note to its new name, or it would no longer be found beside
    // it.
    EXPECT_EQ(read_file(dir / "dst" / versions_path(c.written)), "history");
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
      EXPECT_EQ(Relocate::row(to, "t" + std::to_string(i)).path, c.taken[i]);
    }
  }
}

TEST_F(Relocate, WhatTheTargetHoldsBesideANoteIsKeptOrCleared) {
  // The target's own history at the note's name stays; a sidecar left for
  // the note's id with no note goes, since the source has none.
  put(src, "a.md", with_id("a1", "A\n"));
  write_file(src / "a.versions", "source history");
  write_file(dst / "a.versions", "target history");
  write_file(dst / ".quarl/notes/a1.json", R"({"recordingMs":5})");
  Library from = open(src, true);
  Library to = open_target();

  EXPECT_EQ(copy(from, to).notes, 1u);
  EXPECT_EQ(read_file(dst / "a.versions"), "target history");
  EXPECT_FALSE(fs::exists(dst / ".quarl/notes/a1.json"));
}

// The fifth of six notes fails, so there are notes, histories and a sidecar from earlier ones to
// take back. Note i is i seconds older than the base time, which puts N5 after N1 to N4.
TEST_F(Relocate, AFailedWriteTakesBackEveryNoteTheCopyWrote) {
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    // Newer notes first: note 1 is the newest.
    put(src, "Inbox/N" + n + ".md", with_id("n" + n, "Note " + n + "\n"),
        1'600'000'000'000 - i * 1000);
    write_file(src / ("Inbox/N" + n + ".versions"), "history " + n);
  }
  put(dst, "Mine.md", with_id("m1", "Mine\n"));
  Library from = open(src, true);
  ASSERT_TRUE(write_sidecar(from.vault(), "n2", Sidecar{.formatted = "F"}));
  Library to = open_target();
  dst_faults->fail_write = [](std::string_view p) { return p == "Inbox/N5.md"; };
  const auto source_files = note_files_in(src);

  auto copied = copy_library(from, to);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().arm(), LibraryError::Arm::Vault);
  // note_files_in lists histories as well as notes but nothing under .quarl, so this one check
  // covers both kinds of file, and the sidecar is looked for separately below.
  EXPECT_EQ(note_files_in(dst), std::vector<std::string>{"Mine.md"});
  EXPECT_EQ(count(to), 1);
  EXPECT_EQ(row(to, "m1").path, "Mine.md");
  EXPECT_FALSE(fs::exists(dst / ".quarl/notes/n2.json"));
  EXPECT_EQ(note_files_in(src), source_files);
  EXPECT_EQ(count(from), 6);
}

TEST_F(Relocate, ARowTheIndexRefusesTakesBackEveryNoteTheCopyWrote) {
  // The rows go in beside the files: one refused, whether while the files
  // are still being written or once they are in place, fails the copy and
  // leaves the target as it was found.
  struct Case {
    const char* name;
    bool holds_id;  // else its row is written only once its file is in place
  };
  const Case cases[] = {{"a note holding its id", true}, {"a note holding none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const fs::path from_root = here / "src";
    const fs::path to_root = here / "dst";
    for (int i = 1; i <= 6; ++i) {
      const std::string n = std::to_string(i);
      const std::string body = "Note " + n + "\n";
      // Only note 5 in the second case goes without an id line; the others can be indexed from the
      // id in their file.
      put(from_root, "Inbox/N" + n + ".md", i == 5 && !c.holds_id ? body : with_id("n" + n, body),
          1'600'000'000'000 - i * 1000);
      write_file(from_root / ("Inbox/N" + n + ".versions"), "history " + n);
    }
    Library from = open(from_root, true);
    ASSERT_TRUE(write_sidecar(from.vault(), "n2", Sidecar{.formatted = "F"}));
    const auto source_files = note_files_in(from_root);
    Library to = open(to_root, false);
    // The trigger matches on the path because note 5 has no id known beforehand in the second
    // case. A TEMP trigger belongs to the connection that made it, so it acts on rows written
    // through this library's own connection.
    ASSERT_TRUE(to.conn().execute(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON notes WHEN NEW.path = 'Inbox/N5.md' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    auto copied = copy_library(from, to);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().arm(), LibraryError::Arm::Index);
    EXPECT_EQ(note_files_in(to_root), std::vector<std::string>{});
    // Walks the whole target, .quarl included, so that a half-written temporary file left anywhere
    // is noticed.
    for (const auto& e : fs::recursive_directory_iterator(to_root)) {
      EXPECT_FALSE(files::is_temporary_name(e.path().filename().string())) << e.path();
    }
    EXPECT_FALSE(fs::exists(to_root / "Inbox/N1.versions"));
    EXPECT_FALSE(fs::exists(to_root / ".quarl/notes/n2.json"));
    EXPECT_EQ(count(to), 0);
    // RAISE(ABORT) undoes the refused statement but leaves its transaction open in SQLite, so the
    // copy has to roll back itself. A transaction left open would catch up the library's later
    // writes.
    EXPECT_FALSE(to.conn().in_transaction());
    EXPECT_EQ(note_files_in(from_root), source_files);
    EXPECT_EQ(count(from), 6);
  }
}

TEST_F(Relocate, AnUndoRecordKeepsItsValuesAndTypesUnlessTheTargetHoldsItsId) {
  Library from = open(src, true);
  Library to = open_target();
  const std::string insert =
      "INSERT INTO command_mutations (id, note_id, kind, before_body, after_body, "
      "before_revision, after_revision, created_at, undone_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
  // The length is given because a string made from the literal alone would end at the zero byte.
  // The second byte is not valid UTF-8, so a copy that passed the value through text would show.
  const sqlite::Value blob(sqlite::Value::Blob{std::string("\0\xff", 2)});
  // A fraction in a revision column shows that values are carried with the type they are stored
  // as, not read as integers.
  const sqlite::Value real(2.5);
  ASSERT_TRUE(
      from.conn().execute(insert, {"u1", "n1", "append", blob, "after", real, 3, 10, nullptr}));
  ASSERT_TRUE(from.conn().execute(insert, {"u2", "n2", "append", nullptr, "source", 1, 2, 20, 30}));
  // The same id as a source record, with every value after note_id different, so the line read
  // back shows whose record survived.
  ASSERT_TRUE(
      to.conn().execute(insert, {"u2", "n2", "replace", nullptr, "target", 4, 5, 40, nullptr}));

  copy(from, to);
  std::vector<std::string> seen;
  ASSERT_TRUE(to.conn().query(
      "SELECT id, typeof(before_body), before_body = ?1, typeof(before_revision), "
      "before_revision, after_body, undone_at IS NULL FROM command_mutations ORDER BY id",
      {blob}, [&](const sqlite::Row& r) -> sqlite::Result<void> {
        std::string line = *r.text(0) + " " + *r.text(1) + " ";
        // In SQL a comparison with NULL gives NULL, not 0, so u2, whose before_body is null, reads
        // "other" here.
        line += r.value(2) == sqlite::Value(std::int64_t{1}) ? "same" : "other";
        line += " " + *r.text(3) + " ";
        const sqlite::Value rev = r.value(4);
        line += rev == real ? "2.5" : rev == sqlite::Value(std::int64_t{4}) ? "4" : "?";
        line += " " + *r.text(5) + " " + std::to_string(*r.integer(6));
        seen.push_back(line);
        return {};
      }));
  // The closing 1 means undone_at is null. For u2 that is the target's value; the source's record,
  // undone at 30, would have ended in 0.
  EXPECT_EQ(seen, (std::vector<std::string>{"u1 blob same real 2.5 after 1",
                                            "u2 null other integer 4 target 1"}));
}

// A note that needs no write can still lack its history and sidecar in the target. Both are added
// beside the note the target holds, at Elsewhere/N, and not at the source's path.
TEST_F(Relocate, ANoteFoundWordForWordStillGetsItsHistoryAndSidecar) {
  put(src, "Inbox/N.md", with_id("n1", "Words\n"), 1'600'000'002'000);
  write_file(src / "Inbox/N.versions", "history");
  put(src, "Inbox/Later.md", with_id("n2", "Later\n"), 1'600'000'001'000);
  put(dst, "Elsewhere/N.md", with_id("n1", "Words\n"));
  Library from = open(src, true);
  ASSERT_TRUE(write_sidecar(from.vault(), "n1", Sidecar{.recording_ms = 700}));

  {
    // Taken back with the copy that fails after it: the target's note stays.
    Library to = open_target();
    // N.md is one second newer than Later.md, so its history and sidecar are handled first and
    // have to be undone when Later.md fails.
    dst_faults->fail_write = [](std::string_view p) { return p == "Inbox/Later.md"; };
    ASSERT_FALSE(copy_library(from, to));
    EXPECT_EQ(note_files_in(dst), std::vector<std::string>{"Elsewhere/N.md"});
    EXPECT_FALSE(fs::exists(dst / ".quarl/notes/n1.json"));
    EXPECT_EQ(row(to, "n1").path, "Elsewhere/N.md");
    EXPECT_EQ(row(to, "n1").recording_ms, std::nullopt);
  }

  // The first target library is closed at the end of the block above. This one has a new
  // FaultyVault with no fault set, so the same source can be copied again in full.
  Library to = open_target();
  const Copied copied = copy(from, to);
  EXPECT_EQ(copied.same, 1u);
  EXPECT_EQ(copied.notes, 1u);
  // Both notes are removed, the one found word for word and the one written, and the history goes
  // with its note.
  EXPECT_EQ(remove_moved(from, copied.moved), 2u);
  EXPECT_FALSE(fs::exists(src / "Inbox/N.versions"));
  EXPECT_EQ(read_file(dst / "Elsewhere/N.versions"), "history");
  EXPECT_EQ(read_sidecar(to.vault(), "n1"), Sidecar{.recording_ms = 700});
  EXPECT_EQ(row(to, "n1").recording_ms, 700);
}

// The id exists only in the source's index here, so it has to be carried from row to row. The file
// is copied as it is, with no id line added.
TEST_F(Relocate, ANoteWhoseFileHoldsNoIdKeepsItsIdAndRevision) {
  put(src, "Inbox/Plain.md", "Just words\n");
  Library from = open(src, true);
  auto rows = from.list_rows();
  ASSERT_TRUE(rows && rows->size() == 1);
  const std::string id = rows->front().id;
  set_revision(from, id, 7);
  ASSERT_TRUE(write_sidecar(from.vault(), id, Sidecar{.formatted = "Formatted"}));
  Library to = open_target();

  const Copied copied = copy(from, to);
  EXPECT_EQ(copied.notes, 1u);
  const IndexRow copy_row = row(to, id);
  EXPECT_EQ(copy_row.path, "Inbox/Plain.md");
  EXPECT_EQ(copy_row.revision, 7);
  // One row, not two: the target must not index the new file a second time under an id of its own.
  EXPECT_EQ(count(to), 1);
  EXPECT_EQ(read_file(dst / "Inbox/Plain.md"), "Just words\n");
  auto note = to.get_note(id);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->formatted, "Formatted");
}

// With owned false, remove_moved answers 0 and leaves files, histories and rows alone, even for
// notes that were copied.
TEST_F(Relocate, AChosenFolderKeepsItsNotesWhenTheLibraryLeaves) {
  put(src, "a.md", with_id("a1", "A\n"));
  write_file(src / "a.versions", "history");
  Library from = open(src, false);
  Library to = open_target();
  const Copied copied = copy(from, to);

  EXPECT_EQ(remove_moved(from, copied.moved), 0u);
  EXPECT_EQ(note_files_in(src), (std::vector<std::string>{"a.md", "a.versions"}));
  EXPECT_EQ(count(from), 1);
}

// b.md is present only as a placeholder and is left out without an error, and so is a history with
// no note beside it. A history that is a placeholder while its note is here fails the whole call.
TEST_F(Relocate, AllFilesLeavesOutANoteStillInTheCloudButNotItsHistory) {
  put(src, "a.md", "A\n");
  write_file(src / "a.versions", "history of a");
  write_file(src / ".b.md.icloud", "placeholder");
  put(src, "Sub/c.md", "C\n");
  put(src, "Sub/d.MD", "D\n");
  write_file(src / "Sub/d.versions", "history of d");
  write_file(src / "Sub/e.versions", "history of no note");
  Library lib = open(src, true);

  auto all = lib.all_files();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(*all,
            (std::vector<std::pair<std::string, std::string>>{{"Sub/c.md", "C\n"},
                                                              {"Sub/d.MD", "D\n"},
                                                              {"Sub/d.versions", "history of d"},
                                                              {"a.md", "A\n"},
                                                              {"a.versions", "history of a"}}));

  write_file(src / "Sub/.c.versions.icloud", "placeholder");
  auto failed = lib.all_files();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().arm(), LibraryError::Arm::Vault);
}

// Makes 300 notes in three folders, every fourth with a history, which gives 375 files.
TEST_F(Relocate, AllFilesOfALargeLibraryComeInOrderAndStopAtTheFirstFailure) {
  // Enough notes that they are read a run at a time, several at once.
  std::vector<std::pair<std::string, std::string>> want;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "S%d/n%03d", i % 3, i);
    put(src, std::string(name) + ".md", "note " + std::to_string(i) + "\n");
    want.emplace_back(std::string(name) + ".md", "note " + std::to_string(i) + "\n");
    if (i % 4 == 0) {
      write_file(src / (std::string(name) + ".versions"), "history " + std::to_string(i));
      want.emplace_back(std::string(name) + ".versions", "history " + std::to_string(i));
    }
  }
  // The loop goes through S0, S1 and S2 in turn, so its list has to be sorted to match the order
  // by path.
  std::sort(want.begin(), want.end());
  Library lib = open(src, true);
  auto all = lib.all_files();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(*all, want);

  // Two histories still in the cloud: the one met first in the listing's
  // order is the failure, however the reads were shared out.
  write_file(src / "S2/.n050.versions.icloud", "placeholder");
  write_file(src / "S1/.n250.versions.icloud", "placeholder");
  auto failed = lib.all_files();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("S1/n250.versions"), std::string::npos)
      << failed.error().text();
}

}  // namespace
}  // namespace quarl::library::relocate
