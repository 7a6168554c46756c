// POST /chain over a real server: every step's answer equals what its own route answers from the
// same state, whatever step it starts from and whatever options the record carries; a step that
// fails is named with its route's answer and ends the chain; a bad `from` runs nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/test_http.h"

namespace outcrop::testing {
namespace {

const std::vector<std::string> kSteps = {"load", "gray", "binary", "ContourArea", "MinAreaRect",
                                         "crop"};

// Two bright shapes of different size on a dark ground, and a darker square inside the big one.
cv::Mat Shapes() {
  cv::Mat m(120, 160, CV_8UC3, cv::Scalar(30, 30, 30));
  m(cv::Rect(10, 20, 90, 70)).setTo(cv::Scalar(180, 180, 180));
  m(cv::Rect(40, 40, 20, 20)).setTo(cv::Scalar(90, 90, 90));
  m(cv::Rect(120, 10, 25, 30)).setTo(cv::Scalar(200, 200, 200));
  return m;
}

// What a step route answered, as the chain reports it.
struct Answer {
  int status = 0;
  std::string type, picture_size, load_error, body;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << a.status << " " << a.type << " " << a.picture_size << " " << a.load_error << " "
            << a.body.substr(0, 40) << " (" << a.body.size() << " bytes)";
}

Answer FromRoute(const HttpResult& r) {
  return {r.status, r.Header("Content-Type"), r.Header("X-Picture-Size"),
          r.Header("X-Load-Error"), r.body};
}

Answer FromChain(const nlohmann::json& stage) {
  return {stage.at("status").get<int>(), stage.at("type").get<std::string>(),
          stage.value("picture_size", ""), stage.value("load_error", ""),
          stage.at("body").get<std::string>()};
}

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cv::imwrite("shapes.png", Shapes())); }

  // The step routes from step `from` on, each answer until the first that is not a preview.
  std::vector<Answer> ByRoutes(size_t from, const std::string& query, const std::string& body) {
    std::vector<Answer> out;
    for (size_t i = from; i < kSteps.size(); ++i) {
      out.push_back(FromRoute(server.Post("/" + kSteps[i] + (query.empty() ? "" : "?" + query), body)));
      if (out.back().status != 200 || !out.back().type.starts_with("text/plain")) break;
    }
    return out;
  }

  // POST /chain; each step it reports, checked to be named in order from `from`.
  std::vector<nlohmann::json> ByChain(size_t from, const std::string& query,
                                      const std::string& body) {
    HttpResult r = server.Post("/chain?from=" + kSteps[from] + (query.empty() ? "" : "&" + query), body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    std::vector<nlohmann::json> stages = nlohmann::json::parse(r.body).at("steps");
    for (size_t k = 0; k < stages.size(); ++k)
      EXPECT_EQ(stages[k].at("step"), kSteps[from + k]);
    return stages;
  }

  TempWorkDir dir;
  TestServer server;
};

// From every step, at full size and fitted, plain and with the options: the chain's answers are
// the routes' byte for byte. The routes run first and the chain then repeats the same steps on
// the same slots, so each pair starts from one state.
TEST_F(ChainTest, EveryStepAnswersAsItsRouteDoes) {
  struct Case {
    const char* query;
    const char* record;
  } cases[] = {
      {"", R"({"demo":"shapes.png","threshold":{"thresh":127,"maxvalue":255},"contour_index":0})"},
      {"fit=64", R"({"demo":"shapes.png","threshold":{"thresh":60,"maxvalue":255},"contour_index":1})"},
      {"fit=100", R"({"demo":"shapes.png","threshold":{"thresh":127,"maxvalue":255,"threshold_type":1},"contour_index":0,"box":"tight"})"},
      {"fit=80", R"({"demo":"shapes.png","threshold":{"thresh":40,"maxvalue":255},"contour_index":0,"detect":"ground"})"},
      {"fit=80", R"({"demo":"shapes.png","threshold":{"thresh":32,"maxvalue":255},"contour_index":0,"detect":"edges"})"},
  };
  for (const Case& c : cases) {
    for (size_t from = 0; from < kSteps.size(); ++from) {
      SCOPED_TRACE(std::string(c.query) + " from " + kSteps[from] + " " + c.record);
      std::vector<Answer> expected = ByRoutes(from, c.query, c.record);
      ASSERT_EQ(expected.size(), kSteps.size() - from) << "every route answers a preview";
      std::vector<nlohmann::json> stages = ByChain(from, c.query, c.record);
      ASSERT_EQ(stages.size(), expected.size());
      for (size_t k = 0; k < stages.size(); ++k) EXPECT_EQ(FromChain(stages[k]), expected[k]);
    }
  }
  // The preview left behind is the crop's, as after the routes.
  std::vector<nlohmann::json> last = ByChain(0, "", cases[0].record);
  ASSERT_EQ(last.size(), kSteps.size());
  EXPECT_EQ(server.Post("/picture").body, last.back().at("body"));
}

