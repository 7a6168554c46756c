// Binding through real HTTP requests: a test-only route binds each request and answers with the
// record it got, so every body form is seen exactly as a handler sees it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "params/bind.h"
#include "support/records.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

using testing::Dump;
using testing::Http;
using testing::Msgpack;

// The dump of a zero record with the given fields changed: "Demo=a|Dir=d".
std::string Expected(std::string_view changes) {
  // The order and spelling must match what Dump prints, because Run compares whole strings. The
  // numbers start at "0" and the texts empty, as in a record that nothing was bound to.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Demo", ""},           {"Port", ""},          {"Thresh", "0"}, {"Maxvalue", "0"},
      {"ThresholdType", "0"}, {"ContourIndex", "0"}, {"Dir", ""}};
  // Takes one change per turn. For "Demo=a|Dir=d" the first turn cuts "Demo=a" and drops 7
  // characters with the bar; the second finds no bar, takes "Dir=d" whole and leaves nothing. A
  // value therefore cannot contain '|'.
  while (!changes.empty()) {
    std::string_view change = changes.substr(0, changes.find('|'));
    // The last change has no bar after it, so its size plus one would pass the end, which
    // remove_prefix does not allow; min stops it there.
    changes.remove_prefix(std::min(changes.size(), change.size() + 1));
    // The name ends at the first '=', so a value may hold further ones.
    std::string_view name = change.substr(0, change.find('='));
    auto it =
        std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    // A misspelt name in a case's expectation is reported here, and the remaining changes are
    // still applied.
    if (it == fields.end())
      ADD_FAILURE() << "no field " << name;
    else
      it->second = change.substr(name.size() + 1);
  }
  // An empty result marks the first field, which gets no bar before it.
  std::string out;
  for (const auto& [name, value] : fields) out += (out.empty() ? "" : "|") + name + "=" + value;
  return out;
}

// One request and the record it should bind. The constructor lets a case leave out its last
// arguments; since they go by position, a case that sets the target must also state want_ok, and
// one that sets the method must state both.
struct Case {
  Case(std::string name, std::string content_type, std::string body, std::string want,
       bool want_ok = true, std::string target = "/echo", std::string method = "POST")
      : name(std::move(name)),
        content_type(std::move(content_type)),
        body(std::move(body)),
        want(std::move(want)),
        want_ok(want_ok),
        target(std::move(target)),
        method(std::move(method)) {}
  std::string name;
  std::string content_type;  // "" sends no Content-Type
  std::string body;
  // Written in the form Expected reads, such as "Demo=x|Thresh=4"; empty means that no field
  // changed.
  std::string want;  // the fields that differ from a zero record
  bool want_ok;      // what Bind reports; handlers ignore it
  // May carry a query, as in "/echo?Demo=q", to show whether the binder reads it for the given
  // body type.
  std::string target;
  std::string method;
};

// The tests share one server, started before the first and deleted after the last. They can do so
// because each request binds into a record of its own and leaves nothing for the next.
class BindingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    router_ = new Router;
    // Answers 200 even when Bind fails, with the record as it then stands and "|error" after it.
    // This shows how much was bound before a failure, which a plain error status would hide.
    auto echo = [](Context& c) {
      StepConfig config;
      bool ok = Bind(c.req, config);
      c.Text(200, Dump(config) + (ok ? "" : "|error"));
    };
    router_->Handle("POST", "/echo", "echo", echo);
    // The same handler under GET serves the case where a request without a body is bound from its
    // query.
    router_->Handle("GET", "/echo", "echo", echo);
    server_ = new Server(*router_);
    // Port 0 lets the system pick a free port, which Run reads back through port(). An empty
    // optional means that listening succeeded.
    ASSERT_EQ(server_->Listen("127.0.0.1", 0), std::nullopt);
    server_->Start();
  }
  // Reverse order of creation: the server was built on the router, so it goes first.
  static void TearDownTestSuite() {
    delete server_;
    delete router_;
  }

  // Sends each case to the echo route and compares the answer with the expected dump. The checks
  // do not abort, so one failing case still lets the later ones run, and the trace names the case
  // at fault.
  static void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<std::pair<std::string, std::string>> headers;
      // An empty type leaves the header out altogether, which is a different request from one with
      // an empty header value.
      if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
      auto res = Http(server_->port(), c.method, c.target, c.body, headers);
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.body, Expected(c.want) + (c.want_ok ? "" : "|error"));
    }
  }

  static Router* router_;
  static Server* server_;
};

