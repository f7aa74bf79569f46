// The note commands as the page meets them: by name, with JSON arguments,
// over a real library in the harness's data folder, with its answers and
// its exact sentences.
#include "library/commands/note_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "app/note_parts.h"
#include "support/command_fixture.h"
#include "json/json.h"
#include "support/library_files.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace quarl::library::commands {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::open_db;
using quarl::testing::query_int;
using quarl::testing::query_text;

// Drives the note commands through a harness, compares their answers as strings or parsed notes,
// and then looks at the note files, the index and the recorded media calls to see what a command
// did or left alone. Tests on the NoteCommands fixture share a movable clock, which starts at T,
// with the library they open. The media functions that would write or remove files are swapped for
// ones that append to MediaCalls. The last two tests build applications without the fixture, one
// with the built-in media and one with no media at all.
constexpr std::int64_t T = 1'700'000'000'000;

// What the note commands asked of the media seam.
struct MediaCalls {
  // One call to a remover. Whether the row was gone is noted during the call, because a look after
  // the command has ended could not show which came first.
  struct Removal {
    std::string what;  // "images" or "videos"
    fs::path dir;
    std::string body;
    bool row_gone;  // the deleted note no longer in the index at the time
  };
  // One call to a keeper. The base64 stays as the text that arrived, so a test can compare it with
  // the argument it sent.
  struct Kept {
    std::string what;  // "picture" or "recording"
    fs::path dir;
    std::string name;
    std::string base64;
  };
  std::vector<Removal> removals;
  std::vector<Kept> kept;
  // A remover is handed a folder, a library and a body but no id, so the test has to name the note
  // here before it calls delete_note.
  std::string deleting;  // the id being deleted, for row_gone
};

// Starts from the assembly's own media, so whatever is not replaced below behaves as in the
// application. The replacements share ownership of calls and can run for as long as the
// application keeps them.
std::shared_ptr<NoteMedia> recording_media(const std::shared_ptr<MediaCalls>& calls) {
  auto remover = [calls](std::string what) {
    // Both captures are copies, because this inner function runs long after the outer one has
    // returned.
    return [calls, what](const fs::path& dir, library::Library& l, std::string_view body) {
      auto row = l.find_row(calls->deleting);
      // The row counts as gone only when the lookup worked and found nothing. A lookup that fails
      // gives false, so an index error cannot pass for a deletion.
      calls->removals.push_back({what, dir, std::string(body), row && !*row});
    };
  };
  auto keeper = [calls](std::string what) {
    return [calls, what](const fs::path& dir, std::string_view name,
                         std::string_view base64) -> std::expected<void, std::string> {
      // The name and the data arrive as views, so they are copied into strings that can still be
      // read after the command has returned.
      calls->kept.push_back({what, dir, std::string(name), std::string(base64)});
      return {};
    };
  };
  // The assembly's own check of a picture's name.
  NoteMedia media = app::note_media(files::system());
  media.remove_unused_images = remover("images");
  media.remove_unused_videos = remover("videos");
  media.put_picture = keeper("picture");
  media.keep_recording = keeper("recording");
  return std::make_shared<NoteMedia>(std::move(media));
}

struct NoteCommands : ::testing::Test {
  // Shared, because the library's clock function keeps its own reference to it, and atomic,
  // because a test can store a new time while commands run on other threads.
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(T);
  std::shared_ptr<MediaCalls> media = std::make_shared<MediaCalls>();
  // This must stay below clock and media. Members are initialised in the order they are declared,
  // and states() reads both of them while the harness is being built.
  Harness h{testing::surface(true, states())};

  // The library gets the real file system and the real folder locks, so the tests meet true files.
  // Its clock and its media are the parts under the test's control.
  testing::States states() {
    testing::States s;
    // The capture takes a copy of the shared pointer and not the fixture itself, so the function
    // does not depend on where the fixture lives.
    s.open_library =
        [clock = clock](const fs::path& data) -> std::expected<library::Library, std::string> {
      auto l = library::Library::open(data / "Library", files::system(), files::folder_locks(),
                                      testing::wall_clock([clock] { return clock->load(); }));
      if (!l) return std::unexpected(l.error().text());
      return std::move(*l);
    };
    s.media = recording_media(media);
    return s;
  }

  fs::path root() const { return h.data_dir() / "Library"; }
  // Tests open this SQLite file on a connection of their own, beside the library's, to read rows,
  // to add records or to drop a table under a running library.
  fs::path index() const { return root() / ".quarl" / "index.sqlite"; }

  // Success and failure come back in one form, "ok: " with the JSON or "error: " with the
  // sentence, so a test compares either as a plain string.
  std::string call(const std::string& command, const std::string& args = "{}") {
    return shown(h.invoke(command, args));
  }
  // The answer's JSON, which must be a success.
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    const std::string answer = call(command, args);
    EXPECT_TRUE(answer.starts_with("ok: ")) << command << " " << args << " -> " << answer;
    // EXPECT_TRUE does not leave the method, so this return keeps an error sentence from being
    // parsed as JSON. The caller gets a null value.
    if (!answer.starts_with("ok: ")) return nullptr;
    // Drops the four characters of "ok: " and parses the rest.
    auto v = json::read_text<json::Value>(std::string_view(answer).substr(4));
    EXPECT_TRUE(v) << answer;
    return v ? *v : json::Value();
  }
  // Throws where an assertion might be expected: ASSERT macros need a function that returns void,
  // and this one returns the note. GoogleTest reports the exception as a failure of the running
  // test.
  static Note note_of(const json::Value& v) {
    auto n = json::read_value<Note>(v);
    if (!n) throw std::runtime_error("not a note: " + json::to_compact(v));
    return *n;
  }

  // A note file put in the library folder behind the app's back, then
  // taken in by a listing.
  void file(const std::string& path, const std::string& id, const std::string& body) {
    quarl::testing::write_file(root() / path, "---\nid: " + id + "\n---\n" + body);
    // The listing indexes the file at revision 1, the revision the callers of record() then name.
    // A failed assertion returns from this helper and not from the test that called it.
    ASSERT_TRUE(call("list_notes").starts_with("ok: "));
  }

  // A record written straight into the index, as a command leaves it.
  void record(const std::string& id, const std::string& note_id, const std::string& after_body,
              std::int64_t after_revision, std::int64_t created_at, bool undone = false) {
    auto db = open_db(index());
    // Kind, before_body and before_revision are fixed, since the tests that use this helper vary
    // what came after the command. An undone record gets an undone_at one millisecond after its
    // creation, and a standing one gets NULL.
    auto done = db.execute(
        "INSERT INTO command_mutations (id, note_id, kind, before_body, after_body, "
        "before_revision, after_revision, created_at, undone_at) VALUES (?1, ?2, 'append', 'x', "
        "?3, 1, ?4, ?5, ?6)",
        {id, note_id, after_body, after_revision, created_at,
         undone ? std::optional<std::int64_t>(created_at + 1) : std::nullopt});
    ASSERT_TRUE(done) << done.error().message;
  }
};

