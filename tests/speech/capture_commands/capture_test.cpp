// The live-capture commands as the page meets them, by command name, over
// the fake speech engine: the pushed audio's forms and refusals, the
// events in the order they arose, stopping with and without a kept take,
// cancelling, rewinding, and a capture replaced by the next.
#include "speech/capture_commands/capture.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "crypto/base64/base64.h"
#include "support/capture_app.h"
#include "support/speech_audio.h"
#include "support/system_audio_feed.h"
#include "support/temp_dir.h"
#include "speech/whisper/wav.h"

namespace quarl::capture_commands {
namespace {

using namespace std::chrono_literals;
using framework::Payload;
using framework::testing::shown;
using quarl::testing::audio;
using quarl::testing::eventually;
using quarl::testing::FakeSpeech;
using quarl::testing::join;
using quarl::testing::pcm;
using quarl::testing::QUIET;
using quarl::testing::speaking;
using quarl::testing::SPEECH;
namespace fs = std::filesystem;

// The fixture behind the tests below. Commands go through the harness by name and come back as
// text, "ok: ..." or "error: ...", while the worker runs on its own thread. So the tests wait on
// something observable (an event, the decode count, a field of the worker's slot) before the next
// step. The fake engine's mode decides whether a decode answers, fails, throws or hangs, and is
// set before the capture whose decode it should shape.
struct Capture : ::testing::Test, quarl::testing::CaptureApp {
  // A derived destructor's body runs before its bases are destroyed, so the harness and the state
  // are still alive here, and a capture that a failed test left running is ended before they go.
  ~Capture() override { shutdown(state.get(), h->app().state<system_audio::SystemAudio>()); }

  std::string invoke(const std::string& command, const std::string& args = "{}") {
    return shown(h->invoke(command, args));
  }
  std::string push(const std::vector<float>& samples) { return push_raw(pcm(samples)); }
  std::string push_raw(std::string bytes) {
    return shown(
        h->invoke({.command = "capture_push", .payload = Payload::bytes(std::move(bytes))}));
  }
  // For commands that may wait on the worker: the test keeps the future and goes on to release the
  // decode or send another command meanwhile. With invoke, a test that holds the decode itself
  // would block before it could let go.
  std::future<framework::Answer> start(const std::string& command, const std::string& args = "{}") {
    return h->start({.command = command, .payload = Payload::json(args)});
  }

