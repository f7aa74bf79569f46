#pragma once
// The three roads by which a picture is kept in the pictures folder: a file
// the picker left in the picked folder, a pasted data URL, and a picture
// that arrived by sync under the name it already has. Every change goes
// through `files`, so a test can fail any step.
//
// A refusal before the move or the write leaves no new file in the
// pictures folder, and the picked file where it was (the picked sweep
// clears it later). Nothing here takes a lock: names made here are fresh
// UUIDs, and a named picture is replaced by a whole-file write.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"
#include "media/images/kept_picture.h"

namespace quarl::images {

// Moves the file at `path`, which must lie directly in `picked_dir` once
// both are made canonical (links resolved), into `images_dir` under a new
// UUID with its extension lower-cased ("jpeg" written "jpg"). Only a
// regular file (links followed) of 1 to MAX_PICTURE_BYTES bytes named
// ".jpg", ".jpeg", ".png" or ".webp" in any case is taken; its contents are
// not looked at. When the rename fails (another volume) the file is copied
// and then removed; a failed copy removes what it left at the target.
// Sentences:
//   "That picture could not be added."           the path is not such a file
//   "There is no room to keep pictures: <error>" the folder cannot be made
//   "The picture could not be saved: <error>"    the copy failed
// Answers the new name.
std::expected<std::string, std::string> store_file(const std::filesystem::path& picked_dir,
                                                   const std::filesystem::path& images_dir,
                                                   std::string_view path, files::Files& files);

// Keeps a pasted picture: decode_data_url, then the bytes written whole
// under a new UUID and the extension sniff_kind gives them, whatever media
// type the data URL named. `images_dir` is none when the folder could not
// be resolved. Sentences, in the order they are checked: decode_data_url's,
// "There is no room to keep pictures.", "That picture is too big to add."
// (more than MAX_PICTURE_BYTES), "That is not a picture Quarl can add.",
// "There is no room to keep pictures: <error>", "The picture could not be
// saved: <error>".
std::expected<KeptPicture, std::string> store_data(
    const std::optional<std::filesystem::path>& images_dir, std::string_view text,
    files::Files& files);

// Keeps a picture from sync under `name`, replacing a picture of that name.
// Sentences, in the order they are checked: "That is not a picture name."
// (valid_name), decode_data_url's, "That picture is too big to add.",
// "That is not a picture Quarl can add.", "That picture is not what its
// name says." (the bytes' kind is not the name's extension; JPEG bytes
// also match "jpeg"), "There is no room to keep pictures: <error>", "The
// picture could not be saved: <error>".
std::expected<void, std::string> put_named(const std::filesystem::path& images_dir,
                                           std::string_view name, std::string_view base64,
                                           files::Files& files);

}  // namespace quarl::images
