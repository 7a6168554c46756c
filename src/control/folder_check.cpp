/*
 * Answers a request about one folder with JSON saying what the name reaches, how many files a run
 * would take from it and which pictures it would leave out. The handler checks the query, then
 * FolderJson joins the parts, each appending to the same text. The count comes from the batch's
 * own listing, so it follows the run's rules. The disk is asked anew by each part and nothing is
 * kept between requests.
 */
#include "control/folder_check.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "control/batch.h"
#include "http/json_text.h"
#include "util/paths.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;

// u8string holds char8_t, which does not convert to std::string, so the bytes are copied one by
// one.
std::string Utf8Name(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// ASCII letters only, whatever the locale; the bytes of other UTF-8 characters stay as they are.
std::string Lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// Why a run leaves out a file of this name that looks like a picture; nullptr when it takes it,
// or when the name does not look like a picture at all.
const char* LeftOutWhy(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string ext(name.substr(dot + 1));
  std::string lower = Lower(ext);
  // Compared in lower case and before the case test, so "a.JPEG" answers "extension", not "case".
  if (lower == "jpeg" || lower == "tif" || lower == "tiff" || lower == "webp") return "extension";
  // "a.PNG" gives "PNG" against "png" and so "case"; "a.png" gives nullptr.
  bool picture = lower == "png" || lower == "jpg" || lower == "bmp";
  return picture && ext != lower ? "case" : nullptr;
}

struct LeftOut {
  std::string name;
  const char* why;
};

std::vector<LeftOut> LeftOutOf(std::string_view dir) {
  std::vector<LeftOut> found;
  std::error_code ec;
  fs::directory_iterator it(FsPath(dir), fs::directory_options::skip_permission_denied, ec);
  // An error while opening or stepping ends the loop without an exception; the names found so far
  // are kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = Utf8Name(it->path().filename());
    if (const char* why = LeftOutWhy(name)) found.push_back({std::move(name), why});
  }
  // A directory comes in no set order; sorting keeps the names that fit under kNamedLeftOut the
  // same from call to call.
  std::sort(found.begin(), found.end(),
            [](const LeftOut& a, const LeftOut& b) { return a.name < b.name; });
  return found;
}

// Why the name reaches nothing the system could look into; nullptr when it reaches something or
// is simply missing.
const char* Unreachable(std::string_view dir) {
  std::error_code ec;
  (void)fs::status(FsPath(dir), ec);
  if (ec == std::errc::filename_too_long) return "name too long";
  if (ec == std::errc::permission_denied) return "permission denied";
  if (ec == std::errc::too_many_symbolic_link_levels) return "link loop";
  return nullptr;
}

const char* FoundWord(std::string_view dir) {
  if (const char* why = Unreachable(dir)) return why;
  switch (KindOf(dir)) {
    case PathKind::kFolder: {
      std::error_code ec;
      // Asking for a folder's status needs no right to read it, so only opening the list shows
      // that right is lacking.
      fs::directory_iterator list(FsPath(dir), ec);  // a folder that may not be listed
      return ec == std::errc::permission_denied ? "permission denied" : "folder";
    }
    case PathKind::kOther:
      return "not a folder";
    case PathKind::kMissing:
      break;
  }
  // Only a missing name gets here, so an existing folder called "a[1]" is still "folder".
  return dir.find_first_of("*?[") != std::string_view::npos ? "pattern" : "missing";
}

void AppendLeftOut(std::string& out, const std::vector<LeftOut>& left) {
  out += ",\"left_out\":[";
  // With 15 left out, 12 are named and left_out_total says 15.
  for (size_t i = 0; i < left.size() && i < kNamedLeftOut; ++i) {
    out += i > 0 ? ",{\"name\":" : "{\"name\":";
    AppendJsonString(out, left[i].name);
    out += std::string(",\"why\":\"") + left[i].why + "\"}";
  }
  out += "],\"left_out_total\":" + std::to_string(left.size());
}

// The object is left open: the caller adds its fields and the closing brace.
std::string WorkingFolderJson(std::string_view working_folder) {
  return "{\"working_folder\":" + JsonString(working_folder);
}

}  // namespace

std::string FolderJson(std::string_view dir, std::string_view working_folder, Pictures pictures) {
  std::string out = WorkingFolderJson(working_folder) + ",\"dir\":";
  AppendJsonString(out, dir);
  const char* found = FoundWord(dir);
  out += std::string(",\"found\":\"") + found + "\"";
  GlobWalk walk;
  out += ",\"files\":" + std::to_string(ListBatchFiles(std::string(dir), walk, pictures).size());
  if (walk.end == WalkEnd::kBudget) out += ",\"walk\":\"budget\"";
  // Compared as a string_view, because == on two char pointers would compare addresses.
  AppendLeftOut(out, std::string_view(found) == "folder" && pictures == Pictures::kUsual
                         ? LeftOutOf(dir)
                         : std::vector<LeftOut>{});
  return out + "}";
}

std::string WorkingFolder() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return ec ? std::string() : Utf8Name(here);
}

void folder(Context& c) {
  std::vector<std::optional<std::string>> dirs = QueryValues(c.req.query, "dir");
  if (dirs.size() > 1 || (dirs.size() == 1 && !dirs[0]))
    return c.Text(400, "one dir, percent-encoded");
  std::vector<std::optional<std::string>> kinds = QueryValues(c.req.query, "pictures");
  std::optional<Pictures> pictures = Pictures::kUsual;
  // Given twice, without a readable value or with an unknown name, pictures ends up empty and is
  // refused below, even when no dir is given.
  if (!kinds.empty()) pictures = kinds.size() == 1 && kinds[0] ? ParsePicturesName(*kinds[0]) : std::nullopt;
  if (!pictures) return c.Text(400, "pictures: all or usual, once");
  if (dirs.empty() || dirs[0]->empty())
    return c.Json(200, WorkingFolderJson(WorkingFolder()) + "}");
  c.Json(200, FolderJson(*dirs[0], WorkingFolder(), *pictures));
}

}  // namespace outcrop
