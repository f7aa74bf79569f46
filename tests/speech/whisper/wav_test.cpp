// Takes written, appended and told apart, and WAV files read back, on byte
// fixtures made here.
#include "speech/whisper/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::whisper::wav {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFiles;
using testing::Op;
using testing::TempDir;

// Low byte first, whatever the machine's own byte order: 0x0201 gives the bytes 01 02. The
// fixtures are built from this and not from a copied struct, so they hold on any host.
std::string u16le(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string u32le(std::uint32_t v) {
  return u16le(static_cast<std::uint16_t>(v & 0xFFFF)) + u16le(static_cast<std::uint16_t>(v >> 16));
}
// Undoes u32le. The cast to unsigned char matters where char is signed: a byte of 0x80 or more
// would otherwise turn negative and could not be widened as a plain 0 to 255. The caller must
// leave four bytes from `at` on.
std::uint32_t u32_of(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

// Neighbouring samples differ, so a sample lost, doubled or moved shows up in a comparison. Tests
// pass different `from` values to tell old data from new: ramp(10, 100) is 100 to 109, ramp(6,
// 900) is 900 to 905. The modulo keeps long ramps inside 16 bits.
std::vector<std::int16_t> ramp(std::size_t n, int from = 0) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>((from + int(i)) % 30000);
  return out;
}

// Two bytes a sample, so n samples make 2n bytes of data. Negative values pass through their two's
// complement form: -200 is 0xFF38, written as 38 FF.
std::string pcm(const std::vector<std::int16_t>& s) {
  std::string out;
  for (std::int16_t v : s) out += u16le(static_cast<std::uint16_t>(v));
  return out;
}

// With no `size` the chunk is well formed: it declares its body's length and an odd body gets a
// zero pad byte that the size does not count, so "abc" declares 3 and takes 12 bytes in all. With
// a `size` the chunk declares that number whatever the body holds, and no pad is added, so the
// bytes after it are exactly what the caller wrote.
std::string chunk(std::string_view id, const std::string& body,
                  std::optional<std::uint32_t> size = {}) {
  std::string out(id);
  out += u32le(size.value_or(static_cast<std::uint32_t>(body.size())));
  out += body;
  if (!size && body.size() % 2 == 1) out += '\0';
  return out;
}

// The 16-byte body of a plain format chunk. Block size and byte rate are derived, so they agree
// with the other fields: 16-bit stereo at 16000 Hz gives a block of 2 * 2 = 4 and a rate of 64000
// bytes a second.
std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits) {
  const std::uint16_t block = static_cast<std::uint16_t>(bits / 8 * channels);
  return u16le(tag) + u16le(channels) + u32le(rate) + u32le(rate * block) + u16le(block) +
         u16le(bits);
}

// The RIFF size counts what follows it, so the 4 bytes of "WAVE" are added to the chunks. The
// chunks must arrive already padded.
std::string riff(const std::string& chunks) {
  return "RIFF" + u32le(4 + chunks.size()) + "WAVE" + chunks;
}

// Dividing a 16-bit value by a power of two is exact in float, so the tests can compare whole
// vectors with == and need no tolerance. -32768 becomes -1 and 32767 stays just under 1.
std::vector<float> floats_of(const std::vector<std::int16_t>& s) {
  std::vector<float> out;
  for (std::int16_t v : s) out.push_back(static_cast<float>(v) / 32768.0f);
  return out;
}

