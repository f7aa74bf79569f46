#pragma once
// A note's file is named after its title. The title reads like the note's
// first line of words with the Markdown and the app's own marks taken off
// (headings, quotes, list and task marks, emphasis, link targets, pictures,
// a trailing plugin link, bare addresses, a model's answer marks and the
// "{?...}" questions to the model); the stem is that title made safe for
// every file system the library may be synced to. Pure text work.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::library::names {

// The longest file stem, in characters.
inline constexpr std::size_t MAX_STEM = 80;

// The title of a note's body (the body below the library's own front
// matter). A notebook's or canvas's body opens with a small block of the
// page's own whose `title` key names it; that key wins over the words below.
// Empty when the first line of words cleans to nothing.
std::string title_of(std::string_view body);

// The line to clean: the page block's title value when it is a line of
// words, else the first of `lines` that is neither blank nor a picture line;
// trimmed. None when there is no such line.
std::optional<std::string> first_title_line(std::optional<std::string_view> candidate,
                                            std::span<const std::string_view> lines);

// One line made a title: answer marks give their words, ask squares go (a
// square that asks for a title makes the whole line empty), then the leading
// marks, the inline marks and the bare addresses go.
std::string clean_title_line(std::string_view line);

// A question to the model in the text: "{?" question "}".
struct AskSquare {
  std::size_t start = 0;  // byte offset of the "{?"
  std::size_t end = 0;    // byte offset just past the "}"
  std::string question;   // what lies between, possibly empty

  bool operator==(const AskSquare&) const = default;
};

// Every ask square of `text`, in order.
std::vector<AskSquare> ask_squares(std::string_view text);

// An ASCII capital followed only by letters or digits of any script, "-",
// "." or "_": the name of a model or a person as an answer note gives it.
bool proper_word(std::string_view word);

// A file stem for a title: no character a file system refuses, no "__", one
// space between words, at most MAX_STEM characters (cut at a word's end when
// one ends late enough), no leading or trailing dots; "Untitled" when
// nothing is left.
std::string safe_stem(std::string_view title);

}  // namespace quarl::library::names

namespace quarl::library {

using names::title_of;

// A library path: the folder, "/" and the name; the name alone for the root
// (an empty folder).
std::string join_path(std::string_view folder, std::string_view name);

// The source of a note whose front matter names none.
std::string default_source();

}  // namespace quarl::library
