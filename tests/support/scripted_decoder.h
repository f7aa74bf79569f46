#pragma once
// A decoder that answers from a script and keeps a record of every call,
// so streamer tests choose what each decode says and check what was asked.

#include <cstddef>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech/whisper/decoder.h"

namespace quarl::testing {

class ScriptedDecoder : public whisper::Decoder {
 public:
  struct Call {
    std::size_t samples = 0;
    std::string prompt;
    bool timestamps = false;
  };

  // Answers, in order, for the coming calls; once they run out every call
  // answers `otherwise`.
  std::deque<std::expected<std::string, std::string>> script;
  std::string otherwise = "words";
  std::vector<Call> calls;

  std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                     std::string_view prompt,
                                                     bool timestamps) override {
    calls.push_back({window.size(), std::string(prompt), timestamps});
    if (script.empty()) return otherwise;
    auto answer = std::move(script.front());
    script.pop_front();
    return answer;
  }

  // The calls that committed a phrase (with timestamps) or read a partial.
  std::vector<Call> commits() const { return with_timestamps(true); }
  std::vector<Call> partials() const { return with_timestamps(false); }

 private:
  std::vector<Call> with_timestamps(bool on) const {
    std::vector<Call> found;
    for (const auto& c : calls) {
      if (c.timestamps == on) found.push_back(c);
    }
    return found;
  }
};

}  // namespace quarl::testing