TEST(WavTake, WritesANewTakeThenAppendsToIt) {
  TempDir dir;
  const fs::path take = dir / "n.wav";
  const auto first = ramp(16000);
  // The answer counts the samples of the whole take, while the header counts bytes: 16000 samples
  // are 32000 bytes of data, 32044 with the header. The RIFF size leaves out its own first 8
  // bytes, so it is 32000 + 36 = 32036.
  EXPECT_EQ(write_take(take, first, false, files::system()), 16000u);
  std::string bytes = testing::read_file(take);
  ASSERT_EQ(bytes.size(), 32044u);
  EXPECT_EQ(bytes.substr(0, 44), take_header(32000));
  EXPECT_EQ(u32_of(bytes, 4), 32036u);
  EXPECT_EQ(u32_of(bytes, 40), 32000u);
  // The fixed layout, field by field.
  EXPECT_EQ(bytes.substr(0, 44), "RIFF" + u32le(32036) + "WAVEfmt " + u32le(16) +
                                     fmt_body(1, 1, 16000, 16) + "data" + u32le(32000));

  const auto second = ramp(8000, 500);
  // 24000 is the old 16000 plus the new 8000, not the number just written. Both size fields have
  // to move: 48000 bytes of data and 48036 for the RIFF size.
  EXPECT_EQ(write_take(take, second, true, files::system()), 24000u);
  bytes = testing::read_file(take);
  ASSERT_EQ(bytes.size(), 48044u);
  EXPECT_EQ(u32_of(bytes, 40), 48000u);
  EXPECT_EQ(u32_of(bytes, 4), 48036u);
  EXPECT_EQ(bytes.substr(44), pcm(first) + pcm(second));

  // Without append the take starts over.
  EXPECT_EQ(write_take(take, second, false, files::system()), 8000u);
  // The new take is shorter than the old one, so a whole-file comparison also shows that nothing
  // of the old tail is left behind.
  EXPECT_EQ(testing::read_file(take), take_header(16000) + pcm(second));
}

TEST(WavTake, AppendGoesOnlyOntoAUsableTake) {
  const auto old = ramp(10, 100);
  const auto more = ramp(4, 7000);
  // The starting files differ from a good take in one respect each. Offset 8 holds "WAVE" and 20
  // to 35 the format fields; spoiling those still allows an append, and the header is then written
  // anew in full. Offset 12 holds "fmt ", and spoiling that makes the file no take. A header
  // declaring 22 bytes over 20 present is refused too, while a stray 21st byte, half a sample, is
  // dropped and the new data starts at 20.
  std::string not_wave = take_header(20) + pcm(old);
  not_wave.replace(8, 4, "XXXX");
  not_wave.replace(20, 16, std::string(16, '\x7f'));  // format fields are not compared either
  std::string over_declared = take_header(22) + pcm(old);
  std::string under_declared = take_header(8) + pcm(old);  // its header was not rewritten
  std::string odd = take_header(20) + pcm(old) + "\x55";
  std::string no_fmt = take_header(20) + pcm(old);
  no_fmt.replace(12, 4, "fmx ");
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file
    std::string after;
    std::uint64_t answer;
  };
  const std::vector<Case> cases = {
      {"not WAVE", not_wave, take_header(28) + pcm(old) + pcm(more), 14},
      {"declared above present", over_declared, take_header(8) + pcm(more), 4},
      {"missing", std::nullopt, take_header(8) + pcm(more), 4},
      // With no append's mark beside it, what lies past the header is the
      // take's own: the new data goes after it.
      {"header not rewritten", under_declared, take_header(28) + pcm(old) + pcm(more), 14},
      {"odd size", odd, take_header(28) + pcm(old) + pcm(more), 14},
      {"not a recorder header", no_fmt, take_header(8) + pcm(more), 4},
      {"short file", std::string("RIFF"), take_header(8) + pcm(more), 4},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path take = dir / "t.wav";
    if (c.before) testing::write_file(take, *c.before);
    // A refused file is not an error: the write succeeds and starts a fresh take, so the answer is
    // 4, the new samples alone. Where the append is accepted it is 10 + 4 = 14.
    EXPECT_EQ(write_take(take, more, true, files::system()), c.answer) << c.name;
    EXPECT_EQ(testing::read_file(take), c.after) << c.name;
  }
}

TEST(WavTake, AHeaderNotRewrittenReadsInFull) {
  TempDir dir;
  const fs::path take = dir / "t.wav";
  const auto s = ramp(10, 3);
  // The header declares 4 bytes, two samples, over ten. A reader that believed it would lose the
  // last eight.
  testing::write_file(take, take_header(4) + pcm(s));
  EXPECT_EQ(read_file(take, files::system()), floats_of(s));
}