TEST_F(NoteCommands, ListAndGetReadTheLibraryFolder) {
  EXPECT_EQ(call("list_notes"), "ok: []");
  EXPECT_EQ(call("get_note", R"({"id":"nobody"})"), "ok: null");

  quarl::testing::write_file(root() / "Inbox/Groceries.md",
                             "---\nid: g1\nsource: capture\n---\nGroceries\n- milk");
  // The header names no times, so createdAt and updatedAt both come from the file's own time.
  // Setting it to T - 5 makes the whole answer predictable and keeps it apart from the clock's T.
  quarl::testing::set_mtime_ms(root() / "Inbox/Groceries.md", T - 5);
  EXPECT_EQ(
      call("list_notes"),
      "ok: [{\"id\":\"g1\",\"body\":\"Groceries\\n- milk\",\"createdAt\":" + std::to_string(T - 5) +
          ",\"updatedAt\":" + std::to_string(T - 5) +
          ",\"source\":\"capture\",\"starred\":false,\"archivedAt\":null,\"recordingMs\":null,"
          "\"segments\":null,\"formatted\":null,\"formattedFor\":null,\"formattedModel\":null,"
          "\"path\":\"Inbox/Groceries.md\",\"revision\":1}]");
  const Note got = note_of(ok("get_note", R"({"id":"g1"})"));
  EXPECT_EQ(got.body, "Groceries\n- milk");
  EXPECT_EQ(got.path, "Inbox/Groceries.md");
}

TEST_F(NoteCommands, ABrokenIndexAnswersWithItsPrefix) {
  auto db = open_db(index());
  ASSERT_TRUE(db.execute("DROP TABLE notes"));
  EXPECT_EQ(call("list_notes"), "error: the library's index: no such table: notes");
  EXPECT_EQ(call("get_note", R"({"id":"a"})"), "error: the library's index: no such table: notes");
  // The notes table is already gone, yet the answer below names command_mutations, so the records
  // are read before any note is.
  ASSERT_TRUE(db.execute("DROP TABLE command_mutations"));
  EXPECT_EQ(call("latest_command_mutation"),
            "error: the library's index: no such table: command_mutations");
}

TEST_F(NoteCommands, LatestCommandOffersTheNewestThatStillStands) {
  EXPECT_EQ(call("latest_command_mutation"), "ok: null");
  file("a.md", "na", "A after");
  file("b.md", "nb", "B after");
  record("m-a", "na", "A after", 1, T - 20);
  record("m-b", "nb", "B after", 1, T - 10);
  EXPECT_EQ(call("latest_command_mutation"),
            "ok: {\"mutationId\":\"m-b\",\"noteId\":\"nb\",\"kind\":\"append\",\"createdAt\":" +
                std::to_string(T - 10) + "}");

  // B's note was changed afterwards (by another program here): A stands.
  quarl::testing::write_file(root() / "b.md", "---\nid: nb\n---\nB edited");
  // The record m-b is newer, T - 10 against T - 20, but its note no longer reads "B after". The
  // search goes on to the next record and does not stop at the first that fails.
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-a");
  // The same words put back do not bring B back: its revision moved on.
  quarl::testing::write_file(root() / "b.md", "---\nid: nb\n---\nB after");
  // A record stands while both the words and the revision match. The call above took the edit in,
  // so the note is past the recorded revision 1 although its words equal after_body again.
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-a");
}

TEST_F(NoteCommands, LatestCommandSkipsUndoneOnesAndTriesTheGreaterIdFirstOnATie) {
  file("a.md", "na", "A after");
  file("b.md", "nb", "B after");
  record("m-a", "na", "A after", 1, T - 20);
  // This record is the newest and its note still matches, so undone_at is the one thing that keeps
  // it from being offered.
  record("m-b", "nb", "B after", 1, T - 10, /*undone=*/true);
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-a");
  record("m-c", "na", "A after", 1, T - 20);
  // Both m-a and m-c were made at T - 20 and stand on the same note at revision 1, so the id
  // decides, and "m-c" is the greater.
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-c");
  // A candidate whose note is gone is passed over.
  record("m-z", "gone", "x", 1, T - 20);
  // The record m-z has the greatest id at T - 20 and is tried before m-c. Its missing note is
  // passed over without an error.
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-c");
}

