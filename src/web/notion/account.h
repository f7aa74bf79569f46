#pragma once
// The Notion sign-in the proxy keeps, and the view of it the page may see.
//
// `Account` holds the sign-in's tokens. It is read from `notion_save_account`
// and from "notion.json" and written only to that file; it never goes back
// to the page, which gets `AccountView`. It deliberately has no printing or
// logging form: nothing should ever show its tokens.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace quarl::notion {

struct Account {
  std::string access_token;                  // opaque
  std::optional<std::string> refresh_token;  // opaque
  std::optional<std::string> bot_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> workspace_name;
  std::optional<std::string> workspace_icon;
};

// The answer of `notion_account` and `notion_save_account`.
struct AccountView {
  bool connected = false;
  std::optional<std::string> workspace_name;
  std::optional<std::string> workspace_icon;

  // The view of the kept account, or of none; it copies no token.
  static AccountView of(const std::optional<Account>& kept) {
    if (!kept) return {};
    return {true, kept->workspace_name, kept->workspace_icon};
  }
};

}  // namespace quarl::notion

namespace quarl::json {

template <>
struct Record<notion::Account> {
  using A = notion::Account;
  static constexpr std::string_view name = "Account";
  static inline const auto fields = std::tuple{
      required("accessToken", &A::access_token),
      defaulted("refreshToken", &A::refresh_token),
      defaulted("botId", &A::bot_id),
      defaulted("workspaceId", &A::workspace_id),
      defaulted("workspaceName", &A::workspace_name),
      defaulted("workspaceIcon", &A::workspace_icon),
  };
};

template <>
struct Record<notion::AccountView> {
  using V = notion::AccountView;
  static inline const auto fields = std::tuple{
      field("connected", &V::connected),
      field("workspaceName", &V::workspace_name),
      field("workspaceIcon", &V::workspace_icon),
  };
};

}  // namespace quarl::json
