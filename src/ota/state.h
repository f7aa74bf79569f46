#pragma once
// The update state in memory, shared by the update commands, the install,
// the package download and the `ota` scheme. Each member has a lock of its
// own. The order they are taken in: the update gate, then the state-file
// lock, then either the claimed-bundle lock or the files lock below, never
// both. The status and the scheme read without the state-file lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/mutex.h"
#include "framework/gate.h"
#include "ota/manifest.h"
#include "ota/trust.h"

namespace quarl::ota {

// The bundle this process serves.
struct ClaimedBundle {
  std::string build;
  std::filesystem::path folder;
};

// The embedded page's manifest, read once and kept for the life of the
// process.
struct NotReadYet {};
struct NoManifest {};
using EmbeddedManifest = std::variant<NotReadYet, NoManifest, Manifest>;

struct OtaState {
  explicit OtaState(Trust trust = compiled_trust()) : trust(std::move(trust)) {}

  // Whom documents are trusted from; fixed for the life of the state.
  const Trust trust;

  // Held only to copy or replace the value; no file is touched under it.
  base::Mutex claimed_lock;
  std::optional<ClaimedBundle> claimed GUARDED_BY(claimed_lock);

  // Held across network waits (a check from its verified manifest to its
  // answer, a whole package download): one downloads or installs at a time.
  framework::Gate update_gate;

  base::Mutex embedded_lock;
  EmbeddedManifest embedded GUARDED_BY(embedded_lock);

  // Held across every read, change and write of "state.json".
  base::Mutex state_file_lock;
};

// The one lock of the process over the read, change and write of
// "installed.json" and "sources.json". Taken inside the state-file lock
// when both are needed, never the other way round.
base::Mutex& files_lock();

}  // namespace quarl::ota
