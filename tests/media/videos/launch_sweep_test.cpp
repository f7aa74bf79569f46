// The sweep once per launch of the films no note names: at most once a day,
// a film unnamed for a week goes, and the record carries the first-seen
// times from one launch to the next.
#include "media/videos/launch_sweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/on_exit.h"
#include "support/command_fixture.h"
#include "json/json.h"
#include "support/application.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace quarl::videos {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

// Times are in milliseconds, as HOUR shows. The sweep is handed its time as an argument, so limits
// such as WEEK and WEEK - 1 can be tested to the millisecond.
constexpr std::uint64_t NOW = 1'800'000'000'000;
constexpr std::uint64_t HOUR = 3'600'000;
constexpr std::uint64_t DAY = 24 * HOUR;
constexpr std::uint64_t WEEK = 7 * DAY;

// Builds the record exactly as the sweep writes it, without spaces, because tests compare the text
// itself: record(5, seen("a.mp4", 3)) is {"sweptAt":5,"unnamed":{"a.mp4":3}}.
std::string record(std::uint64_t swept_at, const std::string& unnamed) {
  return R"({"sweptAt":)" + std::to_string(swept_at) + R"(,"unnamed":{)" + unnamed + "}}";
}
// One entry of the record. Callers join entries with commas and, for expected output, put them in
// name order. The name is not escaped, so it must hold no quotes or backslashes.
std::string seen(const std::string& name, std::uint64_t at) {
  return "\"" + name + "\":" + std::to_string(at);
}

struct LaunchSweep : ::testing::Test {
  Harness h{testing::surface(true)};
  // Refers into the state of h's app, so h has to be declared before it and outlive it.
  library::NotesStore& store = *h.app().state<library::NotesStore>();
  fs::path films = h.data_dir() / "video";

  // Goes through the create_note command, so the sweep meets the note in the store as the app
  // would have put it there. A failed ASSERT here leaves only this helper, not the test that
  // called it.
  void note(const std::string& id, const std::string& body) {
    const json::Value args(json::Object{{"id", id}, {"body", body}, {"source", "editor"}});
    ASSERT_EQ(shown(h.invoke("create_note", json::to_compact(args))).substr(0, 4), "ok: ");
  }
  void films_on_disk(std::initializer_list<const char*> names) {
    for (const char* name : names) write_file(films / name, "film");
  }
  std::string kept() { return read_file(films / ORPHANS_FILE); }
};

// a.mp4 is missing from the record because the note names it. The upper-case extension, the text
// file and the .part file are not counted as films, so they are neither recorded nor removed.
TEST_F(LaunchSweep, AFirstLaunchRecordsEveryUnnamedFilmAtNow) {
  note("n1", "[![poster](image/p.jpg)](video/a.mp4)");
  films_on_disk({"a.mp4", "b.webm", "c.mov", "X.MP4", "notes.txt", "d.mp4.part"});
  EXPECT_EQ(sweep_orphans(films, NOW, store, files::system()), std::vector<std::string>{});
  EXPECT_EQ(kept(), record(NOW, seen("b.webm", NOW) + "," + seen("c.mov", NOW)));
  EXPECT_EQ(TempDir::names_in(films),
            (std::vector<std::string>{".orphans.json", "X.MP4", "a.mp4", "b.webm", "c.mov",
                                      "d.mp4.part", "notes.txt"}));
  // No films folder yet: nothing is read or written.
  EXPECT_EQ(sweep_orphans(h.data_dir() / "none", NOW, store, files::system()),
            std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(h.data_dir() / "none"));
}

// old.mp4 is past its week in the first record, so only the once-a-day rule keeps it: 12 hours
// have gone by since that sweep.
TEST_F(LaunchSweep, RunsAtMostOnceADayUnlessTheLastSweepLiesAhead) {
  films_on_disk({"old.mp4"});
  // Written by hand, with spaces, so a rewrite would show.
  const std::string half_a_day = R"({ "sweptAt": )" + std::to_string(NOW - 12 * HOUR) +
                                 R"(, "unnamed": { "old.mp4": )" + std::to_string(NOW - 8 * DAY) +
                                 " } }";
  write_file(films / ORPHANS_FILE, half_a_day);
  EXPECT_EQ(sweep_orphans(films, NOW, store, files::system()), std::vector<std::string>{});
  EXPECT_EQ(kept(), half_a_day);
  EXPECT_TRUE(fs::exists(films / "old.mp4"));

  // A last sweep a year ahead, as after a clock set back, does not hold the sweep off until then.
  // It runs, puts sweptAt back to NOW and keeps the film's first-seen time.
  write_file(films / ORPHANS_FILE, record(NOW + 365 * DAY, seen("old.mp4", NOW - DAY)));
  EXPECT_EQ(sweep_orphans(films, NOW, store, files::system()), std::vector<std::string>{});
  EXPECT_EQ(kept(), record(NOW, seen("old.mp4", NOW - DAY)));
}

