#pragma once
// A speech engine for capture tests: no model behind it. Each capture's
// decoder answers as the seam's mode said when the capture started: a
// text, a failure, a throw, a decode that runs until its abort flag is
// raised, or one that runs until the test lets it go. Loads and decodes are
// counted, so a test can wait until a decode is under way.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "speech/capture_commands/speech.h"

namespace quarl::testing {

class FakeSpeech : public capture_commands::SpeechSeam {
 public:
  enum class Mode {
    answer,          // `text`
    fail,            // `failure`
    raise,           // throws
    block,           // until the abort flag is raised, then fails
    stuck,           // until release(), whatever the abort flag says, then `text`
    block_partials,  // partials as `block`, commits as `answer`
  };

  std::atomic<Mode> mode{Mode::answer};
  std::string text = "Hello there.";
  std::string failure = "whisper could not transcribe: the test said so";
  std::optional<std::string> load_failure;
  // How long an aborted decode takes to stop once it sees its flag.
  std::chrono::milliseconds stop_delay{0};

  // Run as a load, and as a decoder's making, begins (before either
  // answers), so a test can hold that moment: until the exit has begun, say.
  std::function<void()> on_load;
  std::function<void()> on_decoder;

  std::atomic<int> loads{0};
  std::atomic<int> decodes{0};   // started
  std::atomic<int> aborted{0};   // ended by their abort flag
  std::atomic<int> finished{0};  // ended, however

  // Lets the stuck decodes go, or holds the coming ones.
  void release() { released_ = true; }
  void hold() { released_ = false; }

  std::expected<std::shared_ptr<whisper::engine::SpeechEngine>, std::string> load(
      const std::filesystem::path& model, std::int32_t threads) override {
    ++loads;
    if (on_load) on_load();
    if (load_failure) return std::unexpected(*load_failure);
    // No whisper.cpp model: nothing here decodes through it.
    return std::make_shared<whisper::engine::SpeechEngine>(model.filename().string(), nullptr,
                                                           threads);
  }

  std::expected<std::unique_ptr<whisper::Decoder>, std::string> decoder(
      const std::shared_ptr<whisper::engine::SpeechEngine>&, CancelFlag abort) override {
    if (on_decoder) on_decoder();
    return std::make_unique<Decoder>(*this, mode.load(), std::move(abort));
  }

 private:
  class Decoder : public whisper::Decoder {
   public:
    Decoder(FakeSpeech& seam, Mode mode, CancelFlag abort)
        : seam_(seam), mode_(mode), abort_(std::move(abort)) {}

    std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                       std::string_view, bool timestamps) override {
      ++seam_.decodes;
      // Only partials are decoded without timestamps.
      auto answer =
          run(mode_ == Mode::block_partials ? (timestamps ? Mode::answer : Mode::block) : mode_);
      ++seam_.finished;
      // As whisper.cpp does: one sample that is no number, and the window's
      // words are lost.
      if (answer && std::ranges::any_of(window, [](float x) { return !std::isfinite(x); })) {
        return std::string();
      }
      return answer;
    }

   private:
    std::expected<std::string, std::string> run(Mode mode) {
      using namespace std::chrono_literals;
      switch (mode) {
        case Mode::answer: return seam_.text;
        case Mode::fail: return std::unexpected(seam_.failure);
        case Mode::raise: throw std::runtime_error("the decoder broke");
        case Mode::block:
          while (!abort_.raised()) std::this_thread::sleep_for(1ms);
          std::this_thread::sleep_for(seam_.stop_delay);
          ++seam_.aborted;
          return std::unexpected(std::string("whisper could not transcribe: aborted"));
        case Mode::stuck:
          while (!seam_.released_) std::this_thread::sleep_for(1ms);
          return seam_.text;
        case Mode::block_partials: break;
      }
      return seam_.text;
    }

    FakeSpeech& seam_;
    Mode mode_;
    CancelFlag abort_;
  };

  std::atomic<bool> released_{false};
};

}  // namespace quarl::testing
