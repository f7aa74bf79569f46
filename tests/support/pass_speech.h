#pragma once
// The real speech engine, watched: for tests of the better-words pass and
// of WAV transcription, which decode the tiny models for real. Loads are
// counted by model file; decodes of recorded audio (a pass's segments, a
// transcription's text) can be held until the test lets them go or their
// abort flag is raised, made to fail or to throw, or given something to do
// while they run. A model file can be given a stand-in that decodes the
// same (the tiny model for the tiny one padded to a real model's size), so
// a load does not read the padding: whisper.cpp reads the padded entry
// whole, hundreds of megabytes, in every test. A stand-in decodes on one
// thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "speech/capture_commands/speech.h"

namespace quarl::testing {

class PassSpeech : public capture_commands::SpeechSeam {
 public:
  using Engine = std::shared_ptr<whisper::engine::SpeechEngine>;

  enum class Mode {
    decode,  // the real engine
    fail,    // `failure`
    raise,   // throws
  };

  std::atomic<Mode> mode{Mode::decode};
  std::string failure = "whisper could not transcribe: the test said so";
  // Run in each decode of recorded audio as it starts (a clock moved forward, say).
  std::function<void()> during_decode;

  std::atomic<int> held{0};     // decodes waiting now
  std::atomic<int> aborted{0};  // held decodes ended by their abort flag

  // Holds the coming decodes of recorded audio, or lets them all go on.
  void hold() { holding_ = true; }
  void release() { holding_ = false; }

  // Loads `stand_in` whenever `model` is asked for while it is still the
  // file the test wrote (the same size); anything else at that path is
  // loaded for real, so a removed or changed file fails as it would.
  void load_as(const std::filesystem::path& model, const std::filesystem::path& stand_in) {
    std::lock_guard lock(mutex_);
    stand_ins_[model] = {stand_in, std::filesystem::file_size(model)};
  }

  int loads(const std::string& file) const {
    std::lock_guard lock(mutex_);
    auto it = loads_.find(file);
    return it == loads_.end() ? 0 : it->second;
  }

  // The prompt the last pass decoded with.
  std::string last_prompt() const {
    std::lock_guard lock(mutex_);
    return last_prompt_;
  }
  // How many samples the last pass was given.
  std::size_t last_samples() const {
    std::lock_guard lock(mutex_);
    return last_samples_;
  }

  std::expected<Engine, std::string> load(const std::filesystem::path& model,
                                          std::int32_t threads) override {
    std::lock_guard lock(mutex_);
    ++loads_[model.filename().string()];
    // Each file is read once per seam: the padded models take seconds to
    // load, and every later load would give the same engine.
    auto& kept = engines_[model];
    if (kept) return kept;
    std::filesystem::path read = model;
    if (auto it = stand_ins_.find(model); it != stand_ins_.end()) {
      std::error_code error;
      if (std::filesystem::file_size(model, error) == it->second.size && !error) {
        read = it->second.path;
        // One thread: the tiny model's steps are too small to share, and
        // on a loaded machine threads wait for each other at every one.
        threads = 1;
      }
    }
    auto loaded = real_->load(read, threads);
    if (loaded) kept = *loaded;
    return loaded;
  }

  // Every decoder is watched: the tests push no audio to a live capture,
  // so only transcriptions decode through one.
  std::expected<std::unique_ptr<whisper::Decoder>, std::string> decoder(const Engine& engine,
                                                                        CancelFlag abort) override {
    auto inner = real_->decoder(engine, abort);
    if (!inner) return inner;
    return std::make_unique<Watched>(*this, std::move(*inner), std::move(abort));
  }

  std::expected<std::vector<RecordedSegment>, std::string> segments(
      const Engine& engine, CancelFlag abort, std::span<const float> samples,
      std::string_view prompt, std::shared_ptr<std::atomic<std::int32_t>> progress) override {
    {
      std::lock_guard lock(mutex_);
      last_prompt_ = prompt;
      last_samples_ = samples.size();
    }
    if (auto stopped = recorded(abort); !stopped) return std::unexpected(stopped.error());
    return real_->segments(engine, std::move(abort), samples, prompt, std::move(progress));
  }

 private:
  class Watched : public whisper::Decoder {
   public:
    Watched(PassSpeech& seam, std::unique_ptr<whisper::Decoder> inner, CancelFlag abort)
        : seam_(seam), inner_(std::move(inner)), abort_(std::move(abort)) {}
    std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                       std::string_view prompt,
                                                       bool timestamps) override {
      if (auto stopped = seam_.recorded(abort_); !stopped) return std::unexpected(stopped.error());
      return inner_->transcribe(window, prompt, timestamps);
    }

   private:
    PassSpeech& seam_;
    std::unique_ptr<whisper::Decoder> inner_;
    CancelFlag abort_;
  };

  // What a decode of recorded audio does before the real one: waits while
  // held, fails or throws as the mode says.
  std::expected<void, std::string> recorded(const CancelFlag& abort) {
    using namespace std::chrono_literals;
    if (during_decode) during_decode();
    if (holding_) {
      ++held;
      while (holding_ && !abort.raised()) std::this_thread::sleep_for(1ms);
      --held;
      if (abort.raised()) {
        ++aborted;
        return std::unexpected(std::string("whisper could not transcribe: aborted"));
      }
    }
    switch (mode.load()) {
      case Mode::decode: return {};
      case Mode::fail: return std::unexpected(failure);
      case Mode::raise: throw std::runtime_error("the decoder broke");
    }
    return {};
  }

  std::shared_ptr<capture_commands::SpeechSeam> real_ = capture_commands::speech_engine();
  std::atomic<bool> holding_{false};
  mutable std::mutex mutex_;
  std::map<std::string, int> loads_;
  std::map<std::filesystem::path, Engine> engines_;
  struct StandIn {
    std::filesystem::path path;
    std::uintmax_t size = 0;
  };
  std::map<std::filesystem::path, StandIn> stand_ins_;
  std::string last_prompt_;
  std::size_t last_samples_ = 0;
};

}  // namespace quarl::testing
