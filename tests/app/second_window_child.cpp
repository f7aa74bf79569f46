// The second-window test's child: the application started as the
// executable starts it, without its window, over the folders it is given
// (as $XDG_DATA_HOME and $XDG_CACHE_HOME). Once its setup has finished it
// writes "started" to standard output and holds on until its standard input
// ends; then it quits. Its exit code is the start's.
//
//   quarl_second_window <data base> <cache base>

#include <unistd.h>

#include <memory>

#include "app/assembly.h"
#include "framework/headless_shell.h"
#include "framework/testing/stand_ins.h"
#include "support/application.h"

int main(int argc, char** argv) {
  using namespace quarl;
  if (argc != 3) return 2;
  auto shell = std::make_shared<framework::HeadlessShell>();
  shell->post([shell] {
    constexpr char STARTED[] = "started\n";
    if (::write(STDOUT_FILENO, STARTED, sizeof STARTED - 1) < 0) return shell->quit(3);
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    shell->quit(0);
  });
  const framework::PathResolver paths = testing::resolver_over(argv[1], argv[2]);
  return app::start([shell, paths](const config::GeneratedContext&) {
    app::Desktop d;
    d.plugins = {std::make_shared<framework::RecordingOpener>(),
                 std::make_shared<framework::StandInDeepLink>(),
                 std::make_shared<framework::ScriptedDialogs>()};
    d.attach = [shell, paths](framework::Builder& b) { b.shell(shell).paths(paths); };
    return d;
  });
}