TEST(WavTake, FourGibibytesKeepTheLowBitsOfTheirCounts) {
  TempDir dir;
  const fs::path take = dir / "long.wav";
  const std::uint64_t data = std::uint64_t{1} << 32;
  testing::write_file(take, take_header(data));
  // Growing the file by truncate leaves a hole that reads as zeros, so 4 GiB of data need not be
  // written or stored. Where the file system cannot do that, the test is skipped and not failed.
  if (::truncate(take.c_str(), static_cast<off_t>(HEADER_BYTES + data)) != 0) {
    GTEST_SKIP() << "no sparse file of 4 GiB here: " << std::strerror(errno);
  }
  // The header field has 32 bits, and the low 32 bits of 2^32 are zero. The take therefore
  // declares 0 while 2^32 bytes are present, and an append has to go by what is present.
  EXPECT_EQ(recorder_header(take, files::system()), (RecorderHeader{0, data}));
  // 2^32 bytes are 2^31 samples, and 16 more make 2147483664. In the header only the low bits
  // remain: 2^32 + 32 is stored as 32, and with the extra 36 as 68.
  EXPECT_EQ(write_take(take, ramp(16), true, files::system()), 2'147'483'664u);
  // Only the header and the last 32 bytes are read, as the whole file would not reasonably fit in
  // a string.
  const int fd = ::open(take.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string head(44, '\0');
  ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), 44);
  std::string tail(32, '\0');
  ASSERT_EQ(::pread(fd, tail.data(), tail.size(), static_cast<off_t>(HEADER_BYTES + data)), 32);
  ::close(fd);
  EXPECT_EQ(u32_of(head, 40), 32u);
  EXPECT_EQ(u32_of(head, 4), 68u);
  EXPECT_EQ(tail, pcm(ramp(16)));
  EXPECT_EQ(fs::file_size(take), HEADER_BYTES + data + 32);
}

TEST(WavTake, AFailedWriteKeepsTheOldHeader) {
  const auto old = ramp(10);
  const auto more = ramp(6, 900);
  for (std::size_t nth : {1u, 2u, 3u}) {  // the mark, the data, then the header
    TempDir dir;
    const fs::path take = dir / "t.wav";
    testing::write_file(take, take_header(20) + pcm(old));
    FaultyFiles files;
    files.fail_nth(Op::write, nth);
    auto written = write_take(take, more, true, files);
    ASSERT_FALSE(written) << nth;
    EXPECT_EQ(written.error(), "could not write the recording: Input/output error (os error 5)");
    // The take still declares its old length, over its old data; a data
    // write that failed leaves the whole old header.
    const std::string bytes = testing::read_file(take);
    // The length present is taken from the file itself, so the check holds whether or not bytes of
    // the failed append remain after the old data. What is fixed is the declared 20.
    EXPECT_EQ(recorder_header(take, files::system()), (RecorderHeader{20, bytes.size() - 44}))
        << nth;
    EXPECT_EQ(bytes.substr(44, 20), pcm(old)) << nth;
    EXPECT_EQ(bytes.substr(0, 44), take_header(20)) << nth;
    EXPECT_FALSE(fs::exists(appending_name(take))) << nth;
  }
}

TEST(WavTake, TheAppendAfterOneCutShortKeepsTheSamplesOnce) {
  const auto old = ramp(10);
  const auto more = ramp(6, 900);
  for (std::size_t nth : {1u, 2u, 3u}) {  // the mark, the data, then the header
    TempDir dir;
    const fs::path take = dir / "t.wav";
    testing::write_file(take, take_header(20) + pcm(old));
    FaultyFiles files;
    files.fail_nth(Op::write, nth, ENOSPC);
    ASSERT_FALSE(write_take(take, more, true, files)) << nth;
    // The fault is spent by the first call, so the retry over the same `files` goes through. It
    // must answer 10 + 6 = 16: if data left by the failed try counted as the take's own, the new
    // samples would be in twice and the answer would be 22.
    EXPECT_EQ(write_take(take, more, true, files), 16u) << nth;
    EXPECT_EQ(testing::read_file(take), take_header(32) + pcm(old) + pcm(more)) << nth;
  }
}

