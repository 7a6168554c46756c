// GET /rules against a real server: the page builds its detector list, hints, margin limit and
// outcome names from this answer alone, so it must name every detector the options take (and
// none they refuse), the limits the binder holds to, and the shares /outcomes judges by.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>

#include "config/crop_options.h"
#include "http/message.h"
#include "params/options.h"
#include "support/dark_model.h"
#include "support/test_http.h"

namespace outcrop::testing {
namespace {

using nlohmann::json;

Request JsonPost(const json& body) {
  Request req;
  req.method = "POST";
  req.SetTarget("/x");
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = body.dump();
  return req;
}

// Whether the options' binder takes a value for a key.
template <typename T>
bool Takes(const char* key, const T& value) {
  CropOptions options;
  return BindOptions(JsonPost({{key, value}}), options);
}

class RulesTest : public ::testing::Test {
 protected:
  json Get(const std::string& target) {
    HttpResult r = Http(server_.port(), "GET", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << target;
    return json::parse(r.body, nullptr, false);
  }

  TempWorkDir work_;
  TestServer server_;
};

TEST_F(RulesTest, NamesEveryDetectorTheOptionsTakeWithTheWordsAndLevelsThePageShows) {
  json rules = Get("/rules");
  ASSERT_FALSE(rules.is_discarded());
  ASSERT_TRUE(rules["detectors"].is_array());
  std::set<std::string> listed;
  for (const json& row : rules["detectors"]) {
    SCOPED_TRACE(row.dump());
    ASSERT_TRUE(row["name"].is_string());
    const std::string name = row["name"];
    EXPECT_TRUE(listed.insert(name).second) << "listed twice";
    EXPECT_TRUE(Takes("detect", name));
    for (const char* words : {"label", "step", "hint"})
      EXPECT_FALSE(row[words].get<std::string>().empty()) << words;
    ASSERT_TRUE(row["levels"].is_array());
    for (const json& level : row["levels"]) {
      EXPECT_GE(level["thresh"].get<double>(), 0);
      EXPECT_LE(level["thresh"].get<double>(), 255);
      EXPECT_GT(level["maxvalue"].get<double>(), 0);
      const int type = level["threshold_type"];
      EXPECT_TRUE((type & 7) <= 4 && ((type & ~7) == 0 || (type & ~7) == 8 || (type & ~7) == 16))
          << type;
    }
    // The page puts the first level where {level} stands: a row that says so has one.
    const std::string usual = row["usual"];
    if (usual.find("{level}") != std::string::npos) {
      EXPECT_FALSE(row["levels"].empty());
    }
  }
  // The key's values as the README gives them, and words that are none: the binder takes a value
  // exactly when the rules list it.
  for (const char* name : {"threshold", "ground", "scan", "edges", "gray", "edge", "otsu", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Takes("detect", std::string(name)), listed.count(name) == 1);
  }
  EXPECT_EQ(rules["detectors"][0]["name"], "threshold") << "the default detector leads the list";
}

TEST_F(RulesTest, EveryListedDetectorRunsTheGrayStep) {
  cv::Mat picture(90, 120, CV_8UC3, cv::Scalar(200, 200, 200));
  picture(cv::Rect(30, 20, 50, 40)).setTo(cv::Scalar(40, 90, 160));
  ASSERT_TRUE(cv::imwrite((work_.path() / "p.png").string(), picture));
  ASSERT_EQ(server_.Post("/load", R"({"demo":"p.png"})").status, 200);
  const json rules = Get("/rules");
  ASSERT_FALSE(rules["detectors"].empty());
  const std::string model = WriteDarkModel(work_.path());
  for (const json& row : rules["detectors"]) {
    SCOPED_TRACE(row["name"].dump());
    json body{{"demo", "p.png"}, {"detect", row["name"]}};
    if (row["model"].get<bool>()) {
      // Without a model file the step says what it needs; with one it runs.
      HttpResult refused = server_.Post("/gray", body.dump());
      EXPECT_NE(refused.status, 200);
      EXPECT_NE(refused.body.find("model"), std::string::npos) << refused.body;
      body["model"] = model;
    }
    HttpResult r = server_.Post("/gray", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.body.empty());
  }
}

TEST_F(RulesTest, LimitsAndOutcomeNamesAreTheOnesTheServerHoldsTo) {
  json rules = Get("/rules");
  json outcomes = Get("/outcomes");
  ASSERT_FALSE(rules.is_discarded());
  EXPECT_EQ(rules["whole_share"], outcomes["whole_share"]);
  EXPECT_EQ(rules["speck_share"], outcomes["speck_share"]);
  EXPECT_EQ(rules["outcomes"], outcomes["kinds"]);
  EXPECT_LT(rules["speck_share"].get<double>(), rules["whole_share"].get<double>());

  const int max_margin = rules["max_margin"];
  EXPECT_TRUE(Takes("margin", max_margin));
  EXPECT_FALSE(Takes("margin", max_margin + 1));

  const double min_share = rules["min_share"];
  EXPECT_GT(min_share, 0);
  EXPECT_LT(min_share, 1);
}

}  // namespace
}  // namespace outcrop::testing
