// The keys beyond the chain (box, detect, auto) in every body form: each form binds them into the
// options, and the parameter record bound from the same request is what it would be without them.
#include "params/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/detectors.h"
#include "params/bind.h"
#include "support/records.h"

namespace outcrop {
namespace {

// Every request built here is a POST, so Gather picks the decoder by content type and its GET
// branch is not taken. An empty type adds no Content-Type header at all; the query case relies on
// that to reach the URL-encoded reader with its values in the target alone.
Request Post(const std::string& type, const std::string& body, const std::string& target = "/x") {
  Request req;
  req.method = "POST";
  req.SetTarget(target);
  if (!type.empty()) req.headers.push_back({"Content-Type", type});
  req.body = body;
  return req;
}

struct FormCase {
  const char* name;
  Request req;
};

// Each form carries contour rank 2, box tight, detect ground, auto on, every object with a least
// share of 0.02 and at most 9 of them, straightened, with a margin of 12, a model file, lossless,
// every picture.
std::vector<FormCase> Forms() {
  // The keys are in the record's JSON spelling; Folded drops the underscore, so min_share is
  // looked up as minshare. Flags and numbers stay typed here, which sends them through the boolean
  // and number callbacks instead of the string one.
  nlohmann::json j = {{"contour_index", 2}, {"box", "tight"},      {"detect", "ground"},
                      {"auto", true},       {"objects", "all"},    {"min_share", 0.02},
                      {"straighten", true}, {"margin", 12},     {"max_objects", 9},
                      {"model", "m/a b.onnx"}, {"lossless", true},
                      {"pictures", "all"}};
  // Made from the same object as the JSON body, so the two cases differ only in decoding.
  // MessagePack hands over no text for 0.02, so this case covers the branch that prints the float
  // itself.
  std::vector<std::uint8_t> mp = nlohmann::json::to_msgpack(j);
  // The delimiter B has to match the boundary in the Content-Type given below. ALL is in capitals
  // on purpose: names of choices are lowered before they are looked up.
  const std::string multipart =
      "--B\r\nContent-Disposition: form-data; name=\"ContourIndex\"\r\n\r\n2\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Box\"\r\n\r\ntight\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Detect\"\r\n\r\nground\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Auto\"\r\n\r\ntrue\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Objects\"\r\n\r\nall\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"MinShare\"\r\n\r\n0.02\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Straighten\"\r\n\r\ntrue\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Margin\"\r\n\r\n12\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"MaxObjects\"\r\n\r\n9\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Model\"\r\n\r\nm/a b.onnx\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Lossless\"\r\n\r\ntrue\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"Pictures\"\r\n\r\nALL\r\n--B--\r\n";
  // The spellings differ between forms to cover the decoders: a flag comes as true, on or 1, and
  // the path as m%2Fa+b.onnx or m/a%20b.onnx, all of which must end up as "m/a b.onnx".
  return {
      {"json", Post("application/json", j.dump())},
      {"msgpack", Post("application/msgpack", std::string(mp.begin(), mp.end()))},
      {"form", Post("application/x-www-form-urlencoded",
                    "ContourIndex=2&Box=tight&Detect=ground&Auto=on&Objects=all&MinShare=0.02&"
                    "Straighten=on&Margin=12&MaxObjects=9&Model=m%2Fa+b.onnx&Lossless=on&Pictures=all")},
      {"query", Post("", "", "/x?ContourIndex=2&Box=tight&Detect=ground&Auto=1&Objects=all&"
                             "MinShare=0.02&Straighten=1&Margin=12&MaxObjects=9&"
                             "Model=m/a%20b.onnx&Lossless=1&Pictures=all")},
      {"multipart", Post("multipart/form-data; boundary=B", multipart)},
      {"xml", Post("application/xml",
                   "<r><ContourIndex>2</ContourIndex><Box>tight</Box><Detect>ground</Detect>"
                   "<Auto>true</Auto><Objects>all</Objects><MinShare>0.02</MinShare>"
                   "<Straighten>true</Straighten><Margin>12</Margin><MaxObjects>9</MaxObjects>"
                   "<Model>m/a b.onnx</Model><Lossless>true</Lossless><Pictures>all</Pictures></r>")},
      {"yaml", Post("application/x-yaml",
                    "contourindex: 2\nbox: tight\ndetect: ground\nauto: true\nobjects: all\n"
                    "minshare: 0.02\nstraighten: true\nmargin: 12\nmaxobjects: 9\n"
                    "model: m/a b.onnx\nlossless: true\npictures: all\n")},
      {"toml", Post("application/toml",
                    "ContourIndex = 2\nBox = \"tight\"\nDetect = \"ground\"\nAuto = true\n"
                    "Objects = \"all\"\nMinShare = 0.02\nStraighten = true\nMargin = 12\n"
                    "MaxObjects = 9\nModel = \"m/a b.onnx\"\nLossless = true\nPictures = \"all\"\n")},
  };
}

TEST(BindOptions, EveryFormBindsTheNewKeysBesideTheRecord) {
  for (const FormCase& f : Forms()) {
    SCOPED_TRACE(f.name);
    // Fresh for each form, so a key that one form fails to bind can't pass on the value left by
    // the form before it.
    CropOptions options;
    EXPECT_TRUE(BindOptions(f.req, options));
    EXPECT_EQ(options.box, BoxKind::kTight);
    EXPECT_EQ(options.detect, Detector::kGround);
    EXPECT_TRUE(options.auto_settings);
    EXPECT_EQ(options.objects, Objects::kAll);
    // ReadShare goes through a 32-bit float before widening to double, so 0.02 comes back as about
    // 0.01999999955 and an exact comparison would fail.
    EXPECT_NEAR(options.min_share, 0.02, 1e-6);
    EXPECT_TRUE(options.straighten);
    EXPECT_EQ(options.margin, 12);
    EXPECT_EQ(options.max_objects, 9);
    EXPECT_EQ(options.model, "m/a b.onnx");
    EXPECT_TRUE(options.lossless);
    EXPECT_EQ(options.pictures, Pictures::kAll);
    StepConfig config;
    Bind(f.req, config);
    EXPECT_EQ(config.ContourIndex, 2);  // the record binds as it does without the new keys
  }
}

// Checks that DetectorName and ParseDetectorName agree. The list is written by hand, so a new
// detector has to be added to it. The name goes into the JSON unescaped and must hold no quote or
// backslash.
TEST(BindOptions, EveryDetectorBindsByItsName) {
  for (Detector d : {Detector::kThreshold, Detector::kGround, Detector::kScan, Detector::kEdges}) {
    SCOPED_TRACE(DetectorName(d));
    CropOptions options;
    ASSERT_TRUE(BindOptions(
        Post("application/json", std::string(R"({"detect":")") + DetectorName(d) + "\"}"), options));
    EXPECT_EQ(options.detect, d);
  }
}

TEST(BindOptions, MissingOrUnknownValuesLeaveTheChainsOwnChoice) {
  // One character over the limit, the shortest path ReadModelPath refuses for its length. It must
  // outlive the table below, which keeps only a pointer to its text.
  const std::string long_model = R"({"model":")" + std::string(kMaxModelPath + 1, 'm') + "\"}";
  // Keys bind independently, so a good value beside a bad one would still be stored; rows with
  // refused values therefore hold nothing acceptable. Numbers are judged as text: 7 names no
  // detector, 3 is no flag, and 2.5 is no whole count.
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"contour_index":1})", true},
      {R"({"box":"round","detect":7,"auto":"maybe"})", false},
      {R"({"objects":"some","min_share":2,"margin":-1,"straighten":3})", false},
      {R"({"max_objects":0})", false},
      {R"({"max_objects":100001})", false},
      {R"({"max_objects":2.5})", false},
      {R"({"pictures":"every","lossless":3})", false},
      {R"({"model":"a\u0000b.onnx"})", false},  // no path holds a NUL
      {long_model.c_str(), false},
      {R"({"box":"tight")", false},  // broken: nothing binds
      {R"([{"box":"tight"}])", true},  // no object at the top
      {R"({"nested":{"box":"tight"}})", true},
  };
  // The last three rows turn on structure. In the unclosed object, box is collected before the
  // error, but FromSax drops its collection when the parse breaks. In the array and the nested
  // object, box sits at depth 2, where values are ignored, so the result is true with nothing
  // bound.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CropOptions options;
    EXPECT_EQ(BindOptions(Post("application/json", c.body), options), c.ok);
    EXPECT_EQ(options, CropOptions{});
  }
  // Gather refuses this type without reading the body. No key is found, so each Take succeeds, and
  // the false result survives only because it is carried along through every step.
  CropOptions options;
  EXPECT_FALSE(BindOptions(Post("application/x-protobuf", "box"), options));
  EXPECT_EQ(options, CropOptions{});
}

