// Times the move of the library to a folder of one's own (`library_move`)
// and back (`library_use_app_folder` with a copy), through the command seam
// as the page calls them, beside `cp -a` of the same library folder and one
// `sync`: the plainest way to put the same bytes durably in a new folder.
//
// The library is generated once per size in the app's own folder: notes
// with front matter, Unicode titles and folder names, 14 folders (some
// nested), bodies of a few hundred bytes to tens of kilobytes (median about
// 1.5 KB) with one in 75 of 250 KB, and one in ten with a history beside it.
// The application opens and scans it before anything is timed, and a copy
// of the folder as it then stands (its meta folder with the index too) is
// made for the floor, so the floor's bytes are the library's and can be
// copied whatever folder the library is in.
//
// Each round moves the library to a fresh folder and back, each move paired
// with a floor sample, the one going first alternating, so a change of load
// falls on both. Before every sample the disk is flushed, and after it what
// it made but the round still needs is left, the rest removed (untimed). The
// ratio is the median of the rounds' own ratios. Target: each move at most
// 2x its floor; it prints "met" or "not met" and exits 0.
//
//   quarl_move_bench [--large] [--rounds N]   (10,000 notes; --large adds
//                                               100,000; 3 rounds, 1 large)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/hex.h"
#include "framework/testing/harness.h"
#include "in_turn.h"
#include "note_text.h"
#include "library/markdown/dates.h"
#include "support/application.h"
#include "support/library_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quarl::framework::testing::Harness;
using quarl::framework::testing::shown;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) die("failed: " + command);
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The folders, as a person's library might have them after a few years.
const char* const FOLDERS[] = {"INBOX",
                               "Travail",
                               "Travail/Réunions",
                               "Travail/Clients/Zürich",
                               "日記",
                               "Рецепты",
                               "Ideas 💡",
                               "Reading list",
                               "Reisen/Ålesund 2024",
                               "Música",
                               "Projects",
                               "Projects/Garden",
                               "Projects/Δίκτυο",
                               "Archive 2019"};

const char* const TITLES[] = {"Réunion avec Zoë", "会議メモ",        "Список покупок",
                              "Café ☕ plans",     "Straße & Brücke", "Idée du jour",
                              "Book notes",       "Weekly review",   "Call with the team",
                              "Garden plan",      "Ωραία ιδέα",      "Trip to Ålesund"};

const char* const WORDS[] = {"meeting", "idea",  "the",    "and",    "projet", "call",
                             "draft",   "notes", "über",   "review", "plan",   "to",
                             "follow",  "up",    "budget", "with",   "équipe", "next",
                             "week",    "list",  "読書",   "a",      "garden", "trip"};

std::string body_of(std::mt19937_64& rng, const std::string& title, std::size_t size) {
  std::string out = "# " + title + "\n\n";
  quarl::bench::append_sentences(out, rng, WORDS, size);
  return out;
}

std::size_t size_of(std::mt19937_64& rng) {
  if (rng() % 75 == 0) return 250 * 1024;
  return quarl::bench::note_size(rng);
}

struct Generated {
  std::size_t notes = 0;
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

Generated generate(const fs::path& library, std::size_t count) {
  std::mt19937_64 rng(count);
  for (const char* f : FOLDERS) fs::create_directories(library / fs::u8path(f));
  Generated g;
  const std::int64_t base = 1'700'000'000'000;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id(32, '0');
    for (auto& c : id) c = quarl::base::HEX_DIGITS[rng() & 15];
    auto [text, created] = quarl::bench::front_matter(rng, id, base);
    const std::string title = TITLES[rng() % std::size(TITLES)];
    text += "---\n" + body_of(rng, title, size_of(rng));
    const fs::path folder = library / fs::u8path(FOLDERS[rng() % std::size(FOLDERS)]);
    const std::string stem = title + " " + std::to_string(i + 1);
    quarl::testing::write_file(folder / fs::u8path(stem + ".md"), text);
    quarl::testing::set_mtime_ms(folder / fs::u8path(stem + ".md"), created);
    g.bytes += text.size();
    ++g.files;
    if (rng() % 10 == 0) {
      const std::string history = R"({"versions":[{"at":)" + std::to_string(created) +
                                  R"(,"body":")" + std::string(600, 'h') + R"("}]})";
      quarl::testing::write_file(folder / fs::u8path(stem + ".versions"), history);
      g.bytes += history.size();
      ++g.files;
    }
  }
  g.notes = count;
  return g;
}

// The app over `base`'s data and cache folders, so the library can be
// generated where it will open before the application starts.
std::unique_ptr<Harness> started(const fs::path& base) {
  quarl::framework::Builder b = quarl::testing::assembled();
  b.paths(quarl::testing::resolver_over(base / "data", base / "cache"));
  return std::make_unique<Harness>(
      std::move(b), Harness::Options{.context = {}, .answer_timeout = std::chrono::hours(2)});
}

