// The export kill test's child: exports everything to one chosen place
// through the command seam, as the page would, in a loop until it is
// killed, or once with "once". Its media are the files of the fixture
// folder the test made once ("one.jpg" and "r1.wav"), linked into its own
// data folder, not copied. It writes "ready" to standard output (a pipe to
// the test) once it is set up, waits for a line on standard input before
// its first export (and ends if none comes), and writes "ok" after each
// export answered.
//
//   quarl_export_child <chosen place> <fixture folder> [once]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/testing/harness.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace quarl;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "[quarl_export_child] %s\n", why.c_str());
  std::exit(3);
}

void report(std::string_view line) {
  const std::string out = std::string(line) + "\n";
  if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    die("cannot report");
  }
}

// The fixture's file as `to`: a link to the same bytes where the folders
// share a file system, a copy elsewhere.
void take(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  std::filesystem::create_hard_link(from, to, ec);
  if (ec && !std::filesystem::copy_file(from, to, ec)) {
    die("cannot take " + from.string() + ": " + ec.message());
  }
}

constexpr std::string_view REQUEST =
    R"({"request":{"name":"Pellow-2026.zip","offsetMinutes":0,"page":"p1",)"
    R"("exportedAt":"2026-03-01T10:00:00.000Z","files":[{"name":"README.txt","text":"r"}]}})";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: quarl_export_child <chosen place> <fixture folder> [once]");
  const bool once = argc > 3 && std::string_view(argv[3]) == "once";
  const std::filesystem::path fixture = argv[2];
  framework::testing::Harness h(testing::surface(true));
  testing::write_file(h.data_dir() / "Library/Inbox/a.md", "# a\n");
  take(fixture / "one.jpg", h.data_dir() / "images/one.jpg");
  take(fixture / "r1.wav", h.data_dir() / "recordings/r1.wav");
  report("ready");
  // Started ahead of its turn, it waits for the word to begin.
  char go = 0;
  if (::read(STDIN_FILENO, &go, 1) != 1) return 0;
  for (;;) {
    h.dialogs().answer(framework::Dialogs::Choice(std::string(argv[1])));
    const std::string answer =
        framework::testing::shown(h.invoke("export_save", std::string(REQUEST)));
    if (!answer.starts_with("ok: {")) die("export_save answered " + answer);
    report("ok");
    if (once) return 0;
  }
}
