#include "params/options.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "detect/detectors.h"
#include "params/body_forms.h"
#include "params/form_values.h"
#include "params/scalars.h"

namespace outcrop {
namespace {

// The top-level scalar values of a body by key folded (see Folded), as text: of a key given twice
// the value counts that the record's own binding of that form takes (the first in forms and YAML,
// the last elsewhere).
using Scalars = std::map<std::string, std::string>;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return out;
}

// A key in lower case without underscores, so that min_share (JSON), MinShare (forms, XML, TOML)
// and minshare (YAML) are one key, as the record's own keys are spelled in those forms.
std::string Folded(std::string_view key) {
  std::string out = Lower(key);
  out.erase(std::remove(out.begin(), out.end(), '_'), out.end());
  return out;
}

// The members of the top-level object whose values are scalars; nested values are passed over.
class TopScalarsSax {
 public:
  using json = nlohmann::json;
  explicit TopScalarsSax(Scalars& out) : out_(out) {}
  bool broken() const { return broken_; }

  bool null() { return Value({}); }
  bool boolean(bool v) { return Value(v ? "true" : "false"); }
  bool number_integer(json::number_integer_t v) { return Value(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return Value(std::to_string(v)); }
  // MessagePack gives no text for a float: its value is written out instead.
  bool number_float(json::number_float_t v, const json::string_t& text) {
    if (!text.empty()) return Value(text);
    char out[32];
    std::snprintf(out, sizeof out, "%.17g", v);
    return Value(out);
  }
  bool string(json::string_t& v) { return Value(v); }
  bool binary(json::binary_t&) { return Value({}); }
  bool start_object(std::size_t) { return Open(); }
  bool key(json::string_t& k) {
    if (depth_ == 1) key_ = Folded(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    broken_ = true;
    return false;
  }

 private:
  static constexpr int kMaxDepth = 64;
  bool Value(std::string text) {
    if (depth_ == 1 && top_is_object_) out_[key_] = std::move(text);
    return true;
  }
  bool Open() {
    if (depth_ == 0) top_is_object_ = true;
    key_.clear();
    if (++depth_ > kMaxDepth) broken_ = true;
    return !broken_;
  }
  bool Close() {
    --depth_;
    return true;
  }

  Scalars& out_;
  std::string key_;
  int depth_ = 0;
  bool top_is_object_ = false;
  bool broken_ = false;
};

// Arrays open a level too, so a value inside one is never taken for a member.
bool FromSax(std::string_view body, nlohmann::json::input_format_t format, Scalars& out) {
  Scalars got;
  TopScalarsSax sax(got);
  nlohmann::json::sax_parse(body.begin(), body.end(), &sax, format, false);
  if (sax.broken()) return false;
  out = std::move(got);
  return true;
}

bool FromForm(const std::optional<FormValues>& form, Scalars& out) {
  if (!form) return false;
  for (const auto& [key, value] : form->first)
    if (!form->files.contains(key)) out.try_emplace(Folded(key), value);
  return true;
}

// Every top-level element in turn, its child elements as keys.
bool FromXml(std::string_view body, Scalars& out) {
  pugi::xml_document doc;
  auto result = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  for (pugi::xml_node top : doc.children())
    for (pugi::xml_node child : top.children())
      if (child.type() == pugi::node_element && !child.find_child([](pugi::xml_node n) {
            return n.type() == pugi::node_element;
          }))
        out[Folded(child.name())] = child.child_value();
  return static_cast<bool>(result) || result.status == pugi::status_no_document_element;
}

bool FromYaml(std::string_view body, Scalars& out) {
  YAML::Node root = YAML::Load(std::string(body));
  if (!root.IsMap()) return root.IsNull();
  for (const auto& member : root)
    if (member.first.IsScalar() && member.second.IsScalar())
      out.try_emplace(Folded(member.first.Scalar()), member.second.Scalar());
  return true;
}

// A body that does not parse gives nothing (the parser throws; Bind's catch takes it).
bool FromToml(std::string_view body, Scalars& out) {
  toml::table parsed = toml::parse(body);
  for (const auto& [key, value] : parsed) {
    std::string k = Folded(key.str());
    if (auto b = value.value_exact<bool>()) out[k] = *b ? "true" : "false";
    else if (auto s = value.value_exact<std::string>()) out[k] = *s;
    else if (auto i = value.value_exact<int64_t>()) out[k] = std::to_string(*i);
    else if (auto d = value.value_exact<double>()) out[k] = std::to_string(*d);
  }
  return true;
}

bool Gather(const Request& req, Scalars& out) {
  if (req.method == "GET") return FromForm(UrlEncodedValues(req), out);
  std::string_view type = ContentTypeOf(req);
  using Format = nlohmann::json::input_format_t;
  if (type == "application/json") return FromSax(req.body, Format::json, out);
  if (type == "application/msgpack" || type == "application/x-msgpack")
    return FromSax(req.body, Format::msgpack, out);
  if (type == "application/xml" || type == "text/xml") return FromXml(req.body, out);
  if (type == "application/x-yaml") return FromYaml(req.body, out);
  if (type == "application/toml") return FromToml(req.body, out);
  if (type == "application/x-protobuf") return false;
  if (type == "multipart/form-data") return FromForm(MultipartValues(req), out);
  return FromForm(UrlEncodedValues(req), out);
}

// "true" and "false" as JSON, YAML and TOML write them; a form's checkbox sends "on", and "1"
// and "0" are what scripts write.
std::optional<bool> ReadFlag(std::string_view text) {
  std::string v = Lower(text);
  if (v == "true" || v == "on" || v == "1" || v == "yes") return true;
  if (v == "false" || v == "off" || v == "0" || v == "no") return false;
  return std::nullopt;
}

// A share of the picture, 0 to 1.
std::optional<double> ReadShare(std::string_view text) {
  std::optional<float> v = ParseFloat32(text);
  if (!v || !(*v >= 0 && *v <= 1)) return std::nullopt;
  return static_cast<double>(*v);
}

// Whole pixels, 0 up to kMaxMargin.
std::optional<int> ReadMargin(std::string_view text) {
  std::optional<int64_t> v = ParseInt64(text);
  if (!v || *v < 0 || *v > kMaxMargin) return std::nullopt;
  return static_cast<int>(*v);
}

// Stores the option under key when the body carries it; false when its value is not one it takes.
template <typename T, typename Parse>
bool Take(const Scalars& values, const char* key, T& option, Parse parse) {
  auto it = values.find(key);
  if (it == values.end()) return true;
  std::optional<T> v = parse(it->second);
  if (v) option = *v;
  return v.has_value();
}

// A count of objects, 1 up to kMaxObjects.
std::optional<int> ReadCount(std::string_view text) {
  std::optional<int64_t> v = ParseInt64(text);
  if (!v || *v < 1 || *v > kMaxObjects) return std::nullopt;
  return static_cast<int>(*v);
}

// A model file's path as written (the learned detector loads it); empty names none.
std::optional<std::string> ReadModelPath(std::string_view text) {
  if (text.size() > kMaxModelPath || text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

}  // namespace

bool BindOptions(const Request& req, CropOptions& options) noexcept {
  try {
    Scalars values;
    bool ok = Gather(req, values);
    auto box = [](const std::string& s) { return ParseBoxName(Lower(s)); };
    auto detect = [](const std::string& s) { return ParseDetectorName(Lower(s)); };
    auto objects = [](const std::string& s) { return ParseObjectsName(Lower(s)); };
    auto pictures = [](const std::string& s) { return ParsePicturesName(Lower(s)); };
    ok = Take(values, "box", options.box, box) && ok;
    ok = Take(values, "detect", options.detect, detect) && ok;
    ok = Take(values, "auto", options.auto_settings, ReadFlag) && ok;
    ok = Take(values, "objects", options.objects, objects) && ok;
    ok = Take(values, "minshare", options.min_share, ReadShare) && ok;
    ok = Take(values, "straighten", options.straighten, ReadFlag) && ok;
    ok = Take(values, "margin", options.margin, ReadMargin) && ok;
    ok = Take(values, "maxobjects", options.max_objects, ReadCount) && ok;
    ok = Take(values, "model", options.model, ReadModelPath) && ok;
    ok = Take(values, "lossless", options.lossless, ReadFlag) && ok;
    ok = Take(values, "pictures", options.pictures, pictures) && ok;
    return ok;
  } catch (...) {
    return false;  // a decoder's own error or memory running out: the options stay as they were
  }
}

}  // namespace outcrop