Router* BindingTest::router_ = nullptr;
Server* BindingTest::server_ = nullptr;

// Percent-encodes all but letters, digits and "-_.", so '{' becomes %7B and a space %20. The loop
// variable is unsigned because isalnum is undefined for negative values, which bytes above 127
// would be as signed chars.
std::string UrlEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

TEST_F(BindingTest, JsonBody) {
  const std::string json = "application/json";
  // A value of the wrong type or range leaves its field, binding goes on and the result is an
  // error; broken syntax binds nothing at all. On the ranges: 9223372036854775808 is one more than
  // a signed 64-bit integer holds, 1e39 is above the largest float, about 3.4e38, and -1e400 is
  // beyond even a double.
  Run({
      {"nested threshold", json,
       R"({"threshold":{"thresh":127,"maxvalue":255,"threshold_type":0}})",
       "Thresh=127|Maxvalue=255"},
      {"every field", "application/json; charset=utf-8",
       R"({"demo":"a b.png","Port":"9","threshold":{"thresh":1.5,"maxvalue":2,"threshold_type":3},)"
       R"("contour_index":-4,"dir":"C:\\pics"})",
       "Demo=a b.png|Port=9|Thresh=1.5|Maxvalue=2|ThresholdType=3|ContourIndex=-4|Dir=C:\\pics"},
      {"exact key, then any letter case", json,
       R"({"Contour_Index":3,"DEMO":"x","THRESHOLD":{"Thresh":4}})",
       "Demo=x|Thresh=4|ContourIndex=3"},
      {"a key without its underscore is another key", json, R"({"contourindex":3})", ""},
      {"text for an integer leaves it", json, R"({"contour_index":"2","dir":"d"})", "Dir=d", false},
      {"a fraction for an integer leaves it", json, R"({"contour_index":2.5,"dir":"d"})", "Dir=d",
       false},
      {"an exponent for an integer leaves it", json, R"({"dir":"d","contour_index":1e2})", "Dir=d",
       false},
      {"numbers out of range leave their fields", json,
       R"({"contour_index":9223372036854775808,"threshold":{"thresh":1e39,"maxvalue":-1e400,)"
       R"("threshold_type":7},"dir":"d"})",
       "ThresholdType=7|Dir=d", false},
      {"integers read as floats", json,
       R"({"threshold":{"thresh":-3,"maxvalue":18446744073709551615}})",
       "Thresh=-3|Maxvalue=1.8446744e+19"},
      {"an object expected", json, R"({"threshold":5,"demo":"a"})", "Demo=a", false},
      {"null leaves, the last of twice wins", json,
       R"({"demo":"a","demo":null,"dir":"x","dir":"y"})", "Demo=a|Dir=y"},
      {"broken in the middle binds nothing", json, R"({"demo":"a","dir":"d","contour_index":)", "",
       false},
      {"what follows the value is ignored", json, R"({"demo":"a"} {"dir": garbage)", "Demo=a"},
      {"unknown members of any shape are skipped", json,
       R"({"x":{"demo":"no","y":[1,{"z":null}]},"demo":"yes","w":[[]]})", "Demo=yes"},
      {"top level not an object", json, R"([{"demo":"a"}])", "", false},
      {"empty body", json, "", "", false},
      {"letter case of the type counts: form rules, query only", "Application/JSON",
       R"({"demo":"a"})", "Demo=q", true, "/echo?Demo=q"},
  });
}

