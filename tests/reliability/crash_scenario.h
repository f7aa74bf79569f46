#pragma once
// What the crash child saves and the crash test checks, as functions of a
// note's number and version, so the test knows every text from the child's
// one-line reports alone.
//
// Note k has the id "crash-k". Version 0 creates it; each later version is
// one call: a star toggled (v % 6 == 3), its history written (v % 6 == 5),
// or else a new body. The title changes every four versions, so files get
// renamed; a body is 100 bytes to 200 KB.

#include <cstdint>
#include <string>

namespace quarl::crash {

inline constexpr int NOTES = 12;

enum class Step { create, update, star, versions };

inline Step step_of(int v) {
  if (v == 0) return Step::create;
  if (v % 6 == 3) return Step::star;
  if (v % 6 == 5) return Step::versions;
  return Step::update;
}

inline std::string id_of(int k) { return "crash-" + std::to_string(k); }

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Filler of exactly `size` bytes (at least 2) that names the note and version
// on every line, ending in a line end.
inline std::string filler(const std::string& head, std::uint64_t seed, std::size_t size) {
  std::string out;
  for (std::uint64_t line = 0; out.size() < size; ++line) {
    out += head + " line " + std::to_string(line) + " " + std::to_string(mix(seed + line)) + "\n";
  }
  out.resize(size - 1);
  out += '\n';
  return out;
}

inline std::string title_of_version(int k, int v) {
  static constexpr const char* words[] = {"Alder", "Birch", "Cedar", "Dogwood", "Elm"};
  return "Note " + std::to_string(k) + " " + words[(v / 4) % 5];
}

// The body of a version that writes one (create or update).
inline std::string body_of(int k, int v) {
  const std::uint64_t h =
      mix(static_cast<std::uint64_t>(k) * 1'000'003u + static_cast<std::uint64_t>(v));
  // Mostly small notes, now and then a large one.
  const std::size_t size = h % 10 < 8 ? 100 + h / 10 % 4'000 : 100 + h / 10 % 199'900;
  const std::string head = "# " + title_of_version(k, v) + "\n\n";
  return head + filler("note " + std::to_string(k) + " version " + std::to_string(v), h,
                       size - head.size());
}

// The history text a versions step writes.
inline std::string versions_text_of(int k, int v) {
  const std::uint64_t h =
      mix(static_cast<std::uint64_t>(k) * 7'919u + static_cast<std::uint64_t>(v) + 17);
  return filler("versions of " + id_of(k) + " at " + std::to_string(v), h, 50 + h % 3'000);
}

// What a note is after version v (v >= 0).
struct State {
  int body_version = 0;  // the version whose body the file holds
  bool starred = false;
  int versions_version = -1;  // the version whose history is kept; -1 for none
};

inline State state_of(int v) {
  State s;
  for (int u = 0; u <= v; ++u) {
    switch (step_of(u)) {
      case Step::create:
      case Step::update: s.body_version = u; break;
      case Step::star: s.starred = !s.starred; break;
      case Step::versions: s.versions_version = u; break;
    }
  }
  return s;
}

}  // namespace quarl::crash