TEST_F(NoteCommands, TheUndoWindowIsTenMinutesToTheMillisecond) {
  // Pins the constant itself, because the two clock steps below are written out as numbers and
  // would otherwise drift from it unnoticed.
  EXPECT_EQ(UNDO_WINDOW_MS, 600'000);
  file("a.md", "na", "A after");
  record("m-a", "na", "A after", 1, T);
  // A record's age is the clock less its created_at. At exactly 600,000 ms it is still offered,
  // and one millisecond more puts it outside the window.
  clock->store(T + 600'000);
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-a");
  clock->store(T + 600'001);
  EXPECT_EQ(call("latest_command_mutation"), "ok: null");
}

TEST_F(NoteCommands, RevealOpensTheLibraryFolderMadeAgainWhenItWasRemoved) {
  EXPECT_EQ(call("library_reveal"), "ok: null");
  fs::remove_all(root());
  EXPECT_EQ(call("library_reveal"), "ok: null");
  EXPECT_TRUE(fs::is_directory(root()));
  using Opened = framework::RecordingOpener::Opened;
  const Opened shown_folder{Opened::Kind::path, root().string(), std::nullopt};
  // The opener saw the same path twice, so the call that had to make the folder again opens it
  // just as the first did.
  EXPECT_EQ(h.opener().opened(), (std::vector<Opened>{shown_folder, shown_folder}));

  // From here the opener fails, and its own words reach the page with nothing added but the error
  // prefix.
  h.opener().refuse("no file manager");
  EXPECT_EQ(call("library_reveal"), "error: no file manager");
}

// The harness always has an opener; an application without one gives the
// body none.
TEST_F(NoteCommands, RevealWithoutAnOpenerMakesTheFolderAndSaysThereIsNone) {
  fs::remove_all(root());
  // Called directly, because a call by name would be given the harness's opener. The null pointer
  // stands where the opener would be, and the store, folder and file system are handed over by
  // hand.
  const auto revealed = library_reveal(nullptr, *h.app().state<NotesStore>(),
                                       paths::library_dir(h.app().path()), files::system());
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error(), "there is no opener to show the folder with");
  // The folder is made before the opener is looked for, so it exists even though the answer is a
  // refusal.
  EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(NoteCommands, RevealAnswersAFolderThatCannotBeMadeWithTheSystemsMessage) {
  fs::remove_all(root());
  // A plain file at the folder's path makes the creation fail. The system's words differ between
  // platforms, so the test asks for the prefix and the error-number part alone.
  quarl::testing::write_file(root(), "a file where the folder was");
  const std::string answer = call("library_reveal");
  EXPECT_TRUE(answer.starts_with("error: ") && answer.find(" (os error ") != std::string::npos)
      << answer;
  // The opener is not asked to show a folder that could not be made.
  EXPECT_TRUE(h.opener().opened().empty());
}

TEST_F(NoteCommands, SyncPutFileChecksKindAndNameBeforeAnyPathIsMade) {
  struct Case {
    const char* args;
    const char* answer;
  };
  // Kinds are compared exactly, so "Image" is refused where "image" is known. A picture's name may
  // not climb out of its folder, and its suffix must be in lower case. A recording is named by the
  // bare note id, so "a.wav" fails for its dot.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"kind":"Image","name":"a.png","base64":""})", "error: Nothing is kept as Image."},
           {R"({"kind":"video","name":"a.mp4","base64":""})", "error: Nothing is kept as video."},
           {R"({"kind":"image","name":"../a.png","base64":""})",
            "error: That is not a picture name."},
           {R"({"kind":"image","name":"a.PNG","base64":""})", "error: That is not a picture name."},
           {R"({"kind":"recording","name":"a.wav","base64":""})", "error: That is not a note id."},
           {R"({"kind":"recording","name":"","base64":""})", "error: That is not a note id."},
       }) {
    EXPECT_EQ(call("sync_put_file", c.args), c.answer) << c.args;
  }
  // No keeper was reached by any of the six requests, so the checks stand in front of both kinds.
  EXPECT_TRUE(media->kept.empty());

  EXPECT_EQ(call("sync_put_file", R"({"kind":"image","name":"p-1.webp","base64":"UklG"})"),
            "ok: null");
  EXPECT_EQ(call("sync_put_file", R"({"kind":"recording","name":"n_1","base64":"UklGRg=="})"),
            "ok: null");
  ASSERT_EQ(media->kept.size(), 2u);
  EXPECT_EQ(media->kept[0].what, "picture");
  EXPECT_EQ(media->kept[0].dir, h.data_dir() / "images");
  // The name and the data are passed on untouched. Decoding the base64 is left to the keeper.
  EXPECT_EQ(media->kept[0].name, "p-1.webp");
  EXPECT_EQ(media->kept[0].base64, "UklG");
  EXPECT_EQ(media->kept[1].what, "recording");
  EXPECT_EQ(media->kept[1].dir, h.data_dir() / "recordings");
  EXPECT_EQ(media->kept[1].name, "n_1");
}

TEST_F(NoteCommands, CreateAnswersTheNoteAndRefusesAnIdInUse) {
  const Note created =
      note_of(ok("create_note", R"({"id":"n1","body":"Groceries\n- milk","source":"capture"})"));
  EXPECT_EQ(created.id, "n1");
  EXPECT_EQ(created.body, "Groceries\n- milk");
  EXPECT_EQ(created.source, "capture");
  EXPECT_EQ(created.created_at, T);
  // The file is named after the first line of the body, "Groceries", and not after the id n1.
  EXPECT_EQ(created.path, "Inbox/Groceries.md");
  EXPECT_EQ(created.revision, 1);
  EXPECT_TRUE(fs::is_regular_file(root() / "Inbox/Groceries.md"));
  // The body and the source both differ from the first note's, so the id alone is what is refused.
  EXPECT_EQ(call("create_note", R"({"id":"n1","body":"other","source":"editor"})"),
            "error: the note id already exists");

  // A blank body is kept as a draft, which holds its id too but is not listed.
  const std::string draft = call("create_note", R"({"id":"d1","body":"  ","source":"editor"})");
  // A draft has no file, so its answer carries no path field at all, while its revision starts at
  // 1 as a filed note's does. The whole string is compared, so a path added by mistake would show.
  EXPECT_EQ(
      draft,
      "ok: {\"id\":\"d1\",\"body\":\"  \",\"createdAt\":" + std::to_string(T) +
          ",\"updatedAt\":" + std::to_string(T) +
          ",\"source\":\"editor\",\"starred\":false,\"archivedAt\":null,\"recordingMs\":null,"
          "\"segments\":null,\"formatted\":null,\"formattedFor\":null,\"formattedModel\":null,"
          "\"revision\":1}");
  EXPECT_EQ(call("create_note", R"({"id":"d1","body":"words","source":"editor"})"),
            "error: the note id already exists");
  // The refused create left the draft's blank body as it was, down to the last character of the
  // answer.
  EXPECT_EQ(call("get_note", R"({"id":"d1"})"), draft);
  const json::Value listed = ok("list_notes");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(note_of(listed.as_array()[0]).id, "n1");
}

TEST_F(NoteCommands, UpdateWritesOnlyAgainstTheRevisionThePageSaw) {
  ok("create_note", R"({"id":"n1","body":"Plan\nold","source":"editor"})");
  const Note updated =
      note_of(ok("update_note", R"({"id":"n1","body":"Plan\nnew","expectedRevision":1})"));
  EXPECT_EQ(updated.body, "Plan\nnew");
  EXPECT_EQ(updated.revision, 2);
  const std::string on_disk = quarl::testing::read_file(root() / "Inbox/Plan.md");
  // The file can hold a header above the words, so only its end is compared.
  EXPECT_TRUE(on_disk.ends_with("Plan\nnew")) << on_disk;

  // A stale revision, one below the note's, and an unknown note are refused;
  // nothing is written.
  EXPECT_EQ(call("update_note", R"({"id":"n1","body":"Plan\nlost","expectedRevision":1})"),
            "error: the note was deleted or changed");
  EXPECT_EQ(quarl::testing::read_file(root() / "Inbox/Plan.md"), on_disk);
  EXPECT_EQ(call("update_note", R"({"id":"ghost","body":"Boo","expectedRevision":1})"),
            "error: the note was deleted or changed");
  // A new note with the body "Boo" would be filed under this name, so its absence shows that an
  // update does not turn into a create.
  EXPECT_FALSE(fs::exists(root() / "Inbox/Boo.md"));
  EXPECT_EQ(note_of(ok("get_note", R"({"id":"n1"})")).revision, 2);
}

TEST_F(NoteCommands, StarAndArchiveAnswerTheNoteOrNull) {
  ok("create_note", R"({"id":"n1","body":"Trip","source":"editor"})");
  const Note starred = note_of(ok("set_note_starred", R"({"id":"n1","starred":true})"));
  EXPECT_TRUE(starred.starred);
  // Starring rewrites the file's header but leaves the revision at 1, so a page that saw revision
  // 1 can still save its words afterwards.
  EXPECT_EQ(starred.revision, 1);
  // The header calls this pinned, where the JSON says starred.
  EXPECT_NE(quarl::testing::read_file(root() / "Inbox/Trip.md").find("pinned: true\n"),
            std::string::npos);
  EXPECT_FALSE(note_of(ok("set_note_starred", R"({"id":"n1","starred":false})")).starred);

  const Note archived = note_of(ok("set_note_archived", R"({"id":"n1","archived":true})"));
  EXPECT_EQ(archived.archived_at, T);
  EXPECT_EQ(note_of(ok("set_note_archived", R"({"id":"n1","archived":false})")).archived_at,
            std::nullopt);

  // For these setters an unknown id is an answer of null and not an error. The page has to check
  // for it, since no sentence will say that the note is gone.
  EXPECT_EQ(call("set_note_starred", R"({"id":"ghost","starred":true})"), "ok: null");
  EXPECT_EQ(call("set_note_archived", R"({"id":"ghost","archived":true})"), "ok: null");
  EXPECT_EQ(call("set_note_formatted", R"({"id":"ghost","formatted":"x"})"), "ok: null");
  EXPECT_EQ(call("set_note_recording", R"({"id":"ghost","recordingMs":5})"), "ok: null");
}

TEST_F(NoteCommands, FormattedVersionIsKeptAndCleared) {
  ok("create_note", R"({"id":"n1","body":"Trip","source":"editor"})");
  // The argument is called model but comes back as formattedModel. The revision that was formatted
  // travels beside it as formattedFor.
  const Note formatted = note_of(ok(
      "set_note_formatted", R"({"id":"n1","formatted":"# Trip","formattedFor":1,"model":"tiny"})"));
  EXPECT_EQ(formatted.formatted, "# Trip");
  EXPECT_EQ(formatted.formatted_for, 1);
  EXPECT_EQ(formatted.formatted_model, "tiny");
  // Leaving formatted out is what clears it, and the model's name goes with it.
  const Note cleared = note_of(ok("set_note_formatted", R"({"id":"n1"})"));
  EXPECT_EQ(cleared.formatted, std::nullopt);
  EXPECT_EQ(cleared.formatted_model, std::nullopt);
}

TEST_F(NoteCommands, ARecordingIsCheckedBeforeAnythingIsKept) {
  ok("create_note", R"({"id":"n1","body":"Talk","source":"capture"})");
  const std::string third_backwards =
      R"([{"text":"a","startMs":0,"endMs":1},{"text":"b","startMs":1,"endMs":2},{"text":"c","startMs":3,"endMs":2}])";
  struct Case {
    std::string args;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id":"n1","recordingMs":86400001})",
            "error: a recording of 86400001 ms is not a length"},
           {R"({"id":"n1","recordingMs":-1})", "error: a recording of -1 ms is not a length"},
           {R"({"id":"n1","recordingMs":10,"segments":)" + third_backwards + "}",
            "error: segment 2 ends before it starts"},
       }) {
    EXPECT_EQ(call("set_note_recording", c.args), c.answer) << c.args;
  }
  std::string many = "[";
  // A phrase from 0 to 0 ms is valid, so the count of 20,001 is the one thing wrong with this
  // list. The comma goes before each phrase but the first.
  for (int i = 0; i < 20'001; ++i)
    many += std::string(i ? "," : "") + R"({"text":"a","startMs":0,"endMs":0})";
  many += "]";
  EXPECT_EQ(call("set_note_recording", R"({"id":"n1","recordingMs":10,"segments":)" + many + "}"),
            "error: 20001 segments is more than a recording can have");
  // One read after all four refusals is enough, since a length left behind by any of them would
  // show here.
  EXPECT_EQ(note_of(ok("get_note", R"({"id":"n1"})")).recording_ms, std::nullopt);

  // The longest take is kept; a length without phrases keeps no phrases.
  const Note kept = note_of(
      ok("set_note_recording",
         R"({"id":"n1","recordingMs":86400000,"segments":[{"text":"hi","startMs":0,"endMs":9}]})"));
  EXPECT_EQ(kept.recording_ms, 86'400'000);
  EXPECT_EQ(kept.segments, (std::vector<RecordedSegment>{{"hi", 0, 9}}));
  const Note bare = note_of(ok("set_note_recording", R"({"id":"n1","recordingMs":40})"));
  EXPECT_EQ(bare.recording_ms, 40);
  // The phrase "hi" from the take before must not outlive that take. The test accepts a missing
  // list as well as an empty one.
  EXPECT_TRUE(!bare.segments || bare.segments->empty());
  // No length clears the recording, whatever phrases come with it.
  const Note cleared = note_of(
      ok("set_note_recording", R"({"id":"n1","segments":[{"text":"x","startMs":5,"endMs":1}]})"));
  // The phrase sent with this call runs backwards, from 5 to 1, and is still not refused: without
  // a length there is nothing to keep and so nothing to check.
  EXPECT_EQ(cleared.recording_ms, std::nullopt);
  EXPECT_EQ(cleared.segments, std::nullopt);
}

TEST_F(NoteCommands, StoreApplyChecksPhrasesOnlyWhenItHasThem) {
  // Builds a whole note with times and a revision of its own. Revision 7 and T - 1000 cannot be
  // mistaken for the 1 and T that a note created here would get.
  auto whole = [](const std::string& id, const std::string& extra) {
    return R"({"note":{"id":")" + id + R"(","body":"Synced","createdAt":5,"updatedAt":)" +
           std::to_string(T - 1000) + R"(,"source":"editor","revision":7)" + extra + "}}";
  };
  // Phrases without a length are checked against a length of 0.
  EXPECT_EQ(call("store_apply", whole("s1", R"(,"segments":[{"text":"a","startMs":3,"endMs":1}])")),
            "error: segment 0 ends before it starts");
  EXPECT_EQ(call("get_note", R"({"id":"s1"})"), "ok: null");
  // A length over the bound without phrases is applied unchecked.
  const Note applied = note_of(ok("store_apply", whole("s1", R"(,"recordingMs":100000000)")));
  EXPECT_EQ(applied.recording_ms, 100'000'000);
  // The revision and the update time are taken over from the arriving note. They are not counted
  // up or stamped again by this library.
  EXPECT_EQ(applied.revision, 7);
  EXPECT_EQ(applied.updated_at, T - 1000);
}

TEST_F(NoteCommands, VersionsAreReadAndWrittenWhole) {
  EXPECT_EQ(call("versions_read", R"({"id":"ghost"})"), "ok: null");
  EXPECT_EQ(call("versions_write", R"({"id":"ghost","text":"one"})"), "ok: false");
  ok("create_note", R"({"id":"n1","body":"Trip","source":"editor"})");
  // A note without versions reads as null, just as an unknown id does above, so null does not tell
  // the two apart. The answer to a write does, with true or false.
  EXPECT_EQ(call("versions_read", R"({"id":"n1"})"), "ok: null");
  EXPECT_EQ(call("versions_write", R"({"id":"n1","text":"one"})"), "ok: true");
  EXPECT_EQ(call("versions_write", R"({"id":"n1","text":"two"})"), "ok: true");
  // The second write replaced the first, so a caller that wants to keep older text must send it
  // again as part of the whole.
  EXPECT_EQ(call("versions_read", R"({"id":"n1"})"), "ok: \"two\"");
}

TEST_F(NoteCommands, DeleteRemovesTheNoteThenWhatOnlyItUsed) {
  // This body is written twice, here with C++ escapes and below with JSON ones, and the two must
  // be kept equal by hand. The raw string below needs its own delimiter, because the text holds a
  // closing bracket followed by a quote, which would end a plain one.
  const std::string body = "Trip\n![](image/p.png)\n[![](image/poster.jpg)](video/f.mp4)";
  ok("create_note",
     R"j({"id":"n1","body":"Trip\n![](image/p.png)\n[![](image/poster.jpg)](video/f.mp4)","source":"editor"})j");
  const fs::path recordings = h.data_dir() / "recordings";
  const fs::path jobs = h.data_dir() / "jobs";
  for (const fs::path& p :
       {recordings / "n1.wav", jobs / "n1.progress", jobs / "n1.json", jobs / "other.json"}) {
    quarl::testing::write_file(p, "x");
  }
  // Set before the delete, so that the removers look up the right row when they are called.
  media->deleting = "n1";
  EXPECT_EQ(call("delete_note", R"({"id":"n1"})"), "ok: true");
  EXPECT_FALSE(fs::exists(root() / "Inbox/Trip.md"));
  EXPECT_EQ(call("get_note", R"({"id":"n1"})"), "ok: null");
  // Images are asked about before videos, and for both the row is already gone. Were it still
  // there, the note could count as a user of its own media and nothing would be found unused.
  ASSERT_EQ(media->removals.size(), 2u);
  EXPECT_EQ(media->removals[0].what, "images");
  EXPECT_EQ(media->removals[0].dir, h.data_dir() / "images");
  EXPECT_EQ(media->removals[0].body, body);
  EXPECT_TRUE(media->removals[0].row_gone);
  EXPECT_EQ(media->removals[1].what, "videos");
  // This folder is "video" in the singular, unlike "images" and "recordings".
  EXPECT_EQ(media->removals[1].dir, h.data_dir() / "video");
  EXPECT_TRUE(media->removals[1].row_gone);
  EXPECT_FALSE(fs::exists(recordings / "n1.wav"));
  EXPECT_FALSE(fs::exists(jobs / "n1.progress"));
  EXPECT_FALSE(fs::exists(jobs / "n1.json"));
  EXPECT_TRUE(fs::exists(jobs / "other.json"));

  // Nothing left to delete: false, and still the recording and job files go;
  // no body, so no media is asked about.
  for (const fs::path& p : {recordings / "n1.wav", jobs / "n1.progress", jobs / "n1.json"}) {
    quarl::testing::write_file(p, "x");
  }
  EXPECT_EQ(call("delete_note", R"({"id":"n1"})"), "ok: false");
  EXPECT_EQ(media->removals.size(), 2u);
  EXPECT_FALSE(fs::exists(recordings / "n1.wav"));
  EXPECT_FALSE(fs::exists(jobs / "n1.progress"));
  EXPECT_FALSE(fs::exists(jobs / "n1.json"));
}

TEST_F(NoteCommands, DeleteTouchesNoFileForAnIdThatIsNoFileName) {
  // The names are exactly what the id a.b would give with a suffix added, so both files would go
  // if the id were used without a check.
  quarl::testing::write_file(h.data_dir() / "recordings" / "a.b.wav", "x");
  quarl::testing::write_file(h.data_dir() / "jobs" / "a.b.json", "x");
  EXPECT_EQ(call("delete_note", R"({"id":"a.b"})"), "ok: false");
  EXPECT_TRUE(fs::exists(h.data_dir() / "recordings" / "a.b.wav"));
  EXPECT_TRUE(fs::exists(h.data_dir() / "jobs" / "a.b.json"));
}

TEST_F(NoteCommands, WhatIsKeptBesideTheWordsIsRefusedForAnIdThatIsNoFileName) {
  // An id with a dot is good enough for the words, whose file is named after the body. It fails
  // where something has to be stored under the id itself.
  ok("create_note", R"({"id":"a.b","body":"Talk","source":"capture"})");
  const std::string refused =
      "error: the library's files: the note id cannot name a file, so nothing beside its words can "
      "be kept";
  EXPECT_EQ(call("set_note_recording", R"({"id":"a.b","recordingMs":1500})"), refused);
  EXPECT_EQ(call("set_note_formatted", R"({"id":"a.b","formatted":"# Talk","model":"m"})"),
            refused);
  // Nothing was kept, not even in the row, and clearing has nothing to keep.
  auto db = open_db(index());
  // The row is read directly. The count is 1 only if the note is still there and both columns are
  // NULL, so neither refused call got as far as the index.
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM notes WHERE id = 'a.b' AND recording_ms IS NULL "
                      "AND formatted_model IS NULL"),
            1);
  EXPECT_TRUE(call("set_note_recording", R"({"id":"a.b"})").starts_with("ok: "));
  EXPECT_TRUE(call("set_note_formatted", R"({"id":"a.b"})").starts_with("ok: "));

  // A whole note that arrives with any of it is refused the same way, and
  // neither its text nor its row changes; with none of it, it is applied.
  const std::string before = call("get_note", R"({"id":"a.b"})");
  auto apply = [&](const std::string& id, const std::string& extra) {
    return call("store_apply", R"({"note":{"id":")" + id +
                                   R"(","body":"Synced","createdAt":5,"updatedAt":6,)"
                                   R"("source":"editor","revision":7)" +
                                   extra + "}}");
  };
  // The three extras are a mixture, a length alone and a formatted text alone, so any one of them
  // is enough for a refusal.
  for (const char* extra :
       {R"(,"recordingMs":5000,"segments":[{"text":"a","startMs":0,"endMs":9}],"formatted":"F")",
        R"(,"recordingMs":5000)", R"(,"formatted":"F","formattedModel":"m")"}) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(apply("a.b", extra), refused);
    EXPECT_EQ(call("get_note", R"({"id":"a.b"})"), before);
    // The library holds a.b but has no note c.d, so the same extras are tried over an existing
    // note and as a new arrival.
    EXPECT_EQ(apply("c.d", extra), refused);
    EXPECT_EQ(call("get_note", R"({"id":"c.d"})"), "ok: null");
  }
  // The index is counted as well, because a row left without its file might not show in the answer
  // of get_note.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM notes WHERE id = 'c.d'"), 0);
  // GoogleTest evaluates the streamed part only when the check fails, so the second apply does not
  // run on success.
  EXPECT_TRUE(apply("a.b", "").starts_with("ok: {")) << apply("a.b", "");
}

