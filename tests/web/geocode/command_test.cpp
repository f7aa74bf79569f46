// The geocode_place command through the harness by name, against a loopback
// server playing the geocoding service: refusals before any request, the
// request itself, and every kind of answer.

#include "web/geocode/command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/commands/handler.h"
#include "app/seams.h"
#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "web/geocode/settings.h"
#include "json/json.h"
#include "support/http_server.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"

namespace quarl::geocode {
namespace {

using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::RawReply;
using quarl::testing::RawServer;

// Each fixture test calls start(), which points settings at the loopback server and builds a
// harness around them, then scripts a reply, invokes the command by name and compares the shown
// "ok: " or "error: " text. The server's log is the second witness: it tells whether a request
// went out, and with which path and headers. place() and london() use the harness that start()
// makes, so start() has to come first. The last test stands outside the fixture, since it wants an
// address where nothing listens.
const std::string LONDON = "/reverse?format=jsonv2&lat=51.5&lon=-0.127&zoom=15&addressdetails=1";

RawReply json_answer(std::string body, std::string type = "application/json") {
  // Braces evaluate from left to right, so the length is taken before the body is moved away.
  return {RawReply::head_of(
              200, {"Content-Type: " + type, "Content-Length: " + std::to_string(body.size())}),
          std::move(body)};
}

class Geocode : public ::testing::Test {
 protected:
  RawServer raw;

