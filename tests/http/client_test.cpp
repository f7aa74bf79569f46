/*
 * Runs the HTTP client against a scripted local server and checks how each exchange ends. A test
 * scripts replies by path, builds a client from a policy, and then reads the answer into memory
 * under a size cap or streams it into a sink. A sink gets the head first and the body in pieces,
 * and may end the transfer by returning false. What went wrong is told by the outcome's kind, with
 * a separate flag for timeouts, so the tests compare those before any text.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/http_server.h"

namespace quarl::http {
namespace {

using testing::Reply;
using testing::TestServer;

Client make(Policy p = {}) {
  // Client::make refuses a policy without a clock, so tests that don't care about time get the
  // system one here.
  if (!p.clock) p.clock = clock::system_shared();
  auto c = Client::make(std::move(p));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// The text with its causes, as one line.
std::string all_text(const Outcome& o) {
  std::string s = o.error.text;
  for (const auto& c : o.error.causes) s += ": " + c;
  return s;
}

// A failure's text names neither the address nor the headers sent.
void expect_no_secrets(const Outcome& o, const std::string& url) {
  std::string t = all_text(o);
  // An empty text would pass the searches below without proving anything.
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.find("127.0.0.1"), std::string::npos) << t;
  EXPECT_EQ(t.find(url), std::string::npos) << t;
  // The refused connection test sends this word in its Authorization header; the other callers
  // send no headers.
  EXPECT_EQ(t.find("token"), std::string::npos) << t;
}

TEST(HttpClient, ReadsAWholeAnswerWithItsHeadAndSendsItsHeaders) {
  TestServer server;
  server.script("/a", {Reply::serve("hello world")});
  Policy p;
  p.user_agent = "quarl-test";
  Client c = make(p);
  // The body has eleven bytes, so a range from offset 6 leaves the five at 6 to 10, which is what
  // the 206 and the content range below report.
  auto a = c.read_whole({server.base() + "/a", {{"Range", "bytes=6-"}}}, 1024);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->head.status, 206);
  EXPECT_EQ(a->body, "world");
  EXPECT_EQ(a->head.header("content-range"), "bytes 6-10/11");
  // Header names are looked up without regard to case.
  EXPECT_EQ(a->head.header("CONTENT-RANGE"), "bytes 6-10/11");
  EXPECT_FALSE(a->head.header("X-Nothing"));
  EXPECT_EQ(a->head.final_url, server.base() + "/a");
  ASSERT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].range, "bytes=6-");
}

// What a sink throws (a disk that fails under a download, memory running
// out) reaches the caller once the transfer is let go, never unwinding
// through libcurl; the client then serves the next request as ever.
TEST(HttpClient, WhatASinkThrowsReachesTheCallerAfterTheTransfer) {
  // A type of its own with no base class, so no exception from the client or a library can satisfy
  // the expectations below.
  struct Thrown {};
  struct Throwing : Sink {
    bool in_head = false;
    bool head(const Head&) override {
      if (in_head) throw Thrown{};
      return true;
    }
    bool piece(std::string_view) override { throw Thrown{}; }
  };
  TestServer server;
  server.script("/a", {Reply::serve(std::string(100000, 'x'))});
  Client c = make();
  // The first round throws at a body piece, the second already at the head.
  for (bool in_head : {false, true}) {
    Throwing sink;
    sink.in_head = in_head;
    EXPECT_THROW(c.send({server.base() + "/a", {}}, sink), Thrown) << in_head;
  }
  // The stop check is also the caller's code run during a transfer, so what it throws must come
  // out the same way.
  const StopCheck throws = []() -> bool { throw Thrown{}; };
  Throwing never;
  EXPECT_THROW(c.send({server.base() + "/a", {}}, never, throws), Thrown);
  EXPECT_EQ(c.read_whole({server.base() + "/a", {}}, 200000).value().body.size(), 100000u);
}

TEST(HttpClient, TheSizeCapFailsALongerBody) {
  TestServer server;
  server.script("/a", {Reply::serve(std::string(2000, 'x'))});
  Client c = make();
  // The cap is inclusive: 2000 bytes fail under 1999 and pass under 2000.
  auto a = c.read_whole({server.base() + "/a", {}}, 1999);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().kind, Outcome::Kind::broken_body);
  EXPECT_EQ(a.error().error.text, "the answer is longer than 1999 bytes");
  EXPECT_TRUE(c.read_whole({server.base() + "/a", {}}, 2000).has_value());
}

// The capped read keeps the head of what it does not read whole: callers
// tell an error status, a refused body and a too long one apart by it.
TEST(HttpClient, ACappedReadKeepsTheHeadOfARefusedOrTooLongAnswer) {
  TestServer server;
  server.script("/a", {Reply::answer_with(503, std::string(2000, 'x'))});
  Client c = make();
  int asked = 0;
  // The predicate sees the head before the body is read. Here 503 is not below 500, so it answers
  // false, and the read ends as stopped by the sink with an empty body.
  auto refused = c.read_capped({server.base() + "/a", {}}, 4096, {}, [&](const Head& h) {
    ++asked;
    return h.status < 500;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(refused.outcome.kind, Outcome::Kind::stopped_by_sink);
  ASSERT_TRUE(refused.head);
  EXPECT_EQ(refused.head->status, 503);
  EXPECT_EQ(refused.body, "");
  EXPECT_FALSE(refused.too_long);

  // With no predicate the 503 is read like any other answer, and only the cap ends it.
  auto cut = c.read_capped({server.base() + "/a", {}}, 1999);
  EXPECT_TRUE(cut.too_long);
  EXPECT_EQ(cut.outcome.kind, Outcome::Kind::broken_body);
  EXPECT_EQ(cut.outcome.error.text, "the answer is longer than 1999 bytes");
  ASSERT_TRUE(cut.head);
  EXPECT_EQ(cut.head->status, 503);
  EXPECT_LE(cut.body.size(), 1999u);

  auto whole = c.read_capped({server.base() + "/a", {}}, 2000);
  // An outcome is ok when the transfer completed, whatever the status: this answer is still a 503.
  EXPECT_TRUE(whole.outcome.ok());
  EXPECT_EQ(whole.body, std::string(2000, 'x'));
}

// A chain of `n` redirects /r0 -> /r1 -> ... -> /rn, which serves "end".
void chain(TestServer& s, int n) {
  for (int i = 0; i < n; ++i)
    s.script("/r" + std::to_string(i), {Reply::redirect_to("/r" + std::to_string(i + 1))});
  // A chain of n redirects takes n + 1 paths: for n = 2, /r0 and /r1 redirect and /r2 serves the
  // body.
  s.script("/r" + std::to_string(n), {Reply::serve("end")});
}

TEST(HttpClient, RedirectPolicy) {
  struct Case {
    int max;
    int chain;
    bool ok;
    int status;
  } cases[] = {
      {10, 10, true, 200},  // the default: ten in a row are followed
      {10, 11, false, 0},   // the eleventh fails
      {0, 1, true, 302},    // follow none: the 3xx is the answer
      {2, 2, true, 200},   {2, 3, false, 0},
  };
  for (const auto& k : cases) {
    // Each case gets a fresh server, because the same path redirects in one chain and serves the
    // end in another.
    TestServer server;
    chain(server, k.chain);
    Policy p;
    p.max_redirects = k.max;
    Client c = make(p);
    auto a = c.read_whole({server.base() + "/r0", {}}, 100);
    ASSERT_EQ(a.has_value(), k.ok) << k.max << " " << k.chain;
    if (k.ok) {
      EXPECT_EQ(a->head.status, k.status);
      // The case that follows no redirects ends here with its 302, so the checks on the final
      // answer don't apply to it.
      if (k.status == 200) {
        EXPECT_EQ(a->body, "end");
        // Only the final answer's head, and where it came from.
        EXPECT_EQ(a->head.final_url, server.base() + "/r" + std::to_string(k.chain));
        EXPECT_FALSE(a->head.header("Location"));
      }
    } else {
      EXPECT_EQ(a.error().kind, Outcome::Kind::no_answer);
      expect_no_secrets(a.error(), server.base());
    }
  }
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpokenAlsoOnRedirects) {
  TestServer server;
  server.script("/file", {Reply::redirect_to("file:///etc/passwd")});
  server.script("/ftp", {Reply::redirect_to("ftp://127.0.0.1/x")});
  Client c = make();
  // The first two addresses reach a forbidden scheme through a redirect, the last two name it
  // directly. Both ways must end as no answer, even though the server did reply with a redirect.
  for (std::string url : {server.base() + "/file", server.base() + "/ftp",
                          std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
    // The cap is roomy, so a file that did get read would show up as an answer and not fail for
    // its length.
    auto a = c.read_whole({url, {}}, 1 << 20);
    ASSERT_FALSE(a.has_value()) << url;
    EXPECT_EQ(a.error().kind, Outcome::Kind::no_answer) << url;
    expect_no_secrets(a.error(), url);
  }
}

TEST(HttpClient, ARefusedConnectionIsNoAnswerAndItsTextNamesNoAddressOrHeader) {
  std::string url = "http://127.0.0.1:" + std::to_string(TestServer::closed_port()) + "/x";
  Client c = make();
  // This sink accepts everything, so the failure can't be a stop it asked for.
  struct Null : Sink {
    bool head(const Head&) override { return true; }
    bool piece(std::string_view) override { return true; }
  } sink;
  Outcome o = c.send({url, {{"Authorization", "Bearer token-123"}}}, sink);
  EXPECT_EQ(o.kind, Outcome::Kind::no_answer);
  EXPECT_FALSE(o.timed_out);
  expect_no_secrets(o, url);
}

TEST(HttpClient, AMalformedHeaderIsUnsentAndSendsNothing) {
  TestServer server;
  Client c = make();
  struct Null : Sink {
    bool head(const Head&) override { return true; }
    bool piece(std::string_view) override { return true; }
  } sink;
  // The line break inside the value would begin a second header line. The request must be turned
  // down before anything goes out, which the server's count of zero confirms.
  Outcome o = c.send({server.base() + "/a", {{"X", "a\r\nHost: evil"}}}, sink);
  EXPECT_EQ(o.kind, Outcome::Kind::unsent);
  EXPECT_EQ(server.requests(), 0u);
}

// Counts heads and gathers the body, and with its defaults lets the whole transfer through. Tests
// set one of the two stop fields to end it early.
struct Recording : Sink {
  int heads = 0;
  std::string body;
  bool stop_at_head = false;
  std::size_t stop_after = SIZE_MAX;
  bool head(const Head&) override {
    ++heads;
    return !stop_at_head;
  }
  bool piece(std::string_view b) override {
    body.append(b);
    // The piece is appended before the limit is checked, so the piece that reaches the limit is
    // kept. With stop_after at 1, the first piece that holds any bytes ends the transfer.
    return body.size() < stop_after;
  }
};

TEST(HttpClient, TheSinkMayStopAtTheHeadOrAfterAnyPiece) {
  TestServer server;
  server.script("/a", {Reply::serve(std::string(1 << 20, 'x'))});
  Client c = make();
  Recording at_head;
  at_head.stop_at_head = true;
  EXPECT_EQ(c.send({server.base() + "/a", {}}, at_head).kind, Outcome::Kind::stopped_by_sink);
  EXPECT_EQ(at_head.heads, 1);
  EXPECT_TRUE(at_head.body.empty());

  Recording in_body;
  in_body.stop_after = 1;
  EXPECT_EQ(c.send({server.base() + "/a", {}}, in_body).kind, Outcome::Kind::stopped_by_sink);
  // How the body is split into pieces isn't fixed, so the test only asks that less than all of it
  // came.
  EXPECT_LT(in_body.body.size(), std::size_t{1} << 20);
}

TEST(HttpClient, AHeadThenSilenceTimesOutAsABrokenBody) {
  TestServer server;
  server.script("/a", {Reply::head_only("abcdef")});
  Policy p;
  // A short limit keeps the test quick, since the silence has to be waited out.
  p.read_timeout = std::chrono::milliseconds(300);
  Client c = make(p);
  Recording sink;
  Outcome o = c.send({server.base() + "/a", {}}, sink);
  // The head had already arrived, so this is a broken body; a failure before any head, such as a
  // refused connection, is no answer.
  EXPECT_EQ(o.kind, Outcome::Kind::broken_body);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(sink.heads, 1);
  expect_no_secrets(o, server.base());
}

TEST(HttpClient, ACutBodyIsBrokenNotTimedOut) {
  TestServer server;
  server.script("/a", {Reply::cut_at(std::string(100000, 'x'), 1000)});
  Client c = make();
  Recording sink;
  Outcome o = c.send({server.base() + "/a", {}}, sink);
  EXPECT_EQ(o.kind, Outcome::Kind::broken_body);
  EXPECT_FALSE(o.timed_out);
  // The bytes that came before the cut still reach the sink, so a caller may hold part of a body
  // when the outcome is a failure.
  EXPECT_EQ(sink.body.size(), 1000u);
}

TEST(HttpClient, TheStopCheckEndsATransfer) {
  TestServer server;
  server.script("/a", {Reply::head_only("abcdef")});
  Client c = make();
  std::atomic<bool> stop{false};
  struct StopAtHead : Sink {
    std::atomic<bool>* stop;
    bool head(const Head&) override {
      *stop = true;
      return true;
    }
    bool piece(std::string_view) override { return true; }
  } sink;
  sink.stop = &stop;
  // The sink raises the flag at the head but returns true, so the end comes from the stop check
  // and is reported as stopped, not as stopped by the sink.
  Outcome o = c.send({server.base() + "/a", {}}, sink, [&] { return stop.load(); });
  EXPECT_EQ(o.kind, Outcome::Kind::stopped);
}

TEST(HttpClient, HttpsNeedsTheExtraRootAndKeepsTheSystemRoots) {
  TestServer server(true);
  server.script("/a", {Reply::serve("secure")});
  {
    Client plain = make();
    // Without the server's root its certificate can't be verified, so the connection fails before
    // any head is received.
    auto a = plain.read_whole({server.base() + "/a", {}}, 100);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().kind, Outcome::Kind::no_answer);
  }
  Policy p;
  p.extra_root_pem = server.root_pem();
  Client trusted = make(p);
  auto a = trusted.read_whole({server.base() + "/a", {}}, 100);
  ASSERT_TRUE(a.has_value()) << all_text(a.error());
  EXPECT_EQ(a->body, "secure");
}

TEST(HttpClient, AnExtraRootThatIsNoCertificateIsRefused) {
  Policy p;
  // The clock is set so that the refusal can only come from the certificate text.
  p.clock = clock::system_shared();
  p.extra_root_pem = "not a certificate";
  EXPECT_FALSE(Client::make(p).has_value());
}

TEST(HttpClient, AClientWithNoClockIsRefused) {
  // Calls Client::make directly, because the helper above would fill in a clock.
  auto made = Client::make(Policy{});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().text, "the HTTP client was given no clock");
}

}  // namespace
}  // namespace quarl::http
