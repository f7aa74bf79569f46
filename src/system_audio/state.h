#pragma once
// The computer-sound feed: the shared record of buffered samples and the
// capturing and heard flags, behind one lock. Its contents come with the
// capture subsystem, which alone reads them; for now it is only the type the
// commands look up.

namespace quarl::system_audio {

struct SystemAudio {};

}  // namespace quarl::system_audio
