#pragma once
// The words of the notes the benches generate: lines of a sentence or two,
// now and then a heading or a list, so bodies look like notes rather than
// noise; and their sizes, a few hundred bytes to tens of kilobytes, most of
// them small.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>

#include "library/markdown/dates.h"

namespace quarl::bench {

// Appends sentences of `words` to `out` until it holds `size` bytes or more.
inline void append_sentences(std::string& out, std::mt19937_64& rng,
                             std::span<const char* const> words, std::size_t size) {
  while (out.size() < size) {
    const auto kind = rng() % 10;
    if (kind == 0) out += "\n## " + std::string(words[rng() % words.size()]) + "\n";
    if (kind == 1) out += "- ";
    const auto n = 6 + rng() % 20;
    for (std::uint64_t i = 0; i < n; ++i) {
      out += words[rng() % words.size()];
      out += i + 1 == n ? ".\n" : " ";
    }
  }
}

// A note's front matter up to its closing line: its id, a creation time
// within a year after `base` (Unix milliseconds), and now and then a
// source, a pin and tags.
struct FrontMatter {
  std::string text;
  std::int64_t created;
};

inline FrontMatter front_matter(std::mt19937_64& rng, const std::string& id, std::int64_t base) {
  const std::int64_t created = base + static_cast<std::int64_t>(rng() % 30'000'000'000ull);
  std::string text = "---\nid: " + id + "\ncreated: " + library::dates::date_text(created) + "\n";
  if (rng() % 3 == 0) text += "source: capture\n";
  if (rng() % 20 == 0) text += "pinned: true\n";
  if (rng() % 10 == 0) text += "tags: [work, later]\n";
  return {std::move(text), created};
}

inline std::size_t note_size(std::mt19937_64& rng) {
  std::lognormal_distribution<double> d(7.3, 1.0);  // median ~1.5 KB
  return static_cast<std::size_t>(std::clamp(d(rng), 200.0, 40000.0));
}

}  // namespace quarl::bench
