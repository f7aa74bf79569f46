#pragma once
// A call's arguments text read member by member: a fault inside the value of
// one member of the outer object belongs to that member, so the reader of
// another argument still gets its value, and the refusal names the argument
// that holds the fault. A text whose outer object cannot be told apart into
// members (no JSON at all, a broken key, a missing colon or comma) fails as
// a whole, with the words of parse_argument.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace quarl::json {

struct ArgumentMembers {
  // The text in argument form, a faulty member's value standing as 0.
  Value value;
  // The words of the first fault met in each faulty member, by its key.
  std::map<std::string, std::string, std::less<>> faults;
};

Result<ArgumentMembers> parse_argument_members(std::string_view text);

}  // namespace quarl::json
