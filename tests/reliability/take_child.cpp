// The take kill test's child: records a capture over the same note's take
// through the command seam, as the page would, version after version,
// until it is killed. It writes "ready <recordings folder>" to standard
// output (a pipe to the test) once it is set up, then "<version>" after
// each capture_stop answered.
//
//   quarl_take_child

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reliability/take_scenario.h"
#include "support/capture_app.h"

namespace {

using namespace quarl;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "[quarl_take_child] %s\n", why.c_str());
  std::exit(3);
}

void report(std::string_view line) {
  const std::string out = std::string(line) + "\n";
  if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    die("cannot report");
  }
}

std::string call(framework::testing::Harness& h, framework::testing::Harness::Call request) {
  return framework::testing::shown(h.invoke(std::move(request)));
}

}  // namespace

int main() {
  quarl::testing::CaptureApp app;
  report("ready " + app.recordings().string());
  for (int v = 0;; ++v) {
    if (const auto started = framework::testing::shown(app.h->invoke("capture_start"));
        started != "ok: null") {
      die("capture_start answered " + started);
    }
    const auto pushed = call(
        *app.h, {.command = "capture_push",
                 .payload = framework::Payload::bytes(quarl::testing::pcm(take_kill::pushed(v)))});
    if (pushed != "ok: null") die("capture_push answered " + pushed);
    const auto stopped = call(
        *app.h,
        {.command = "capture_stop", .payload = framework::Payload::json(R"({"recordAs":"take"})")});
    if (!stopped.starts_with("ok: {")) die("capture_stop answered " + stopped);
    report(std::to_string(v));
  }
}
