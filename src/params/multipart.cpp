#include <optional>
#include <string>

#include "params/body_forms.h"
#include "params/form_values.h"
#include "params/media_params.h"

namespace outcrop {
namespace {

constexpr std::string_view kLineBlanks = " \t";

// Reads a multipart/form-data body: parts between "--boundary" lines, each with a header block
// and its content, until a "--boundary--" line. Lines end in CRLF, or in LF alone when the first
// boundary line does.
class MultipartReader {
 public:
  MultipartReader(std::string_view body, std::string_view boundary)
      : body_(body), dash_("--" + std::string(boundary)), final_(dash_ + "--") {}

  // The body's plain parts as values and the names of its file parts; nullopt when it is malformed.
  std::optional<FormValues> Read() {
    FormValues form;
    if (!SkipPreamble()) return std::nullopt;
    while (!done_) {
      std::optional<std::string> disposition = ReadHeaders();
      if (!disposition) return std::nullopt;
      std::optional<std::string_view> content = ReadContent();
      if (!content || !NextDelimiter()) return std::nullopt;
      Add(*disposition, *content, form);
    }
    return form;
  }

 private:
  // The line at pos_ with its line end, or the rest of the body when no line end follows.
  std::string_view Line() const {
    size_t lf = body_.find('\n', pos_);
    return body_.substr(pos_,
                        lf == std::string_view::npos ? std::string_view::npos : lf - pos_ + 1);
  }

  // What follows "--boundary" on a line, blanks skipped; nullopt when the line does not start so.
  std::optional<std::string_view> AfterDash(std::string_view line, std::string_view dash) const {
    if (!line.starts_with(dash)) return std::nullopt;
    line.remove_prefix(dash.size());
    size_t start = line.find_first_not_of(kLineBlanks);
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
  }

  bool IsFinal(std::string_view line) const {
    auto rest = AfterDash(line, final_);
    return rest && (rest->empty() || *rest == nl_);
  }

  bool IsDelimiter(std::string_view line) {
    auto rest = AfterDash(line, dash_);
    if (rest && in_preamble_ && *rest == "\n") nl_ = "\n";
    return rest && *rest == nl_;
  }

  // Passes the lines before the first boundary; a final boundary there ends an empty form.
  bool SkipPreamble() {
    for (;;) {
      std::string_view line = Line();
      if (line.empty()) return false;
      if (IsFinal(line)) return done_ = true;
      if (IsDelimiter(line)) {
        pos_ += line.size();
        in_preamble_ = false;
        return true;
      }
      if (line.back() != '\n') return false;
      pos_ += line.size();
    }
  }

  // Reads a part's header block; gives its Content-Disposition value ("" when it has none).
  std::optional<std::string> ReadHeaders() {
    std::string disposition;
    bool any = false, in_disposition = false, have_disposition = false;
    for (;;) {
      std::string_view line = Line();
      if (line.empty() || line.back() != '\n') return std::nullopt;
      pos_ += line.size();
      line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
      if (line.empty()) return disposition;
      if (line[0] == ' ' || line[0] == '\t') {  // continues the header above
        if (!any) return std::nullopt;
        if (in_disposition) disposition.append(" ").append(TrimBlanks(line));
        continue;
      }
      size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
      any = true;
      in_disposition =
          !have_disposition && EqualsIgnoreCase(line.substr(0, colon), "Content-Disposition");
      if (in_disposition) disposition = TrimBlanks(line.substr(colon + 1));
      have_disposition = have_disposition || in_disposition;
    }
  }

  // A boundary at p ends the content when a blank, a line end, "--" or the body's end follows it.
  bool EndsContent(size_t p) const {
    if (body_.compare(p, dash_.size(), dash_) != 0) return false;
    size_t q = p + dash_.size();
    if (q == body_.size()) return true;
    char c = body_[q];
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           (c == '-' && q + 1 < body_.size() && body_[q + 1] == '-');
  }

  // The part's content up to the line end before the next boundary; pos_ then is at that boundary.
  std::optional<std::string_view> ReadContent() {
    size_t start = pos_;
    if (EndsContent(start)) return body_.substr(start, 0);
    std::string marker = std::string(nl_) + dash_;
    for (size_t at = body_.find(marker, start); at != std::string_view::npos;
         at = body_.find(marker, at + 1)) {
      if (!EndsContent(at + nl_.size())) continue;
      pos_ = at + nl_.size();
      return body_.substr(start, at - start);
    }
    return std::nullopt;
  }

  // Reads the boundary line after a part: another part follows, or the form ends.
  bool NextDelimiter() {
    std::string_view line = Line();
    if (IsFinal(line)) return done_ = true;
    if (!IsDelimiter(line)) return false;
    pos_ += line.size();
    return true;
  }

  // A part counts when its disposition is form-data with a name; a file name makes it a file part.
  static void Add(std::string_view disposition, std::string_view content, FormValues& form) {
    size_t semi = disposition.find(';');
    std::string_view type = TrimBlanks(disposition.substr(0, semi));
    if (!EqualsIgnoreCase(type, "form-data") || semi == std::string_view::npos) return;
    auto params = ParseMediaParams(disposition.substr(semi));
    if (!params) return;
    auto name = params->find("name");
    if (name == params->end() || name->second.empty()) return;
    auto file = params->find("filename"), file_ext = params->find("filename*");
    bool is_file = (file != params->end() && !file->second.empty()) ||
                   (file_ext != params->end() && !file_ext->second.empty());
    if (is_file) {
      form.files.insert(name->second);
    } else {
      form.Add(name->second, std::string(content));
    }
  }

  std::string_view body_;
  std::string dash_;
  std::string final_;  // made once: a preamble of many lines is checked against it line by line
  std::string_view nl_ = "\r\n";
  size_t pos_ = 0;
  bool in_preamble_ = true;
  bool done_ = false;
};

}  // namespace

// Only the body's plain parts count; the query string does not.
std::optional<FormValues> MultipartValues(const Request& req) {
  std::string_view type = req.Get("Content-Type");
  size_t semi = type.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  auto params = ParseMediaParams(type.substr(semi));
  if (!params) return std::nullopt;
  auto boundary = params->find("boundary");
  if (boundary == params->end() || boundary->second.empty()) return std::nullopt;
  return MultipartReader(req.body, boundary->second).Read();
}

bool BindMultipart(const Request& req, StepConfig& config) {
  std::optional<FormValues> form = MultipartValues(req);
  return form && MapForm(*form, config);
}

}  // namespace outcrop
