// The crash test's child: opens the library of a folder and saves notes in
// a loop, through the calls the note commands make, until it is killed.
// After each call returns it writes "<note> <version>" to standard output
// (a pipe to the test).
//
//   quarl_crash_child <folder> <seed> [<note>:<version> ...]
//
// The pairs say where each existing note stands; the seed picks the notes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "library/store/library.h"
#include "reliability/crash_scenario.h"

namespace {

using namespace quarl;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "[quarl_crash_child] %s\n", why.c_str());
  std::exit(3);
}

void report(int k, int v) {
  const std::string line = std::to_string(k) + " " + std::to_string(v) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    die("cannot report");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: quarl_crash_child <folder> <seed> [<note>:<version> ...]");
  std::map<int, int> version;  // by note, the last one saved
  for (int i = 3; i < argc; ++i) {
    int k = 0, v = 0;
    if (std::sscanf(argv[i], "%d:%d", &k, &v) != 2) die(std::string("bad pair ") + argv[i]);
    version[k] = v;
  }
  std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));

  auto opened = library::Library::open(argv[1], files::system(), files::folder_locks(),
                                       clock::system_shared());
  if (!opened) die("cannot open the library");
  library::Library& lib = *opened;

  std::map<int, std::int64_t> revision;
  for (const auto& [k, v] : version) {
    auto note = lib.get_note(crash::id_of(k));
    if (!note || !*note) die("note " + std::to_string(k) + " is missing");
    revision[k] = (**note).revision;
  }

  for (int calls = 0; calls < 100'000; ++calls) {
    const int k = static_cast<int>(rng() % crash::NOTES);
    const std::string id = crash::id_of(k);
    const int v = version.contains(k) ? version[k] + 1 : 0;
    switch (crash::step_of(v)) {
      case crash::Step::create: {
        auto made = lib.create_note(id, crash::body_of(k, v), "editor");
        if (!made || !*made) die("create_note " + id + " failed");
        revision[k] = (**made).revision;
        break;
      }
      case crash::Step::update: {
        auto saved = lib.update_note(id, crash::body_of(k, v), revision[k]);
        if (!saved || !*saved) die("update_note " + id + " failed");
        revision[k] = (**saved).revision;
        break;
      }
      case crash::Step::star: {
        auto starred = lib.set_starred(id, crash::state_of(v).starred);
        if (!starred || !*starred) die("set_starred " + id + " failed");
        break;
      }
      case crash::Step::versions: {
        auto kept = lib.write_versions(id, crash::versions_text_of(k, v));
        if (!kept || !*kept) die("write_versions " + id + " failed");
        break;
      }
    }
    version[k] = v;
    report(k, v);
  }
  return 0;
}