TEST_F(BindingTest, UrlEncodedFormAndQuery) {
  const std::string form = "application/x-www-form-urlencoded";
  // Inside the Threshold key the JSON names apply ("thresh"), while the form's own keys use the
  // field names ("Thresh").
  const std::string threshold_json = UrlEncode(R"({"thresh":7,"maxvalue":9,"threshold_type":1})");
  // "Demo=a&pad=" is 11 bytes long, so the padding brings the body to exactly 10 MiB, and the last
  // case goes one byte over.
  std::string big = "Demo=a&pad=" + std::string(10 * 1024 * 1024 - 11, 'x');
  // Form values are bound in the order of the record's fields, not of the body:
  // "Dir=d&ContourIndex=abc&Demo=x" keeps Demo, which comes before the bad number in the record,
  // and loses Dir, which comes after it.
  Run({
      {"fields by name", form, "ContourIndex=2&Dir=%2Fpics%2Fset+1",
       "ContourIndex=2|Dir=/pics/set 1"},
      {"JSON keys are not form keys", form, "contour_index=2", ""},
      {"a bad number stops at its field", form, "Dir=d&ContourIndex=abc&Demo=x", "Demo=x", false},
      {"the Threshold key holds the sub-record as JSON", form,
       "Thresh=5&Threshold=" + threshold_json, "Thresh=7|Maxvalue=9|ThresholdType=1"},
      {"or its fields stand at the top", form, "Thresh=5&Maxvalue=6.5e1&ThresholdType=-2",
       "Thresh=5|Maxvalue=65|ThresholdType=-2"},
      {"Threshold JSON that does not parse stops there", form, "Demo=a&Threshold=%7Bbad&Dir=d",
       "Demo=a", false},
      {"a wrong Threshold member keeps the others, then stops", form,
       "Dir=d&Threshold=" + UrlEncode(R"({"thresh":"x","maxvalue":3})"), "Maxvalue=3", false},
      {"body values come before query values", form, "Demo=body", "Demo=body|Dir=q", true,
       "/echo?Demo=query&Dir=q"},
      {"the first of several values", form, "Demo=1&Demo=2", "Demo=1"},
      {"empty values: text empty, numbers 0", form, "Demo=&ContourIndex=&Thresh=", ""},
      {"a bad escape binds nothing", form, "Demo=a&Dir=%zz", "", false},
      {"a bad escape in the query binds nothing", form, "Demo=a", "", false, "/echo?Dir=%4"},
      {"a semicolon binds nothing", form, "Demo=a;Dir=b", "", false},
      {"another body type: only the query", "text/plain", "Demo=a", "Dir=q", true, "/echo?Dir=q"},
      {"no type: only the query", "", "Demo=a", "Dir=q", true, "/echo?Dir=q"},
      {"GET reads the query whatever the type", "application/json", "", "Demo=g|ContourIndex=1",
       true, "/echo?Demo=g&ContourIndex=1", "GET"},
      {"a body of 10 MiB is read", form, big, "Demo=a"},
      {"a byte more binds nothing", form, big + "x", "", false},
  });
}

// The line end after the content belongs to the next boundary, not to the value. Callers add the
// closing "--XyZ--" themselves.
std::string Part(std::string_view disposition, std::string_view content) {
  return fmt::format("--XyZ\r\nContent-Disposition: {}\r\n\r\n{}\r\n", disposition, content);
}

