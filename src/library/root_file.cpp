/*
 * Keeps the choice of library root as one JSON file in the data folder, with the file's absence
 * standing for App.
 */
#include "library/root_file.h"

#include <sys/stat.h>

#include "diag.h"
#include "fsx.h"
#include "json/json.h"

namespace quarl::library::root {
namespace fs = std::filesystem;

Root load(const fs::path& data_dir) {
  const fs::path file = data_dir / FILE_NAME;
  struct stat st;
  // Any failed stat counts as App without a message, since saving App leaves no file behind.
  if (::stat(file.c_str(), &st) != 0) return App{};

  auto bytes = fsx::read_whole(file);
  if (bytes) {
    if (auto root = json::read_text<Root>(*bytes)) return std::move(*root);
  }
  // Reached when the read or the parse fails; the file itself stays as it was.
  diag(std::string(FILE_NAME) + " could not be read: the library opens in the app's own folder");
  return App{};
}

std::expected<void, std::string> save(const Root& root, const fs::path& data_dir) {
  const fs::path file = data_dir / FILE_NAME;
  // App must remove the file, or the next load would bring back the earlier root.
  if (std::holds_alternative<App>(root)) {
    if (auto removed = fsx::remove_file_if_present(file); !removed) {
      return std::unexpected(removed.error().text);
    }
    return {};
  }
  if (auto made = fsx::ensure_dir(data_dir); !made) return std::unexpected(made.error());
  auto text = json::try_to_pretty(root);
  if (!text) return std::unexpected(text.error());
  if (auto written = fsx::write_whole(file, *text); !written) {
    return std::unexpected(written.error().text);
  }
  return {};
}

}  // namespace quarl::library::root