// The file system stamps a file by a clock of its own, coarser than the
// library's (here an hour behind it): a note's first file takes its time
// from the library's clock, so the note is never updated before it was
// created, on each road by which a note gets its first file.
TEST_F(NoteCommands, ANewNoteIsNeverUpdatedBeforeItWasCreated) {
  // The clock is put 3,600,000 ms ahead of the real one. A file that kept the file system's stamp
  // would then give an updated_at about an hour below created_at.
  const std::int64_t ahead = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() +
                             3'600'000;
  clock->store(ahead);
  const Note created = note_of(ok("create_note", R"({"id":"n1","body":"Trip","source":"editor"})"));
  const Note draft = note_of(ok("create_note", R"({"id":"d1","body":"","source":"editor"})"));
  // Both d1 and d2 begin as drafts without a file. The first gets its file through new words, the
  // second through a recording.
  ok("create_note", R"({"id":"d2","body":"","source":"capture"})");
  // Five milliseconds later, a first file made from a draft must carry the time of filing as
  // updated_at and keep the draft's created_at.
  clock->store(ahead + 5);
  const Note saved = note_of(ok("update_note", R"({"id":"d1","body":"Later","expectedRevision":)" +
                                                   std::to_string(draft.revision) + "}"));
  const Note filed = note_of(ok("set_note_recording", R"({"id":"d2","recordingMs":40})"));
  for (const Note& n : {created, saved, filed}) {
    SCOPED_TRACE(n.id);
    EXPECT_LE(n.created_at, n.updated_at);
    // The note is read again, because the time answered by the command could differ from the one
    // that was stored.
    EXPECT_EQ(note_of(ok("get_note", R"({"id":")" + n.id + R"("})")).updated_at, n.updated_at);
  }
  EXPECT_EQ(created.created_at, ahead);
  EXPECT_EQ(created.updated_at, ahead);
  EXPECT_EQ(saved.created_at, ahead);
  EXPECT_EQ(saved.updated_at, ahead + 5);
  EXPECT_EQ(filed.updated_at, ahead + 5);
}