// A key given twice binds as the record's own key does in that form (in YAML the first value).
TEST(BindOptions, AKeyGivenTwiceCountsAsTheRecordsOwnDoes) {
  struct Case {
    const char* name;
    Request req;
  };
  // Both keys carry 1 and then 2, so the bound number tells which occurrence counted: the options
  // take 2 in JSON and XML, which overwrite, and 1 in forms and YAML, which keep the first. TOML
  // has no row because it forbids repeating a key.
  const Case cases[] = {
      {"json", Post("application/json", R"({"contour_index":1,"contour_index":2,"margin":1,"margin":2})")},
      {"form", Post("application/x-www-form-urlencoded", "ContourIndex=1&ContourIndex=2&Margin=1&Margin=2")},
      {"xml", Post("application/xml", "<r><ContourIndex>1</ContourIndex><ContourIndex>2</ContourIndex>"
                                      "<Margin>1</Margin><Margin>2</Margin></r>")},
      {"yaml", Post("application/x-yaml", "contourindex: 1\ncontourindex: 2\nmargin: 1\nmargin: 2\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepConfig config;
    Bind(c.req, config);
    CropOptions options;
    BindOptions(c.req, options);
    // Without this, a form that bound neither key could pass the comparison below if the two
    // defaults happened to be equal.
    ASSERT_TRUE(config.ContourIndex == 1 || config.ContourIndex == 2);
    EXPECT_EQ(options.margin, config.ContourIndex);
  }
}

}  // namespace
}  // namespace outcrop