  // Each event becomes its name, a space and its JSON payload, in the order the harness recorded
  // them, so one comparison checks order, content and the absence of extras. The default prefix
  // leaves out events that are not the capture's.
  std::vector<std::string> seen(const std::string& prefix = "capture://") const {
    std::vector<std::string> out;
    for (const auto& e : h->events()) {
      if (e.name.starts_with(prefix)) out.push_back(e.name + " " + e.payload);
    }
    return out;
  }
  // Matches the name alone, over every event so far, so it returns at once if an earlier event had
  // the same name. To wait for a second one, count what seen() returns instead.
  void wait_for_event(const std::string& name) {
    eventually(
        [&] {
          for (const auto& e : h->events())
            if (e.name == name) return true;
          return false;
        },
        name.c_str());
  }
  // A decode is under way (the first `n` have begun).
  void wait_for_decodes(int n) {
    // The count belongs to the engine, not to a capture: decodes of earlier captures in the same
    // test are included, so a later wait has to ask for a higher number.
    eventually([&] { return speech->decodes >= n; }, "a decode");
  }
  // A capture whose first partial is decoding, and stays so until its
  // abort flag is raised; its commits answer at once.
  void in_a_partial() {
    // Set before the start, so that the first partial already meets it. The ASSERTs below leave
    // only this helper when they fail; the calling test carries on.
    speech->mode = FakeSpeech::Mode::block_partials;
    ASSERT_EQ(invoke("capture_start"), "ok: null");
    ASSERT_EQ(push(speaking()), "ok: null");
    wait_for_decodes(1);
  }
  // Shares ownership of the slot, so a test that fetched it early can still watch the worker after
  // a stop or cancel has taken the capture out of the state. Null when no capture is there. The
  // slot's own fields are guarded by its own mutex, not by this one.
  std::shared_ptr<whisper::worker::AudioSlot> slot() {
    std::lock_guard lock(state->capture_mutex);
    return state->capture ? state->capture->worker.slot() : nullptr;
  }
  // Tells whether the state still holds a capture, not whether its worker is busy: a stop empties
  // the state while the worker may still be decoding.
  bool running() {
    std::lock_guard lock(state->capture_mutex);
    return state->capture.has_value();
  }
};

// Goes through each form a push can take within a single capture, so the refused pushes also have
// to leave that capture and its take undisturbed.
TEST_F(Capture, PushedAudioComesRawOrAsStrictBase64) {
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  const std::string takes =
      R"(error: capture_push takes raw bytes or { "pcm": base64 } of little-endian f32 PCM)";
  struct Case {
    Payload payload;
    std::string answer;
  };
  // "AAAA" is valid base64 but decodes to 3 bytes, so it fails the size check and not the
  // decoding. "AAA" lacks its padding, and "AAB=" has bits set that the padding says are unused;
  // both fail as base64. Their wording is taken from the decoder itself, so a change there does
  // not break this test. Empty audio is accepted in both forms.
  const std::vector<Case> cases = {
      {Payload::bytes(""), "ok: null"},
      {Payload::bytes(pcm({0.25f, -0.25f})), "ok: null"},
      {Payload::bytes("123456"),
       "error: capture_push got 6 bytes, which is not a whole number of f32 samples"},
      {Payload::json(R"({"pcm":"AAAA"})"),
       "error: capture_push got 3 bytes, which is not a whole number of f32 samples"},
      {Payload::json(R"({"pcm":")" + base64::encode(pcm({0.5f})) + R"("})"), "ok: null"},
      {Payload::json(R"({"pcm":""})"), "ok: null"},
      {Payload::json(R"([1,2])"), takes},
      {Payload::json(R"("AAAA")"), takes},
      {Payload::json(R"({"pcm":5})"), takes},
      {Payload::json(R"({"samples":"AAAA"})"), takes},
      {Payload::json("not json"), takes},
      {Payload::json(R"({"pcm":"AAA"})"),
       "error: capture_push got pcm that is not valid base64: " + base64::decode("AAA").error()},
      {Payload::json(R"({"pcm":"AAB="})"),
       "error: capture_push got pcm that is not valid base64: " + base64::decode("AAB=").error()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(h->invoke({.command = "capture_push", .payload = c.payload})), c.answer)
        << c.payload.data();
  }
  // The accepted ones reached the take, in order.
  auto stopped = invoke("capture_stop", R"({"recordAs":"n1"})");
  // Three samples were accepted. At 16 samples to the millisecond that is less than one, so the
  // length comes out as 0, not null: a take was kept.
  EXPECT_EQ(stopped, R"(ok: {"transcript":"","recordedMs":0})");
  auto wav = quarl::testing::read_file(recordings() / "n1.wav");
  ASSERT_EQ(wav.size(), whisper::wav::HEADER_BYTES + 3 * 2);
  const auto* s = reinterpret_cast<const std::int16_t*>(wav.data() + whisper::wav::HEADER_BYTES);
  // The samples are 0.25, -0.25 and 0.5 of 32768. The empty and refused pushes added nothing
  // between them.
  EXPECT_EQ(s[0], 8192);
  EXPECT_EQ(s[1], -8192);
  EXPECT_EQ(s[2], 16384);
}

// Not-a-number becomes silence and the infinities become the loudest sample of their sign, with
// -32767 and not -32768 at the bottom. The transcript must come out as usual, so one bad sample
// may not upset the phrase detection either.
TEST_F(Capture, SamplesThatAreNoNumbersAreHeardAsPlainOnes) {
  struct Case {
    float bad;
    std::int16_t kept;  // what the take holds for it
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c :
       {Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{inf, 32767}, Case{-inf, -32767}}) {
    ASSERT_EQ(invoke("capture_start"), "ok: null");
    // 1000 + 2000 + 1500 ms makes the 4500 the stop answers. The speech lies between samples
    // 16,000 and 48,000, so index 24,000, at 1500 ms, falls inside it.
    std::vector<float> phrase =
        quarl::testing::join({audio(QUIET, 1000), audio(SPEECH, 2000), audio(QUIET, 1500)});
    phrase[0] = c.bad;       // in the quiet before the phrase
    phrase[24'000] = c.bad;  // in the speech
    ASSERT_EQ(push(phrase), "ok: null");
    EXPECT_EQ(invoke("capture_stop", R"({"recordAs":"n"})"),
              R"(ok: {"transcript":"Hello there.","recordedMs":4500})")
        << c.bad;
    auto wav = quarl::testing::read_file(recordings() / "n.wav");
    // The same name is used in each round without append, so each take replaces the last. A size
    // of just this phrase shows that nothing was carried over.
    ASSERT_EQ(wav.size(), whisper::wav::HEADER_BYTES + phrase.size() * 2);
    const auto* s = reinterpret_cast<const std::int16_t*>(wav.data() + whisper::wav::HEADER_BYTES);
    EXPECT_EQ(s[0], c.kept) << c.bad;
    EXPECT_EQ(s[24'000], c.kept) << c.bad;
  }
  EXPECT_EQ(seen("capture://error"), std::vector<std::string>{});
}

// A push takes as many queued computer samples as it brings, and does so before it looks for a
// capture: 4 queued less 3 pushed leaves 1, although the push itself is refused.
TEST_F(Capture, APushWithNoCaptureIsRefusedAfterTheComputerSoundWasMixed) {
  auto* feed = h->app().state<system_audio::SystemAudio>();
  system_audio::SystemAudio::TestFeed::set_capturing(*feed, true);
  std::vector<float> queued(4, 0.5f);
  system_audio::SystemAudio::TestFeed::queue(*feed, queued);
  EXPECT_EQ(push({0, 0, 0}),
            "error: No capture is running - await capture_start before pushing audio.");
  EXPECT_EQ(system_audio::SystemAudio::TestFeed::queued(*feed), 1u);
  // Starting stops the feed: nothing more is mixed.
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  EXPECT_EQ(system_audio::SystemAudio::TestFeed::queued(*feed), 0u);
  EXPECT_FALSE(feed->capturing());
}

// A start that cannot get its engine must fail before it touches the running capture. The two ways
// to fail are a model file that is not there and a file that does not load.
TEST_F(Capture, StartBeforeTheModelIsThereNamesItAndTheRunningCaptureGoesOn) {
  // First with no capture at all, then with one running.
  {
    quarl::testing::CaptureApp bare;
    bare.state->active = whisper::model::ACTIVE;
    EXPECT_EQ(shown(bare.h->invoke("capture_start")),
              "error: The transcription model (ggml-base.en-q5_1.bin) has not been downloaded yet "
              "- call capture_fetch_model first.");
    // The missing file is noticed before the engine is asked to load anything.
    EXPECT_EQ(bare.speech->loads, 0);
  }
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(audio(QUIET, 100)), "ok: null");
  {
    // Drops the engine that the first start loaded. A start reuses a loaded engine, so without
    // this the next ones would not have to look for the model again.
    std::lock_guard lock(state->live_mutex);
    state->live.reset();
  }
  state->active = whisper::model::ACTIVE;
  EXPECT_EQ(invoke("capture_start"),
            "error: The transcription model (ggml-base.en-q5_1.bin) has not been downloaded yet - "
            "call capture_fetch_model first.");
  state->active = quarl::testing::SMALL_LIVE_MODEL;
  speech->load_failure = "cannot load the model at x: broken";
  EXPECT_EQ(invoke("capture_start"), "error: cannot load the model at x: broken");
  // The first capture still takes audio and stops with all of it.
  ASSERT_EQ(push(audio(QUIET, 100)), "ok: null");
  // 200 ms is the 100 pushed before the failed starts and the 100 after them.
  EXPECT_EQ(invoke("capture_stop", R"({"recordAs":"n"})"),
            R"(ok: {"transcript":"","recordedMs":200})");
}

// Partial, segment and rewind each come from a different step, and each wait makes sure the one
// before has been sent. The rewind to 2110 is reported as 2100, which lies past the segment's end
// at 2000, so the segment is kept.
TEST_F(Capture, EventsReachThePageInTheOrderTheyArose) {
  ASSERT_EQ(state->rewind_wait, 15s);  // the real wait; the rewind is answered well before it
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_event("capture://partial");
  ASSERT_EQ(push(audio(QUIET, 1500)), "ok: null");
  wait_for_event("capture://segment");
  ASSERT_EQ(invoke("capture_rewind", R"({"toMs":2110})"), "ok: null");
  // Answered after its event, which keeps the phrase before the cut.
  const std::string segment = R"({"text":"Hello there.","startMs":0,"endMs":2000})";
  // The empty partial follows the segment because a partial had been shown. Where the partial was
  // given up before it showed anything, as in
  // ACutHeardDuringAPartialStopsItAndItsPhraseIsCommittedOnce, a segment comes without one.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        R"(capture://partial {"text":"Hello there."})",
                        "capture://segment " + segment,
                        R"(capture://partial {"text":""})",
                        R"(capture://rewound {"toMs":2100,"segments":[)" + segment + "]}",
                    }));
  // The rewind kept the phrase, so the transcript still has it. The length is null because no
  // recordAs was given.
  EXPECT_EQ(invoke("capture_stop"), R"(ok: {"transcript":"Hello there.","recordedMs":null})");
}

TEST_F(Capture, ADecodeFailureIsSentAndIsWhatTheStopAnswers) {
  speech->mode = FakeSpeech::Mode::fail;
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_event("capture://error");
  EXPECT_EQ(seen(), std::vector<std::string>{R"(capture://error {"message":")" + speech->failure +
                                             R"("})"});
  // Fetched while the capture is still in the state. The error event alone does not prove that the
  // worker has ended, and the answers below depend on that, so the test waits for the flag under
  // the slot's mutex.
  auto worker_slot = slot();
  ASSERT_TRUE(worker_slot);
  eventually(
      [&] {
        std::lock_guard lock(worker_slot->mutex);
        return worker_slot->ended;
      },
      "the worker ended");
  // The ended capture stays until a command takes it out.
  EXPECT_EQ(push(audio(SPEECH, 100)), "ok: null");
  // Not "No capture is running.": the capture is still in the state, only its worker is gone. The
  // stop then takes it out and answers the failure, makes no recordings folder despite its
  // recordAs, and leaves the second stop with nothing to find.
  EXPECT_EQ(invoke("capture_rewind", R"({"toMs":0})"), "error: the capture has ended");
  EXPECT_EQ(invoke("capture_stop", R"({"recordAs":"n"})"), "error: " + speech->failure);
  EXPECT_FALSE(fs::exists(recordings()));
  EXPECT_EQ(invoke("capture_stop"), "error: No capture is running.");
}