TEST_F(NoteCommands, DeletingADraftAnswersTrue) {
  ok("create_note", R"({"id":"d1","body":"","source":"editor"})");
  // A draft has no file and is in no listing, yet it counts as something deleted. An id that names
  // nothing answers false.
  EXPECT_EQ(call("delete_note", R"({"id":"d1"})"), "ok: true");
  EXPECT_EQ(call("get_note", R"({"id":"d1"})"), "ok: null");
}

// apply_command_mutation's own checks: the first that fails answers, before
// the lock, and nothing is written.
TEST_F(NoteCommands, ACommandRequestIsCheckedFirst) {
  auto request = [](std::string fields) { return R"({"request":{)" + fields + "}}"; };
  // Every letter here is allowed, so the length alone makes the id unfit.
  const std::string long_id(129, 'a');
  struct Case {
    std::string fields;
    std::string answer;
  };
  // Some requests break several rules at once, and that fixes the order of the checks: ids, then
  // source, then kind, then the before fields. The request with an empty mutationId also has a
  // wrong source and a wrong kind, and the ids answer. The next one keeps both of those faults
  // with good ids, and the source answers.
  for (
      const Case& c : std::vector<Case>{
          {R"("mutationId":"m","noteId":")" + long_id +
               R"(","kind":"create","afterBody":"x","source":"editor")",
           "error: a command mutation needs plain bounded ids"},
          {R"("mutationId":"m","noteId":"a/b","kind":"create","afterBody":"x","source":"editor")",
           "error: a command mutation needs plain bounded ids"},
          {R"("mutationId":"m.1","noteId":"n","kind":"create","afterBody":"x","source":"editor")",
           "error: a command mutation needs plain bounded ids"},
          {R"("mutationId":"","noteId":"n","kind":"delete","afterBody":"x","source":"Editor")",
           "error: a command mutation needs plain bounded ids"},
          {R"("mutationId":"m","noteId":"n","kind":"delete","afterBody":"x","source":"Editor")",
           "error: a command mutation has an unsupported source"},
          {R"("mutationId":"m","noteId":"n","kind":"Append","afterBody":"x","source":"capture")",
           "error: only append and create command mutations are supported"},
          {R"("mutationId":"m","noteId":"n","kind":"create","beforeBody":"b","afterBody":"x","source":"editor")",
           "error: a create command cannot replace an existing note"},
          {R"("mutationId":"m","noteId":"n","kind":"create","beforeRevision":1,"afterBody":"x","source":"editor")",
           "error: a create command cannot replace an existing note"},
          {R"("mutationId":"m","noteId":"n","kind":"append","beforeRevision":1,"afterBody":"x","source":"editor")",
           "error: an append command needs the previewed note revision"},
          {R"("mutationId":"m","noteId":"n","kind":"append","beforeBody":"b","afterBody":"x","source":"editor")",
           "error: an append command needs the previewed note revision"},
      }) {
    EXPECT_EQ(call("apply_command_mutation", request(c.fields)), c.answer) << c.fields;
  }
  // The temporary owner keeps this connection open until the count has been read and then closes
  // it.
  EXPECT_EQ(query_int(*std::make_unique<sqlite::Connection>(open_db(index())),
                      "SELECT COUNT(*) FROM command_mutations"),
            0);
  EXPECT_EQ(call("list_notes"), "ok: []");
}

