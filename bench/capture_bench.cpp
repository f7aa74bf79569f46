// Times a live capture fed one large piece of silence: capture_push of the
// whole piece, then capture_stop, through the command seam, with the fake
// speech engine (silence is never decoded). Silence queues a cut about
// every 1.7 s of audio, so a piece of n samples is cut in about n / 27,200
// places; the work must grow with the audio, not with the cuts times the
// audio still buffered.
//
// The figure: the push and stop of a 128 MiB piece beside its floor, the
// same of a 32 MiB piece; a cost that grows linearly gives 4. Target: at
// most 4.5. The two take turns, one of each a round, the one going first
// alternating; the ratio is the median of the rounds' own ratios. One
// round goes first untimed, to warm the process up.
// Below 32 MiB the allocator hands a piece back memory it already touched,
// above it fresh pages: sizes on both sides of that compare unlike costs
// (and sizes of a few MiB take a few milliseconds, within the noise), so
// keep both sizes at 32 MiB or more.
//
// It prints the medians of each side, the ratio and under it the spread
// (least and greatest ratio); with other sizes the target scales to
// 4.5 x large / (4 x small). It prints "met" or "not met" and exits 0.
//
//   quarl_capture_bench [small MiB] [large MiB] [rounds]   (default: 32 128 5)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "in_turn.h"
#include "support/capture_app.h"

namespace {

using Clock = std::chrono::steady_clock;
using quarl::framework::Payload;
using quarl::framework::testing::shown;

// Seconds from the push of `mib` MiB of silence to the stop's answer.
double push_and_stop(std::size_t mib) {
  quarl::testing::CaptureApp app;
  if (shown(app.h->invoke("capture_start")) != "ok: null") std::abort();
  // f32 zeros, made before the clock starts.
  Payload piece = Payload::bytes(std::string(mib << 20, '\0'));
  const auto t = Clock::now();
  if (shown(app.h->invoke({.command = "capture_push", .payload = std::move(piece)})) !=
      "ok: null") {
    std::abort();
  }
  const std::string stopped = shown(app.h->invoke("capture_stop"));
  const double took = std::chrono::duration<double>(Clock::now() - t).count();
  if (stopped.rfind("ok: ", 0) != 0) {
    std::fprintf(stderr, "capture_stop: %s\n", stopped.c_str());
    std::abort();
  }
  return took;
}

std::size_t number_arg(int argc, char** argv, int at, std::size_t fallback, long most,
                       const char* what) {
  if (argc <= at) return fallback;
  const long v = std::strtol(argv[at], nullptr, 10);
  if (v < 1 || v > most) {
    std::fprintf(stderr, "%s are 1 to %ld\n", what, most);
    std::exit(2);
  }
  return static_cast<std::size_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t small = number_arg(argc, argv, 1, 32, 4096, "sizes in MiB");
  const std::size_t large = number_arg(argc, argv, 2, 128, 4096, "sizes in MiB");
  const int rounds = static_cast<int>(number_arg(argc, argv, 3, 5, 99, "rounds"));
  // The process's first captures pay for warming it up: one of each is not
  // counted.
  push_and_stop(large);
  push_and_stop(small);
  const auto turns = quarl::bench::in_turn(
      rounds, [&] { return push_and_stop(large); }, [&] { return push_and_stop(small); });
  const double ratio = turns.ratio();
  const double target = 4.5 * static_cast<double>(large) / (4.0 * static_cast<double>(small));
  std::printf("capture push and stop, one piece of silence, the two sizes in turn\n");
  std::printf("  floor:  %4zu MiB  median %8.3f s\n", small, turns.floor_median());
  std::printf("  figure: %4zu MiB  median %8.3f s\n", large, turns.figure_median());
  std::printf(
      "  ratio              %8.3f  median of the rounds' %zu MiB / %zu MiB (target at most "
      "%.3f: %s)\n",
      ratio, large, small, target, ratio <= target ? "met" : "not met");
  std::printf("                     %s\n", turns.spread().c_str());
  return 0;
}
