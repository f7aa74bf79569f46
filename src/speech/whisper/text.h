#pragma once
// The plain-text rules around decoding: the prompt that steers the speech
// model towards the words the recorder listens for and towards the text
// already committed, the clean-up that turns the model's raw output into
// plain words, and the echo filter that removes the prompt when the model
// repeats it back on quiet audio. Pure functions of text, no state.
//
// Characters are Unicode scalar values; an ill-formed UTF-8 byte sequence
// counts as one U+FFFD. White space is the Unicode White_Space property.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::whisper::text {

// The three pieces of the cue vocabulary: the mark cues and the code word
// (A), the further cues (B), the wake words and spoken corrections (C).
// The sentences of A and B are the cues the echo filter knows; C's are
// never filtered, so a repeated wake word or correction always stays.
inline constexpr std::string_view CUE_VOCABULARY_A =
    "Quarl. Title. Heading. Bullet point. Number one. Check box. To do. Quote. Important. "
    "Bold, end bold. Italics, end italics. Divider. New paragraph.";
inline constexpr std::string_view CUE_VOCABULARY_B =
    "Subheading. Option. Info box. Hidden line. Calculate. Hashtag. Counter. Strike, end "
    "strike. Code, end code. Note link, end link. Voice memo, end memo. Done task. Footnote. "
    "Code block. Superscript. Subscript. Maths. Emoji. Anchor. Item link. Bookmark this. New "
    "line. Define. Create list. Add to list. Called. Groceries. Grocery list. Redact, end "
    "redact.";
inline constexpr std::string_view CUE_VOCABULARY_C =
    "Hey Pellow. Pellow. Scratch that. Strike that. Take that back. Forget that. Delete that. "
    "Never mind. Cancel that. Ignore that. No wait.";

// How much of the committed text goes into a prompt.
inline constexpr std::size_t PROMPT_TAIL_CHARS = 200;

// The last `max_chars` characters of `text` without leading white space.
// When the cut falls inside a word, the rest of that word is dropped too
// (the answer starts at the next white space, and is empty when there is
// none). Always valid UTF-8.
std::string tail(std::string_view text, std::size_t max_chars);

// The decoding prompt after `committed`: A B C alone when its tail is
// empty; A B C and the tail when the tail ends a sentence ("." "!" or "?"
// before any trailing white space); otherwise A and the tail, so the
// unfinished sentence follows the mark cues directly.
std::string prompt(std::string_view committed, std::size_t max_chars);

// The decoded text as plain words: everything inside "(" ")" and "[" "]"
// (one depth counter for both; an unclosed one drops the rest) and the
// music-note signs removed, control characters made spaces, the words
// joined by single spaces with "!" "," "." ";" "?" ":" attached to the word
// before. Empty when no letter or digit is left. Always valid UTF-8.
std::string clean(std::string_view decoded);

// `cleaned` less every run of three or more cue sentences in a row. When
// nothing is dropped the text comes back byte for byte; otherwise the
// remaining sentences joined by single spaces.
std::string drop_echo(std::string_view cleaned);

// The sentences of `text`, as slices of it: each ends after a run of "."
// "!" or "?" followed by white space or the end (a full stop inside a
// number does not end one); the last may end without such a run, its
// trailing white space left out. Leading white space is skipped; none is
// empty.
std::vector<std::string_view> sentences(std::string_view text);

}  // namespace quarl::whisper::text