TEST_F(NoteCommands, ACreateCommandIsAppliedRecordedAndUndone) {
  // Moved off T, so that the created_at read below shows the time of the command and not that of
  // the start.
  clock->store(T + 7);
  const json::Value applied = ok(
      "apply_command_mutation",
      R"({"request":{"mutationId":"m1","noteId":"n1","kind":"create","afterBody":"Spoken\nidea","source":"capture"}})");
  EXPECT_EQ(applied.find("status")->as_string(), "applied");
  EXPECT_EQ(applied.find("mutationId")->as_string(), "m1");
  const Note note = note_of(*applied.find("note"));
  EXPECT_EQ(note.revision, 1);
  EXPECT_EQ(note.source, "capture");
  EXPECT_EQ(note.body, "Spoken\nidea");

  auto db = open_db(index());
  // SQL joins the three checks into a single 1 or 0. A create has no earlier state to go back to,
  // so both before columns must be NULL, and a fresh record is not yet undone.
  EXPECT_EQ(
      query_int(db,
                "SELECT before_body IS NULL AND before_revision IS NULL AND undone_at IS NULL "
                "FROM command_mutations WHERE id = 'm1'"),
      1);
  EXPECT_EQ(query_int(db, "SELECT after_revision FROM command_mutations WHERE id = 'm1'"), 1);
  EXPECT_EQ(query_int(db, "SELECT created_at FROM command_mutations WHERE id = 'm1'"), T + 7);
  EXPECT_EQ(
      query_text(db, "SELECT kind || '|' || note_id || '|' || after_body FROM command_mutations"),
      "create|n1|Spoken\nidea");
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m1");

  // A second create for the same id meets the note: a conflict with it.
  const std::string again = call(
      "apply_command_mutation",
      R"({"request":{"mutationId":"m2","noteId":"n1","kind":"create","afterBody":"Other","source":"editor"}})");
  EXPECT_TRUE(again.starts_with(R"(ok: {"status":"conflict","current":{"id":"n1")")) << again;

  clock->store(T + 9);
  // There was no note before the create, so undoing it deletes the note and the answer carries
  // null in its place.
  EXPECT_EQ(call("undo_command_mutation", R"({"mutationId":"m1"})"),
            R"(ok: {"status":"undone","mutationId":"m1","note":null})");
  EXPECT_EQ(call("get_note", R"({"id":"n1"})"), "ok: null");
  EXPECT_FALSE(fs::exists(root() / "Inbox/Spoken.md"));
  // The record is kept and stamped with the time of the undo. That stamp is what lets the next
  // call answer already-undone where an unknown id gets not-found.
  EXPECT_EQ(query_int(db, "SELECT undone_at FROM command_mutations WHERE id = 'm1'"), T + 9);
  EXPECT_EQ(call("undo_command_mutation", R"({"mutationId":"m1"})"),
            R"(ok: {"status":"already-undone"})");
  EXPECT_EQ(call("undo_command_mutation", R"({"mutationId":"never"})"),
            R"(ok: {"status":"not-found"})");
  // The conflict of m2 left nothing to offer and m1 is undone, so the search ends with none.
  EXPECT_EQ(call("latest_command_mutation"), "ok: null");
}

