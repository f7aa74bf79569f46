#pragma once
// The capture state: the running capture, the cached live speech engine, the
// download gates of the two speech models and the better-words pass's flag.
// Made by the capture subsystem when the application starts; its contents
// come with that subsystem, so for now it is only the type the capture
// commands look up.

namespace quarl::capture_commands {

struct CaptureState {};

}  // namespace quarl::capture_commands
