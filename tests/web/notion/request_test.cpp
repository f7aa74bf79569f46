/*
 * Checks the two JSON shapes at the edge of the Notion command: the request that comes in and the
 * answer that goes out. Requests pass through both readers, as objects or as arrays, and are
 * compared by the compact JSON written back or by the error. Answers are written once from a body
 * built in memory and once from a body parsed from text, which differ in the order of their keys.
 */
#include "web/notion/request.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::notion {
namespace {

using testing::From;

TEST(NotionRequest, ReadsBothFormsAndCarriesTheBody) {
  const From T = From::text;
  const From A = From::argument;
  // The body is free JSON, and the keys of its objects come back in byte order at every depth
  // shown, as with a before z inside the array. Unknown keys such as headers are dropped. Method
  // and path are required, so an array needs two elements and takes at most three; when both are
  // missing, method is the one named.
  testing::expect_read<Request>({
      {A,
       R"({"method":"POST","path":"/v1/pages","body":{"parent":{"page_id":"p"},"archived":false}})",
       R"({"method":"POST","path":"/v1/pages","body":{"archived":false,"parent":{"page_id":"p"}}})"},
      {T, R"(["PATCH","/v1/blocks/b",[1,"two",{"z":null,"a":1.5}]])",
       R"({"method":"PATCH","path":"/v1/blocks/b","body":[1,"two",{"a":1.5,"z":null}]})"},
      {A, R"({"method":"GET","path":"/v1/users/me","body":null})",
       R"({"method":"GET","path":"/v1/users/me","body":null})"},
      {A, R"(["GET","/v1/users/me"])", R"({"method":"GET","path":"/v1/users/me","body":null})"},
      {T, R"({"path":"/v1/search","method":"POST","headers":{"x":1}})",
       R"({"method":"POST","path":"/v1/search","body":null})"},
      {A, R"({"path":"/p"})", "missing field `method`"},
      {A, R"({})", "missing field `method`"},
      {A, R"({"method":"GET"})", "missing field `path`"},
      {A, R"(["GET"])", "invalid length 1, expected struct Request with 3 elements"},
      {A, R"(["GET","/p",null,1])", "invalid length 4, expected fewer elements in array"},
      {A, R"({"method":1,"path":"/p"})", "invalid type: integer `1`, expected a string"},
      {T, R"("GET /p")",
       R"(invalid type: string "GET /p", expected struct Request at line 1 column 8)"},
  });
  // The written form shows "body":null with or without a body, so the table can't tell the two
  // apart. This reads the field itself: an explicit null must leave it empty, not holding a JSON
  // null.
  auto no_body =
      testing::read_from<Request>(From::argument, R"({"method":"GET","path":"/p","body":null})");
  ASSERT_TRUE(no_body) << no_body.error();
  EXPECT_FALSE(no_body->body);
}

TEST(NotionAnswer, WritesTheStatusAndTheBodyUnchanged) {
  // An object built by push_back keeps the order of insertion: object stays ahead of has_more,
  // which byte order would reverse.
  json::Object body;
  body.push_back({"object", "list"});
  body.push_back({"has_more", false});
  body.push_back({"results", json::Array{json::Value(1), json::Value(nullptr)}});
  EXPECT_EQ(json::to_compact(NotionAnswer{200, json::Value(std::move(body))}),
            R"({"status":200,"body":{"object":"list","has_more":false,"results":[1,null]}})");
  // Notion's answer as read from its text: every object's keys in byte
  // order, numbers and texts as they came.
  const auto answered = json::read_text<json::Value>(
      R"({"results":[{"id":"p1","properties":{"Name":{"title":[]},"Done":{"checkbox":true}}}],)"
      R"("object":"list","next_cursor":null,"has_more":false,"count":9007199254740993,"ratio":0.1})");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(
      json::to_compact(NotionAnswer{404, *answered}),
      R"({"status":404,"body":{"count":9007199254740993,"has_more":false,"next_cursor":null,)"
      R"("object":"list","ratio":0.1,)"
      R"("results":[{"id":"p1","properties":{"Done":{"checkbox":true},"Name":{"title":[]}}}]}})");
  EXPECT_EQ(json::to_compact(NotionAnswer{65535, json::Value()}),
            R"({"status":65535,"body":null})");
}

}  // namespace
}  // namespace quarl::notion