TEST(WavTake, AnAppendCutShortBeforeItsHeaderLeavesTheOldTake) {
  const auto old = ramp(10);
  const auto more = ramp(6, 900);
  struct Case {
    const char* what;
    Op op;
    std::size_t nth;
    int code;
    std::string sentence;
  };
  const Case cases[] = {
      {"the header write", Op::write, 3, EIO,
       "could not write the recording: Input/output error (os error 5)"},
      {"the header write, disk full", Op::write, 3, ENOSPC,
       "could not write the recording: No space left on device (os error 28)"},
      // After the mark's own two and the data's.
      {"the header's sync", Op::sync, 4, EIO,
       "could not write the recording: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path take = dir / "t.wav";
    testing::write_file(take, take_header(20) + pcm(old));
    // A fresh set of counters for each case, so `nth` counts from the start of this one append.
    FaultyFiles files;
    files.fail_nth(c.op, c.nth, c.code);
    auto written = write_take(take, more, true, files);
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), c.sentence) << c.what;
    // Shows that the planned operation was reached and did fail. If write_take came to use fewer
    // writes or syncs, the numbers in the cases would have to be counted again.
    EXPECT_FALSE(files.fault_pending()) << c.what;
    // A header write that failed leaves it declaring the old samples,
    // which lead the data.
    if (c.op == Op::write) {
      // Checked for failed writes alone: when the sync fails, the header's new bytes have already
      // been written and may be read back until the power cut drops them.
      EXPECT_EQ(recorder_header(take, files::system())->declared, 20u) << c.what;
    }
    EXPECT_EQ(testing::read_file(take).substr(44, 20), pcm(old)) << c.what;
    // Nothing of the append was made durable: after a power cut the take
    // reads as its old samples alone.
    files.power_cut();
    EXPECT_EQ(testing::read_file(take), take_header(20) + pcm(old)) << c.what;
    EXPECT_EQ(read_file(take, files::system()), floats_of(old)) << c.what;
  }
}

// A take holding samples its header does not count, an append onto it
// killed at each step in turn (the power going too, or not), then the next
// write's settling: the take is as it was before the append or as it is
// after it, never cut below its own samples nor left with part of the new.
TEST(WavTake, AnAppendKilledAtAnyStepLeavesTheTakeBeforeOrAfterIt) {
  // `before` declares 8 bytes over 20, so a settling that trusted the header would cut six of the
  // take's own samples. `settled_before` is the same audio with its header put right, which a
  // killed append may already have done.
  const auto own = ramp(10, 100);
  const auto more = ramp(6, 900);
  const std::string before = take_header(8) + pcm(own);
  const std::string settled_before = take_header(20) + pcm(own);
  const std::string after = take_header(32) + pcm(own) + pcm(more);
  for (bool power_cut : {false, true}) {
    // Each round kills the append one step later. The loop has no end of its own: it stops at the
    // first step count that the append outlives, and the bound of 50 turns an append that never
    // completes into a failure.
    for (std::size_t step = 0;; ++step) {
      ASSERT_LT(step, 50u);
      TempDir dir;
      const fs::path take = dir / "t.wav";
      testing::write_file(take, before);
      FaultyFiles files;
      files.crash_after(step);
      bool killed = false;
      try {
        (void)write_take(take, more, true, files);
      } catch (const testing::Crashed&) {
        killed = true;
      }
      // A power cut loses what was not yet made durable; a plain kill keeps everything written so
      // far. Either call also lets `files` be used again for the settling below.
      if (power_cut) {
        files.power_cut();
      } else {
        files.recover();
      }
      const std::string label =
          (power_cut ? "power cut, step " : "killed, step ") + std::to_string(step);
      if (!killed) {
        // In the power cut round the cut has already happened by now, so this also shows that an
        // append which returned is durable.
        EXPECT_EQ(testing::read_file(take), after) << label;
        break;
      }
      ASSERT_TRUE(settle_append(take, files)) << label;
      const std::string now = testing::read_file(take);
      EXPECT_TRUE(now == before || now == settled_before || now == after) << label;
      // No mark and no other helper file may stay beside the take, since a later append would find
      // it there.
      EXPECT_EQ(TempDir::names_in(dir.path()), std::vector<std::string>{"t.wav"}) << label;
    }
  }
}

