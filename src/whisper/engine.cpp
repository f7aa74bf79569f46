/*
 * Defines the speech engine's types and answers its calls: load, new_state, run and both
 * transcribe calls return an error sentence, so a caller handles them as ordinary failures. No
 * model is read and no audio is examined. Only the constructors and decoding_threads compute or
 * store anything.
 */
#include "whisper/engine.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace quarl::whisper::engine {

// These must be complete before the members below are defaulted: the unique_ptr to Impl needs the
// full type to destroy it, which is why the moves and the destructor are defined here and not
// where the class is declared.
struct DecodingState::Impl {};
struct SpeechEngine::Model {};

// The state takes a share of its engine, so the engine outlives the states made from it.
DecodingState::DecodingState(std::shared_ptr<SpeechEngine> engine, std::unique_ptr<Impl> impl,
                             CancelFlag abort)
    : engine(std::move(engine)), state(std::move(impl)), abort(std::move(abort)) {}
DecodingState::DecodingState(DecodingState&&) noexcept = default;
DecodingState& DecodingState::operator=(DecodingState&&) noexcept = default;
DecodingState::~DecodingState() = default;

// A thread count of zero or less becomes 1.
SpeechEngine::SpeechEngine(std::string name, std::shared_ptr<Model> model, std::int32_t threads)
    : name_(std::move(name)), model_(std::move(model)), threads_(std::max(threads, 1)) {}
SpeechEngine::~SpeechEngine() = default;

std::expected<std::shared_ptr<SpeechEngine>, std::string> SpeechEngine::load(
    const std::filesystem::path& model, std::int32_t) {
  return std::unexpected("cannot load the model at " + model.string() + ": not built yet");
}

std::expected<DecodingState, std::string> SpeechEngine::new_state(
    const std::shared_ptr<SpeechEngine>&, CancelFlag) {
  return std::unexpected("cannot create whisper state: not built yet");
}

std::expected<void, std::string> SpeechEngine::run(DecodingState&, std::span<const float>,
                                                   std::string_view, bool,
                                                   std::shared_ptr<std::atomic<std::int32_t>>) {
  return std::unexpected("whisper could not transcribe: not built yet");
}

std::expected<std::string, std::string> SpeechEngine::transcribe_text(DecodingState&,
                                                                      std::span<const float>,
                                                                      std::string_view, bool) {
  return std::unexpected("whisper could not transcribe: not built yet");
}

std::expected<std::vector<RecordedSegment>, std::string> SpeechEngine::transcribe_segments(
    DecodingState&, std::span<const float>, std::string_view,
    std::shared_ptr<std::atomic<std::int32_t>>) {
  return std::unexpected("whisper could not transcribe: not built yet");
}

std::int32_t decoding_threads() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the count is unknown, which gives 4 here. Otherwise the
  // count is capped at 4: 2 stays 2, and 16 becomes 4.
  return n == 0 ? 4 : static_cast<std::int32_t>(std::min(n, 4u));
}

}  // namespace quarl::whisper::engine
