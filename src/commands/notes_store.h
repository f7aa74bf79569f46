#pragma once
// The notes store: the one open library, behind one lock for the life of the
// process; every note command holds that lock for its whole operation.
// Registered by the setup step. The library handle and its lock come with
// the note library; until then the store is only its type, so the commands
// that need it can look it up.

namespace quarl::commands {

struct NotesStore {};

}  // namespace quarl::commands