TEST(WavTake, AMarkIsActedOnOnlyForTheAppendItNames) {
  const auto own = ramp(10, 100);
  const auto more = ramp(6, 900);
  // A mark is a line of text: where the append starts and ends, in bytes of data without the
  // header, then the device and inode of the take. Ten own samples and six new ones give "20 32"
  // and the two ids. The take must exist before this is called, as its ids are read from it.
  auto mark_of = [](const fs::path& take, std::uint64_t from, std::uint64_t to) {
    const auto id = files::system().stat(take)->id;
    return std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(id.device) + " " +
           std::to_string(id.inode) + "\n";
  };
  struct Case {
    const char* what;
    std::string take;
    std::function<std::string(const fs::path&)> mark;
    std::string after;  // the take settled
  };
  // Ten whole samples and then 5 of the new 12 bytes, which ends in the middle of a sample.
  // Cutting the mark to 6 characters leaves "20 32 ", with both ids gone, so it names no file and
  // nothing is cut.
  const std::string cut_short = take_header(20) + pcm(own) + pcm(more).substr(0, 5);
  const Case cases[] = {
      {"an append cut short is cut off", cut_short,
       [&](const fs::path& t) { return mark_of(t, 20, 32); }, take_header(20) + pcm(own)},
      {"a mark cut short was made before any data", cut_short,
       [&](const fs::path& t) { return mark_of(t, 20, 32).substr(0, 6); }, cut_short},
      {"a mark of another file", cut_short,
       [&](const fs::path&) { return std::string("20 32 1 1\n"); }, cut_short},
      {"a mark past the take's end", cut_short,
       [&](const fs::path& t) { return mark_of(t, 40, 52); }, cut_short},
      {"a header that counts the append's end holds it whole",
       take_header(32) + pcm(own) + pcm(more),
       [&](const fs::path& t) { return mark_of(t, 20, 32); },
       take_header(32) + pcm(own) + pcm(more)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path take = dir / "t.wav";
    testing::write_file(take, c.take);
    // Written after the take, whose inode the mark has to name.
    testing::write_file(appending_name(take), c.mark(take));
    EXPECT_EQ(settle_append(take, files::system()), false) << c.what;
    EXPECT_EQ(testing::read_file(take), c.after) << c.what;
    // The mark goes in every case, also when it was not acted on.
    EXPECT_EQ(TempDir::names_in(dir.path()), std::vector<std::string>{"t.wav"}) << c.what;
  }
}

TEST(WavTake, AMarkThatCannotBeRemovedAfterAWholeAppendCutsNothing) {
  const auto own = ramp(10, 100);
  const auto more = ramp(6, 900);
  TempDir dir;
  const fs::path take = dir / "t.wav";
  testing::write_file(take, take_header(20) + pcm(own));
  FaultyFiles files;
  // The append is complete before the mark is removed, so a failed removal does not fail the
  // write. It leaves a mark saying 20 to 32 beside a header that already counts 32.
  files.fail_nth(Op::remove, 1);
  EXPECT_EQ(write_take(take, more, true, files), 16u);
  EXPECT_TRUE(fs::exists(appending_name(take)));
  // The stale mark must not undo the six samples: the header reaches the mark's end, so they are
  // kept and 10 more make 26, or 52 bytes. The mark then goes with this append's own clean-up.
  EXPECT_EQ(write_take(take, own, true, files), 26u);
  EXPECT_EQ(testing::read_file(take), take_header(52) + pcm(own) + pcm(more) + pcm(own));
  EXPECT_FALSE(fs::exists(appending_name(take)));
}

TEST(WavTake, WhatIsPlantedAtTheTakesNameIsReplacedNeverWrittenThrough) {
  const auto more = ramp(4, 7000);
  const std::string outside_take = take_header(20) + pcm(ramp(10, 100));
  enum class Planted { link_to_take, dangling_link, fifo };
  for (Planted planted : {Planted::link_to_take, Planted::dangling_link, Planted::fifo}) {
    for (bool append : {false, true}) {
      // Indexed by the value of Planted, so the two must stay in the same order.
      const char* const names[] = {"a link to a take", "a dangling link", "a FIFO"};
      const std::string what =
          std::string(names[static_cast<int>(planted)]) + (append ? ", appended" : ", fresh");
      TempDir dir;
      const fs::path take = dir / "recordings" / "n.wav";
      const fs::path outside = dir / "outside.wav";
      fs::create_directories(take.parent_path());
      if (planted == Planted::link_to_take) testing::write_file(outside, outside_take);
      if (planted == Planted::fifo) {
        ASSERT_EQ(::mkfifo(take.c_str(), 0644), 0);
      } else {
        fs::create_symlink(outside, take);
      }
      // What is at the name is no take, so an append starts it afresh; a
      // FIFO read as a header would hold the writer forever.
      EXPECT_EQ(recorder_header(take, files::system()), std::nullopt) << what;
      FaultyFiles files;
      // Four samples with and without append: even where the link leads to a usable take of ten
      // samples, those are not counted or copied.
      EXPECT_EQ(write_take(take, more, append, files), 4u) << what;
      // symlink_status looks at the name itself. A status that follows links would report a
      // regular file even if the link were still there.
      EXPECT_EQ(fs::symlink_status(take).type(), fs::file_type::regular) << what;
      EXPECT_EQ(testing::read_file(take), take_header(8) + pcm(more)) << what;
      if (planted == Planted::link_to_take) {
        EXPECT_EQ(testing::read_file(outside), outside_take) << what;
      } else {
        // Writing through the dangling link would have created its target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << what;
      }
    }
  }
}

TEST(WavTake, TheTakesLockIsOneAndHeldByTheCallers) {
  EXPECT_EQ(&takes_lock(), &takes_lock());
  TempDir dir;
  const fs::path take = dir / "t.wav";
  // Held around each write by its callers; the writes themselves do not
  // take it (they would wait on themselves here).
  auto append_blocks = [&](int from) {
    // Each thread writes 50 blocks of 100 equal samples, with values from 1000 or from 2000, so a
    // block shows at once if another's samples got into it. An append depends on the length it
    // finds, so the lock has to cover the whole call and not only the write of the data.
    for (int i = 0; i < 50; ++i) {
      std::lock_guard held(takes_lock());
      ASSERT_TRUE(write_take(take, std::vector<std::int16_t>(100, std::int16_t(from + i)), true,
                             files::system()));
    }
  };
  std::thread a(append_blocks, 1000);
  std::thread b(append_blocks, 2000);
  a.join();
  b.join();
  const std::string bytes = testing::read_file(take);
  ASSERT_EQ(bytes.size(), 44u + 100 * 100 * 2);
  EXPECT_EQ(bytes.substr(0, 44), take_header(100 * 100 * 2));
  // Every block whole: no two writers' samples interleaved.
  for (std::size_t block = 0; block < 100; ++block) {
    const std::string one = bytes.substr(44 + block * 200, 200);
    // The block's first sample, from the low 16 bits; the other 99 must equal it. The order in
    // which the two threads took their turns is left open.
    const auto value = static_cast<std::int16_t>(u32_of(one + "\0\0", 0) & 0xFFFF);
    EXPECT_EQ(one, pcm(std::vector<std::int16_t>(100, value))) << block;
  }
}

TEST(RecorderHeader, ComparesFourFieldsAndTellsBothLengths) {
  const std::string good = take_header(20) + std::string(20, 'x');
  // The second argument is the length of the whole file, which may be more than the bytes handed
  // in. Less the 44 of the header, 64 leaves 20 and 1000 leaves 956; 65 leaves 21, of which half a
  // sample is dropped.
  EXPECT_EQ(recorder_header(good, 64), (RecorderHeader{20, 20}));
  EXPECT_EQ(recorder_header(good, 65), (RecorderHeader{20, 20}));  // rounded down to even
  EXPECT_EQ(recorder_header(good, 1000), (RecorderHeader{20, 956}));
  std::string loose = good;
  loose.replace(8, 4, "wave");
  loose.replace(20, 16, std::string(16, '\xff'));
  EXPECT_EQ(recorder_header(loose, 64), (RecorderHeader{20, 20}));
  for (auto [at, with] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "RIFX"}, {12, "fmt_"}, {16, u32le(18)}, {36, "DATA"}}) {
    std::string bad = good;
    bad.replace(at, with.size(), with);
    EXPECT_EQ(recorder_header(bad, 64), std::nullopt) << at;
  }
  // One byte short of a whole header, though the part that is there is good.
  EXPECT_EQ(recorder_header(good.substr(0, 43), 43), std::nullopt);

  TempDir dir;
  EXPECT_EQ(recorder_header(dir / "missing.wav", files::system()), std::nullopt);
  testing::write_file(dir / "short.wav", good.substr(0, 43));
  EXPECT_EQ(recorder_header(dir / "short.wav", files::system()), std::nullopt);
  // The 21 bytes present round down to 20, below the 30 declared. Such a header is still
  // recognised, but it is not usable.
  testing::write_file(dir / "over.wav", take_header(30) + std::string(21, 'x'));
  EXPECT_EQ(recorder_header(dir / "over.wav", files::system()), (RecorderHeader{30, 20}));
  EXPECT_FALSE(recorder_header(dir / "over.wav", files::system())->usable());
}