// A film goes once NOW minus its first-seen time reaches WEEK: week.m4v is exactly there and goes,
// nearly.mp4 is one millisecond short and stays.
TEST_F(LaunchSweep, AFilmUnnamedForAWeekGoesAndTheRecordFollowsTheFolder) {
  note("n1", "a film shown as (video/named.mp4) somewhere");
  films_on_disk({"nearly.mp4", "week.m4v", "ahead.webm", "named.mp4", "X.MP4"});
  write_file(
      films / ORPHANS_FILE,
      record(NOW - 2 * DAY,
             seen("X.MP4", NOW - 30 * DAY) + "," + seen("ahead.webm", NOW + 5'000) + "," +
                 seen("gone.mp4", NOW - DAY) + "," + seen("named.mp4", NOW - 30 * DAY) + "," +
                 seen("nearly.mp4", NOW - (WEEK - 1)) + "," + seen("week.m4v", NOW - WEEK)));
  EXPECT_EQ(sweep_orphans(films, NOW, store, files::system()),
            std::vector<std::string>{"week.m4v"});
  // The entry from the future is brought back to NOW, so ahead.webm gets a full week from here.
  // The named film, the one no longer in the folder and X.MP4 lose their entries, however old
  // those were.
  EXPECT_EQ(kept(),
            record(NOW, seen("ahead.webm", NOW) + "," + seen("nearly.mp4", NOW - (WEEK - 1))));
  EXPECT_EQ(TempDir::names_in(films),
            (std::vector<std::string>{".orphans.json", "X.MP4", "ahead.webm", "named.mp4",
                                      "nearly.mp4"}));
}

TEST_F(LaunchSweep, ARecordThatIsNotOneWholeRecordReadsAsEmpty) {
  films_on_disk({"a.mp4"});
  // Swept an hour ago, with a film 30 days unnamed. Read as valid it stops the sweep for today; if
  // a damaged copy were half believed, the film's old time would get it removed.
  const std::string recent = record(NOW - HOUR, seen("a.mp4", NOW - 30 * DAY));
  struct Case {
    std::string text;
    bool sweeps;
  };
  // White space after the record is allowed. Other text, a second record, a missing "unnamed" or
  // an empty file makes the whole record count as empty, so the sweep is due.
  for (const Case& c : std::initializer_list<Case>{
           {recent + " \n\t", false},
           {recent + " x", true},
           {recent + recent, true},
           {R"({"sweptAt":)" + std::to_string(NOW - HOUR) + "}", true},
           {"", true},
       }) {
    SCOPED_TRACE(c.text);
    write_file(films / ORPHANS_FILE, c.text);
    EXPECT_EQ(sweep_orphans(films, NOW, store, files::system()), std::vector<std::string>{});
    // Read as empty, the film is first seen now and stays.
    EXPECT_EQ(kept(), c.sweeps ? record(NOW, seen("a.mp4", NOW)) : c.text);
  }
}

// The question is asked before each film: the first answer, false, lets one film go, and the
// second, true, ends the sweep.
TEST_F(LaunchSweep, StopsBetweenFilmsWhenToldAndLeavesTheRecordAsItWas) {
  films_on_disk({"a.mp4", "b.mp4", "c.mp4"});
  const std::string old =
      record(NOW - 2 * DAY, seen("a.mp4", NOW - 30 * DAY) + "," + seen("b.mp4", NOW - 30 * DAY) +
                                "," + seen("c.mp4", NOW - 30 * DAY));
  write_file(films / ORPHANS_FILE, old);
  int asked = 0;
  const auto removed =
      sweep_orphans(films, NOW, store, files::system(), [&] { return ++asked > 1; });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_EQ(TempDir::names_in(films).size(), 3u);  // the record and two films
  // The record still lists the removed film and the old sweptAt. So the next launch sweeps again,
  // and drops the entry of a film that is no longer in the folder.
  EXPECT_EQ(kept(), old);
}

TEST_F(LaunchSweep, StartsWithTheApplication) {
  TempDir tmp;
  const fs::path picked = tmp / "cache" / "com.orvenworks.quarl" / "picked";
  const fs::path kept_films = tmp / "data" / "com.orvenworks.quarl" / "video";
  write_file(picked / "left-behind", "o");
  // Set after the write, which would otherwise leave the file with the present time. Two hours is
  // old enough for the launch to clear it from the picked folder.
  fs::last_write_time(picked / "left-behind",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  write_file(kept_films / "unnamed.mp4", "film");
  {
    framework::Builder b = quarl::testing::assembled();
    b.paths(quarl::testing::resolver_over(tmp / "data", tmp / "cache"));
    Harness app(std::move(b));
    ASSERT_FALSE(app.startup_failure()) << *app.startup_failure();
    EXPECT_EQ(app.exit(0), 0);
  }
  // The launch's work may outlast the app's block, so the folders are looked at only once no busy
  // mark is held.
  ASSERT_TRUE(guards::wait_idle(clock::system(), framework::testing::TEST_WAIT));
  EXPECT_EQ(TempDir::names_in(picked), std::vector<std::string>{});
  // Only the film's key is looked for, since its time is not fixed in this test.
  EXPECT_NE(read_file(kept_films / ORPHANS_FILE).find(R"("unnamed.mp4":)"), std::string::npos);
}

// A write killed half-way leaves its temporary file in a media folder; the
// launch takes away those older than a minute, as the library's opening does
// in its own folders. A younger one may be a write under way, a name of
// another form is not the whole-file write's, and a link is never followed.
TEST_F(LaunchSweep, TheLaunchTakesAwayTheTemporariesAKilledWriteLeft) {
  TempDir tmp;
  const fs::path data = tmp / "data" / "com.orvenworks.quarl";
  const auto two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  // The first two names have the same form, a dot, 32 hex digits and .tmp, and differ only in age.
  // The third has 16 digits and is made just as old as the stale one, so only its form can save
  // it.
  const std::string stale = ".0123456789abcdef0123456789abcdef.tmp";
  const std::string fresh = ".fedcba9876543210fedcba9876543210.tmp";
  const std::string other = ".0123456789abcdef.tmp";
  write_file(tmp / "outside", "not ours");
  for (const char* folder : {"images", "video", "recordings"}) {
    for (const auto& name : {stale, fresh, other}) write_file(data / folder / name, "half");
    fs::last_write_time(data / folder / stale, two_minutes_ago);
    fs::last_write_time(data / folder / other, two_minutes_ago);
    // The link has the right form for a temporary but points outside the media folders. Whether
    // the link itself goes is not checked, only that its target keeps its contents.
    fs::create_symlink(tmp / "outside", data / folder / ".00000000000000000000000000000000.tmp");
  }
  {
    framework::Builder b = quarl::testing::assembled();
    b.paths(quarl::testing::resolver_over(tmp / "data", tmp / "cache"));
    Harness app(std::move(b));
    ASSERT_FALSE(app.startup_failure()) << *app.startup_failure();
    EXPECT_EQ(app.exit(0), 0);
  }
  ASSERT_TRUE(guards::wait_idle(clock::system(), framework::testing::TEST_WAIT));
  for (const char* folder : {"images", "video", "recordings"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(fs::exists(data / folder / stale));
    EXPECT_TRUE(fs::exists(data / folder / fresh));
    EXPECT_TRUE(fs::exists(data / folder / other));
  }
  EXPECT_EQ(read_file(tmp / "outside"), "not ours");
}

// The thread holds a busy mark from its start, so the exit waits for it.
// Here the sweep is held up on the notes store until the exit has begun to
// wait, and then it sees the exit before its first film.
TEST_F(LaunchSweep, AnExitDuringTheSweepWaitsForItWithinItsBound) {
  films_on_disk({"a.mp4", "b.mp4", "c.mp4"});
  const std::string old =
      record(NOW - 2 * DAY, seen("a.mp4", NOW - 30 * DAY) + "," + seen("b.mp4", NOW - 30 * DAY) +
                                "," + seen("c.mp4", NOW - 30 * DAY));
  write_file(films / ORPHANS_FILE, old);

  std::promise<void> locked, release;
  std::atomic<bool> released{false};
  // Called from the exit's first sleep and again at the end of the test. The flag lets only one
  // call through, because setting a promise twice throws.
  auto let_go = [&] {
    if (!released.exchange(true)) release.set_value();
  };
  std::thread holder([&] {
    auto held = store.hold();
    locked.set_value();
    release.get_future().wait();
  });
  // The store must be held before the sweep starts, or the sweep could pass it and finish before
  // the exit begins.
  locked.get_future().wait();

  // The sweep's clock stands at NOW, which makes the two-day-old record due. The exit has a clock
  // of its own, so its sleeps can be counted apart.
  testing::FakeClock sweep_clock(static_cast<std::int64_t>(NOW));
  testing::FakeClock exit_clock;
  guards::Registry marks;
  // Runs inside the exit's first sleep: it frees the store, then spins until the sweep has given
  // its mark back. The exit therefore finds nothing held when it wakes, and one sleep is enough.
  exit_clock.on_sleep = [&](std::size_t n) {
    if (n != 1) return;
    let_go();
    while (marks.held() != 0) std::this_thread::yield();
  };
  start_sweep({.folders = swept_folders(h.app().path()), .store = &store, .owner = {}}, sweep_clock,
              files::system(), marks);
  // The mark is already held when start_sweep returns, so an exit straight after it cannot miss
  // the thread.
  EXPECT_EQ(marks.held(), 1u);
  app::on_exit(h.app(), guards::EXIT_WAIT, marks, exit_clock);
  // If the exit never slept, the holder would still be waiting and the join would hang. This call
  // frees it in that case.
  let_go();
  holder.join();

  EXPECT_EQ(exit_clock.sleeps().size(), 1u);
  EXPECT_EQ(marks.held(), 0u);
  // All three films were 30 days unnamed and would have gone in a full sweep, so their presence
  // shows that it stopped before the first.
  EXPECT_EQ(TempDir::names_in(films),
            (std::vector<std::string>{".orphans.json", "a.mp4", "b.mp4", "c.mp4"}));
  EXPECT_EQ(kept(), old);
}

}  // namespace
}  // namespace quarl::videos