// An exception in the decoder stays within the worker and comes back as one general sentence,
// without the exception's own text.
TEST_F(Capture, AThrowingDecoderEndsTheCaptureAsAPanic) {
  speech->mode = FakeSpeech::Mode::raise;
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_decodes(1);
  EXPECT_EQ(invoke("capture_stop"), "error: the transcription worker panicked");
}

TEST_F(Capture, StopWritesTheTakeAndHoldsTheMarkUntilTheCaptureEnded) {
  // The registry is shared by the whole process, so the test compares with the count at its start
  // and does not expect zero.
  const auto marks = guards::registry().held();
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  EXPECT_EQ(guards::registry().held(), marks + 1);
  EXPECT_EQ(guards::registry().last_begun(), "capturing");
  ASSERT_EQ(push(audio(QUIET, 300)), "ok: null");
  ASSERT_EQ(push(audio(QUIET, 150)), "ok: null");
  EXPECT_EQ(invoke("capture_stop", R"({"recordAs":"note-1"})"),
            R"(ok: {"transcript":"","recordedMs":450})");
  // The header's 44 bytes and two bytes for each of 450 * 16 = 7,200 samples: 14,444 bytes, both
  // pushes in one take.
  EXPECT_EQ(fs::file_size(recordings() / "note-1.wav"), 44u + 2u * 450 * 16);
  // The mark may end slightly after the stop has answered, so this is waited for and not checked
  // at once.
  eventually([&] { return guards::registry().held() == marks; }, "the mark ended");
  EXPECT_EQ(invoke("capture_stop"), "error: No capture is running.");
}

