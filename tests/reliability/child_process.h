#pragma once
// A child process a kill test starts and kills: its standard output a pipe
// the test reads its one-line reports from, and, where the test starts it
// working on a word, its standard input a pipe too.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quarl::reliability {

// A number the run is given in the environment (a seed, a count of kills),
// or `fallback` when it is not.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

struct ChildProcess {
  pid_t pid = -1;
  int reports = -1;     // the read end of its standard output
  int input = -1;       // the write end of its standard input; -1 when it has none
  std::string pending;  // bytes read past the last full line

  // The next full report line; none at the end of the pipe, or when no line
  // comes within `wait`.
  std::optional<std::string> next_line(std::chrono::milliseconds wait) {
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      pollfd p{reports, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(reports, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits for its end; answers its status. The pipes stay open, so what it
  // reported before it ended can still be read.
  int wait_for_end() const {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  void close_pipes() {
    ::close(reports);
    if (input >= 0) ::close(input);
    reports = input = -1;
  }

  // wait_for_end, then close_pipes.
  int reap() {
    const int status = wait_for_end();
    close_pipes();
    return status;
  }
};

// Starts args[0] with `args`, with the process's environment but for
// TMPDIR, set to `tmp` when it is given (so that a killed child's folders
// are made, and left, below the test's), and with a pipe for its standard
// input when `with_input`.
inline ChildProcess start_child_process(const std::vector<std::string>& args,
                                        const std::filesystem::path& tmp = {},
                                        bool with_input = false) {
  int out[2];
  int in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || (with_input && ::pipe2(in, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> strings = args;
  std::vector<char*> argv;
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  if (!tmp.empty()) env.push_back("TMPDIR=" + tmp.string());
  for (char** e = environ; *e != nullptr; ++e) {
    if (tmp.empty() || !std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (with_input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ChildProcess child;
  const int spawned =
      ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (with_input) ::close(in[0]);
  if (spawned != 0) throw std::runtime_error("cannot start " + args.front());
  child.reports = out[0];
  child.input = in[1];
  return child;
}

}  // namespace quarl::reliability
