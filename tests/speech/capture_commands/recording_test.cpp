// Throwing away a temporary recording and putting it onto a note's take,
// through the command surface as the page calls them.
#include "speech/capture_commands/recording.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "support/command_fixture.h"
#include "files/ops.h"
#include "framework/runtime.h"
#include "support/faulty_files.h"
#include "support/left_mark.h"
#include "support/switched_seams.h"
#include "support/temp_dir.h"
#include "support/speech_audio.h"
#include "speech/whisper/wav.h"

namespace quarl::capture_commands {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::Op;
using quarl::testing::read_file;
using quarl::testing::write_file;
using whisper::wav::take_header;

using quarl::testing::leave_mark;
using quarl::testing::take;

// The names in a folder but for the temporaries a killed write left.
std::vector<std::string> names_but_leftovers(const fs::path& dir) {
  std::vector<std::string> names = quarl::testing::TempDir::names_in(dir);
  std::erase_if(names, [](const std::string& n) { return files::is_temporary_name(n); });
  return names;
}

struct Recordings : ::testing::Test {
  Harness h{testing::surface(true)};
  fs::path dir = h.data_dir() / "recordings";
  fs::path wav(const std::string& id) const { return dir / (id + ".wav"); }
};

TEST_F(Recordings, DiscardRemovesTheRecordingAndAnswersNullWhetherOrNotThereWasOne) {
  write_file(wav("tmp-1"), take(10, 'a'));
  EXPECT_EQ(shown(h.invoke("capture_discard_recording", R"({"id":"tmp-1"})")), "ok: null");
  EXPECT_FALSE(fs::exists(wav("tmp-1")));
  EXPECT_EQ(shown(h.invoke("capture_discard_recording", R"({"id":"tmp-1"})")), "ok: null");
  EXPECT_EQ(shown(h.invoke("capture_discard_recording", R"({"id":"never"})")), "ok: null");
  EXPECT_EQ(shown(h.invoke("capture_discard_recording", R"({"id":"a/b"})")),
            "error: not a note id");
}

TEST_F(Recordings, ReassignMovesOrAppendsAndAnswersTheTakesLength) {
  struct Case {
    const char* what;
    const char* args;
    std::string from;  // the temporary's file; empty for none
    std::string to;    // the note's take; empty for none
    const char* answer;
    std::string after;  // the note's take afterwards
  };
  const Case cases[] = {
      {"a missing source changes nothing", R"({"fromId":"tmp","toId":"note","append":true})", "",
       take(32000, 'b'), "ok: null", take(32000, 'b')},
      {"without append the take is replaced", R"({"fromId":"tmp","toId":"note"})", take(8000, 'a'),
       take(32000, 'b'), "ok: 500", take(8000, 'a')},
      {"append null counts as without", R"({"fromId":"tmp","toId":"note","append":null})",
       take(8000, 'a'), take(32000, 'b'), "ok: 500", take(8000, 'a')},
      {"appended after the take", R"({"fromId":"tmp","toId":"note","append":true})",
       take(16000, 'a'), take(32000, 'b'), "ok: 3000",
       take_header(96000) + std::string(64000, 'b') + std::string(32000, 'a')},
      {"appended after all the data present, counted or not",
       R"({"fromId":"tmp","toId":"note","append":true})", take(8000, 'a'),
       take_header(16000) + std::string(32000, 'b'), "ok: 1500",
       take_header(48000) + std::string(32000, 'b') + std::string(16000, 'a')},
      {"appended onto no take is moved", R"({"fromId":"tmp","toId":"note","append":true})",
       take(16000, 'a'), "", "ok: 1000", take(16000, 'a')},
      {"an empty take answers null", R"({"fromId":"tmp","toId":"note"})", take(0, 'a'),
       take(10, 'b'), "ok: null", take(0, 'a')},
      {"the length rounds down", R"({"fromId":"tmp","toId":"note"})", take(15, 'a'), "", "ok: 0",
       take(15, 'a')},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    if (!c.from.empty()) write_file(wav("tmp"), c.from);
    if (!c.to.empty()) write_file(wav("note"), c.to);
    EXPECT_EQ(shown(h.invoke("capture_reassign_recording", c.args)), c.answer) << c.what;
    EXPECT_FALSE(fs::exists(wav("tmp"))) << c.what;
    EXPECT_EQ(read_file(wav("note")), c.after) << c.what;
  }
}

TEST_F(Recordings, ReassignOntoItselfKeepsTheTakeAndAnswersItsLength) {
  write_file(wav("note"), take(32000, 'b'));
  for (const char* args : {R"({"fromId":"note","toId":"note","append":true})",
                           R"({"fromId":"note","toId":"note","append":false})"}) {
    EXPECT_EQ(shown(h.invoke("capture_reassign_recording", args)), "ok: 2000") << args;
    EXPECT_EQ(read_file(wav("note")), take(32000, 'b')) << args;
  }
}

TEST_F(Recordings, ReassignRefusesAnIdThatNamesNoFileAndTouchesNothing) {
  write_file(wav("tmp"), take(4, 'a'));
  for (const char* args : {R"({"fromId":"a/b","toId":"tmp"})", R"({"fromId":"tmp","toId":"../x"})",
                           R"({"fromId":"tmp","toId":""})"}) {
    EXPECT_EQ(shown(h.invoke("capture_reassign_recording", args)), "error: not a note id") << args;
  }
  EXPECT_EQ(read_file(wav("tmp")), take(4, 'a'));
  EXPECT_EQ(quarl::testing::TempDir::names_in(dir), std::vector<std::string>{"tmp.wav"});
}

TEST_F(Recordings, TwoAppendsOntoOneTakeAtOnceKeepBothSourcesWhole) {
  const std::string head = take_header(488000) + std::string(8000, 'c');
  const std::string ones(320000, 'a'), twos(160000, 'b');
  // Unserialised, the two interleave only now and then: a few rounds.
  for (int round = 0; round < 8; ++round) {
    write_file(wav("note"), take(4000, 'c'));
    write_file(wav("one"), take(160000, 'a'));
    write_file(wav("two"), take(80000, 'b'));
    auto first =
        h.start({"capture_reassign_recording",
                 framework::Payload::json(R"({"fromId":"one","toId":"note","append":true})")});
    auto second =
        h.start({"capture_reassign_recording",
                 framework::Payload::json(R"({"fromId":"two","toId":"note","append":true})")});
    const std::string a = shown(first.get()), b = shown(second.get());
    // Whichever went second answers the whole take: 244,000 samples.
    EXPECT_TRUE((a == "ok: 15250") != (b == "ok: 15250")) << a << " " << b;
    const std::string now = read_file(wav("note"));
    ASSERT_TRUE(now == head + ones + twos || now == head + twos + ones) << "round " << round;
    EXPECT_EQ(quarl::testing::TempDir::names_in(dir), std::vector<std::string>{"note.wav"});
  }
}

TEST_F(Recordings, ReassignOntoALinkPlantedAtTheTakeNeverWritesThroughIt) {
  quarl::testing::TempDir elsewhere;
  const fs::path outside = elsewhere / "theirs.wav";
  write_file(outside, take(32000, 'z'));
  write_file(wav("tmp"), take(8000, 'a'));
  fs::create_symlink(outside, wav("note"));
  EXPECT_EQ(shown(h.invoke("capture_reassign_recording",
                           R"({"fromId":"tmp","toId":"note","append":true})")),
            "ok: 500");
  EXPECT_EQ(read_file(outside), take(32000, 'z'));
  EXPECT_FALSE(fs::is_symlink(wav("note")));
  EXPECT_EQ(read_file(wav("note")), take(8000, 'a'));
  EXPECT_EQ(quarl::testing::TempDir::names_in(dir), std::vector<std::string>{"note.wav"});
}

// Every step of an append onto a take failed, or the process killed there
// (with or without the power going too), and then the same call again: the
// take ends with each recording's samples exactly once.
TEST(RecordingRetry, AnAppendCutShortAndTriedAgainKeepsEachSampleOnce) {
  enum class Fault { fail_eio, fail_enospc, kill, kill_and_power_cut };
  struct Road {
    const char* what;
    std::optional<std::string> note;  // the take before; none: no file
    std::string after;
    const char* answer;
    bool cut_short = false;  // the take's last 3476 bytes an append cut short left, by its mark
  };
  const Road roads[] = {
      {"onto a take", take(32000, 'b'),
       take_header(96000) + std::string(64000, 'b') + std::string(32000, 'a'), "ok: 3000"},
      {"onto a take with an append cut short in it", take(32000, 'b') + std::string(3476, 'x'),
       take_header(96000) + std::string(64000, 'b') + std::string(32000, 'a'), "ok: 3000", true},
      {"onto no usable take", std::string("not a take"), take(16000, 'a'), "ok: 1000"},
  };
  const Op ops[] = {Op::write, Op::rename, Op::remove, Op::sync, Op::close};
  quarl::testing::SwitchedFiles seam;
  Harness h{testing::surface(true, testing::States{.files = &seam})};
  const fs::path dir = h.data_dir() / "recordings";
  for (const Road& road : roads) {
    for (Fault fault :
         {Fault::fail_eio, Fault::fail_enospc, Fault::kill, Fault::kill_and_power_cut}) {
      const bool failing = fault == Fault::fail_eio || fault == Fault::fail_enospc;
      // Each step in turn, until the call runs through without meeting the
      // fault.
      for (std::size_t step = 0; step < (failing ? 4 * std::size(ops) : 40); ++step) {
        quarl::testing::FaultyFiles files;
        seam.use(files);
        fs::remove_all(dir);
        write_file(dir / "tmp.wav", take(16000, 'a'));
        if (road.note) write_file(dir / "note.wav", *road.note);
        if (road.cut_short) leave_mark(dir / "note.wav", 64000, 64000 + 20000);

        const std::size_t op = step % std::size(ops);
        const std::size_t nth = step / std::size(ops) + 1;
        if (failing) {
          files.fail_nth(ops[op], nth, fault == Fault::fail_eio ? EIO : ENOSPC);
        } else {
          files.crash_after(step);
        }
        const std::string args = R"({"fromId":"tmp","toId":"note","append":true})";
        const std::string first = shown(h.invoke("capture_reassign_recording", args));
        const bool met = failing ? !files.fault_pending() : files.crashed();
        if (fault == Fault::kill_and_power_cut) {
          files.power_cut();
        } else {
          files.recover();
        }
        const std::string label = std::string(road.what) + ", fault " +
                                  std::to_string(static_cast<int>(fault)) + ", step " +
                                  std::to_string(step) + ": " + first;
        if (!met) {
          EXPECT_EQ(first, road.answer) << label;
        } else {
          // Cut short after its last change that mattered, the move is done:
          // tried again, it finds nothing left to move.
          const bool done = !fs::exists(dir / "tmp.wav") &&
                            !fs::exists(whisper::wav::appended_name(dir / "note.wav"));
          EXPECT_EQ(shown(h.invoke("capture_reassign_recording", args)),
                    done ? "ok: null" : road.answer)
              << label;
        }
        EXPECT_EQ(read_file(dir / "note.wav"), road.after) << label;
        // A kill leaves the take it was writing aside for the launch sweep;
        // a failed step takes its own away.
        EXPECT_EQ(failing ? quarl::testing::TempDir::names_in(dir) : names_but_leftovers(dir),
                  std::vector<std::string>{"note.wav"})
            << label;
        seam.use(files::system());
        if (!failing && !met) break;
      }
    }
  }
}

// An append onto a take that holds more than its header counts, with each
// step in turn failed (every kind of step, each time it comes) or the
// process killed there, with or without the power going too: whatever the
// fault left, none of the take's own samples is gone, and the same call
// again leaves each recording's samples there exactly once.
TEST(RecordingRetry, NoStepOfAnAppendCutsTheTakesOwnSamples) {
  struct Fault {
    const char* what;
    std::optional<Op> op;  // none: killed
    int code = EIO;
    bool power_cut = false;
  };
  const Fault faults[] = {
      {"a write fails", Op::write},   {"a write finds the disk full", Op::write, ENOSPC},
      {"a rename fails", Op::rename}, {"a removal fails", Op::remove},
      {"a sync fails", Op::sync},     {"a close fails", Op::close},
      {"killed", std::nullopt},       {"killed with the power", std::nullopt, 0, true},
  };
  const std::string own(32000, 'b');
  const std::string after = take_header(48000) + own + std::string(16000, 'a');
  const std::string args = R"({"fromId":"tmp","toId":"note","append":true})";
  quarl::testing::SwitchedFiles seam;
  Harness h{testing::surface(true, testing::States{.files = &seam})};
  const fs::path dir = h.data_dir() / "recordings";
  for (const Fault& fault : faults) {
    for (std::size_t step = 0;; ++step) {
      ASSERT_LT(step, 100u) << fault.what << ": the append never ran through";
      quarl::testing::FaultyFiles files;
      seam.use(files);
      fs::remove_all(dir);
      write_file(dir / "tmp.wav", take(8000, 'a'));
      write_file(dir / "note.wav", take_header(16000) + own);
      if (fault.op) {
        files.fail_nth(*fault.op, step + 1, fault.code);
      } else {
        files.crash_after(step);
      }
      const std::string first = shown(h.invoke("capture_reassign_recording", args));
      const bool met = fault.op ? !files.fault_pending() : files.crashed();
      if (fault.power_cut) {
        files.power_cut();
      } else {
        files.recover();
      }
      seam.use(files::system());
      const std::string label =
          std::string(fault.what) + " at step " + std::to_string(step + 1) + ": " + first;
      if (!met) {
        EXPECT_GT(step, 0u) << fault.what << ": no step met the fault";
        EXPECT_EQ(first, "ok: 1500") << label;
        EXPECT_EQ(read_file(dir / "note.wav"), after) << label;
        break;
      }
      EXPECT_EQ(read_file(dir / "note.wav").substr(44, own.size()), own) << label;
      const bool done = !fs::exists(dir / "tmp.wav") &&
                        !fs::exists(whisper::wav::appended_name(dir / "note.wav"));
      EXPECT_EQ(shown(h.invoke("capture_reassign_recording", args)), done ? "ok: null" : "ok: 1500")
          << label;
      EXPECT_EQ(read_file(dir / "note.wav"), after) << label;
      EXPECT_EQ(quarl::testing::TempDir::names_in(dir), std::vector<std::string>{"note.wav"})
          << label;
    }
  }
}

TEST_F(Recordings, DiscardRemovesTheTakesSideFilesToo) {
  write_file(wav("tmp"), take(10, 'a') + "xx");
  leave_mark(wav("tmp"), 20, 22);
  write_file(whisper::wav::appended_name(wav("tmp")), take(1, 'c'));
  EXPECT_EQ(shown(h.invoke("capture_discard_recording", R"({"id":"tmp"})")), "ok: null");
  EXPECT_EQ(quarl::testing::TempDir::names_in(dir), std::vector<std::string>{});
}

TEST(RecordingWork, AFailedStepOrJobIsAnsweredWithItsSentence) {
  quarl::testing::TempDir dir;
  framework::Runtime runtime;
  write_file(dir / "tmp.wav", take(4, 'a'));

  quarl::testing::FaultyFiles refusing;
  refusing.fail_nth(quarl::testing::Op::remove, 1);
  EXPECT_EQ(discard_recording(runtime, dir.path(), "tmp", refusing).error(),
            "could not remove the temporary recording: Input/output error (os error 5)");
  EXPECT_TRUE(fs::exists(dir / "tmp.wav"));

  // A job that throws: the task's failure follows the command's phrase.
  quarl::testing::FaultyFiles crashing;
  crashing.crash_after(0);
  EXPECT_EQ(discard_recording(runtime, dir.path(), "tmp", crashing).error(),
            "the temporary recording did not clean up: the task failed");
  EXPECT_EQ(reassign_recording(runtime, dir.path(), "tmp", "note", false, crashing).error(),
            "the recording did not move cleanly: the task failed");
  quarl::testing::FaultyFiles throwing;
  throwing.before_read = [](const fs::path&) { throw std::runtime_error("the disk went"); };
  write_file(dir / "note.wav", take(4, 'b'));
  EXPECT_EQ(reassign_recording(runtime, dir.path(), "tmp", "note", true, throwing).error(),
            "the recording did not move cleanly: the task failed: the disk went");
  EXPECT_EQ(read_file(dir / "tmp.wav"), take(4, 'a'));
  EXPECT_EQ(read_file(dir / "note.wav"), take(4, 'b'));
  // The takes lock was let go on the way out.
  EXPECT_TRUE(whisper::wav::takes_lock().try_lock());
  whisper::wav::takes_lock().unlock();
}

}  // namespace
}  // namespace quarl::capture_commands