TEST_F(NoteCommands, ACreateOverADraftIsAConflictWithTheDraft) {
  ok("create_note", R"({"id":"d1","body":"","source":"editor"})");
  const std::string answer = call(
      "apply_command_mutation",
      R"({"request":{"mutationId":"m1","noteId":"d1","kind":"create","afterBody":"x","source":"editor"}})");
  // A draft is not listed but still holds its id. The page gets it back as the current note, with
  // its empty body.
  EXPECT_TRUE(answer.starts_with(R"(ok: {"status":"conflict","current":{"id":"d1","body":"")"))
      << answer;
}

TEST_F(NoteCommands, AnAppendWritesOnlyOnTheNoteAsPreviewed) {
  ok("create_note", R"({"id":"n1","body":"List","source":"editor"})");
  // Each update must name the revision it found: 1, 2 and 3 lead to 2, 3 and 4, and the body ends
  // as "List 3".
  for (int r = 1; r < 4; ++r) {
    ok("update_note", R"({"id":"n1","body":"List )" + std::to_string(r) +
                          R"(","expectedRevision":)" + std::to_string(r) + "}");
  }
  // At revision 4 with body "List 3". One character off: a conflict.
  const std::string off = call(
      "apply_command_mutation",
      R"({"request":{"mutationId":"m0","noteId":"n1","kind":"append","beforeRevision":4,"beforeBody":"List 4","afterBody":"List 3\n- eggs","source":"capture"}})");
  EXPECT_TRUE(off.starts_with(R"(ok: {"status":"conflict","current":{"id":"n1","body":"List 3")"))
      << off;
  auto db = open_db(index());
  // The revision matched and the previewed body did not, so both are compared. A conflict leaves
  // no record behind it.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM command_mutations"), 0);

  const json::Value applied = ok(
      "apply_command_mutation",
      R"({"request":{"mutationId":"m1","noteId":"n1","kind":"append","beforeRevision":4,"beforeBody":"List 3","afterBody":"List 3\n- eggs","source":"capture"}})");
  EXPECT_EQ(applied.find("status")->as_string(), "applied");
  EXPECT_EQ(note_of(*applied.find("note")).revision, 5);
  EXPECT_EQ(note_of(*applied.find("note")).body, "List 3\n- eggs");
  // The append moved the note from 4 to 5, and the record holds the 5. An undo compares the note
  // with that number later.
  EXPECT_EQ(query_int(db, "SELECT after_revision FROM command_mutations WHERE id = 'm1'"), 5);
  EXPECT_EQ(query_text(db, "SELECT before_body FROM command_mutations WHERE id = 'm1'"), "List 3");

  // Undone while untouched: the old body at the next revision; once only.
  const json::Value undone = ok("undo_command_mutation", R"({"mutationId":"m1"})");
  EXPECT_EQ(undone.find("status")->as_string(), "undone");
  EXPECT_EQ(note_of(*undone.find("note")).body, "List 3");
  // An undo is a write of its own, so 5 becomes 6 and does not fall back to 4. A page still
  // holding revision 4 therefore cannot save over it.
  EXPECT_EQ(note_of(*undone.find("note")).revision, 6);
  EXPECT_EQ(call("undo_command_mutation", R"({"mutationId":"m1"})"),
            R"(ok: {"status":"already-undone"})");
}

TEST_F(NoteCommands, AnUndoNeverTakesBackWordsWrittenAfterIt) {
  ok("create_note", R"({"id":"n1","body":"List","source":"editor"})");
  ok("apply_command_mutation",
     R"({"request":{"mutationId":"m1","noteId":"n1","kind":"append","beforeRevision":1,"beforeBody":"List","afterBody":"List\n- eggs","source":"capture"}})");
  // The append left the note at revision 2 and this edit makes it 3, so neither the words nor the
  // revision in the record match any more.
  ok("update_note", R"({"id":"n1","body":"List\n- eggs\n- ham","expectedRevision":2})");
  const std::string answer = call("undo_command_mutation", R"({"mutationId":"m1"})");
  EXPECT_TRUE(answer.starts_with(
      R"(ok: {"status":"conflict","current":{"id":"n1","body":"List\n- eggs\n- ham")"))
      << answer;
  auto db = open_db(index());
  // A refused undo does not mark the record, so it still counts as not undone.
  EXPECT_EQ(query_int(db, "SELECT undone_at IS NULL FROM command_mutations WHERE id = 'm1'"), 1);
  EXPECT_EQ(note_of(ok("get_note", R"({"id":"n1"})")).body, "List\n- eggs\n- ham");
}

