#include "json/argument_members.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "json/json.h"

namespace quarl::json {
namespace {

constexpr std::size_t NONE = std::string_view::npos;

struct Fault {
  std::string words;
  std::size_t index;  // TextReader::error_index
};

std::expected<Value, Fault> parse_located(std::string_view text) {
  TextReader r(text);
  Value out;
  if (auto ok = Kind<Value>::read(r, out); !ok) {
    return std::unexpected(Fault{ok.error(), r.error_index()});
  }
  if (auto ok = r.finish(); !ok) return std::unexpected(Fault{ok.error(), r.error_index()});
  return out;
}

// Where each member of the outer object lies. Only the shape is followed
// (strings to their closing quote, brackets to their match), so a value
// with a fault inside it still has its ends.
struct MemberPlace {
  std::size_t key_begin, key_end, value_begin, value_end;
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t past_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// The index after the string that opens at t[i].
std::size_t string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return NONE;
}

std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return NONE;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = string_end(t, i);
        if (i == NONE) return NONE;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return NONE;
  }
  std::size_t j = i;
  while (j < t.size() && !is_space(t[j]) && std::string_view(",:{}[]\"").find(t[j]) == NONE) ++j;
  return j > i ? j : NONE;
}

std::optional<std::vector<MemberPlace>> members_of(std::string_view t) {
  std::size_t i = past_space(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  std::vector<MemberPlace> out;
  i = past_space(t, i + 1);
  if (i < t.size() && t[i] == '}') {
    ++i;
  } else {
    while (true) {
      i = past_space(t, i);
      if (i >= t.size() || t[i] != '"') return std::nullopt;
      MemberPlace m{};
      m.key_begin = i;
      m.key_end = string_end(t, i);
      if (m.key_end == NONE) return std::nullopt;
      i = past_space(t, m.key_end);
      if (i >= t.size() || t[i] != ':') return std::nullopt;
      m.value_begin = past_space(t, i + 1);
      m.value_end = value_end(t, m.value_begin);
      if (m.value_end == NONE) return std::nullopt;
      out.push_back(m);
      i = past_space(t, m.value_end);
      if (i >= t.size()) return std::nullopt;
      if (t[i] == '}') {
        ++i;
        break;
      }
      if (t[i] != ',') return std::nullopt;
      ++i;
    }
  }
  if (past_space(t, i) != t.size()) return std::nullopt;
  return out;
}

}  // namespace

Result<ArgumentMembers> parse_argument_members(std::string_view text) {
  auto whole = parse_located(text);
  if (whole) return ArgumentMembers{std::move(*whole), {}};
  const std::string first_words = whole.error().words;
  auto members = members_of(text);
  if (!members) return fail(first_words);

  ArgumentMembers out;
  std::string patched(text);
  Fault fault = std::move(whole.error());
  // Each round sets one faulty member aside, so there are at most as many
  // rounds as members.
  for (std::size_t round = 0; round < members->size(); ++round) {
    const std::size_t stopped = fault.index == 0 ? 0 : fault.index - 1;
    auto holder = std::find_if(members->begin(), members->end(), [&](const MemberPlace& m) {
      return m.value_begin <= stopped && stopped <= m.value_end;
    });
    if (holder == members->end()) return fail(first_words);
    auto key =
        read_text<std::string>(text.substr(holder->key_begin, holder->key_end - holder->key_begin));
    if (!key) return fail(first_words);
    out.faults.emplace(std::move(*key), std::move(fault.words));
    // The value stands aside as a 0 padded to its length, its line breaks
    // kept, so a later fault keeps its line and column.
    patched[holder->value_begin] = '0';
    for (std::size_t k = holder->value_begin + 1; k < holder->value_end; ++k) {
      if (patched[k] != '\n') patched[k] = ' ';
    }
    auto again = parse_located(patched);
    if (again) {
      out.value = std::move(*again);
      return out;
    }
    fault = std::move(again.error());
  }
  return fail(first_words);
}

}  // namespace quarl::json