// The answered length is that of the whole take, not of this capture: 160,000 samples are 10 s,
// the five pushes add 5 s, and 240,000 samples give 15,000 ms.
TEST_F(Capture, StopAppendsOntoAnEarlierTake) {
  fs::create_directories(recordings());
  const std::vector<std::int16_t> ten_seconds(160'000, 7);
  ASSERT_TRUE(
      whisper::wav::write_take(recordings() / "n.wav", ten_seconds, false, files::system()));
  state->idle_wait = whisper::worker::IDLE_WAIT;  // the real one: a stop wakes the worker at once
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(push(audio(QUIET, 1000)), "ok: null");
  EXPECT_EQ(invoke("capture_stop", R"({"recordAs":"n","append":true})"),
            R"(ok: {"transcript":"","recordedMs":15000})");
  EXPECT_EQ(fs::file_size(recordings() / "n.wav"), 44u + 2u * 240'000);
}

// The stop has to replace the link with a file of its own, whether it appends or not. The linked
// file has a proper header and 64 bytes of samples, so an append that followed the link would find
// a take to extend.
TEST_F(Capture, AStopNeverWritesThroughALinkAtTheTakesName) {
  quarl::testing::TempDir elsewhere;
  const fs::path outside = elsewhere / "theirs.wav";
  const std::string theirs = whisper::wav::take_header(64) + std::string(64, 'z');
  for (const char* append : {"false", "true"}) {
    // Laid out afresh each round, because the stop before has put a plain file where the link was.
    // Removing the name first is needed, as create_symlink fails on one that exists, and removing
    // a link leaves its target alone.
    quarl::testing::write_file(outside, theirs);
    fs::create_directories(recordings());
    fs::remove(recordings() / "n.wav");
    fs::create_symlink(outside, recordings() / "n.wav");
    ASSERT_EQ(invoke("capture_start"), "ok: null");
    ASSERT_EQ(push(audio(QUIET, 100)), "ok: null");
    EXPECT_EQ(invoke("capture_stop", std::string(R"({"recordAs":"n","append":)") + append + "}"),
              R"(ok: {"transcript":"","recordedMs":100})")
        << append;
    EXPECT_EQ(quarl::testing::read_file(outside), theirs) << append;
    EXPECT_FALSE(fs::is_symlink(recordings() / "n.wav")) << append;
    // Only this capture's 100 ms, 1,600 samples, even with append: the 32 samples behind the link
    // are not taken over.
    EXPECT_EQ(fs::file_size(recordings() / "n.wav"), 44u + 2u * 1600) << append;
  }
}

// Two ways to keep nothing: no name to record under, even with append set, and a name but no
// audio. In the second the earlier file must stay byte for byte, not give way to an empty take.
TEST_F(Capture, StopKeepsNothingWithoutARecordAsOrWithoutAudio) {
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(audio(QUIET, 200)), "ok: null");
  EXPECT_EQ(invoke("capture_stop", R"({"recordAs":null,"append":true})"),
            R"(ok: {"transcript":"","recordedMs":null})");
  EXPECT_FALSE(fs::exists(recordings()));

  fs::create_directories(recordings());
  const std::string earlier = "an earlier take, whatever its bytes";
  quarl::testing::write_file(recordings() / "n.wav", earlier);
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  EXPECT_EQ(invoke("capture_stop", R"({"recordAs":"n"})"),
            R"(ok: {"transcript":"","recordedMs":null})");
  EXPECT_EQ(quarl::testing::read_file(recordings() / "n.wav"), earlier);
}

TEST_F(Capture, AStopWithABadRecordingStillEndsTheCapture) {
  // A path separator, a name that is too long and an empty one. The capture is gone after each
  // refusal, so the audio is lost, but the page is not left with a capture it cannot end.
  for (const std::string& id : {std::string("a/b"), std::string(129, 'x'), std::string("")}) {
    ASSERT_EQ(invoke("capture_start"), "ok: null");
    ASSERT_EQ(push(audio(QUIET, 100)), "ok: null");
    EXPECT_EQ(invoke("capture_stop", R"({"recordAs":")" + id + R"("})"), "error: not a note id");
    EXPECT_FALSE(running());
  }
  EXPECT_FALSE(fs::exists(recordings()));

  // The folder cannot be made: a file stands in its way.
  quarl::testing::write_file(recordings(), "not a folder");
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(audio(QUIET, 100)), "ok: null");
  auto answer = invoke("capture_stop", R"({"recordAs":"n"})");
  EXPECT_TRUE(answer.starts_with("error: could not make the recordings folder: ")) << answer;
  EXPECT_FALSE(running());
}

