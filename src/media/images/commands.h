#pragma once
// The two commands that keep a picture: one the picker left in the picked
// folder, and one pasted as a data URL.

#include <expected>
#include <string>

#include "framework/app.h"
#include "media/images/kept_picture.h"

namespace quarl::images {

// Keeps the picture the picker left in the picked folder (store_file).
// "That picture could not be added." when the picked folder cannot be
// resolved, "There is no room to keep pictures." when the pictures folder
// cannot.
std::expected<KeptPicture, std::string> save_image(const framework::App& app, std::string path);
// Keeps a pasted picture (store_data), its file work done in the command's
// own task.
std::expected<KeptPicture, std::string> save_image_data(const framework::App& app,
                                                        std::string base64);

}  // namespace quarl::images
