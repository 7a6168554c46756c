/*
 * Drives Router through Dispatch alone, with hand-made requests and no sockets, and checks the
 * Response that comes back. The RouterTest fixture holds a small route table behind one recording
 * middleware; its tests walk tables of cases and use the recorded statuses to tell whether a chain
 * ran. The tests after it build their own bare routers, for the root path, for a router without
 * middlewares and for the order of wrappers. The last one checks DecodePath by itself.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace outcrop {
namespace {

// What the router answers to a request of that method and target.
Response Dispatched(Router& router, const std::string& method, const std::string& target) {
  Request req;
  req.method = method;
  // Goes through SetTarget because Dispatch reads the path and the query as separate fields.
  req.SetTarget(target);
  Response res;
  router.Dispatch(req, res);
  return res;
}

// A router with the shape of the real table: a middleware that records what it saw after the
// rest of the chain, then handlers that name themselves in the body.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // Registered before the routes, since Handle copies the middlewares present at that moment;
    // added after the loop, it would see only the unknown routes.
    router.Use([this](Context& c) {
      c.Next();
      seen_status.push_back(c.res.status);
    });
    // The table has its traps: "/dir/" exists only with its slash, "/" and "//" stand side by
    // side, "/ContourArea" has capitals, and CONNECT has a route that a slash redirect could
    // otherwise reach.
    for (auto [method, path] :
         std::vector<std::pair<const char*, const char*>>{{"GET", "/"},
                                                          {"HEAD", "/"},
                                                          {"POST", "/picture"},
                                                          {"POST", "/load"},
                                                          {"GET", "/getstatu"},
                                                          {"PUT", "/dir/"},
                                                          {"CONNECT", "/tunnel"},
                                                          {"GET", "//"},
                                                          {"POST", "/ContourArea"}}) {
      std::string name = std::string(method) + " " + path;
      // The name is captured by value: the handler runs long after this turn of the loop has
      // ended.
      router.Handle(method, path, name, [name](Context& c) { c.Text(200, name); });
    }
  }

  Response Send(const std::string& method, const std::string& target) {
    return Dispatched(router, method, target);
  }

  Router router;
  std::vector<int> seen_status;  // one entry each time the middleware ran
};

// The body names the handler that ran, so a request that reached the wrong route shows up even
// though each of them answers 200.
TEST_F(RouterTest, ExactMatchRunsTheRouteThroughTheMiddleware) {
  struct Case {
    const char* method;
    const char* target;
    const char* handler;
  };
  const Case cases[] = {
      {"POST", "/picture", "POST /picture"},
      {"POST", "/picture?demo=x.png", "POST /picture"},
      {"GET", "/", "GET /"},
      {"HEAD", "/", "HEAD /"},
      {"POST", "/pict%75re", "POST /picture"},  // matched after percent-decoding
      {"POST", "/%43ontourArea", "POST /ContourArea"},
      {"GET", "//", "GET //"},  // repeated slashes are not merged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // The cases share one fixture; without this, the statuses of earlier cases would pile up and
    // the comparison below would fail.
    seen_status.clear();
    Response res = Send(c.method, c.target);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, c.handler);
    // Exactly one entry: the middleware ran once, and after the handler had set its status.
    EXPECT_EQ(seen_status, std::vector<int>{200});
  }
}

// Matching works on the decoded path, so "/picture%2F" counts as "/picture/" and is redirected to
// "/picture". The query is carried over undecoded: "b=%20" stays as it came. GET gets 301, the
// other methods here 307.
TEST_F(RouterTest, TrailingSlashRedirectsKeepTheQuery) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  };
  const Case cases[] = {
      {"POST", "/picture/", 307, "/picture"},
      {"POST", "/load/?a=1&b=%20", 307, "/load?a=1&b=%20"},
      {"GET", "/getstatu/", 301, "/getstatu"},
      {"GET", "/getstatu/?x=1", 301, "/getstatu?x=1"},
      {"PUT", "/dir", 307, "/dir/"},  // a slash added
      {"POST", "/pict%75re/", 307, "/picture"},
      {"POST", "/picture%2F", 307, "/picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    seen_status.clear();
    Response res = Send(c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Get("Location"), c.location);
    EXPECT_TRUE(seen_status.empty()) << "the middleware ran for a redirect";
    // Only the answer to a GET carries a small HTML page with the link; a 307 has neither a body
    // nor a content type.
    if (c.status == 301) {
      EXPECT_EQ(res.Get("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(res.body.find(std::string("href=\"") + c.location + "\""), std::string::npos)
          << res.body;
    } else {
      EXPECT_EQ(res.Get("Content-Type"), "");
      EXPECT_EQ(res.body, "");
    }
  }
}

// The same location goes out in two forms: raw in the header, and HTML-escaped inside the href of
// the body, where a quote in the query would otherwise end the attribute and let the script tag
// through as markup.
TEST_F(RouterTest, RedirectBodyEscapesTheQuery) {
  Response res = Send("GET", "/getstatu/?q=\"><script>");
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.Get("Location"), "/getstatu?q=\"><script>");
  EXPECT_EQ(res.body.find("<script>"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("&lt;script&gt;"), std::string::npos) << res.body;
}

// Each case misses for a reason of its own, and the answer has to be the same for all of them. A
// malformed escape skips both the look-up and the redirect, so "/pict%7" goes straight to the 404
// chain.
TEST_F(RouterTest, UnknownRoutesAnswerThePlain404) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/load"},  // the path exists under another method: no 405
      {"PUT", "/batch"},
      {"GET", "/index.html"},
      {"POST", "/"},
      {"FOO", "/picture"},
      {"post", "/picture"},  // letter case counts, in the method ...
      {"POST", "/PICTURE"},  // ... and in the path
      {"POST", "/contourarea"},
      {"POST", "//picture"},  // the path is not cleaned
      {"POST", "/./picture"},
      {"POST", "/pict%7"},  // malformed escapes match nothing
      {"POST", "/picture%zz"},
      {"POST", "/picture%"},
      {"CONNECT", "/tunnel/"},  // never redirected
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(std::string(method) + " " + target);
    seen_status.clear();
    Response res = Send(method, target);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.Get("Content-Type"), "text/plain");
    EXPECT_EQ(res.body, "404 page not found");
    // 18 bytes, so no line end follows the text.
    EXPECT_EQ(res.body.size(), 18u);
    EXPECT_EQ(res.Get("Location"), "");
    // The middlewares run around the 404 and see its status.
    EXPECT_EQ(seen_status, std::vector<int>{404});
  }
}

// "/" is never redirected, not even to a route "//" that differs from it by one slash.
TEST(RouterSlash, RootIsNeverRedirected) {
  // No middleware is needed here: Find compares whole strings, so "/" and "//" are different
  // paths, and the request has to end in the 404.
  Router router;
  router.Handle("GET", "//", "double", [](Context& c) { c.Text(200, "double"); });
  Response res = Dispatched(router, "GET", "/");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found");
}

// Use also rebuilds the 404 chain, so only a router that never had a middleware shows that the
// constructor sets one up.
TEST(RouterBare, WithoutMiddlewaresUnknownRoutesStillAnswer404) {
  Router router;
  Response res = Dispatched(router, "GET", "/nothing");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found");
}

// Each wrapper notes its entry before Next and its exit after it, so the trace shows the nesting:
// the middleware registered first is entered first and left last. The outer one reads 201 on its
// way out because the handler has run by then.
TEST(RouterChain, WrappersRunInOrderAroundTheHandlerAndSeeItsStatus) {
  Router router;
  std::vector<std::string> trace;
  router.Use([&](Context& c) {
    trace.push_back("outer in");
    c.Next();
    trace.push_back("outer out " + std::to_string(c.res.status));
  });
  router.Use([&](Context& c) {
    trace.push_back("inner in");
    c.Next();
    trace.push_back("inner out");
  });
  router.Handle("POST", "/made", "made", [&](Context& c) {
    trace.push_back("handler");
    c.Text(201, "made");
  });
  // Touches no response field, so what the caller gets back is the Response's own defaults.
  router.Handle("POST", "/quiet", "quiet", [&](Context&) { trace.push_back("quiet"); });

  Dispatched(router, "POST", "/made");
  EXPECT_EQ(trace, (std::vector<std::string>{"outer in", "inner in", "handler", "inner out",
                                             "outer out 201"}));

  // A handler that writes nothing leaves the default 200 with an empty body.
  trace.clear();
  Response quiet = Dispatched(router, "POST", "/quiet");
  EXPECT_EQ(quiet.status, 200);
  EXPECT_EQ(quiet.body, "");
  EXPECT_EQ(trace, (std::vector<std::string>{"outer in", "inner in", "quiet", "inner out",
                                             "outer out 200"}));
}

// Hex digits may be of either case. An escaped slash becomes a plain one, no longer told apart
// from a slash in the raw path. The three bytes of a UTF-8 character come out as they are.
TEST(DecodePath, DecodesEscapesAndRefusesMalformedOnes) {
  EXPECT_EQ(DecodePath("/pict%75re"), "/picture");
  EXPECT_EQ(DecodePath("/a%2fb%2F"), "/a/b/");
  EXPECT_EQ(DecodePath("/%e4%b8%ad"), "/\xe4\xb8\xad");
  EXPECT_EQ(DecodePath("/plain+text"), "/plain+text");  // '+' is not a space in a path
  // Too few digits, a non-digit in either place, and "%%41", where the first "%" is followed by
  // "%4" and not by two hex digits. One bad escape voids the whole path; nothing is decoded in
  // part.
  for (const char* bad : {"%", "/%", "/%4", "/%g0", "/%0g", "/%%41"})
    EXPECT_EQ(DecodePath(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace outcrop
