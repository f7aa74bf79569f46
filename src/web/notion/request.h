#pragma once
// A call the page makes to Notion through the native proxy
// (`notion_request`), and Notion's answer as the page receives it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace quarl::notion {

// The argument `request` of `notion_request`.
struct Request {
  std::string method;  // the HTTP method
  std::string path;    // the Notion API path
  // The JSON body, carried unchanged; null reads as no body.
  std::optional<json::Value> body;
};

struct NotionAnswer {
  std::uint16_t status = 0;  // the HTTP status of Notion's answer
  json::Value body;          // written unchanged
};

}  // namespace quarl::notion

namespace quarl::json {

template <>
struct Record<notion::Request> {
  using R = notion::Request;
  static constexpr std::string_view name = "Request";
  static inline const auto fields = std::tuple{
      required("method", &R::method),
      required("path", &R::path),
      defaulted("body", &R::body),
  };
};

template <>
struct Record<notion::NotionAnswer> {
  using A = notion::NotionAnswer;
  static inline const auto fields = std::tuple{
      field("status", &A::status),
      field("body", &A::body),
  };
};

}  // namespace quarl::json
