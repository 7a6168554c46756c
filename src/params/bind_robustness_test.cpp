// Random and mutated bodies of every form: binding must neither crash nor throw, and must give
// the same record for the same request. Seeded, so a failure repeats.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "params/bind.h"
#include "support/records.h"

namespace outcrop {
namespace {

using testing::Dump;
using testing::Msgpack;

// One content type and the bodies its mutations start from. The test picks a seed by i %
// seeds.size(), so a form needs at least one.
struct Form {
  std::string content_type;
  std::vector<std::string> seeds;
};

std::vector<Form> Forms() {
  // The boundary must stay the one named in the multipart content type below. The file part sits
  // under "f", which is no field's key, so MapForm passes over it; a file part named "Demo" would
  // stop the binding.
  const std::string mp_body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"Demo\"\r\n\r\na.png\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"Threshold\"\r\n\r\n{\"thresh\":1}\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
      "filename=\"x\"\r\n\r\n\x89PNG\r\n--XyZ--\r\n";
  // The numbers reach past what the fields hold: 1e400 is too large for a double and sends the
  // JSON reader into its retry, while -1e39 fits a double but not a float, whose limit is about
  // 3.4e38.
  return {
      {"application/json",
       {R"({"demo":"a.png","Port":"1","threshold":{"thresh":127,"maxvalue":255.5,"threshold_type":0},)"
        R"("contour_index":2,"dir":"d","x":[1,{"y":null},"\u00e9\ud83d\ude00"]})",
        R"({"Contour_Index":1e400,"threshold":{"thresh":-1e39}})"}},
      {"application/xml",
       {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x>\">]><r a='>'><Demo>a&amp;b</Demo>"
        "<Threshold><Thresh>1</Thresh><Maxvalue>2</Maxvalue></Threshold><!-- c --><ContourIndex>3"
        "</ContourIndex><Dir><![CDATA[d]]></Dir></r><r2><Port>1</Port></r2>"}},
      {"text/xml", {"<a><Demo>x</Demo><Dir/></a>"}},
      {"application/x-yaml",
       {"demo: a\nport: '1'\nthreshold: {thresh: 1, maxvalue: .inf, thresholdtype: 0x10}\n"
        "contourindex: -3\ndir: &d x\nother: *d\n"}},
      {"application/toml",
       {"Demo = \"a\"\nContourIndex = 2\nDir = '''d'''\n[Threshold]\nThresh = 1.5\nmaxvalue = 2\n"
        "x = [1, [2, 3], {a = 1}]\n"}},
      {"application/msgpack",
       {Msgpack({{"demo", "a.png"},
                 {"threshold", {{"thresh", 126.5}, {"maxvalue", 255}, {"threshold_type", -1}}},
                 {"contour_index", 2},
                 {"dir", nlohmann::ordered_json::binary({'d'})},
                 {"x", {1, nullptr, "y"}}})}},
      {"application/x-msgpack", {Msgpack({{"demo", {1, nullptr}}, {"dir", "d"}})}},
      {"application/x-protobuf",
       {"\x0a\x03"
        "abc"}},
      {"multipart/form-data; boundary=XyZ", {mp_body}},
      {"application/x-www-form-urlencoded",
       {"Demo=a%20b&Port=1&Thresh=1.5&Maxvalue=2e2&ThresholdType=-1&ContourIndex=3&Dir=d+e",
        "Threshold=%7B%22thresh%22%3A1%7D&Dir=x"}},
      {"", {"Demo=a"}},
      {"Application/JSON", {R"({"demo":"a"})"}},
  };
}

// Fragments that steer mutations into the corners of each syntax.
const std::vector<std::string> kTokens = {
    // clang-format off
    "{", "}", "[", "]", "\"", ":", ",", "null", "1e400", "-9223372036854775809", "<", ">", "</",
    "<![CDATA[", "<!--", "&", "&amp;", "=", "%", "%2", ";", "+", "\r\n", "\n", "--XyZ", "--XyZ--",
    "filename=\"f\"", "- ", ": ", "*d", "&d ", "!!int ", "'''", "[[", "\\u", "\xff", "\xc0\x80",
    "\x91", "\xdd\xff\xff\xff\xff", "\xdb\x7f\xff\xff\xff", "\xc4\xff", std::string(1, '\0'),
    // clang-format on
};

// Applies one to four random edits, each to the result of the one before. The draws come from the
// caller's generator, so its state decides the outcome.
std::string Mutate(std::string s, std::mt19937& rng) {
  // Gives 0 to n - 1. Zero is handled apart because n - 1 would wrap around to the largest size_t.
  auto pick = [&](size_t n) {
    return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  int steps = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < steps; ++i) {
    // May equal s.size(), which insert, erase and resize accept, so an edit can append and an
    // emptied text can grow again.
    size_t at = pick(s.size() + 1);
    switch (pick(6)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1:
        s.insert(at, kTokens[pick(kTokens.size())]);
        break;
      case 2:
        s.erase(at, pick(16));
        break;
      case 3:
        s.resize(at);
        break;
      case 4:
        // Repeats a slice of up to 31 bytes; substr returns a copy, so the insertion does not read
        // from the text it is shifting.
        s.insert(at, s.substr(pick(s.size() + 1), pick(32)));
        break;
      case 5:
        s.insert(at, 1, static_cast<char>(pick(256)));
        break;
    }
  }
  return s;
}

std::string RandomBytes(std::mt19937& rng) {
  std::string s(std::uniform_int_distribution<size_t>(0, 200)(rng), '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Bodies nested far deeper than any record, for decoders that might recurse per level.
std::vector<std::string> DeepBodies() {
  const size_t n = 20000;
  std::string yaml_blocks = "demo:\n";
  // Each level is indented one blank more than the last, so the size grows with the square of the
  // depth: 399 levels take about 80 KB, while 20000 would take some 200 MB.
  for (size_t i = 1; i < 400; ++i) yaml_blocks += std::string(i, ' ') + "-\n";
  // The MessagePack literal is split before "demo" because the hex escape would otherwise swallow
  // the "d" and "e" as digits.
  return {Repeat("[", n),
          "{\"demo\":" + Repeat("[", n) + Repeat("]", n) + "}",
          "{\"threshold\":" + Repeat("{\"a\":", n),
          Repeat("<a>", n),
          std::string("\x81\xa4"
                      "demo") +
              Repeat("\x91", n),
          "Demo = " + Repeat("[", n),
          "demo: " + Repeat("[", n),
          yaml_blocks,
          "Demo=" + Repeat("%41", n)};
}

// Binds twice into fresh records: no throw, the same outcome, no text longer than the request.
void Check(const Request& req) {
  StepConfig first, second;
  // The starting values differ, so two calls that assign nothing cannot pass as equal.
  bool ok1 = false, ok2 = true;
  EXPECT_NO_THROW(ok1 = Bind(req, first));
  EXPECT_NO_THROW(ok2 = Bind(req, second));
  EXPECT_EQ(ok1, ok2);
  EXPECT_EQ(Dump(first), Dump(second));
  // Decoding is expected to shorten text or keep its length: "%41" is three bytes and yields one.
  size_t limit = req.body.size() + req.query.size();
  EXPECT_LE(first.Demo.size(), limit);
  EXPECT_LE(first.Port.size(), limit);
  EXPECT_LE(first.Dir.size(), limit);
}

Request MakeRequest(std::string content_type, std::string body, std::string query = "") {
  Request req;
  req.method = "POST";
  req.SetTarget("/x" + (query.empty() ? "" : "?" + query));
  if (!content_type.empty()) req.headers.push_back({"Content-Type", std::move(content_type)});
  req.body = std::move(body);
  return req;
}

TEST(BindRobustnessTest, MutatedAndRandomBodiesOfEveryForm) {
  std::mt19937 rng(20240611);
  const std::string query_seed = "Demo=q&ContourIndex=1&Threshold=%7B%7D";
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.content_type);
    for (int i = 0; i < 250; ++i) {
      const std::string& seed = form.seeds[i % form.seeds.size()];
      // Every fifth request, 50 of the 250, carries a query too. With two seeds, i = 0 and i = 5
      // land on different ones, so both meet a query.
      std::string query = i % 5 == 0 ? Mutate(query_seed, rng) : "";
      Check(MakeRequest(form.content_type, Mutate(seed, rng), query));
    }
    for (int i = 0; i < 40; ++i) Check(MakeRequest(form.content_type, RandomBytes(rng)));
    // Each deep body goes to every form, so a decoder also meets nesting written in another
    // syntax.
    for (const std::string& deep : DeepBodies()) Check(MakeRequest(form.content_type, deep));
  }
}

TEST(BindRobustnessTest, GetReadsOnlyTheQuery) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    Request req = MakeRequest("application/json", R"({"demo":"body"})",
                              Mutate("Demo=a&Port=b&Thresh=1&Dir=%41", rng));
    req.method = "GET";
    StepConfig config;
    EXPECT_NO_THROW(Bind(req, config));
    // The query is mutated, so neither Bind's result nor an exact Demo can be expected; what must
    // hold is that the JSON body, well-formed and typed as such, leaves no trace.
    EXPECT_NE(config.Demo, "body");
  }
}

}  // namespace
}  // namespace outcrop
