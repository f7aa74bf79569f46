#pragma once
// The computer-sound feed: computer sound waiting to be mixed into the
// microphone audio the page pushes, and the capturing and heard flags, all
// behind one lock. Made once at setup and kept for the life of the
// process. On this platform nothing captures the computer's sound, so
// nothing ever sets the flags or fills the queue; the feed's reset and its
// mixing are on the capture road all the same.

#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/mutex.h"

namespace quarl::framework {
class App;
}

namespace quarl::system_audio {

// Why this platform records no computer sound, as the page is told.
inline constexpr std::string_view REFUSAL = "Only the Mac app can record the computer's sound.";

class SystemAudio {
 public:
  // Resets the feed registered with `app`; nothing when none is.
  static void stop(const framework::App& app);
  // Stops capturing and empties the queue. `heard` is left as it is.
  void stop();

  // Adds the queued sound, oldest first, onto the first samples of `block`
  // through a soft limiter, and takes what it used off the queue: the rest
  // of the block stays as it was, the rest of the queue waits for the next
  // block. Nothing happens unless the feed is capturing. Runs for every
  // pushed block, so it allocates nothing and, idle, costs one lock.
  void mix_into(std::span<float> block);

  // Each read under a hold of the lock of its own.
  bool capturing() const;
  bool heard() const;

  // Lets tests set the flags and queue samples; defined only under tests/.
  struct TestFeed;

 private:
  mutable base::Mutex mutex_;
  bool capturing_ GUARDED_BY(mutex_) = false;
  bool heard_ GUARDED_BY(mutex_) = false;
  // The queue is a ring over `storage_`: `length_` samples from `read_` on,
  // wrapping at the end.
  std::vector<float> storage_ GUARDED_BY(mutex_);
  std::size_t read_ GUARDED_BY(mutex_) = 0;
  std::size_t length_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quarl::system_audio