// The chain names the load its steps worked on: a count that a load anywhere (this chain's, the
// load route's, another window's) moves on and a failed load does not, so that a page tells when
// its steps show another window's picture.
TEST_F(ChainTest, TheAnswerNamesTheLoadItsStepsWorkedOn) {
  auto load_of = [&](size_t from, const std::string& body) {
    HttpResult r = server.Post("/chain?from=" + kSteps[from], body);
    EXPECT_EQ(r.status, 200) << r.body;
    return nlohmann::json::parse(r.body).at("load").get<uint64_t>();
  };
  const std::string mine = R"({"demo":"shapes.png","threshold":{"thresh":127,"maxvalue":255}})";
  const uint64_t first = load_of(0, mine);
  EXPECT_EQ(load_of(2, mine), first);
  EXPECT_EQ(load_of(0, R"({"demo":"no-such.png"})"), first) << "a failed load leaves the picture";
  ASSERT_EQ(server.Post("/load", mine).status, 200);  // another window's
  EXPECT_EQ(load_of(1, mine), first + 1);
  EXPECT_EQ(load_of(0, mine), first + 2);
}

// A failing step is reported with its route's answer and ends the chain: the rank out of range
// (500, nothing of the steps after it), and the load error with its cause.
TEST_F(ChainTest, AFailingStepIsNamedAndEndsTheChain) {
  const std::string loaded = R"({"demo":"shapes.png","threshold":{"thresh":127,"maxvalue":255})";
  ASSERT_EQ(ByChain(0, "", loaded + "}").size(), kSteps.size());

  std::string far = loaded + R"(,"contour_index":7})";
  std::vector<nlohmann::json> stages = ByChain(2, "fit=50", far);
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].at("status"), 200);
  EXPECT_EQ(stages[1].at("step"), "ContourArea");
  EXPECT_EQ(stages[1].at("status"), 500);
  EXPECT_EQ(stages[1].at("body"), "");
  EXPECT_FALSE(stages[1].at("error").get<std::string>().empty());
  EXPECT_EQ(server.Post("/ContourArea?fit=50", far).status, 500) << "as its route answers";

  for (auto [file, why] : {std::pair{"no-such.png", "missing"}, std::pair{".", "folder"}}) {
    std::string body = std::string(R"({"demo":")") + file + "\"}";
    stages = ByChain(0, "fit=50", body);
    ASSERT_EQ(stages.size(), 1u) << file;
    EXPECT_EQ(FromChain(stages[0]), FromRoute(server.Post("/load?fit=50", body))) << file;
    EXPECT_EQ(stages[0].at("type"), "application/json; charset=utf-8");
    EXPECT_EQ(stages[0].at("body"), "\"加载文件错误\"");
    EXPECT_EQ(stages[0].at("load_error"), why);
  }
  // Without fit the load error names no cause, as its route does.
  stages = ByChain(0, "", R"({"demo":"no-such.png"})");
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_FALSE(stages[0].contains("load_error"));
}

TEST_F(ChainTest, ABadFromOrFitRunsNothing) {
  ASSERT_EQ(server.Post("/load", R"({"demo":"shapes.png"})").status, 200);
  HttpResult before = server.Post("/picture");
  for (const char* target : {"/chain?from=Gray", "/chain?from=", "/chain?from=gray&from=gray",
                             "/chain?from=picture", "/chain?from=gray&fit=0"}) {
    HttpResult r = server.Post(target, "{}");
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << target;
  }
  EXPECT_EQ(server.Post("/picture").body, before.body) << "no step ran";
  // No `from`: the whole chain, from load.
  HttpResult whole =
      server.Post("/chain", R"({"demo":"shapes.png","threshold":{"thresh":127,"maxvalue":255}})");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(nlohmann::json::parse(whole.body).at("steps").size(), kSteps.size());
}

}  // namespace
}  // namespace outcrop::testing
