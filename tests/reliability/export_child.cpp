// The export kill test's child: exports everything to one chosen place
// through the command seam, as the page would, in a loop until it is
// killed, or once with "once". It writes "ready" to standard output (a pipe
// to the test) before its first export and "ok" after each one answered.
//
//   quarl_export_child <chosen place> [once]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// Bytes that deflate cannot shrink much, so the archive takes its time.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(seed >> 56);
  }
  return out;
}

constexpr std::string_view REQUEST =
    R"({"request":{"name":"Pellow-2026.zip","offsetMinutes":0,"page":"p1",)"
    R"("exportedAt":"2026-03-01T10:00:00.000Z","files":[{"name":"README.txt","text":"r"}]}})";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: quarl_export_child <chosen place> [once]");
  const bool once = argc > 2 && std::string_view(argv[2]) == "once";
  framework::testing::Harness h(testing::surface(true));
  testing::write_file(h.data_dir() / "Library/Inbox/a.md", "# a\n");
  testing::write_file(h.data_dir() / "images/one.jpg", noise(4 << 20, 1));
  testing::write_file(h.data_dir() / "recordings/r1.wav", noise(1 << 20, 2));
  report("ready");
  for (;;) {
    h.dialogs().answer(framework::Dialogs::Choice(std::string(argv[1])));
    const std::string answer =
        framework::testing::shown(h.invoke("export_save", std::string(REQUEST)));
    if (!answer.starts_with("ok: {")) die("export_save answered " + answer);
    report("ok");
    if (once) return 0;
  }
}
