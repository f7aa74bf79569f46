// Times commands through the in-process command seam: the application as
// run() assembles it (window plugins stood in for), over the data folder of
// an existing $XDG_DATA_HOME, each command invoked by name as the page
// would. window_bench.py sets it beside the same calls made in the window.
//
//   quarl_command_bench <data home> <cache home> [runs] [command[:calls]...]
//
// The first call of each command is timed apart (first_ms): the first list
// after the start is what a launch waits for. Each of the `runs` samples is
// a batch of `calls` calls (1 unless given) timed whole, divided by its
// calls, so a small command is timed as the page's batches time it. Prints the
// application's start (its setup, which opens the library) and one line per
// command, the milliseconds per call:
//   start_ms <ms>
//   <command> median_ms <ms> mean_ms <ms> p95_ms <ms> calls <calls> bytes <answer size> first_ms
//   <ms>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "in_turn.h"
#include "support/application.h"

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "quarl_command_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Spec {
  std::string command;
  int calls = 1;
};

Spec spec_of(const std::string& arg) {
  const auto colon = arg.find(':');
  if (colon == std::string::npos) return {arg};
  const int calls = std::atoi(arg.c_str() + colon + 1);
  if (calls < 1) die("not a number of calls: " + arg);
  return {arg.substr(0, colon), calls};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    die("usage: quarl_command_bench <data home> <cache home> [runs] [command[:calls]...]");
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  std::vector<Spec> specs;
  for (int i = 4; i < argc; ++i) specs.push_back(spec_of(argv[i]));
  if (specs.empty()) specs.push_back({"list_notes"});

  auto builder = quarl::testing::assembled();
  builder.paths(quarl::testing::resolver_over(argv[1], argv[2]));
  // A first list of a fresh library rebuilds its index, which takes long.
  std::optional<quarl::framework::testing::Harness> started;
  const double start_ms = quarl::bench::time_ms([&] {
    started.emplace(std::move(builder),
                    quarl::framework::testing::Harness::Options{
                        .context = {}, .answer_timeout = std::chrono::minutes(10)});
  });
  auto& h = *started;
  if (const auto& failed = h.startup_failure()) die("the application did not start: " + *failed);
  std::printf("start_ms %.4f\n", start_ms);

  for (const auto& [command, calls] : specs) {
    quarl::framework::Answer first;
    const double first_ms = quarl::bench::time_ms([&] { first = h.invoke(command); });
    if (!first) die(command + " failed: " + first.error());
    std::size_t bytes = first->size();
    std::vector<double> per_call;
    for (int i = 0; i < runs; ++i) {
      const double ms = quarl::bench::time_ms([&] {
        for (int c = 0; c < calls; ++c) {
          auto answer = h.invoke(command);
          if (!answer) die(command + " failed: " + answer.error());
          bytes = answer->size();
        }
      });
      per_call.push_back(ms / calls);
    }
    std::printf("%s median_ms %.4f mean_ms %.4f p95_ms %.4f calls %d bytes %zu first_ms %.4f\n",
                command.c_str(), quarl::bench::median_of(per_call), quarl::bench::mean_of(per_call),
                quarl::bench::percentile_of(per_call, 95), calls, bytes, first_ms);
  }
  return 0;
}
