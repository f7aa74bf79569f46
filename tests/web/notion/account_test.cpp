/*
 * Checks how a Notion account is read from JSON and written back, and which part of it the view
 * gives out. One table runs through both readers, JSON text and command argument, comparing either
 * the compact JSON written back or the exact error. The view is then built from no account, from
 * the full one that the text reader returns, and from one holding an access token alone.
 */
#include "web/notion/account.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::notion {
namespace {

using testing::From;

// The tokens have no way out but the kept file: no stream form, no text
// form, no test-printer form. gtest would print an Account as raw bytes
// only if a test compared whole accounts, which none does.
template <class T>
concept streamable = requires(std::ostream& os, const T& v) {
  os << v;
};
// The call is unqualified, so a to_string declared beside Account is found by argument-dependent
// lookup.
template <class T>
concept has_to_string = requires(const T& v) {
  to_string(v);
};
template <class T>
concept has_print_to = requires(const T& v, std::ostream* os) {
  PrintTo(v, os);
};
static_assert(!streamable<Account> && !has_to_string<Account> && !has_print_to<Account>);

const char* const full =
    R"({"accessToken":"secret_a","refreshToken":"secret_r","botId":"b1","workspaceId":"w1",)"
    R"("workspaceName":"Home","workspaceIcon":"https://icons.test/h.png"})";

TEST(Account, ReadsBothFormsAndWritesAllSixKeys) {
  const From T = From::text;
  const From A = From::argument;
  const char* only_token =
      R"({"accessToken":"secret_a","refreshToken":null,"botId":null,"workspaceId":null,)"
      R"("workspaceName":null,"workspaceIcon":null})";
  // A row holds the reader, the input and the JSON or error expected. An array may stop early, so
  // one element leaves five nulls, but seven are refused even when the extra one is null. The
  // position in a text error is where reading stopped: 13 is the closing brace of {"botId":"b"},
  // 32 the end of the second accessToken key.
  testing::expect_read<Account>({
      {T, full, full},
      {A, full, full},
      {T, R"(["secret_a","secret_r","b1","w1","Home","https://icons.test/h.png"])", full},
      {A, R"(["secret_a","secret_r","b1","w1","Home","https://icons.test/h.png"])", full},
      {A, R"({"accessToken":"secret_a"})", only_token},
      {T, R"({"accessToken":"secret_a","owner":{"type":"user"}})", only_token},
      {A, R"(["secret_a"])", only_token},
      {A, R"({"accessToken":null})", "invalid type: null, expected a string"},
      {A, R"({"accessToken":"a","botId":7})", "invalid type: integer `7`, expected a string"},
      {T, R"({"botId":"b"})", "missing field `accessToken` at line 1 column 13"},
      {A, "[]", "invalid length 0, expected struct Account with 6 elements"},
      {A, R"(["a",null,null,null,null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {T, R"({"accessToken":"a","accessToken":"b"})",
       "duplicate field `accessToken` at line 1 column 32"},
      {A, "5", "invalid type: integer `5`, expected struct Account"},
  });
}

TEST(AccountView, ShowsTheWorkspaceAndNeverATokenOfTheKeptAccount) {
  EXPECT_EQ(json::to_compact(AccountView::of(std::nullopt)),
            R"({"connected":false,"workspaceName":null,"workspaceIcon":null})");
  const auto kept = json::read_text<Account>(full);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(
      json::to_compact(AccountView::of(*kept)),
      R"({"connected":true,"workspaceName":"Home","workspaceIcon":"https://icons.test/h.png"})");
  // An access token alone counts as connected; the missing workspace name and icon are written as
  // null, not left out.
  EXPECT_EQ(json::to_compact(AccountView::of(Account{"secret_a", {}, {}, {}, {}, {}})),
            R"({"connected":true,"workspaceName":null,"workspaceIcon":null})");
}

}  // namespace
}  // namespace quarl::notion