// Cancelling with nothing running is no error, so the page may cancel without knowing. With a
// decode that would hang until told to stop, the cancel raises its abort flag and answers once the
// decode has given up.
TEST_F(Capture, CancelThrowsTheCaptureAwayAndStopsABlockedDecode) {
  EXPECT_EQ(invoke("capture_cancel"), "ok: null");
  speech->mode = FakeSpeech::Mode::block;
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_decodes(1);
  EXPECT_EQ(invoke("capture_cancel"), "ok: null");
  EXPECT_EQ(speech->aborted, 1);
  EXPECT_EQ(seen(), std::vector<std::string>{});  // no error event
  EXPECT_EQ(invoke("capture_stop"), "error: No capture is running.");
  EXPECT_EQ(invoke("capture_rewind", R"({"toMs":0})"), "error: No capture is running.");
}

TEST_F(Capture, ACutHeardDuringAPartialStopsItAndItsPhraseIsCommittedOnce) {
  // The partial would run until stopped: only the cut the quiet queues can
  // end it, and its commit must not wait for it.
  in_a_partial();
  ASSERT_EQ(push(audio(QUIET, 1500)), "ok: null");
  wait_for_event("capture://segment");
  EXPECT_EQ(speech->aborted, 1);
  // Given up, the partial is no failure and shows nothing.
  EXPECT_EQ(seen(), std::vector<std::string>{
                        R"(capture://segment {"text":"Hello there.","startMs":0,"endMs":2000})"});
  // The capture goes on: the next phrase is cut and committed as well.
  ASSERT_EQ(push(join({audio(SPEECH, 1200), audio(QUIET, 1500)})), "ok: null");
  // Counted, since wait_for_event would be content with the first segment.
  eventually([&] { return seen().size() == 2; }, "the second segment");
  EXPECT_EQ(invoke("capture_stop"),
            R"(ok: {"transcript":"Hello there. Hello there.","recordedMs":null})");
  EXPECT_EQ(seen("capture://error").size(), 0u);
}

