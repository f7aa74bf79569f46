#include "speech/system_audio/state.h"

#include <algorithm>
#include <cmath>

#include "base/mutex.h"
#include "framework/app.h"

namespace quarl::system_audio {

namespace {

constexpr float KNEE = 0.8f;
// The room left above the knee, 1 - 0.8 in 32 bits (0.19999999).
constexpr float ROOM = 1.0f - KNEE;

// The sum of a queued and a microphone sample, limited: up to the knee in
// magnitude it passes unchanged, above it bends smoothly towards 1.0 and
// never past it.
float limited(float sum) {
  const float magnitude = std::fabs(sum);
  if (magnitude <= KNEE) return sum;
  // The bend is rounded to 32 bits before the knee is added, never fused
  // into one multiply-add, so every build gives the same samples.
  const volatile float bend = ROOM * std::tanh((magnitude - KNEE) / ROOM);
  return std::copysign(KNEE + bend, sum);
}

}  // namespace

void SystemAudio::stop(const framework::App& app) {
  if (SystemAudio* feed = app.state<SystemAudio>()) feed->stop();
}

void SystemAudio::stop() {
  base::MutexLock lock(mutex_);
  capturing_ = false;
  length_ = 0;
  read_ = 0;
}

void SystemAudio::mix_into(std::span<float> block) {
  base::MutexLock lock(mutex_);
  if (!capturing_ || length_ == 0) return;
  const std::size_t n = std::min(length_, block.size());
  const std::size_t size = storage_.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = read_ + i;
    if (at >= size) at -= size;
    block[i] = limited(storage_[at] + block[i]);
  }
  length_ -= n;
  read_ = length_ == 0 ? 0 : (read_ + n) % size;
}

bool SystemAudio::capturing() const {
  base::MutexLock lock(mutex_);
  return capturing_;
}

bool SystemAudio::heard() const {
  base::MutexLock lock(mutex_);
  return heard_;
}

}  // namespace quarl::system_audio
