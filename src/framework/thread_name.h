#pragma once
// Thread names. Every thread the application starts is named after its role
// ("quarl-whisper", "quarl-task"); Linux keeps only the first 15 bytes of a
// name, so the full name is kept beside it for diagnostics.

#include <string>

namespace quarl::framework {

// Names the calling thread: the operating system gets the first 15 bytes,
// this_thread_name() the whole name.
void name_this_thread(const std::string& name);

// The name given by name_this_thread, or "" for a thread never named.
const std::string& this_thread_name();

}  // namespace quarl::framework