std::string call(Harness& h, const std::string& command, const std::string& args) {
  auto answer = h.invoke(command, args);
  if (!answer) die(command + ": " + shown(answer));
  return *answer;
}

// A count from the answer's JSON, by its key.
std::uint64_t count_in(const std::string& answer, const std::string& key) {
  const auto at = answer.find("\"" + key + "\":");
  if (at == std::string::npos) die("no " + key + " in " + answer);
  return std::strtoull(answer.c_str() + at + key.size() + 3, nullptr, 10);
}

struct Verdict {
  std::string what;
  double ratio;
};

std::vector<Verdict> run(std::size_t count, int rounds) {
  quarl::testing::TempDir scratch;
  const fs::path base = scratch.path();
  const fs::path data = base / "data" / "com.orvenworks.quarl";
  const fs::path library = data / "Library";
  double ms = 0;
  Generated g;
  ms = quarl::bench::time_ms([&] { g = generate(library, count); });
  std::printf("%zu notes (%zu files), %.1f MB in %zu folders, generated in %.0f ms\n", g.notes,
              g.files, static_cast<double>(g.bytes) / 1e6, std::size(FOLDERS), ms);

  std::unique_ptr<Harness> h;
  ms = quarl::bench::time_ms([&] {
    h = started(base);
    if (const auto& failed = h->startup_failure()) die("did not start: " + *failed);
    call(*h, "list_notes", "{}");  // the scan, untimed
  });
  std::printf("opened and scanned in %.0f ms\n", ms);
  const fs::path pristine = base / "pristine";
  run_or_die("cp -a " + quoted(library) + " " + quoted(pristine));

  const fs::path copy = base / "floor";
  auto floor = [&] {
    run_or_die("sync");
    const double t = quarl::bench::time_ms(
        [&] { run_or_die("cp -a " + quoted(pristine) + " " + quoted(copy) + " && sync"); });
    fs::remove_all(copy);
    return t;
  };

  quarl::bench::InTurn there, back;
  for (int r = 0; r < rounds; ++r) {
    const fs::path chosen = base / ("Chosen " + std::to_string(r));
    fs::create_directories(chosen);
    auto move_there = [&] {
      h->dialogs().answer(quarl::framework::Dialogs::Choice(chosen));
      call(*h, "library_choose_folder", "{}");
      run_or_die("sync");
      std::string answer;
      const double t = quarl::bench::time_ms([&] { answer = call(*h, "library_move", "{}"); });
      if (count_in(answer, "notes") != count || count_in(answer, "removed") != count) {
        die("library_move: " + answer);
      }
      return t;
    };
    auto move_back = [&] {
      run_or_die("sync");
      std::string answer;
      const double t = quarl::bench::time_ms(
          [&] { answer = call(*h, "library_use_app_folder", R"({"copy":true})"); });
      if (count_in(answer, "notes") != count) die("library_use_app_folder: " + answer);
      return t;
    };
    double a = 0, b = 0, c = 0, d = 0;
    if (r % 2 == 0) {
      a = move_there();
      b = floor();
      c = move_back();
      d = floor();
    } else {
      b = floor();
      a = move_there();
      d = floor();
      c = move_back();
    }
    there.add(a, b);
    back.add(c, d);
    std::printf("  round %d: there %.0f ms, back %.0f ms, floor %.0f / %.0f ms\n", r + 1, a, c, b,
                d);
    // The folder left, and its index, are not needed again.
    fs::remove_all(chosen);
    fs::remove_all(data / "index");
  }
  h.reset();

  const std::string size = std::to_string(count);
  std::printf("%s notes: library_move %.0f ms, back %.0f ms, floor %.0f ms (medians)\n",
              size.c_str(), there.figure_median(), back.figure_median(), there.floor_median());
  std::printf("  library_move / (cp -a + sync)            %.2fx (%s)\n", there.ratio(),
              there.spread().c_str());
  std::printf("  library_use_app_folder / (cp -a + sync)  %.2fx (%s)\n", back.ratio(),
              back.spread().c_str());
  return {{"library_move / floor, " + size, there.ratio()},
          {"library_use_app_folder / floor, " + size, back.ratio()}};
}

}  // namespace

int main(int argc, char** argv) {
  bool large = false;
  std::optional<int> rounds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      die("usage: quarl_move_bench [--large] [--rounds N]");
    }
  }
  std::vector<Verdict> verdicts = run(10'000, rounds.value_or(3));
  if (large) {
    auto more = run(100'000, rounds.value_or(1));
    verdicts.insert(verdicts.end(), more.begin(), more.end());
  }
  std::printf("\ntarget: at most 2x\n");
  for (const Verdict& v : verdicts) {
    std::printf("  %-44s %6.2fx  %s\n", v.what.c_str(), v.ratio,
                v.ratio <= 2.0 ? "met" : "not met");
  }
  return 0;
}