// With no quiet pushed after it, the phrase is committed up to 1700 ms; where 1500 ms of quiet
// follow, it ends at 2000. The stop is started and not invoked so that one stuck behind the
// partial shows as a timeout with a message.
TEST_F(Capture, AStopDuringAPartialGivesItUpAndCommitsThePhrase) {
  in_a_partial();
  auto stop = start("capture_stop");
  ASSERT_EQ(stop.wait_for(60s), std::future_status::ready) << "the stop waits for the partial";
  EXPECT_EQ(shown(stop.get()), R"(ok: {"transcript":"Hello there.","recordedMs":null})");
  EXPECT_EQ(speech->aborted, 1);
  EXPECT_EQ(seen(), std::vector<std::string>{
                        R"(capture://segment {"text":"Hello there.","startMs":0,"endMs":1700})"});
}

// Unlike a stop, a rewind to before the phrase's end commits nothing: the partial is given up, no
// segment is sent, and the later stop has an empty transcript.
TEST_F(Capture, ARewindDuringAPartialStopsItAndIsAnswered) {
  in_a_partial();
  EXPECT_EQ(invoke("capture_rewind", R"({"toMs":500})"), "ok: null");
  EXPECT_EQ(speech->aborted, 1);
  EXPECT_EQ(seen(), std::vector<std::string>{R"(capture://rewound {"toMs":500,"segments":[]})"});
  EXPECT_EQ(invoke("capture_stop"), R"(ok: {"transcript":"","recordedMs":null})");
}

