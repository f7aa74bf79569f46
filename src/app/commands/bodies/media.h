#pragma once
// The bodies of the picture and film commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include <expected>
#include <string>

#include "media/videos/film_commands.h"
#include "app/commands/wrapper.h"
#include "framework/app.h"
#include "media/images/kept_picture.h"

namespace quarl::commands::bodies {

// Keeps the picture the picker left in the picked folder
// (images::store_file). "That picture could not be added." when the picked
// folder cannot be resolved, "There is no room to keep pictures." when the
// pictures folder cannot.
std::expected<images::KeptPicture, std::string> save_image(const framework::App& app,
                                                           std::string path);
// Keeps a pasted picture (images::store_data), its file work done in the
// command's own task.
std::expected<images::KeptPicture, std::string> save_image_data(const framework::App& app,
                                                                std::string base64);
using commands::discard_picked;
using commands::save_video;

}  // namespace quarl::commands::bodies
