// A temporary recording put onto a note's take: moved, appended, or left
// alone, and what each road answers when a step fails.
#include "speech/capture_commands/move_recording.h"

#include <gtest/gtest.h>

#include "support/faulty_files.h"
#include "support/temp_dir.h"
#include "support/speech_audio.h"
#include "speech/whisper/wav.h"

namespace quarl::capture_commands {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFiles;
using testing::Op;
using testing::TempDir;
using whisper::wav::take_header;

using quarl::testing::take;

// The directory is declared first because both paths are built from it. Neither file exists until
// a test writes it.
struct Notes {
  TempDir dir;
  fs::path from = dir / "from.wav";
  fs::path to = dir / "to.wav";
};

TEST(MoveRecording, RenamesOntoANoteWithoutATake) {
  for (bool append : {true, false}) {
    Notes n;
    testing::write_file(n.from, take(10, 'a') + "\x01");  // a stray byte is not a sample
    // The result counts samples of two bytes, so the odd last byte adds nothing to the 10. It is
    // still in the file afterwards, because a rename does not rewrite the content.
    EXPECT_EQ(move_recording(n.from, n.to, append, files::system()), 10u) << append;
    EXPECT_FALSE(fs::exists(n.from));
    EXPECT_EQ(testing::read_file(n.to), take(10, 'a') + "\x01");
  }
  // Without append a take there is replaced.
  Notes n;
  testing::write_file(n.from, take(3, 'a'));
  testing::write_file(n.to, take(7, 'b'));
  // The result is the length of the take now in place, 3, and not the 10 that appending would have
  // given.
  EXPECT_EQ(move_recording(n.from, n.to, false, files::system()), 3u);
  EXPECT_EQ(testing::read_file(n.to), take(3, 'a'));
}

TEST(MoveRecording, AppendsOntoATakeAndRemovesTheTemporary) {
  Notes n;
  // Only the temporary's length is looked at, never its header.
  testing::write_file(n.from, std::string(44, 'h') + std::string(8, 'a') + "\x09");
  testing::write_file(n.to, take(6, 'b'));
  // The temporary has 53 bytes. Without the 44 of the header 9 remain, which make 4 whole samples
  // and a stray byte that is dropped. With the 6 samples already there the take has 10, and its
  // new header declares 12 + 8 = 20 bytes of data.
  EXPECT_EQ(move_recording(n.from, n.to, true, files::system()), 10u);
  EXPECT_FALSE(fs::exists(n.from));
  EXPECT_EQ(testing::read_file(n.to), take_header(20) + std::string(12, 'b') + std::string(8, 'a'));

  // A destination that is no usable take is replaced by the temporary's
  // samples alone.
  Notes m;
  testing::write_file(m.from, take(2, 'a'));
  testing::write_file(m.to, "not a take");
  EXPECT_EQ(move_recording(m.from, m.to, true, files::system()), 2u);
  EXPECT_EQ(testing::read_file(m.to), take(2, 'a'));
}

TEST(MoveRecording, LeavesEverythingWhenThereIsNothingToMove) {
  Notes n;
  testing::write_file(n.to, take(4, 'b'));
  EXPECT_EQ(move_recording(n.from, n.to, true, files::system()), 0u);
  // A missing source counts as nothing recorded, not as an error. Even without append, where a
  // take is otherwise replaced, the existing one must survive.
  EXPECT_EQ(move_recording(n.from, n.to, false, files::system()), 0u);
  fs::create_directory(n.from);  // a folder is no recording either
  EXPECT_EQ(move_recording(n.from, n.to, false, files::system()), 0u);
  EXPECT_EQ(testing::read_file(n.to), take(4, 'b'));
  EXPECT_TRUE(fs::is_directory(n.from));

  Notes s;
  // One byte short of the 44-byte header. Unlike a missing file this is an error, and it is found
  // before either file is touched.
  testing::write_file(s.from, std::string(43, 'x'));
  testing::write_file(s.to, take(4, 'b'));
  EXPECT_EQ(move_recording(s.from, s.to, true, files::system()).error(),
            "the temporary recording was not a recorder WAV");
  EXPECT_EQ(testing::read_file(s.from), std::string(43, 'x'));
  EXPECT_EQ(testing::read_file(s.to), take(4, 'b'));
}

TEST(MoveRecording, EqualPathsKeepTheTakeWhole) {
  for (bool append : {true, false}) {
    Notes n;
    testing::write_file(n.to, take(5, 'b'));
    // The same file under two spellings of its path.
    const fs::path same = n.dir / "." / "to.wav";
    // If the paths were compared as text, these two would look different: an append would double
    // the take to 10 samples and then delete it as the temporary.
    EXPECT_EQ(move_recording(n.to, same, append, files::system()), 5u) << append;
    EXPECT_EQ(testing::read_file(n.to), take(5, 'b'));

    testing::write_file(n.to, "not a take");
    // With equal paths the content is still checked, but a file that fails the check is left in
    // place.
    EXPECT_EQ(move_recording(n.to, n.to, append, files::system()).error(),
              "the moved recording was not a recorder WAV");
    EXPECT_EQ(testing::read_file(n.to), "not a take");
  }
}

TEST(MoveRecording, AMovedFileThatIsNoTakeStaysMoved) {
  Notes n;
  // The header promises 40 bytes of data and only 20 follow. The check comes after the rename, so
  // an error here does not mean that nothing was moved: the file already lies under the new name.
  testing::write_file(n.from, take_header(40) + std::string(20, 'a'));  // declares more than it has
  EXPECT_EQ(move_recording(n.from, n.to, false, files::system()).error(),
            "the moved recording was not a recorder WAV");
  EXPECT_FALSE(fs::exists(n.from));
  EXPECT_EQ(testing::read_file(n.to), take_header(40) + std::string(20, 'a'));
}

TEST(MoveRecording, ALinkAtTheTakesNameIsReplacedAndItsTargetLeftAlone) {
  for (bool append : {true, false}) {
    Notes n;
    const fs::path outside = n.dir / "outside" / "theirs.wav";
    testing::write_file(outside, take(6, 'z'));
    testing::write_file(n.from, take(3, 'a'));
    fs::create_symlink(outside, n.to);
    FaultyFiles files;
    // The link's target is a valid take of 6 samples. Following the link would give 9 with append;
    // 3 shows that a link does not count as an existing take.
    EXPECT_EQ(move_recording(n.from, n.to, append, files), 3u) << append;
    EXPECT_EQ(testing::read_file(outside), take(6, 'z')) << append;
    EXPECT_FALSE(fs::is_symlink(n.to)) << append;
    EXPECT_EQ(testing::read_file(n.to), take(3, 'a')) << append;
    EXPECT_FALSE(fs::exists(n.from)) << append;
  }
}

TEST(MoveRecording, FailedStepsSayWhichAndLeaveWhatTheyLeft) {
  const std::string eio = "Input/output error (os error 5)";
  {
    Notes n;
    testing::write_file(n.from, take(3, 'a'));
    FaultyFiles files;
    // The rename is the only step that moves the file, so when it fails both names are as they
    // were.
    files.fail_nth(Op::rename, 1);
    EXPECT_EQ(move_recording(n.from, n.to, false, files).error(),
              "could not move the recording: " + eio);
    EXPECT_TRUE(fs::exists(n.from));
    EXPECT_FALSE(fs::exists(n.to));
  }
  {
    Notes n;
    testing::write_file(n.from, take(3, 'a'));
    testing::write_file(n.to, take(2, 'b'));
    FaultyFiles files;
    // A failed write must not cost the recording: the temporary is removed only after the append
    // has succeeded.
    files.fail_nth(Op::write, 1);
    EXPECT_EQ(move_recording(n.from, n.to, true, files).error(),
              "could not write the recording: " + eio);
    EXPECT_EQ(testing::read_file(n.from), take(3, 'a'));
  }
  {
    Notes n;
    testing::write_file(n.from, take(3, 'a'));
    testing::write_file(n.to, take(2, 'b'));
    FaultyFiles files;
    files.fail_nth(Op::remove, 2);  // the first is the append's mark
    EXPECT_EQ(move_recording(n.from, n.to, true, files).error(),
              "could not remove the temporary recording: " + eio);
    // The samples are joined before the temporary is removed, so the take is already complete when
    // this error is returned: 4 + 6 = 10 bytes of data under a matching header.
    EXPECT_EQ(testing::read_file(n.to), take_header(10) + "bbbb" + std::string(6, 'a'));
  }
}

}  // namespace
}  // namespace quarl::capture_commands
