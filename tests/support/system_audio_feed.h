#pragma once
// The test side of the computer-sound feed: nothing on this platform fills
// it, so tests set its flags and queue its samples through here.

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "speech/system_audio/state.h"

namespace quarl::system_audio {

struct SystemAudio::TestFeed {
  static void set_capturing(SystemAudio& feed, bool on) {
    std::lock_guard lock(feed.mutex_);
    feed.capturing_ = on;
  }
  static void set_heard(SystemAudio& feed, bool on) {
    std::lock_guard lock(feed.mutex_);
    feed.heard_ = on;
  }
  // Adds samples at the queue's end, growing the ring (laid out afresh
  // from its start) only when they do not fit.
  static void queue(SystemAudio& feed, std::span<const float> samples) {
    std::lock_guard lock(feed.mutex_);
    if (feed.length_ + samples.size() > feed.storage_.size()) {
      std::vector<float> grown(feed.length_ + samples.size());
      for (std::size_t i = 0; i < feed.length_; ++i)
        grown[i] = feed.storage_[(feed.read_ + i) % feed.storage_.size()];
      feed.storage_ = std::move(grown);
      feed.read_ = 0;
    }
    for (float s : samples) {
      feed.storage_[(feed.read_ + feed.length_) % feed.storage_.size()] = s;
      ++feed.length_;
    }
  }
  static std::size_t queued(const SystemAudio& feed) {
    std::lock_guard lock(feed.mutex_);
    return feed.length_;
  }
  static std::size_t read_position(const SystemAudio& feed) {
    std::lock_guard lock(feed.mutex_);
    return feed.read_;
  }
};

}  // namespace quarl::system_audio