// The slot holds one rewind at a time. With the decode stuck, the first stays posted there and the
// second finds the place taken. Either future may be the refused one, since the two commands race.
TEST_F(Capture, ASecondRewindBeforeTheFirstWasTakenIsRefused) {
  speech->mode = FakeSpeech::Mode::stuck;  // the worker cannot take a rewind meanwhile
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_decodes(1);
  auto one = start("capture_rewind", R"({"toMs":500})");
  auto two = start("capture_rewind", R"({"toMs":100})");
  // Whichever came second is refused at once; the other waits for the worker.
  std::future<framework::Answer>* refused = nullptr;
  eventually(
      [&] {
        for (auto* f : {&one, &two})
          if (f->wait_for(0s) == std::future_status::ready) refused = f;
        return refused != nullptr;
      },
      "one rewind answered");
  EXPECT_EQ(shown(refused->get()), "error: a rewind is already under way");
  speech->release();
  auto& other = refused == &one ? two : one;
  EXPECT_EQ(shown(other.get()), "ok: null");
  // The refused rewind left no trace: releasing the decode lets the worker do the one that was
  // posted, and one event is sent.
  EXPECT_EQ(seen("capture://rewound").size(), 1u);
}

// A stop takes the capture out of the state before it waits for the worker, so commands that
// arrive during the wait are refused at once and do not queue behind it. The stop itself still
// answers with the phrase when the decode is let go.
TEST_F(Capture, ARewindDuringAStopFindsNoCapture) {
  speech->mode = FakeSpeech::Mode::stuck;
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_decodes(1);
  auto stopping = start("capture_stop");
  eventually([&] { return !running(); }, "the stop took the capture out");
  EXPECT_EQ(invoke("capture_rewind", R"({"toMs":0})"), "error: No capture is running.");
  speech->release();
  EXPECT_EQ(shown(stopping.get()), R"(ok: {"transcript":"Hello there.","recordedMs":null})");
}