// Here the query is not read, unlike for the URL-encoded form. Fields again go in record order, so
// a file under ContourIndex costs Dir its value though its part came first. A line that merely
// starts like the boundary, "--XyZnot", stays part of the content.
TEST_F(BindingTest, MultipartForm) {
  const std::string mp = "multipart/form-data; boundary=XyZ";
  // With 200,000 line ends before it, a search that went through the whole boundary at each line
  // would take 12 billion byte steps.
  const std::string wide(60000, 'b');
  Run({
      {"plain parts, no query", mp,
       Part(R"(form-data; name="Demo")", "a.png") + Part(R"(form-data; name="ContourIndex")", "3") +
           Part(R"(form-data; name="Threshold")", R"({"thresh":1,"maxvalue":2})") + "--XyZ--\r\n",
       "Demo=a.png|Thresh=1|Maxvalue=2|ContourIndex=3", true, "/echo?Dir=q"},
      {"a file under a field's key stops there", mp,
       Part(R"(form-data; name="Dir")", "d") + Part(R"(form-data; name="Demo")", "a") +
           Part(R"(form-data; name="ContourIndex"; filename="c.png")", "\x89PNG") + "--XyZ--",
       "Demo=a", false},
      {"a file under another key is ignored", mp,
       Part(R"(form-data; name="upload"; filename="c.png")", "data\r\n--XyZnot") +
           Part(R"(form-data; name="Dir")", "line1\r\nline2") + "--XyZ--\r\n",
       "Dir=line1\r\nline2"},
      {"line ends without CR", "multipart/form-data; boundary=\"XyZ\"",
       "preamble\n--XyZ\nContent-Disposition: form-data; name=Demo\n\nlf\n--XyZ--\n", "Demo=lf"},
      {"a 60 KB boundary after 200,000 preamble lines", "multipart/form-data; boundary=" + wide,
       std::string(200000, '\n') + "--" + wide + "\nContent-Disposition: form-data; name=Demo\n\n" +
           "long\n--" + wide + "--\n",
       "Demo=long"},
      {"no final boundary binds nothing", mp, Part(R"(form-data; name="Demo")", "a"), "", false},
      {"no boundary parameter binds nothing", "multipart/form-data",
       Part(R"(form-data; name="Demo")", "a") + "--XyZ--", "", false},
  });
}

// Elements are stored as they close, so "<Dir>d" without its end tag is lost while a finished Demo
// stays. An empty body is no error here, though it is one for JSON and YAML.
TEST_F(BindingTest, XmlBody) {
  Run({
      {"a record element of any name", "application/xml",
       "<?xml version=\"1.0\"?><StepConfig><Demo>a &amp; b.png</Demo><Port>1</Port><Threshold>"
       "<Thresh>127</Thresh><Maxvalue> 255 </Maxvalue><ThresholdType>1</ThresholdType></Threshold>"
       "<ContourIndex>2</ContourIndex><Dir><![CDATA[<d>]]></Dir><Other>x</Other></StepConfig>",
       "Demo=a & b.png|Port=1|Thresh=127|Maxvalue=255|ThresholdType=1|ContourIndex=2|Dir=<d>"},
      {"each top-level element in turn", "text/xml", "<a><Demo>a</Demo></a>\n<b><Dir>d</Dir></b>",
       "Demo=a|Dir=d"},
      {"a wrong type stops there", "application/xml",
       "<r><Demo>a</Demo><ContourIndex>x</ContourIndex><Dir>d</Dir></r>", "Demo=a", false},
      {"what came before a break stays", "application/xml", "<r><Demo>a</Demo><Dir>d</Dir><",
       "Demo=a|Dir=d", false},
      {"an element cut off is not stored", "application/xml", "<r><Demo>a</Demo><Dir>d", "Demo=a",
       false},
      {"empty body", "application/xml", "", ""},
  });
}