  // A second call replaces the harness and its settings but leaves raw as it was, so scripts and
  // log carry over.
  void start(std::chrono::milliseconds timeout = std::chrono::milliseconds(60'000),
             std::string site = "") {
    // The lookup stands in for the environment: names other than these two read as empty. The
    // time-out is then set on the struct itself.
    Settings s = read_settings([&](const char* name) -> std::string {
      if (std::string(name) == "QUARL_GEOCODE_BASE") return raw.base();
      if (std::string(name) == "QUARL_SITE") return site;
      return "";
    });
    s.total_timeout = timeout;
    framework::Builder b;
    b.setup([s](const framework::App& app) -> std::expected<void, std::string> {
      app::manage_seams(app, app::system_seams());
      app.manage(std::make_shared<Settings>(s));
      return {};
    });
    b.invoke_handler(commands::invoke_handler);
    h_ = std::make_unique<Harness>(std::move(b));
  }
  // The coordinates are pasted in as text, so a test chooses how the number is spelled, "10.0" or
  // "10". The language goes through the JSON writer, which escapes what a string may hold.
  std::string place(const std::string& lat, const std::string& lon, int zoom,
                    const std::string& lang = "en") {
    return shown(h_->invoke("geocode_place", R"({"lat":)" + lat + R"(,"lon":)" + lon +
                                                 R"(,"zoom":)" + std::to_string(zoom) +
                                                 R"(,"lang":)" +
                                                 json::to_compact(json::Value(lang)) + "}"));
  }
  std::string london(const std::string& lang = "en") { return place("51.5", "-0.127", 15, lang); }

 private:
  std::unique_ptr<Harness> h_;
};

TEST_F(Geocode, APlaceOrZoomThatIsRefusedSendsNothing) {
  start();
  // With an answer ready for any path, a request that slipped past the checks would show as "ok:
  // {}" as well as in the log.
  raw.script("*", json_answer("{}"));
  EXPECT_EQ(place("90.0001", "0", 15), "error: That isn't a place on Earth.");
  EXPECT_EQ(place("0", "180.5", 12), "error: That isn't a place on Earth.");
  EXPECT_EQ(place("0", "0", 14), "error: The map has no such zoom.");
  // Latitude and zoom are both wrong here, and the sentence about the place wins, so the place is
  // checked first.
  EXPECT_EQ(place("100", "0", 14), "error: That isn't a place on Earth.");
  EXPECT_TRUE(raw.log().empty());
  // The limits themselves are accepted: 90 and -180 go out.
  EXPECT_EQ(place("90", "-180", 12), "ok: {}");
  EXPECT_EQ(raw.log().back().path,
            "/reverse?format=jsonv2&lat=90&lon=-180&zoom=12&addressdetails=1");
}

TEST_F(Geocode, TheRequestAsksForThePlaceWithItsHeaders) {
  start(std::chrono::milliseconds(60'000), "https://pellow.example/");
  const std::string answer =
      R"({"place_id":1,"display_name":"Westminster, London","address":{"city":"London"}})";
  raw.script(LONDON, json_answer(answer));
  // The value as the JSON reader holds it: its members in byte order.
  EXPECT_EQ(
      london("en-GB,en;q=0.9"),
      R"(ok: {"address":{"city":"London"},"display_name":"Westminster, London","place_id":1})");
  // An assertion, because back() on an empty log is undefined.
  ASSERT_EQ(raw.log().size(), 1u);
  const auto sent = raw.log().back();
  EXPECT_EQ(sent.path, LONDON);
  EXPECT_EQ(sent.header("User-Agent"), "VoradoDi/1.3.0 (https://pellow.example/)");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Accept-Language"), "en-GB,en;q=0.9");
  // A whole number is written without a decimal point.
  raw.script("/reverse?format=jsonv2&lat=10&lon=-20&zoom=12&addressdetails=1", json_answer("[]"));
  EXPECT_EQ(place("10.0", "-20", 12), "ok: []");
}

TEST_F(Geocode, TheLanguageIsSentAsPlainHeaderCharacters) {
  start();
  raw.script(LONDON, json_answer("{}"));
  struct Row {
    std::string lang;
    std::string sent;
  };
  // Characters that don't fit are dropped, not replaced: "fr_FR" loses its underscore, and two
  // accented letters leave nothing, which falls back to "en".
  const Row rows[] = {
      {"en-GB,en;q=0.9", "en-GB,en;q=0.9"},
      {"", "en"},
      {"   ", "en"},
      {"\u00e9\u00e8", "en"},
      {"fr_FR", "frFR"},
      {std::string(100, 'a'), std::string(64, 'a')},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(london(row.lang), "ok: {}");
    EXPECT_EQ(raw.log().back().header("Accept-Language"), row.sent) << row.lang;
    // No site was given to start(), so the agent carries no address in brackets.
    EXPECT_EQ(raw.log().back().header("User-Agent"), "VoradoDi/1.3.0");
  }
}

TEST_F(Geocode, EveryJsonValueIsTheAnswerAndAnythingElseIsToldApart) {
  start();
  struct Row {
    RawReply reply;
    std::string answer;
  };
  // The status and the JSON reader decide, not the content type: a string sent as text/plain is an
  // answer, and so is the service's own error object under a 200. The 301 and 503 carry valid
  // JSON, so only their status refuses them. The last row promises 100 bytes and sends 7, which is
  // a failed read rather than bad JSON.
  const Row rows[] = {
      {json_answer(R"({"error":"Unable to geocode"})"), R"(ok: {"error":"Unable to geocode"})"},
      {json_answer(" [1, {\"b\":2, \"a\":1}] \n"), R"(ok: [1,{"a":1,"b":2}])"},
      {json_answer("42"), "ok: 42"},
      {json_answer("\"x\"", "text/plain"), R"(ok: "x")"},
      {json_answer("<html><body>busy</body></html>", "text/html"),
       "error: OpenStreetMap's answer wasn't JSON."},
      {json_answer(""), "error: OpenStreetMap's answer wasn't JSON."},
      {json_answer("{} {}"), "error: OpenStreetMap's answer wasn't JSON."},
      {{RawReply::head_of(301, {"Location: /elsewhere", "Content-Length: 2"}), "{}"},
       "error: OpenStreetMap answered 301."},
      {{RawReply::head_of(503, {"Content-Length: 2"}), "{}"}, "error: OpenStreetMap answered 503."},
      {{RawReply::head_of(200, {"Content-Length: 100"}), R"({"cut":)"},
       "error: OpenStreetMap's answer couldn't be read."},
  };
  std::size_t requests = 0;
  for (const Row& row : rows) {
    raw.script(LONDON, row.reply);
    EXPECT_EQ(london(), row.answer) << row.reply.head;
    // The log grows across rows, so a followed redirect to /elsewhere would put the count one
    // ahead.
    EXPECT_EQ(raw.log().size(), ++requests) << "one request, no redirect followed";
  }
}

TEST_F(Geocode, AnAnswerPastTheBoundOrThatStallsCannotBeReadAndSilenceIsUnreachable) {
  start(std::chrono::milliseconds(60'000));
  // 8 MiB of JSON text is read; one byte more is not.
  std::string most = "\"" + std::string((8u << 20) - 2, 'a') + "\"";
  raw.script(LONDON, json_answer(most));
  // The two quotes bring the text to exactly 8,388,608 bytes, and "ok: " adds the four.
  EXPECT_EQ(london().size(), 4 + most.size());
  raw.script(LONDON, json_answer("\"" + std::string((8u << 20) - 1, 'a') + "\""));
  EXPECT_EQ(london(), "error: OpenStreetMap's answer couldn't be read.");

  // The shorter time-out matters now: the replies below never finish, and would hold the test for
  // a minute.
  start(std::chrono::milliseconds(300));
  RawReply stalls = json_answer(R"({"partial":)");
  // json_answer() wrote the true length, which would complete the body. This head promises 50
  // bytes where 11 are sent, so the client is left waiting.
  stalls.head = RawReply::head_of(200, {"Content-Type: application/json", "Content-Length: 50"});
  stalls.then_silence = true;
  raw.script(LONDON, stalls);
  EXPECT_EQ(london(), "error: OpenStreetMap's answer couldn't be read.");

  // Silence before any head means unreachable; above, a head had arrived, so the same time-out was
  // a failed read.
  raw.script(LONDON, {"", "", true});
  EXPECT_EQ(london(), "error: OpenStreetMap couldn't be reached.");
}

TEST(GeocodeCommand, AClosedPortIsUnreachable) {
  Settings s;
  // The base is set directly, past read_settings, which would have added the closing slash that
  // the path is joined to.
  s.base = "http://127.0.0.1:" + std::to_string(quarl::testing::TestServer::closed_port()) + "/";
  framework::Builder b;
  b.setup([s](const framework::App& app) -> std::expected<void, std::string> {
    app::manage_seams(app, app::system_seams());
    app.manage(std::make_shared<Settings>(s));
    return {};
  });
  b.invoke_handler(commands::invoke_handler);
  Harness h(std::move(b));
  EXPECT_EQ(shown(h.invoke("geocode_place", R"({"lat":1,"lon":2,"zoom":12,"lang":"en"})")),
            "error: OpenStreetMap couldn't be reached.");
}

}  // namespace
}  // namespace quarl::geocode
