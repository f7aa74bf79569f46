// A call's arguments text through json::parse_argument and, member by
// member, json::parse_argument_members.
//
// Properties: every object of a result has its keys in ascending byte order,
// each once, holding the value given last; its compact text parses back
// equal; and reading the parsed value as a value (the argument reader)
// answers it unchanged. Read member by member, a text that parses gives the
// same value and no fault; one that does not either fails with the same
// words or gives an object, one of whose faults has those words.

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "json/argument_members.h"
#include "json/json.h"
#include "json_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarl;
  using fuzz::require;
  auto parsed = json::parse_argument(fuzz::text_of(data, size));
  auto members = json::parse_argument_members(fuzz::text_of(data, size));
  if (!parsed) {
    if (!members) {
      require(members.error() == parsed.error(), "a text without members fails as a whole");
    } else {
      require(members->value.kind() == json::Value::Kind::object, "members come from an object");
      bool named = false;
      for (const auto& [key, words] : members->faults) {
        named = named || words == parsed.error();
        require(members->value.find(key) != nullptr, "a faulty member is still a member");
      }
      require(named, "the text's first fault is a member's");
    }
    return 0;
  }
  require(members.has_value() && members->faults.empty() && members->value == *parsed,
          "a text that parses reads the same member by member");
  require(fuzz::sorted_unique(*parsed), "every object has its keys sorted and once");
  auto raw = fuzz::read_as_written(fuzz::text_of(data, size));
  require(raw.has_value(), "a text that parses also reads as written");
  require(fuzz::argument_form(*raw) == *parsed, "a repeated key keeps the value given last");
  const std::string compact = json::to_compact(*parsed);
  auto again = json::parse_argument(compact);
  require(again.has_value(), "compact text parses back");
  require(*again == *parsed, "compact text parses back equal");
  auto as_value = json::read_value<json::Value>(*parsed);
  require(as_value.has_value() && *as_value == *parsed, "the argument reader keeps the value");
  return 0;
}
