/*
 * Checks that read_json_or returns the record parsed from a file, or the caller's fallback when
 * the file cannot be read or parsed. Kept is the sample record, and its json::Record
 * specialization ties each key to a member, so it has to stand before the first read of a Kept.
 */
#include "files/files.h"
#include "files/json_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quarl {

struct Kept {
  std::optional<std::string> active;
  std::uint32_t strikes = 0;
  std::vector<std::string> quarantined;
};

template <>
struct json::Record<Kept> {
  static constexpr std::string_view name = "Kept";
  // A defaulted key may be absent, and its member then keeps its initial value: strikes stays 0
  // when the text does not mention it.
  static inline const auto fields = std::tuple{
      json::defaulted("active", &Kept::active),
      json::defaulted("strikes", &Kept::strikes),
      json::defaulted("quarantined", &Kept::quarantined),
  };
};

namespace {

using testing::TempDir;

TEST(ReadJsonOr, AnyFailureAnswersTheFallback) {
  TempDir t;
  const Kept fallback{"fallback", 9, {}};
  const char* bad[] = {
      "",
      "{\"active\":\"a\"",              // malformed
      "{\"strikes\":-1}",               // out of range
      "{\"active\":5}",                 // wrong type
      "{\"strikes\":1,\"strikes\":2}",  // a key given twice
      "{} {}",                          // trailing text
      "\xEF\xBB\xBF{}",                 // a byte-order mark
  };
  // No input contains the word "fallback", so finding it in active shows that the fallback was
  // returned and not a partly filled record.
  for (const char* text : bad) {
    testing::write_file(t / "state.json", text);
    EXPECT_EQ(files::read_json_or(files::system(), t / "state.json", fallback).active, "fallback")
        << text;
  }
  EXPECT_EQ(files::read_json_or(files::system(), t / "missing.json", fallback).strikes, 9u);
  EXPECT_EQ(files::read_json_or(files::system(), t.path(), fallback).strikes,
            9u);  // a folder cannot be read
}

TEST(ReadJsonOr, ReadsTheRecordWithWhiteSpaceAroundIt) {
  TempDir t;
  // The key "x" belongs to no field and is passed over, so an unknown key does not cause the
  // fallback.
  testing::write_file(t / "state.json",
                      "\n {\"active\":\"b1\",\"quarantined\":[\"b0\"],\"x\":{}}\n\n");
  Kept k = files::read_json_or(files::system(), t / "state.json", Kept{});
  EXPECT_EQ(k.active, "b1");
  EXPECT_EQ(k.strikes, 0u);
  EXPECT_EQ(k.quarantined, std::vector<std::string>{"b0"});
}

}  // namespace
}  // namespace quarl
