// A recording from sync is kept whole as "<id>.wav", or refused with the
// sentence for the first check it fails, leaving the earlier one as it was.
#include "media/recordings/keep.h"

#include <gtest/gtest.h>

#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::recordings {
namespace {

using quarl::testing::FaultyFiles;
using quarl::testing::Op;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

// Success carries no value, so a default-built expected stands for it and results can be compared
// with EXPECT_EQ.
const std::expected<void, std::string> KEPT{};

TEST(Keep, ChecksTheIdBeforeTheTextAndTheTextBeforeTheFolder) {
  TempDir tmp;
  const auto dir = tmp / "data" / "recordings";
  struct Case {
    std::string id;
    std::string base64;
    std::string answer;
  };
  // The first case is wrong in both id and text and gets the id's answer, which shows the order. A
  // line break inside the text or missing padding makes it unreadable. "UklG" is readable, but
  // four characters give only three bytes, too few for the "RIFF" a recording starts with.
  for (const Case& c : std::initializer_list<Case>{
           {"a.b", "not base64", "That is not a note id."},
           {std::string(129, 'a'), "UklGRg==", "That is not a note id."},
           {"n1", "Ukl\nGRg=", "That recording could not be read."},
           {"n1", "UklGRg", "That recording could not be read."},
           {"n1", "UklG", "That is not a recording Quarl can keep."},
           {"n1", "V0FWRQ==", "That is not a recording Quarl can keep."},
       }) {
    EXPECT_EQ(keep(dir, c.id, c.base64, files::system()), std::unexpected(c.answer))
        << c.id << " " << c.base64;
  }
  // Not even the parent folder was made, so a refused recording leaves no trace on the disk.
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
}

TEST(Keep, TrimsUnicodeWhiteSpaceAndReplacesTheEarlierRecording) {
  TempDir tmp;
  const auto dir = tmp / "data" / "recordings";
  // Neither folder exists yet, so the first keep has to make both levels.
  ASSERT_EQ(keep(dir, "n1", "UklGRg==", files::system()), KEPT);
  EXPECT_EQ(read_file(dir / "n1.wav"), "RIFF");
  // U+3000 and U+00A0 are white space too, as blanks from other programs are.
  ASSERT_EQ(keep(dir, "n1", " \t\r\n\u3000UklGRmRhdGE=\u00a0\n", files::system()), KEPT);
  // The second recording replaces the first whole and is not appended to it.
  EXPECT_EQ(read_file(dir / "n1.wav"), "RIFFdata");
  // The exact listing also shows that no temporary file stays beside the recording.
  EXPECT_EQ(TempDir::names_in(dir), std::vector<std::string>{"n1.wav"});
}

TEST(Keep, AFolderThatCannotBeMadeAnswersTheSystemsTextAlone) {
  TempDir tmp;
  // A plain file where a parent folder belongs makes the folder's creation fail with "Not a
  // directory".
  write_file(tmp / "data", "a file where the data folder should be");
  EXPECT_EQ(keep(tmp / "data" / "recordings", "n1", "UklGRg==", files::system()),
            std::unexpected(std::string("Not a directory (os error 20)")));

  FaultyFiles twin;
  // Fails the first mkdir with an input/output error. The answer is again the system's text alone,
  // without the "could not be saved" opening that a failed write gets.
  twin.fail_nth(Op::mkdir, 1);
  EXPECT_EQ(keep(tmp / "other" / "recordings", "n1", "UklGRg==", twin),
            std::unexpected(std::string("Input/output error (os error 5)")));
}

TEST(Keep, AFailedWriteKeepsTheEarlierRecordingAndLeavesNoPart) {
  TempDir tmp;
  const auto dir = tmp / "recordings";
  write_file(dir / "n1.wav", "RIFF earlier");
  // Each step gets its own twin, so the count of calls starts again and the first write, sync or
  // rename is the one that fails.
  for (Op op : {Op::write, Op::sync, Op::rename}) {
    FaultyFiles twin;
    twin.fail_nth(op, 1);
    EXPECT_EQ(keep(dir, "n1", "UklGRmxhdGVy", twin),
              std::unexpected(
                  std::string("The recording could not be saved: Input/output error (os error 5)")))
        << static_cast<int>(op);
    EXPECT_EQ(read_file(dir / "n1.wav"), "RIFF earlier");
    // A part file left by any of the three failures would show up here as a second name.
    EXPECT_EQ(TempDir::names_in(dir), std::vector<std::string>{"n1.wav"});
  }
}

}  // namespace
}  // namespace quarl::recordings