TEST(WavParse, ReadsCommonFiles) {
  // The body is 4 + 4 + 4 + 3 = 15 bytes, an odd number, so a pad byte follows. A parser that did
  // not step over it would look for the data chunk one byte too early.
  const std::string list = chunk("LIST", "INFOISFT" + u32le(3) + "abc");
  // A stereo frame of 100 and 300, then one of -200 and -400, then a lone
  // sample that is no frame.
  const std::string stereo = u16le(100) + u16le(300) + u16le(static_cast<std::uint16_t>(-200)) +
                             u16le(static_cast<std::uint16_t>(-400)) + u16le(7);
  // The channels are averaged: (100 + 300) / 2 = 200 and (-200 - 400) / 2 = -300. The trailing 7
  // has no partner and is dropped.
  EXPECT_EQ(parse(riff(chunk("fmt ", fmt_body(1, 2, 16000, 16)) + list + chunk("data", stereo))),
            (std::vector<float>{200.0f / 32768, -300.0f / 32768}));

  // Extensible, 40 bytes, sub-format beginning 03 00: floats as they are.
  const std::string extensible = fmt_body(0xFFFE, 1, 16000, 32) + u16le(22) + u16le(32) + u32le(4) +
                                 u16le(3) + std::string(14, '\x01');
  ASSERT_EQ(extensible.size(), 40u);
  std::string floats;
  // -1.5 lies outside the usual range and 3e-8 is far below one 16-bit step, so clamping or a
  // detour through 16 bits would change them.
  for (float f : {0.25f, -1.5f, 3e-8f}) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    floats += u32le(bits);
  }
  EXPECT_EQ(parse(riff(chunk("fmt ", extensible) + chunk("data", floats))),
            (std::vector<float>{0.25f, -1.5f, 3e-8f}));

  // A data size past the end reads to the end.
  const std::string mono = pcm({1000, -1000, 32767, -32768});
  EXPECT_EQ(parse(riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("LIST", "ab") +
                       chunk("data", mono, 1000))),
            floats_of({1000, -1000, 32767, -32768}));
  // A size followed by a plausible chunk ends there; one followed by
  // anything else is not believed.
  const std::string fmt = chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("JUNK", "zz");
  const std::string two = chunk("data", pcm({1000, -1000}));
  EXPECT_EQ(parse(riff(fmt + two + chunk("LIST", "ab"))), floats_of({1000, -1000}));
  // The declared 4 bytes are followed by 01 02 03 04, which is no chunk id, so the data runs on to
  // the end: those bytes and the four zeros become the samples 0x0201, 0x0403, 0 and 0.
  EXPECT_EQ(parse(riff(fmt + two + "\x01\x02\x03\x04" + u32le(0))),
            floats_of({1000, -1000, 0x0201, 0x0403, 0, 0}));
  // A take is read to the end of its file whatever its sizes say.
  EXPECT_EQ(parse(take_header(2) + mono), floats_of({1000, -1000, 32767, -32768}));
}

