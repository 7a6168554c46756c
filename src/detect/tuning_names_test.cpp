// The tuned fields by name: every field of the records has its name (a field without one could not
// be overridden by a tuning run, and would go unnoticed), and setting by name refuses what would
// silently set nothing or the wrong thing.
#include "detect/tuning_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace outcrop {
namespace {

// "stage.field" for every field the records' header declares, read from its source.
std::set<std::string> DeclaredFields() {
  std::ifstream in(std::string(OUTCROP_SOURCE_DIR) + "/src/detect/tuning.h");
  std::stringstream text;
  text << in.rdbuf();
  // Comments aside: they speak of doubles and floats too.
  const std::string header = std::regex_replace(text.str(), std::regex("//[^\n]*"), "");
  std::map<std::string, std::string> member_of;  // record type -> its member in Tuning
  std::regex member(R"(\n  (\w+Params) (\w+);)");
  for (std::sregex_iterator m(header.begin(), header.end(), member), end; m != end; ++m)
    member_of[(*m)[1]] = (*m)[2];
  std::set<std::string> out;
  std::regex record(R"(struct (\w+Params) \{([^}]*)\};)");
  std::regex field(R"((?:double|int|float) ([^;]+);)");
  for (std::sregex_iterator r(header.begin(), header.end(), record), end; r != end; ++r) {
    const std::string body = (*r)[2];
    for (std::sregex_iterator f(body.begin(), body.end(), field); f != end; ++f) {
      std::stringstream names((*f)[1].str());
      for (std::string part; std::getline(names, part, ',');) {
        std::smatch name;
        std::regex_search(part, name, std::regex(R"(\w+)"));
        out.insert(member_of[(*r)[1]] + "." + name.str());
      }
    }
  }
  return out;
}

TEST(TunedNames, EveryDeclaredFieldHasItsNameAndNoNameIsTwice) {
  std::set<std::string> declared = DeclaredFields();
  ASSERT_GT(declared.size(), 100u);
  std::vector<std::string> names = TunedNames();
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (const std::string& d : declared) EXPECT_TRUE(unique.count(d)) << d << " has no name";
  for (const std::string& n : unique) EXPECT_TRUE(declared.count(n)) << n << " is no field";
}

TEST(TunedNames, SetByNameChangesThatFieldAlone) {
  Tuning t;
  EXPECT_EQ(SetTuned(t, "judge.held", "0.9"), "");
  EXPECT_EQ(t.judge.held, 0.9);
  EXPECT_EQ(SetTunedList(t, "suggest.ranks=5;ground.dark_weight=1,scan.level=40"), "");
  EXPECT_EQ(t.suggest.ranks, 5);
  EXPECT_EQ(t.ground.dark_weight, 1);
  EXPECT_EQ(t.scan.level, 40.0f);
  Tuning defaults;
  EXPECT_EQ(t.judge.most_of, defaults.judge.most_of);
  EXPECT_EQ(TunedValue(t, "suggest.ranks"), 5);
  EXPECT_EQ(TunedValue(t, "judge.nothing"), std::nullopt);
}

TEST(TunedNames, RefusesWhatWouldSetNothingOrTheWrongValue) {
  struct Case {
    const char* list;
    const char* error;
  } cases[] = {
      {"judge.nothing=1", "no tuned field named judge.nothing"},
      {"held=1", "no tuned field named held"},
      {"judge.held", "not NAME=VALUE: judge.held"},
      {"judge.held=", "not a number for judge.held: "},
      {"judge.held=0.9x", "not a number for judge.held: 0.9x"},
      {"judge.held=nan", "not a number for judge.held: nan"},
      {"judge.held=1e999", "not a number for judge.held: 1e999"},
      {"suggest.ranks=2.5", "not a whole number for suggest.ranks: 2.5"},
      {"suggest.ranks=1e12", "not a whole number for suggest.ranks: 1e12"},
  };
  for (const Case& c : cases) {
    Tuning t;
    EXPECT_EQ(SetTunedList(t, c.list), c.error) << c.list;
  }
}

}  // namespace
}  // namespace outcrop
