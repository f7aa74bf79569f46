/*
 * Runs download() against local HTTP servers that play scripted replies, then checks the files
 * left on disk, the requests made, the waits asked for and the progress events. Fixture holds the
 * shared state, and its run() passes the folder, seam, options and a recording progress callback,
 * so a test changes options or seam before calling it. Waits are recorded instead of slept, which
 * keeps the retry tests quick. The tests at the end call the policy, mirrors, range_header,
 * error_chain and backoff directly, with no server.
 */
#include "models/model_files/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>

#include "crypto/sha256.h"
#include "files/error.h"
#include "models/model_files/presence.h"
#include "support/faulty_files.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quarl::model_files {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TempDir;
using testing::TestServer;

// The standard fixes the output of mt19937, so a given length and seed give the same bytes, and
// the same digest, on each run. Each output is cut down to its low byte.
std::string bytes_of(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// A small model the test serves, with its name, digest and size.
struct Model {
  std::string file = "tiny.bin";
  std::string body;
  std::string digest;
  explicit Model(std::size_t n, unsigned seed = 1) : body(bytes_of(n, seed)) {
    digest = crypto::sha256_hex(body);
  }
  // Size and digest come from body itself, so serving body unchanged always fits the spec. A test
  // that wants a bad download changes what the server sends, not the spec.
  ModelSpec spec() const { return ModelSpec{file, digest, body.size()}; }
  std::string path() const { return "/" + file; }
};

// GoogleTest builds a new Fixture for each test, so the recordings start empty. They are not
// cleared between two run() calls in one test. tmp must stay declared before folder, which is
// built from it, and folder is only a name here: nothing has created it yet.
struct Fixture : ::testing::Test {
  TempDir tmp;
  std::filesystem::path folder = tmp / "models";
  TestServer server;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
  DownloadOptions options;
  files::Files* seam = &files::system();  // what the download goes through

  Fixture() {
    // Long enough for a loaded machine; the tests of silence shorten it.
    options.read_timeout = 60000ms;
    // Returning true means the wait ran its full time; a false would end the whole download.
    options.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard l(mutex);
      sleeps.push_back(d);
      return true;
    };
  }
  Progress progress() {
    return [this](std::uint64_t r, std::uint64_t t) {
      std::lock_guard l(mutex);
      events.emplace_back(r, t);
    };
  }
  auto run(const Model& m, std::vector<std::string> mirrors) {
    return download(*seam, clock::system(), folder, m.spec(), mirrors, progress(), options);
  }
  std::filesystem::path part(const Model& m) { return folder / (m.file + ".part"); }
  // Lists the Range header of each request to server in the order they came, with "-" for a
  // request that had none. Requests to a second server are not in it.
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const auto& l : server.log()) out.push_back(l.range.value_or("-"));
    return out;
  }
  // Both halves matter: the final name holds the exact bytes, and the part file is gone.
  void expect_in_place(const Model& m) {
    EXPECT_EQ(testing::read_file(folder / m.file), m.body);
    EXPECT_FALSE(std::filesystem::exists(part(m)));
  }
};