TEST(WavParse, RefusesWithItsSentences) {
  const std::string fmt16 = chunk("fmt ", fmt_body(1, 1, 16000, 16));
  const std::string some = chunk("data", pcm({1, 2}));
  struct Case {
    std::string bytes;
    std::string sentence;
  };
  std::string not_wave = riff(fmt16 + some);
  not_wave.replace(8, 4, "AVI ");
  // Some cases turn on a false size. The LIST chunk that claims 0xFFFFFFFF bytes swallows the data
  // chunk behind it, so none is found. The format chunk that claims 16 bytes with two left in the
  // file counts as too short. A float tag does not help 16-bit samples: tag and width are judged
  // together.
  const std::vector<Case> cases = {
      {"RIFF" + u32le(4), "not a RIFF/WAVE file"},
      {not_wave, "not a RIFF/WAVE file"},
      {riff(""), "no data chunk"},
      {riff(fmt16 + chunk("LIST", "abcd")), "no data chunk"},
      {riff(fmt16 + chunk("LIST", "abcd", 0xFFFFFFFF) + some), "no data chunk"},
      {riff(chunk("fmt ", fmt_body(1, 1, 16000, 16).substr(0, 14)) + some), "fmt chunk too short"},
      {riff(chunk("fmt ", "", 16) + "\x01\x00"), "fmt chunk too short"},
      {riff(some + fmt16), "data chunk before any fmt chunk"},
      {riff(chunk("fmt ", fmt_body(1, 1, 44100, 16)) + chunk("LIST", "ab") + some),
       "sample rate is 44100 Hz; transcription needs 16000 Hz mono"},
      {riff(chunk("fmt ", fmt_body(1, 0, 16000, 16)) + some), "zero channels"},
      {riff(chunk("fmt ", fmt_body(1, 1, 16000, 8)) + some),
       "unsupported sample format (tag 1, 8-bit); expected 16-bit PCM or 32-bit float"},
      {riff(chunk("fmt ", fmt_body(3, 1, 16000, 16)) + some),
       "unsupported sample format (tag 3, 16-bit); expected 16-bit PCM or 32-bit float"},
      // Extensible with too short a body keeps its own tag.
      {riff(chunk("fmt ", fmt_body(0xFFFE, 1, 16000, 16)) + some),
       "unsupported sample format (tag 65534, 16-bit); expected 16-bit PCM or 32-bit float"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.bytes);
    // Must stop here on success, as reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(parsed) << c.sentence;
    EXPECT_EQ(parsed.error(), c.sentence);
  }
}

