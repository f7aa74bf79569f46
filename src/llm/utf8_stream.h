#pragma once
// The text of sampled tokens, decoded as they come: one token's bytes may
// end inside a character, and a model may write bytes that are not UTF-8
// at all (random weights do so all the time), while every text the page
// gets must be valid UTF-8.

#include <string>
#include <string_view>

namespace quarl::llm::generate {

// Turns the pieces of sampled tokens into text as a stream: a character
// whose bytes come over several pieces comes out whole once its last byte
// is in, and a sequence that is not UTF-8 becomes U+FFFD (one for each
// maximal ill-formed part), so the text is always valid UTF-8.
class Utf8Stream {
 public:
  // Appends the complete characters that `bytes` finishes to `out`; the
  // bytes of a character still open are kept for the next piece.
  void push(std::string_view bytes, std::string& out);
  // Appends U+FFFD for a character left open; the stream is then empty.
  void finish(std::string& out);

 private:
  std::string pending_;
};

}  // namespace quarl::llm::generate