TEST_F(NoteCommands, AnAppendOnADeletedNoteIsAConflictWithNone) {
  ok("create_note", R"({"id":"n1","body":"List","source":"editor"})");
  ok("delete_note", R"({"id":"n1"})");
  // With no note left there is nothing to show as current. The append is not turned into a create,
  // although afterBody holds the whole text.
  EXPECT_EQ(
      call(
          "apply_command_mutation",
          R"({"request":{"mutationId":"m1","noteId":"n1","kind":"append","beforeRevision":1,"beforeBody":"List","afterBody":"List\n- eggs","source":"capture"}})"),
      R"(ok: {"status":"conflict","current":null})");
}

TEST_F(NoteCommands, ANoteWrittenWhoseRecordFailedStaysWritten) {
  auto db = open_db(index());
  // Only the table of records is dropped, so the note itself can be written and the step after it
  // fails.
  ASSERT_TRUE(db.execute("DROP TABLE command_mutations"));
  EXPECT_EQ(
      call(
          "apply_command_mutation",
          R"({"request":{"mutationId":"m1","noteId":"n1","kind":"create","afterBody":"Kept","source":"editor"}})"),
      "error: the library's index: no such table: command_mutations");
  // The error does not mean that nothing happened. The note is written before its record and is
  // not taken back when the record fails, so the words are kept but cannot be undone by command.
  EXPECT_EQ(note_of(ok("get_note", R"({"id":"n1"})")).body, "Kept");
}

// A refused request waits for nobody: the checks run before the store is
// taken, here while the test holds it.
TEST_F(NoteCommands, RefusalsAnswerWithoutWaitingForTheStore) {
  ok("create_note", R"({"id":"n1","body":"Talk","source":"capture"})");
  // Kept in an optional so that the test can let the store go in the middle, with reset(), and
  // then watch a waiting call finish.
  std::optional<NotesStore::Held> held(h.app().state<NotesStore>()->hold());
  std::vector<std::pair<std::future<framework::Answer>, std::string>> calls;
  // Begins a call without waiting for it and stores the future beside the wanted answer, so the
  // four requests are under way together while the store is held.
  auto start = [&](std::string command, std::string args, std::string answer) {
    calls.emplace_back(h.start({.command = std::move(command),
                                .payload = framework::Payload::json(std::move(args))}),
                       std::move(answer));
  };
  start(
      "apply_command_mutation",
      R"({"request":{"mutationId":"m 1","noteId":"n1","kind":"create","afterBody":"x","source":"editor"}})",
      "error: a command mutation needs plain bounded ids");
  start("set_note_recording", R"({"id":"n1","recordingMs":-1})",
        "error: a recording of -1 ms is not a length");
  start(
      "store_apply",
      R"({"note":{"id":"n1","body":"x","createdAt":1,"updatedAt":1,"source":"editor","segments":[{"text":"a","startMs":2,"endMs":1}]}})",
      "error: segment 0 ends before it starts");
  start("sync_put_file", R"({"kind":"pdf","name":"a","base64":""})",
        "error: Nothing is kept as pdf.");
  for (auto& [answer, want] : calls) {
    // The wait has a limit, so a check moved behind the store would fail the test here and not
    // hang it.
    ASSERT_EQ(answer.wait_for(framework::testing::TEST_WAIT), std::future_status::ready) << want;
    EXPECT_EQ(shown(answer.get()), want);
  }
  // A call that needs the library waits until the store is let go.
  auto waiting =
      h.start({.command = "get_note", .payload = framework::Payload::json(R"({"id":"n1"})")});
  // The 50 ms show only that the answer has not come yet. That the held store was the reason is
  // shown below, where the same call finishes once it is let go.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  held.reset();
  EXPECT_TRUE(shown(waiting.get()).starts_with(R"(ok: {"id":"n1")"));
}

TEST(NoteCommandsBuiltIn, SyncPutFileHandsAPictureToThePictures) {
  Harness h(testing::surface(true));
  // The harness is built without the fixture's states, so the built-in media answers. The name
  // a.png is a good one, and the refusal comes from the later step that looks at the data.
  EXPECT_EQ(shown(h.invoke("sync_put_file", R"({"kind":"image","name":"a.png","base64":""})")),
            "error: That is not a picture Quarl can add.");
}

// An application whose setup opens the notes store and registers nothing
// beside it: the commands that need the neighbours refuse before they
// touch anything, so no note goes without what it linked.
TEST(NoteCommandsAlone, DeleteAndSyncRefuseWithoutTheNeighboursAndTouchNothing) {
  framework::Builder b;
  b.setup([](const framework::App& app) {
    return open_notes_store(app, files::system(), files::folder_locks(), clock::system());
  });
  b.invoke_handler(quarl::commands::invoke_handler);
  Harness h(std::move(b));
  // The application starts without media. The lack shows when a command that needs it is called.
  ASSERT_FALSE(h.startup_failure());
  const fs::path data = h.data_dir();
  // One file from each folder that a delete or a sync could touch, so that a half-done command
  // would leave a trace.
  const fs::path beside[] = {data / "images" / "p.png", data / "recordings" / "n1.wav",
                             data / "jobs" / "n1.json"};
  for (const fs::path& p : beside) quarl::testing::write_file(p, "x");
  ASSERT_TRUE(
      shown(h.invoke("create_note", R"j({"id":"n1","body":"![](image/p.png)","source":"editor"})j"))
          .starts_with("ok: "));
  const auto refused = [](const char* command) {
    return "error: state not managed for field `media` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
  };
  EXPECT_EQ(shown(h.invoke("delete_note", R"({"id":"n1"})")), refused("delete_note"));
  // The store is there and could have deleted the note. It is still present because the missing
  // media was noticed before the store was used.
  EXPECT_TRUE(shown(h.invoke("get_note", R"({"id":"n1"})")).starts_with(R"(ok: {"id":"n1")"));
  for (const fs::path& p : beside) EXPECT_EQ(quarl::testing::read_file(p), "x") << p;
  EXPECT_EQ(
      shown(h.invoke("sync_put_file", R"({"kind":"recording","name":"n1","base64":"UklGRg=="})")),
      refused("sync_put_file"));
  // Had the recording been kept, its data would have replaced the "x" in this file.
  EXPECT_EQ(quarl::testing::read_file(data / "recordings" / "n1.wav"), "x");
}

}  // namespace
}  // namespace quarl::library::commands