TEST(WavSamples, ScalesAndAveragesInFloat) {
  EXPECT_EQ(samples(pcm({-32768, 16384, 32767}) + "\x01", 1, 1, 16),
            (std::vector<float>{-1.0f, 0.5f, 32767.0f / 32768}));
  // Three channels summed in channel order in float, then divided.
  const float a = 0.1f, b = 0.2f, c = 0.7f;
  std::string three;
  for (float f : {a, b, c, 1.0f}) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    three += u32le(bits);
  }
  // Four floats make one frame of three and a rest of one, which is dropped. The expected value is
  // summed in the same order and type, because float addition rounds at each step and the
  // comparison is exact.
  EXPECT_EQ(samples(three, 3, 3, 32), (std::vector<float>{(a + b + c) / 3.0f}));
  EXPECT_EQ(samples("", 1, 1, 16), std::vector<float>{});
}

TEST(WavChunkHeader, WantsAPlausibleIdAndABodyWithin) {
  // The LIST chunk begins at 2 and ends at 14, where the second header begins; the whole is 22
  // bytes long.
  const std::string bytes = "xx" + chunk("LIST", "abcd") + "a?cd" + u32le(0);
  EXPECT_TRUE(chunk_header(bytes, 2));
  EXPECT_FALSE(chunk_header(bytes, 14));               // "?" in the id
  EXPECT_FALSE(chunk_header(bytes.substr(0, 13), 2));  // the body runs past
  EXPECT_TRUE(chunk_header("ab 1" + u32le(0), 0));
  // One byte is declared and none follows, so the chunk does not fit. With a size of 0, just
  // above, the header may end the data.
  EXPECT_FALSE(chunk_header("ab 1" + u32le(1), 0));
  // Seven bytes are left, one fewer than a header takes.
  EXPECT_FALSE(chunk_header(bytes, bytes.size() - 7));
  // Adding the 8 bytes of a header to this offset wraps round to 4, which would look like a place
  // inside the data. The bounds check has to hold without that sum.
  EXPECT_FALSE(chunk_header(bytes, UINT64_MAX - 3));
}

TEST(WavReadFile, NamesThePathInItsSentences) {
  TempDir dir;
  const auto s = ramp(5);
  testing::write_file(dir / "t.wav", take_header(10) + pcm(s));
  fs::create_symlink(dir / "t.wav", dir / "link.wav");
  // Reading follows a link to a regular file, unlike recorder_header and write_take, which take a
  // link at the name for no take.
  EXPECT_EQ(read_file(dir / "link.wav", files::system()), floats_of(s));

  const fs::path missing = dir / "missing.wav";
  EXPECT_EQ(read_file(missing, files::system()).error(),
            "cannot read " + missing.string() + ": No such file or directory (os error 2)");
  testing::write_file(dir / "text.wav", "hello");
  // A file that was read but not understood gets the path and the parser's own sentence, without
  // "cannot read", which is kept for files whose bytes could not be had.
  EXPECT_EQ(read_file(dir / "text.wav", files::system()).error(),
            (dir / "text.wav").string() + ": not a RIFF/WAVE file");
  EXPECT_EQ(read_file(dir.path(), files::system()).error(),
            "cannot read " + dir.path().string() + ": not a regular file");
  // A FIFO would block an open until a writer came: it is refused unopened.
  const fs::path fifo = dir / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_file(fifo, files::system()).error(),
            "cannot read " + fifo.string() + ": not a regular file");
}

}  // namespace
}  // namespace quarl::whisper::wav
