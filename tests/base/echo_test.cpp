// The one way a sentence shows a value that came from outside.
#include "base/echo.h"

#include <gtest/gtest.h>

#include <string>

namespace quarl {
namespace {

TEST(Echoed, KeepsUpTo200CharactersAndCutsALongerValueThereWithAnEllipsis) {
  struct Row {
    std::string value;
    std::string shown;
  };
  const std::string e = "\u00e9";         // two bytes
  const std::string face = "\U0001F600";  // four bytes
  std::string two_hundred_wide;
  for (int i = 0; i < 200; ++i) two_hundred_wide += e;
  const Row rows[] = {
      {"", ""},
      {"id", "id"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "\u2026"},
      {two_hundred_wide, two_hundred_wide},
      {two_hundred_wide + face, two_hundred_wide + "\u2026"},
      {std::string(199, 'a') + face + "b", std::string(199, 'a') + face + "\u2026"},
      // A byte that is no UTF-8 counts as one character.
      {std::string(200, '\xff') + "z", std::string(200, '\xff') + "\u2026"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(base::echoed(row.value), row.shown) << row.value.size();
  }
  EXPECT_EQ(base::echo_head(std::string(10'000'000, 'x')).size(), 200u);
}

}  // namespace
}  // namespace quarl
