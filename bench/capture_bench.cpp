// Times a live capture fed one large piece of silence: capture_push of the
// whole piece, then capture_stop, through the command seam, with the fake
// speech engine (silence is never decoded). Silence queues a cut about
// every 1.7 s of audio, so a piece of n samples is cut in about n / 27,200
// places; the work must grow with the audio, not with the cuts times the
// audio still buffered.
//
// The figure: the push and stop of a 128 MiB piece beside its floor, the
// same of a 32 MiB piece; a cost that grows linearly gives 4. Target: at
// most 4.5. Best of three runs each.
//
//   quarl_capture_bench [small MiB] [large MiB]   (default: 32 128)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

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

double best_of_three(std::size_t mib) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) best = std::min(best, push_and_stop(mib));
  return best;
}

std::size_t mib_arg(int argc, char** argv, int at, std::size_t fallback) {
  if (argc <= at) return fallback;
  const long v = std::strtol(argv[at], nullptr, 10);
  if (v < 1 || v > 4096) {
    std::fprintf(stderr, "sizes are 1 to 4096 MiB\n");
    std::exit(2);
  }
  return static_cast<std::size_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t small = mib_arg(argc, argv, 1, 32);
  const std::size_t large = mib_arg(argc, argv, 2, 128);
  const double floor = best_of_three(small);
  const double figure = best_of_three(large);
  const double ratio = figure / floor;
  const double target = 4.5 * static_cast<double>(large) / (4.0 * static_cast<double>(small));
  std::printf("capture push and stop, one piece of silence\n");
  std::printf("  floor:  %4zu MiB  %8.3f s\n", small, floor);
  std::printf("  figure: %4zu MiB  %8.3f s\n", large, figure);
  std::printf("  ratio              %8.3f  (target at most %.3f: %s)\n", ratio, target,
              ratio <= target ? "met" : "not met");
  return 0;
}
