// Times commands through the in-process command seam: the application as
// run() assembles it (window plugins stood in for), over the data folder of
// an existing $XDG_DATA_HOME, each command invoked by name as the page
// would. window_bench.py sets it beside the same calls made in the window.
//
//   quarl_command_bench <data home> <cache home> [runs] [command...]
//
// The first call of each command is not timed: it opens the library and,
// on a fresh folder, builds the index. Prints one line per command:
//   <command> median_ms <ms> bytes <answer size>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "support/application.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "quarl_command_bench: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: quarl_command_bench <data home> <cache home> [runs] [command...]");
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  std::vector<std::string> commands(argv + std::min(argc, 4), argv + argc);
  if (commands.empty()) commands = {"list_notes"};

  auto builder = quarl::testing::assembled();
  builder.paths(quarl::testing::resolver_over(argv[1], argv[2]));
  // A first list of a fresh library rebuilds its index, which takes long.
  quarl::framework::testing::Harness h(std::move(builder),
                                       {.context = {}, .answer_timeout = std::chrono::minutes(10)});
  if (const auto& failed = h.startup_failure()) die("the application did not start: " + *failed);

  for (const auto& command : commands) {
    auto first = h.invoke(command);
    if (!first) die(command + " failed: " + first.error());
    std::vector<double> ms;
    std::size_t bytes = first->size();
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      auto answer = h.invoke(command);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!answer) die(command + " failed: " + answer.error());
      bytes = answer->size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s median_ms %.3f bytes %zu\n", command.c_str(), ms[ms.size() / 2], bytes);
  }
  return 0;
}