// Keys are the field names in small letters without underscores, so "contour_index" is simply
// unknown. A wrong type does not stop the binding, but malformed text binds nothing, not even the
// good lines before it.
TEST_F(BindingTest, YamlBody) {
  const std::string yaml = "application/x-yaml";
  Run({
      {"every field", yaml,
       "demo: a.png\nport: '1'\nthreshold:\n  thresh: 127\n  maxvalue: 2.55e2\n  thresholdtype: "
       "0x1\n"
       "contourindex: -2\ndir: d\n",
       "Demo=a.png|Port=1|Thresh=127|Maxvalue=255|ThresholdType=1|ContourIndex=-2|Dir=d"},
      {"wrong types leave their fields only", yaml,
       "contourindex: abc\ndir: d\nthreshold:\n  thresh: '5'\n  maxvalue: 3\n  thresholdtype: "
       "1.5\n",
       "Maxvalue=3|Dir=d", false},
      {"keys in small letters only", yaml, "Demo: a\ncontour_index: 3\n", ""},
      {"malformed binds nothing", yaml, "demo: a\ndir: [d\n", "", false},
      {"empty body", yaml, "", "", false},
  });
}

// Values are taken in body order, unlike form values: Dir stands before the bad ContourIndex and
// is kept, Demo stands after it and is not. A float field takes an integer, but not the other way
// round.
TEST_F(BindingTest, TomlBody) {
  const std::string toml = "application/toml";
  Run({
      {"every field", toml,
       "Demo = \"a.png\"\nPort = \"1\"\nContourIndex = 2\nDir = 'd'\n[Threshold]\nThresh = 127\n"
       "Maxvalue = 255.0\nThresholdType = 1\n",
       "Demo=a.png|Port=1|Thresh=127|Maxvalue=255|ThresholdType=1|ContourIndex=2|Dir=d"},
      {"any letter case when not exact", toml,
       "demo = \"a\"\ncontourindex = 4\nthreshold.THRESH = 5\n", "Demo=a|Thresh=5|ContourIndex=4"},
      {"stops at the first value that does not fit, in body order", toml,
       "Dir = \"d\"\nContourIndex = \"2\"\nDemo = \"a\"\n", "Dir=d", false},
      {"an integer does not take a float", toml, "Demo = \"a\"\nContourIndex = 1.5\nDir = \"d\"\n",
       "Demo=a", false},
      {"what stands before a malformed line stays", toml,
       "Demo = \"a\"\nDir = \nContourIndex = 1\n", "Demo=a", false},
  });
}

TEST_F(BindingTest, MsgpackBody) {
  // The ordered type keeps the members as written; the library's plain json would sort them by
  // key.
  nlohmann::ordered_json good = {
      {"demo", "a.png"},
      {"threshold", {{"thresh", 127}, {"maxvalue", 255.5}, {"threshold_type", 1}}},
      {"contour_index", 2},
      {"dir", "d"}};
  // MessagePack stores 5 in a single byte, here the last, so cutting one byte leaves contour_index
  // without a value while demo and dir are complete.
  std::string cut = Msgpack({{"demo", "a"}, {"dir", "d"}, {"contour_index", 5}});
  cut.resize(cut.size() - 1);
  // Keys in another letter case are skipped without an error, whereas a value that does not fit
  // ends the binding and keeps the fields before it.
  Run({
      {"every field", "application/msgpack", Msgpack(good),
       "Demo=a.png|Thresh=127|Maxvalue=255.5|ThresholdType=1|ContourIndex=2|Dir=d"},
      {"stops at the first value that does not fit", "application/x-msgpack",
       Msgpack({{"demo", "a"}, {"contour_index", "2"}, {"dir", "d"}}), "Demo=a", false},
      {"keys match exactly", "application/msgpack", Msgpack({{"Demo", "a"}, {"DIR", "d"}}), ""},
      {"what came before a break stays", "application/msgpack", cut, "Demo=a|Dir=d", false},
  });
}

TEST_F(BindingTest, ProtobufBindsNothing) {
  // Neither the body nor the query is bound. The literal is split because a hex escape takes in
  // every hex digit after it, and "abc" are hex digits too.
  Run({{"protobuf", "application/x-protobuf",
        "\x0a\x03"
        "abc",
        "", false, "/echo?Demo=q"}});
}

}  // namespace
}  // namespace outcrop
