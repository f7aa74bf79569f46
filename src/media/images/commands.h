#pragma once
// The two commands that keep a picture: one the picker left in the picked
// folder, and one pasted as a data URL.

#include <expected>
#include <string>

#include "files/files.h"
#include "media/images/kept_picture.h"
#include "process/paths.h"

namespace quarl::images {

// Keeps the picture the picker left in the picked folder (store_file).
// "That picture could not be added." when the picked folder could not be
// resolved, "There is no room to keep pictures." when the pictures folder
// could not.
std::expected<KeptPicture, std::string> save_image(files::Files& files,
                                                   const paths::Resolved& picked,
                                                   const paths::Resolved& pictures,
                                                   std::string path);
// Keeps a pasted picture (store_data), its file work done in the command's
// own task.
std::expected<KeptPicture, std::string> save_image_data(files::Files& files,
                                                        const paths::Resolved& pictures,
                                                        std::string base64);

}  // namespace quarl::images