TEST_F(Fixture, APresentModelMakesNoRequestAndSendsNoEvent) {
  Model m(1000);
  testing::write_file(folder / m.file, std::string(1000, 'x'));  // content is never read
  // The server could serve the model in full, so a needless download would succeed; only the
  // request and event counts would show it.
  server.script(m.path(), {Reply::serve(m.body)});
  auto r = run(m, {server.base()});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->present);
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(Fixture, AnAbsentModelIsDownloadedIntoANewFolderWithProgress) {
  Model m(300000);
  server.script(m.path(), {Reply::serve(m.body)});
  auto r = run(m, {server.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->present);
  EXPECT_EQ(r->path, (folder / m.file).string());
  expect_in_place(m);
  ASSERT_FALSE(events.empty());
  // The first event comes with the first piece, then at most one per
  // hundredth, and the last says everything is in.
  std::uint64_t step = progress_step(m.body.size());
  EXPECT_GT(events.front().first, 0u);
  // The loop stops before the last event, which may follow the one before it by less than a step.
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_GE(events[i].first - events[i - 1].first, step);
  // The limit allows the first event, a hundred steps of a hundredth and the last event.
  EXPECT_LE(events.size(), 102u);
  EXPECT_EQ(events.back(), (std::pair<std::uint64_t, std::uint64_t>{m.body.size(), m.body.size()}));
  for (const auto& e : events) EXPECT_EQ(e.second, m.body.size());
}

TEST_F(Fixture, A404MovesToTheNextMirrorWithNoWait) {
  Model m(5000);
  TestServer second;
  server.script(m.path(), {Reply::with_status(404)});
  second.script(m.path(), {Reply::serve(m.body)});
  auto r = run(m, {server.base(), second.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  // A status such as 404 is an answer, not a broken connection, so the mirror is given up after
  // one request with no backoff.
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(server.requests(), 1u);
  expect_in_place(m);
}

TEST_F(Fixture, ARefusedConnectionTwiceFailsTheMirrorAfterOneWait) {
  Model m(5000);
  std::string closed = "http://127.0.0.1:" + std::to_string(TestServer::closed_port());
  auto r = run(m, {closed});
  ASSERT_FALSE(r.has_value());
  // While no body has come from a mirror it gets two tries, so there is one wait between them and
  // none after the second.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2000ms}));
  EXPECT_TRUE(r.error().starts_with("could not download tiny.bin. " + closed + "/tiny.bin: "))
      << r.error();
  EXPECT_TRUE(r.error().ends_with("(tried 2 times)")) << r.error();
  EXPECT_FALSE(std::filesystem::exists(part(m)));
}

TEST_F(Fixture, ACutIsResumedWithARangeIntoTheSamePartFileAndDigest) {
  Model m(3 * 1048576);
  // The first reply breaks off after 1 MiB of 3. The next request must ask from byte 1048576, the
  // count already written, and the run succeeds only if the digest covers the bytes of both
  // replies.
  server.script(m.path(), {Reply::cut_at(m.body, 1048576), Reply::serve(m.body)});
  auto r = run(m, {server.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2000ms}));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=1048576-"}));
  expect_in_place(m);
}

TEST_F(Fixture, AWholeFileAnsweredToARangeStartsOverFromByteZero) {
  Model m(3 * 1048576);
  // The second reply sends the whole file although a range was asked for. Appended to the 1 MiB
  // already there it would make 4 MiB instead of 3, so the part file, the digest and the count
  // must all start again.
  server.script(m.path(), {Reply::cut_at(m.body, 1048576), Reply::ignoring_range(m.body)});
  auto r = run(m, {server.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=1048576-"}));
  expect_in_place(m);
  // Progress started again: some event after the cut reports less than before it.
  bool went_back = false;
  for (std::size_t i = 1; i < events.size(); ++i)
    went_back = went_back || events[i].first < events[i - 1].first;
  EXPECT_TRUE(went_back);
}

TEST_F(Fixture, AfterSomeBodySevenFailuresInAnyMixAreRetriedAndTheEighthFails) {
  // The head_only reply below goes silent, and each such silence lasts for the full read timeout.
  options.read_timeout = 500ms;
  Model m(100000);
  server.script(m.path(),
                {Reply::cut_at(m.body, 1000),  // 1: a piece, then broken
                 Reply::cut_at(m.body, 0),     // 2: broken before any piece
                 Reply::with_status(204),      // 3: ends early (and starts over)
                 Reply::cut_at(m.body, 0), Reply::head_only(m.body), Reply::with_status(204),
                 Reply::cut_at(m.body, 0), Reply::cut_at(m.body, 0),  // 8
                 Reply::serve(m.body)});
  auto r = run(m, {server.base()});
  ASSERT_FALSE(r.has_value());
  // The first piece opens the longer allowance of eight tries. Failures 1 to 5 wait 2000ms times
  // their number, 6 and 7 are held at 10000ms, and the eighth gives up without waiting, which
  // makes seven waits.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 6000ms, 8000ms, 10000ms,
                                                            10000ms, 10000ms}));
  EXPECT_TRUE(r.error().ends_with("(tried 8 times)")) << r.error();
  // The ninth reply would have succeeded, so a ninth request would show up both here and in the
  // result.
  EXPECT_EQ(server.requests(), 8u);
  EXPECT_FALSE(std::filesystem::exists(part(m)));
}

TEST_F(Fixture, EveryPieceSetsTheCountBackToZero) {
  Model m(100000);
  std::vector<Reply> replies;
  // Ten cuts are more than the eight failures allowed in a row. The run gets through only because
  // each reply brings a piece before it breaks.
  for (int i = 0; i < 10; ++i) replies.push_back(Reply::cut_at(m.body, 1000 * (i + 1)));
  replies.push_back(Reply::serve(m.body));
  server.script(m.path(), replies);
  auto r = run(m, {server.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  // With the count back at zero each failure is again the first, so the wait stays at 2000ms and
  // does not grow.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(10, 2000ms));
  expect_in_place(m);
}

TEST_F(Fixture, BeforeAnyBodyAnEmptyAnswerIsRetried) {
  Model m(5000);
  // A 204 has no body. Unlike a 404 it counts as a failed try, and the second of the two tries
  // then succeeds.
  server.script(m.path(), {Reply::with_status(204), Reply::serve(m.body)});
  auto r = run(m, {server.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2000ms}));
}

TEST_F(Fixture, AHeadThenSilenceIsABrokenBodyAndResumesWithARange) {
  options.read_timeout = 500ms;
  Model m(100000);
  server.script(m.path(),
                {Reply::cut_at(m.body, 1000), Reply::head_only(m.body), Reply::serve(m.body)});
  auto r = run(m, {server.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The silent reply added no bytes, so the third request asks from byte 1000 just as the second
  // did.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=1000-", "bytes=1000-"}));
  // The silence brought no piece, so the count went on.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
  expect_in_place(m);
}

TEST_F(Fixture, OneByteTooManyFailsWithNoRetry) {
  Model m(5000);
  // The reply is 5001 bytes for a spec of 5000. The surplus is an error of its own, reported in
  // place of a digest mismatch, and asking again is not tried.
  server.script(m.path(), {Reply::serve(m.body + "x")});
  auto r = run(m, {server.base()});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().ends_with(": sent more than the expected 5000 bytes")) << r.error();
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_FALSE(std::filesystem::exists(part(m)));
  EXPECT_FALSE(std::filesystem::exists(folder / m.file));
}

TEST_F(Fixture, AWrongDigestRemovesThePartFileAndTheNextMirrorStartsFromZero) {
  Model m(200000);
  TestServer second;
  std::string wrong = m.body;
  // One flipped bit leaves the length right, so only the digest can tell the two bodies apart.
  wrong[100] ^= 1;
  server.script(m.path(), {Reply::cut_at(wrong, 1000), Reply::serve(wrong)});
  second.script(m.path(), {Reply::serve(m.body)});
  auto r = run(m, {server.base(), second.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(second.log().size(), 1u);
  // No range: the bytes from the first mirror were thrown away with its part file, so nothing of
  // them can mix with the second mirror's.
  EXPECT_FALSE(second.log()[0].range);
  expect_in_place(m);

  // Alone, the mismatch is the answer and nothing is left.
  std::filesystem::remove(folder / m.file);
  // Without the removal above, the model would count as present and no request would be made. Both
  // scripted replies are used up by now; the digest expected below shows that the server goes on
  // sending the wrong body.
  auto alone = run(m, {server.base()});
  ASSERT_FALSE(alone.has_value());
  EXPECT_NE(
      alone.error().find(": SHA-256 " + crypto::sha256_hex(wrong) + " does not match " + m.digest),
      std::string::npos)
      << alone.error();
  EXPECT_TRUE(testing::TempDir::names_in(folder).empty());
}

TEST_F(Fixture, ALeftoverPartFileIsEmptied) {
  Model m(5000);
  // The leftover is longer than the model, 7000 bytes against 5000, so writing over it without
  // emptying it would leave 2000 stale bytes at the end. It must not be resumed from either, hence
  // no range.
  testing::write_file(part(m), std::string(7000, 'z'));
  server.script(m.path(), {Reply::serve(m.body)});
  auto r = run(m, {server.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(server.log()[0].range);
  expect_in_place(m);
}

// The disk refusing a step of the part file: the mirror fails with the
// step's sentence and its real cause, and neither the part file nor a model
// is left behind.
TEST_F(Fixture, APartFileStepThatFailsAnswersItsCauseAndLeavesNothing) {
  using testing::Op;
  // One fault for each case: the nth call of the given kind fails with code. A failing close is
  // reported as a flush, like a failing sync, since either can be the first to tell that written
  // data did not reach the disk.
  struct Case {
    Op op;
    std::size_t nth;  // the part file's create is write 1, its first piece write 2
    int code;
    std::string step;
  } cases[] = {
      {Op::write, 2, EIO, "cannot write"},    {Op::write, 2, ENOSPC, "cannot write"},
      {Op::write, 1, ENOSPC, "cannot write"}, {Op::sync, 1, EIO, "cannot flush"},
      {Op::sync, 1, ENOSPC, "cannot flush"},  {Op::close, 1, EIO, "cannot flush"},
  };
  Model m(200000);
  std::filesystem::create_directories(folder);  // no folder flush before the part file's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step + " " + files::os_error_text(c.code));
    // A new server for each case keeps the request count below at one per case.
    TestServer mirror;
    mirror.script(m.path(), {Reply::serve(m.body)});
    testing::FaultyFiles twin;
    twin.fail_nth(c.op, c.nth, c.code);
    // twin lives for one pass of the loop only, so seam must be set again in each pass before
    // run() uses it.
    seam = &twin;
    auto r = run(m, {mirror.base()});
    ASSERT_FALSE(r.has_value());
    // Shows that the planted fault was really reached and the failure did not come from somewhere
    // else.
    EXPECT_FALSE(twin.fault_pending());
    EXPECT_EQ(r.error(), "could not download tiny.bin. " + mirror.base() + "/tiny.bin: " + c.step +
                             " " + part(m).string() + ": " + files::os_error_text(c.code));
    // A disk error is not retried: there is one request and no "tried" ending in the message.
    EXPECT_EQ(mirror.requests(), 1u);
    EXPECT_TRUE(TempDir::names_in(folder).empty());
  }
}

// A link planted at the part name is removed, never written through: the
// file it points at (or the name where none is yet) stays as it was, and
// the model lands whole under its own name.
TEST_F(Fixture, ALinkAtThePartNameIsReplacedNotWrittenThrough) {
  Model m(50000);
  const std::filesystem::path outside = tmp / "outside";
  struct Case {
    const char* what;
    std::optional<std::string> outside_bytes;  // none: the link dangles
  } cases[] = {{"a link to a file", "precious"}, {"a dangling link", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before left a finished model in the folder; it would count as present and the link
    // would not be touched.
    std::filesystem::remove_all(folder);
    std::filesystem::remove(outside);
    std::filesystem::create_directories(folder);
    if (c.outside_bytes) testing::write_file(outside, *c.outside_bytes);
    // Creating a link does not need its target, so the same line makes the dangling one.
    std::filesystem::create_symlink(outside, part(m));
    TestServer mirror;
    mirror.script(m.path(), {Reply::serve(m.body)});
    auto r = run(m, {mirror.base()});
    ASSERT_TRUE(r.has_value()) << r.error();
    // symlink_status does not follow links, so a link moved to the final name would fail here even
    // if it led to a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / m.file)));
    expect_in_place(m);
    if (c.outside_bytes) {
      EXPECT_TRUE(testing::read_file(outside) == *c.outside_bytes) << "the outside file changed";
    } else {
      // Had the download opened the dangling link for writing, the missing file would have been
      // created at this path.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside)));
    }
  }
}

TEST_F(Fixture, EveryMirrorFailingNamesEachAddressInOrder) {
  Model m(5000);
  TestServer second;
  server.script(m.path(), {Reply::with_status(404)});
  second.script(m.path(), {Reply::with_status(500)});
  auto r = run(m, {server.base(), second.base()});
  ASSERT_FALSE(r.has_value());
  // A 500 is treated like the 404: one request, no wait and no "tried" ending. The mirrors are
  // joined with "; " in the order given.
  EXPECT_EQ(r.error(), "could not download tiny.bin. " + server.base() +
                           "/tiny.bin: HTTP status 404; " + second.base() +
                           "/tiny.bin: HTTP status 500");
}

TEST_F(Fixture, TooManyRedirectsOrARedirectToAFileFailTheRequest) {
  Model m(5000);
  // Builds a chain from /r0 to /r11. Starting at /r0 it takes eleven redirects to reach the file,
  // one over the limit; starting at /r1 it takes ten.
  for (int i = 0; i < 11; ++i)
    server.script("/r" + std::to_string(i) + "/tiny.bin",
                  {Reply::redirect_to("/r" + std::to_string(i + 1) + "/tiny.bin")});
  server.script("/r11/tiny.bin", {Reply::serve(m.body)});
  server.script("/f/tiny.bin", {Reply::redirect_to("file:///etc/hostname")});
  auto r = run(m, {server.base() + "/r0", server.base() + "/f"});
  ASSERT_FALSE(r.has_value());
  // Each try at the first mirror asks for /r0 to /r10, eleven requests, and there are two tries.
  // The second mirror asks for /f twice, as the file address is refused without another request:
  // 22 + 2 = 24.
  EXPECT_EQ(server.requests(), 2u * 11 + 2u);  // nothing of /r11 was asked for
  EXPECT_NE(r.error().find("/r0/tiny.bin: "), std::string::npos);
  EXPECT_TRUE(r.error().ends_with("(tried 2 times)")) << r.error();
  // Ten in a row are followed.
  auto ten = run(m, {server.base() + "/r1"});
  EXPECT_TRUE(ten.has_value()) << ten.error();
}

TEST_F(Fixture, AnHttpsMirrorDownloadsWithTheTestRootAndFailsWithoutIt) {
  Model m(5000);
  TestServer https(true);
  https.script(m.path(), {Reply::serve(m.body)});
  // This run comes first, while no extra root is set. Its failure shows that the later success is
  // owed to the root and not to a certificate left unchecked.
  EXPECT_FALSE(run(m, {https.base()}).has_value());
  options.extra_root_pem = https.root_pem();
  auto r = run(m, {https.base()});
  ASSERT_TRUE(r.has_value()) << r.error();
  expect_in_place(m);
}

TEST_F(Fixture, ANinetyNineByteFileReportsEveryByte) {
  // A hundredth of 99 is less than one byte, so the step is held at one; a step of zero would not
  // space the events at all.
  EXPECT_EQ(progress_step(99), 1u);
  Model m(99);
  server.script(m.path(), {Reply::serve(m.body)});
  ASSERT_TRUE(run(m, {server.base()}).has_value());
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().first, 99u);
}

TEST_F(Fixture, TheStopCheckEndsTheDownloadRemovesThePartFileAndTriesNoOtherMirror) {
  Model m(400000);
  TestServer second;
  Reply slow = Reply::serve(m.body);
  // 400000 bytes at 1000 every 20ms take about 8 seconds, so most of the body is still to come
  // when the stop is asked for after 5000.
  slow.pace_bytes = 1000;
  slow.pace_delay = 20ms;
  server.script(m.path(), {slow});
  second.script(m.path(), {Reply::serve(m.body)});
  // Atomic, so the progress callback may set it and the stop check read it on different threads.
  std::atomic<bool> stop{false};
  options.stop = [&] { return stop.load(); };
  auto p = [&](std::uint64_t received, std::uint64_t) {
    if (received > 5000) stop = true;
  };
  // Calls download() directly because run() always passes the recording callback, and this test
  // needs its own to raise the flag.
  auto r = download(*seam, clock::system(), folder, m.spec(), {server.base(), second.base()}, p,
                    options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(second.requests(), 0u);
  EXPECT_FALSE(std::filesystem::exists(part(m)));
}

TEST_F(Fixture, AWaitCutShortEndsTheDownload) {
  Model m(5000);
  TestServer second;
  server.script(m.path(), {Reply::cut_at(m.body, 1000)});
  second.script(m.path(), {Reply::serve(m.body)});
  // A false from the wait ends everything, not just this mirror: the first server is not asked
  // again and the second is not asked at all, though it could serve the model.
  options.sleep = [](std::chrono::milliseconds) { return false; };
  auto r = run(m, {server.base(), second.base()});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_EQ(second.requests(), 0u);
  EXPECT_FALSE(std::filesystem::exists(part(m)));
}

// Fixture replaces read_timeout, so the defaults are checked on a DownloadOptions left untouched.
TEST(DownloadConstants, TheRealClientPolicy) {
  DownloadOptions o;
  http::Policy p = download_policy(o, clock::system());
  EXPECT_EQ(p.connect_timeout, 15000ms);
  EXPECT_EQ(p.read_timeout, 30000ms);
  EXPECT_EQ(p.total_timeout, 0ms);
  EXPECT_EQ(p.max_redirects, 10);
  EXPECT_TRUE(p.extra_root_pem.empty());
}

TEST(Mirrors, Table) {
  struct Case {
    std::vector<std::string> manifest;
    std::string first, second;
    std::vector<std::string> want;
  } cases[] = {
      {{},
       "https://a/quarl/models",
       "https://hub/x/resolve/main",
       {"https://a/quarl/models", "https://hub/x/resolve/main"}},
      {{"https://m1/", "https://m2"},
       "https://a",
       "https://b",
       {"https://m1", "https://m2", "https://a", "https://b"}},
      // A fixed address listed by the manifest with slashes: once, at the manifest's place.
      {{"https://m1", "https://b///"},
       "https://a",
       "https://b",
       {"https://m1", "https://b", "https://a"}},
      {{"///", ""}, "", "https://b", {"https://b"}},
      {{"https://m", "https://m"}, "https://m/", "https://m", {"https://m"}},
      {{"https://m", "https://M"}, "", "", {"https://m", "https://M"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mirrors(c.manifest, c.first, c.second), c.want);
}

// A resumed reply is accepted only with status 206 and a content-range that, after trimming spaces
// and tabs, begins with "bytes ", the offset asked for and a dash. The number must match whole:
// for 1048576 both 104857 and 10485760 fail. What follows the dash may be missing, but a non-ASCII
// or control character there, other than a tab, makes the header unusable.
TEST(RangeHeader, Table) {
  struct Case {
    int status;
    std::optional<std::string> value;
    std::uint64_t offset;
    bool want;
  } cases[] = {
      {206, "bytes 1048576-2097151/4194304", 1048576, true},
      {206, "bytes 1048576-", 1048576, true},
      {206, "  \tbytes 1048576-2097151/4194304 \t", 1048576, true},
      {206, "bytes 1048576-\t2097151/*", 1048576, true},
      {200, "bytes 1048576-2097151/4194304", 1048576, false},
      {206, std::nullopt, 1048576, false},
      {206, "bytes 1048577-", 1048576, false},
      {206, "bytes 104857-", 1048576, false},
      {206, "bytes 10485760-", 1048576, false},
      {206, "bytes=1048576-", 1048576, false},
      {206, "bytes 1048576-\xc3\xa9", 1048576, false},
      {206, "bytes 1048576-\x7f", 1048576, false},
      {206, "", 1048576, false},
  };
  for (const auto& c : cases) {
    http::Head h;
    h.status = c.status;
    // A case without a value sends no header at all, which differs from the empty header of the
    // last case.
    if (c.value) h.headers.emplace_back("content-range", *c.value);
    EXPECT_EQ(range_header(h, c.offset), c.want) << c.status << " " << c.value.value_or("(none)");
  }
}

// The message and its causes are joined with ": ", outermost first. A cause is skipped even when
// it is only part of the text before it: "inner" is left out after "timed out: inner", while
// "other" is still added.
TEST(ErrorChain, Table) {
  struct Case {
    http::Error e;
    std::string want;
  } cases[] = {
      {{"a", {}}, "a"},
      {{"error sending request", {"Couldn't connect to server"}},
       "error sending request: Couldn't connect to server"},
      {{"outer", {"middle", "inner"}}, "outer: middle: inner"},
      // A cause already told is not told twice.
      {{"timed out: inner", {"inner", "other"}}, "timed out: inner: other"},
      {{"x", {"y", "y"}}, "x: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_chain(c.e), c.want);
}

// The wait is 2000ms times the attempt, counted from 1, and reaches its limit at attempt 5;
// attempt 100 would otherwise wait 200 seconds.
TEST(Backoff, WaitsTwoSecondsAnAttemptUpToTen) {
  std::vector<std::chrono::milliseconds> seen;
  for (std::uint32_t a : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 100u})
    backoff(a, [&](std::chrono::milliseconds d) {
      seen.push_back(d);
      return true;
    });
  EXPECT_EQ(seen, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 6000ms, 8000ms, 10000ms,
                                                          10000ms, 10000ms, 10000ms}));
  // The sleep's false is handed back to the caller, which is how a wait cut short can end a
  // download.
  EXPECT_FALSE(backoff(1, [](std::chrono::milliseconds) { return false; }));
}

}  // namespace
}  // namespace quarl::model_files
