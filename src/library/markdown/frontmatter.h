#pragma once
// The front matter block at the top of a note file, kept as its lines rather
// than as a YAML tree: the library reads a few top-level keys and, on a
// change, replaces only the line (with its continuation lines) of the key
// that changed. Whatever else a person or another program put in the block
// (unknown keys, nested maps, comments, blank lines, quoting, key order)
// comes back byte for byte. Pure text work: no files, no state.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarl::library::frontmatter {

// A key's value as read: a Text (already unquoted), a Bool, or a List of
// texts (empty only when read from "[]").
class FrontValue {
 public:
  using List = std::vector<std::string>;

  static FrontValue text(std::string t) { return FrontValue(std::move(t)); }
  static FrontValue boolean(bool b) { return FrontValue(b); }
  static FrontValue list(List items) { return FrontValue(std::move(items)); }

  const std::string* as_text() const { return std::get_if<std::string>(&v_); }
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const List* as_list() const { return std::get_if<List>(&v_); }

  // Same kind and equal: texts byte-equal, lists item by item in order.
  bool operator==(const FrontValue&) const = default;

 private:
  explicit FrontValue(std::variant<std::string, bool, List> v) : v_(std::move(v)) {}
  std::variant<std::string, bool, List> v_;
};

// The block's lines, each without its line end ("\n" or "\r\n").
class FrontBlock {
 public:
  struct Parsed;

  FrontBlock() = default;
  explicit FrontBlock(std::vector<std::string> lines) : lines(std::move(lines)) {}

  // Splits a file's text into its block (none when the file has no complete
  // one) and its body. A UTF-8 byte-order mark before a block belongs to
  // neither; without a block it stays at the head of the body.
  static Parsed parse(std::string_view file_text);

  // The file text for a block and a body. The block is written with "\n"
  // line ends between "---" fences; no block, or one of blank lines only,
  // gives the body alone. The body is written as it is.
  static std::string render(const std::optional<FrontBlock>& block, std::string_view body);

  // The value of the first line with the key; none when absent.
  std::optional<FrontValue> get(std::string_view key) const;
  // A Text as it stands, a Bool as "true" or "false"; none otherwise.
  std::optional<std::string> get_text(std::string_view key) const;
  // True only for a Bool true (a quoted "true" is a Text).
  bool get_bool(std::string_view key) const;

  // Sets a key's value, or removes the key (every line of it, when a person
  // wrote it twice) when `value` is none. An equal value changes nothing, so
  // the person's quoting and comment stay. A changed key's whole span is
  // replaced by one line in its place; a new key is appended as the block's
  // last line.
  void set(std::string_view key, const std::optional<FrontValue>& value);

  // True when every non-blank line is a top-level line of one of `names`
  // (no comments, nested lines, list items or other keys).
  bool only_keys(const std::vector<std::string_view>& names) const;

  // The first key line with `key`: its index and the index just past its
  // span (the key line and its continuation lines).
  std::optional<std::pair<std::size_t, std::size_t>> find_key(std::string_view key) const;

  bool operator==(const FrontBlock&) const = default;

  std::vector<std::string> lines;
};

struct FrontBlock::Parsed {
  std::optional<FrontBlock> block;
  std::string body;
};

// The key of a top-level "key: value" line; none for other lines.
std::optional<std::string_view> line_key(std::string_view line);

// A raw value without its trailing " #" comment; a value that starts with a
// quote is kept whole.
std::string_view strip_comment(std::string_view raw);

// A value with its YAML-style quotes taken off ("..." with \" and \\, or
// '...' with ''); any other text trimmed.
std::string unquote_value(std::string_view value);

// Whether a text must be quoted to read back as the same Text.
bool needs_quotes(std::string_view text);

// The text as written after "key: ": as it stands, or between double quotes
// with backslashes and quotes escaped. A line break would end the line, and
// with it the block, early: each one ("\r\n", "\r" or "\n") is written as a
// space inside quotes.
std::string quote_value(std::string_view text);

// The items of a block list ("- item" continuation lines).
std::vector<std::string> block_list(std::span<const std::string> lines);

// The items of a flow list, the text between "[" and "]".
std::vector<std::string> flow_list(std::string_view inner);

}  // namespace quarl::library::frontmatter

namespace quarl::library {
using frontmatter::FrontBlock;
using frontmatter::FrontValue;
}  // namespace quarl::library
