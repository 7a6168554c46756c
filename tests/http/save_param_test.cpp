// /SaveParam through the product's route table: "ok" as JSON, whatever the request carries.
#include <gtest/gtest.h>

#include "support/test_http.h"

namespace outcrop {
namespace {

// Sends /SaveParam bodies of several content types, well-formed and broken, to one server and
// expects the same 200 and JSON answer each time, so the body's syntax cannot affect the result.
TEST(SaveParamTest, AnswersOkWhateverTheBody) {
  testing::TestServer server;
  struct Body {
    std::string content_type, body;
  };
  for (const Body& b : {Body{"application/x-protobuf", "\x0a\x03xyz"}, Body{"", ""},
                        Body{"application/json", R"({"threshold":{"thresh":127}})"},
                        Body{"application/json", "{broken"}, Body{"application/x-yaml", ": : ["},
                        Body{"multipart/form-data", "no boundary"}}) {
    SCOPED_TRACE(b.content_type + " " + b.body);
    std::vector<std::pair<std::string, std::string>> headers;
    // The case without a type sends no Content-Type entry of its own.
    if (!b.content_type.empty()) headers.emplace_back("Content-Type", b.content_type);
    auto res = testing::Http(server.port(), "POST", "/SaveParam", b.body, headers);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
    // The quotes belong to the body: it is a JSON string, not bare text.
    EXPECT_EQ(res.body, "\"ok\"");
  }
}

}  // namespace
}  // namespace outcrop
