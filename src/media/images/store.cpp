#include "media/images/store.h"

#include <system_error>

#include "files/ops.h"
#include "media/images/data_url.h"
#include "media/images/limits.h"
#include "media/images/sniff_kind.h"
#include "media/images/valid_name.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "files/error.h"

namespace quarl::images {

namespace {

namespace fs = std::filesystem;

using Failure = std::unexpected<std::string>;

Failure not_added() { return Failure("That picture could not be added."); }

Failure no_room(const files::IoError& e) {
  return Failure("There is no room to keep pictures: " + e.text);
}

Failure not_saved(const files::IoError& e) {
  return Failure("The picture could not be saved: " + e.text);
}

std::string new_name(std::string_view extension) {
  return uuid::hyphenated(uuid::new_v4()) + "." + std::string(extension);
}

// The picked file's extension as this road keeps it, or none.
std::optional<std::string> picked_extension(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!unicode::valid_utf8(ext)) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "jpeg") return "jpg";
  if (ext == "jpg" || ext == "png" || ext == "webp") return ext;
  return std::nullopt;
}

// Checks and writes decoded picture bytes under `name`, whose extension
// the caller has matched to the bytes' kind.
std::expected<void, std::string> write_picture(files::Files& files, const fs::path& images_dir,
                                               std::string_view name, std::string_view bytes) {
  if (auto made = files::make_dirs(files, images_dir); !made) return no_room(made.error());
  if (auto written = files::write_whole(files, images_dir / name, bytes); !written)
    return not_saved(written.error());
  return {};
}

}  // namespace

std::expected<std::string, std::string> store_file(const fs::path& picked_dir,
                                                   const fs::path& images_dir,
                                                   std::string_view path, files::Files& files) {
  // A NUL would end the name the system is given before the text does.
  if (path.find('\0') != std::string_view::npos) return not_added();
  const auto picked = files.canonical(picked_dir);
  if (!picked) return not_added();
  const auto resolved = files.canonical(fs::path(path));
  if (!resolved) return not_added();
  const fs::path& source = *resolved;
  if (!source.has_parent_path() || source.parent_path() != *picked) return not_added();
  const auto extension = picked_extension(source);
  if (!extension) return not_added();
  // Only a regular file: a FIFO or a device named like a picture would
  // block the copy's read for ever.
  auto st = files.stat(source);
  if (!st || st->kind != files::Kind::file || st->size < 1 || st->size > MAX_PICTURE_BYTES)
    return not_added();

  if (auto made = files::make_dirs(files, images_dir); !made) return no_room(made.error());
  const std::string name = new_name(*extension);
  const fs::path target = images_dir / name;
  if (files.rename(source, target)) {
    // The picture is in place for every reader and the picked file gone,
    // so a failed flush is no reason to answer a failure. Both folders are
    // flushed, so a power cut keeps the move whole.
    (void)files.sync(images_dir);
    (void)files.sync(source.parent_path());
    return name;
  }
  if (auto copied = files::copy_new(files, source, target); !copied)
    return not_saved(copied.error());
  (void)files.remove(source);
  return name;
}

std::expected<KeptPicture, std::string> store_data(const std::optional<fs::path>& images_dir,
                                                   std::string_view text, files::Files& files) {
  auto bytes = decode_data_url(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!images_dir) return Failure("There is no room to keep pictures.");
  if (bytes->size() > MAX_PICTURE_BYTES) return Failure("That picture is too big to add.");
  const auto kind = sniff_kind(*bytes);
  if (!kind) return Failure("That is not a picture Quarl can add.");
  KeptPicture kept{.name = new_name(*kind)};
  if (auto written = write_picture(files, *images_dir, kept.name, *bytes); !written)
    return std::unexpected(std::move(written.error()));
  return kept;
}

std::expected<void, std::string> put_named(const fs::path& images_dir, std::string_view name,
                                           std::string_view base64, files::Files& files) {
  if (!valid_name(name)) return Failure("That is not a picture name.");
  auto bytes = decode_data_url(base64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > MAX_PICTURE_BYTES) return Failure("That picture is too big to add.");
  const auto kind = sniff_kind(*bytes);
  if (!kind) return Failure("That is not a picture Quarl can add.");
  const std::string_view extension = name.substr(name.rfind('.') + 1);
  if (extension != *kind && !(*kind == "jpg" && extension == "jpeg"))
    return Failure("That picture is not what its name says.");
  return write_picture(files, images_dir, name, *bytes);
}

}  // namespace quarl::images
