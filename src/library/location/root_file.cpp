/*
 * Reads and writes the saved choice of library folder as one JSON file; load turns every failure
 * into the App choice, while save hands its failures back as text.
 */
#include "library/location/root_file.h"

#include "base/diag.h"
#include "files/ops.h"
#include "json/json.h"

namespace quarl::library::root {
namespace fs = std::filesystem;

Root load(const fs::path& data_dir, files::Files& files) {
  const fs::path file = data_dir / FILE_NAME;
  if (!files::exists(files, file)) return App{};

  auto bytes = files.read(file);
  // A failed read and text that does not parse both fall through to the one message below; load
  // leaves the file as it is.
  if (bytes) {
    if (auto root = json::read_text<Root>(*bytes)) return std::move(*root);
  }
  diag(std::string(FILE_NAME) + " could not be read: the library opens in the app's own folder");
  return App{};
}

std::expected<void, std::string> save(const Root& root, const fs::path& data_dir,
                                      files::Files& files) {
  const fs::path file = data_dir / FILE_NAME;
  if (std::holds_alternative<App>(root)) {
    if (auto removed = files::remove_if_present(files, file); !removed) {
      return std::unexpected(removed.error().text);
    }
    return {};
  }
  if (auto made = files::make_dirs(files, data_dir); !made) {
    return std::unexpected("cannot create " + data_dir.string() + ": " + made.error().text);
  }
  // Turned to text before the write, so a Folder whose path is not valid Unicode fails here and
  // the earlier choice stays on disk.
  auto text = json::try_to_pretty(root);
  if (!text) return std::unexpected(text.error());
  if (auto written = files::write_whole(files, file, *text); !written) {
    return std::unexpected(written.error().text);
  }
  return {};
}

}  // namespace quarl::library::root