// The page gets the same sentence whether the worker dropped the rewind because of a cancel or the
// wait ran out.
TEST_F(Capture, ARewindTheCaptureNeverDoesEndsWithItsSentence) {
  speech->mode = FakeSpeech::Mode::stuck;
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_decodes(1);
  auto worker_slot = slot();
  // Cancelled while the rewind waits: its reply is dropped unanswered.
  auto rewinding = start("capture_rewind", R"({"toMs":0})");
  // The order matters: if the cancel came first, the rewind would find no capture and answer with
  // another sentence. Each wait looks into the slot for proof that the command before it has got
  // there.
  eventually(
      [&] {
        std::lock_guard lock(worker_slot->mutex);
        return worker_slot->rewind.has_value();
      },
      "the rewind was posted");
  auto cancelling = start("capture_cancel");
  eventually(
      [&] {
        std::lock_guard lock(worker_slot->mutex);
        return worker_slot->control == whisper::worker::Control::Cancel;
      },
      "the cancel was asked");
  speech->release();
  EXPECT_EQ(shown(rewinding.get()), "error: The capture ended before the rewind could happen.");
  EXPECT_EQ(shown(cancelling.get()), "ok: null");

  // Not done within the wait.
  speech->hold();
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  // The count still includes the first capture's decodes, so waiting for one more than have
  // finished means the new capture's decode has begun and is held.
  wait_for_decodes(speech->finished + 1);
  state->rewind_wait = 20ms;
  EXPECT_EQ(invoke("capture_rewind", R"({"toMs":0})"),
            "error: The capture ended before the rewind could happen.");
  // Let go before the cancel, which waits for the worker and would otherwise hang on the held
  // decode.
  speech->release();
  EXPECT_EQ(invoke("capture_cancel"), "ok: null");
}

// The old capture's decode hangs until its abort flag is raised, yet the new start answers without
// a hand from the test. The mode is changed between the two starts so that decodes begun later
// answer normally.
TEST_F(Capture, ANewStartTakesOverAtOnceAndTheEngineIsLoadedOnce) {
  speech->mode = FakeSpeech::Mode::block;
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_decodes(1);
  // Lowered after the first start, so that finding it raised below can be credited to the second.
  state->refine_cancel.lower();
  speech->mode = FakeSpeech::Mode::answer;
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  EXPECT_TRUE(state->refine_cancel.raised());
  // The replaced capture is cancelled in the background, and then let go.
  eventually([&] { return speech->aborted == 1; }, "the old decode stopped");
  eventually([&] { return state->replaced->all().empty(); }, "the old capture was joined");
  EXPECT_EQ(seen(), std::vector<std::string>{});
  // Only the new capture's audio is in its take.
  ASSERT_EQ(push(audio(QUIET, 100)), "ok: null");
  // 100 ms is the quiet pushed after the second start; the replaced capture's audio is not in it.
  EXPECT_EQ(invoke("capture_stop", R"({"recordAs":"n"})"),
            R"(ok: {"transcript":"","recordedMs":100})");
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  EXPECT_EQ(invoke("capture_cancel"), "ok: null");
  // Three starts, one load: the engine is kept from capture to capture.
  EXPECT_EQ(speech->loads, 1);
}

// The slow stop keeps the replaced worker ending while shutdown runs, so shutdown has to wait for
// it as well as for the current capture. The fixture's destructor calls shutdown again afterwards,
// so it must also cope with a state already shut down.
TEST_F(Capture, ShutdownJoinsACaptureThatWasReplacedAndIsStillEnding) {
  speech->mode = FakeSpeech::Mode::block;
  speech->stop_delay = 300ms;  // slow to stop once told
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  ASSERT_EQ(push(speaking()), "ok: null");
  wait_for_decodes(1);
  const auto marks = guards::registry().held();
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  shutdown(state.get(), h->app().state<system_audio::SystemAudio>());
  EXPECT_EQ(speech->aborted, 1);
  EXPECT_EQ(quarl::testing::whisper_threads(), 0);
  // The count was taken with the first capture's mark in it. The second start added its own and
  // shutdown ended both, which leaves one less than was counted.
  EXPECT_EQ(guards::registry().held(), marks - 1);
  EXPECT_EQ(invoke("capture_stop"), "error: No capture is running.");
}

}  // namespace
}  // namespace quarl::capture_commands
