#include <pugixml.hpp>
#include <string>
#include <unordered_set>

#include "params/body_forms.h"
#include "params/fields.h"
#include "params/scalars.h"

namespace outcrop {
namespace {

using NodeSet = std::unordered_set<pugi::xml_node_struct*>;

// How many elements are still open at end, counting the tags in text before it. The parser took
// that much as well-formed, so finding where each tag, comment and declaration ends is enough.
size_t OpenElements(std::string_view text, size_t end) {
  text = text.substr(0, end);
  size_t depth = 0;
  auto skip_past = [&](size_t from, std::string_view close) {
    size_t at = text.find(close, from);
    return at == std::string_view::npos ? text.size() : at + close.size();
  };
  for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i)) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = skip_past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skip_past(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skip_past(i + 2, "?>");
    } else if (rest.starts_with("<!")) {  // a declaration, maybe with a bracketed internal subset
      int brackets = 0;
      for (++i; i < text.size() && (text[i] != '>' || brackets > 0); ++i)
        brackets += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
    } else if (rest.starts_with("</")) {
      i = skip_past(i + 2, ">");
      if (text[i - 1] == '>' && depth > 0) --depth;
    } else {  // a start tag, which stays open unless it closes itself
      ++depth;
      char quote = 0;
      for (++i; i < text.size() && (quote || text[i] != '>'); ++i) {
        if (quote) {
          if (text[i] == quote) quote = 0;
        } else if (text[i] == '"' || text[i] == '\'') {
          quote = text[i];
        }
      }
      if (i < text.size() && text[i - 1] == '/') --depth;
    }
  }
  return depth;
}

// The elements the parser had not closed when it stopped: the top of the chain of last elements.
NodeSet OpenNodes(const pugi::xml_document& doc, size_t open) {
  NodeSet nodes;
  pugi::xml_node node = doc;
  for (; open > 0; --open) {
    node = node.last_child();
    while (node && node.type() != pugi::node_element) node = node.previous_sibling();
    if (!node) break;
    nodes.insert(node.internal_object());
  }
  return nodes;
}

std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The element's own character data, without that of the elements inside it.
std::string OwnText(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  return text;
}

std::string_view TrimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
}

// Decodes the child elements of node into the fields of scope, in document order. False at the
// first value that does not fit, or at an element the parser left open.
bool DecodeChildren(const pugi::xml_node& node, KeyScope scope, const NodeSet& open,
                    StepConfig& config) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const BindField* field =
        FindBindField(scope, LocalName(child), KeyColumn::kName, KeyMatch::kExact);
    if (!field) continue;
    FieldSlot slot = field->slot(config);
    if (IsThresholdSlot(slot)) {
      if (!DecodeChildren(child, KeyScope::kThreshold, open, config)) return false;
      continue;
    }
    if (open.contains(child.internal_object())) return false;
    std::string text = OwnText(child);
    bool is_text = std::holds_alternative<std::string*>(slot);
    if (!StoreText(slot, is_text ? std::string_view(text) : TrimBlanks(text))) return false;
  }
  return true;
}

}  // namespace

// Each top-level element in turn is a record; values stored before a malformed part stay.
bool BindXml(std::string_view body, StepConfig& config) {
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_buffer(
      body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (result.status == pugi::status_no_document_element) return true;
  NodeSet open;
  if (!result) open = OpenNodes(doc, OpenElements(body, static_cast<size_t>(result.offset)));
  for (pugi::xml_node top : doc.children()) {
    if (top.type() != pugi::node_element) continue;
    if (!DecodeChildren(top, KeyScope::kRecord, open, config)) return false;
  }
  return static_cast<bool>(result);
}

}  // namespace outcrop
