// The folder-pattern matcher and the lexical path rules. The input is a pattern or path, a line
// end, and a name. Besides crashes, checks the rules' own promises: cleaning is idempotent and
// leaves no empty, "." or (under a root) ".." element; a pattern without wildcards matches only
// itself; and listing a pattern inside a small sandbox folder gives only paths that exist there.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "check.h"
#include "util/paths.h"

namespace {

using outcrop::testing::Check;

namespace fs = std::filesystem;
using outcrop::MatchResult;

// Compares whole elements, so "a..b" does not hold "..". The loop also runs at start ==
// path.size(), which makes the text after a trailing slash count as an empty element: "a/" yields
// "a", then "".
bool HasElement(std::string_view path, std::string_view element) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == element) return true;
    start = end + 1;
  }
  return false;
}

void CheckClean(std::string_view raw) {
  std::string clean = outcrop::CleanSlashPath(raw);
  // Comes first because the checks below read clean[0] and clean.back(), which need a character to
  // be there.
  Check(!clean.empty(), "a cleaned path is never empty");
  Check(outcrop::CleanSlashPath(clean) == clean, "cleaning is idempotent");
  Check(clean.find("//") == std::string::npos, "no repeated slash");
  Check(clean == "." || !HasElement(clean, "."), "no '.' element");
  Check(clean.size() == 1 || clean.back() != '/', "no trailing slash but the root");
  // Only rooted paths are held to this: a relative one may keep a leading "..", having no root to
  // stop at.
  if (clean[0] == '/')
    Check(!HasElement(clean.substr(1), ".."), "'..' never climbs above the root");
  Check((clean[0] == '/') == (!raw.empty() && raw[0] == '/'), "rooted stays rooted");
#ifndef _WIN32
  Check(outcrop::CleanPath(raw) == clean, "here the platform's rules are the slash rules");
#endif
  std::string dir = outcrop::DirName(raw);
  Check(outcrop::CleanPath(dir) == dir, "a folder part is clean");
  std::string base = outcrop::BaseName(raw);
  Check(base == "/" || base.find('/') == std::string::npos, "a last element holds no separator");
}

void CheckMatch(std::string_view pattern, std::string_view name) {
  MatchResult m = outcrop::MatchName(pattern, name);
  // A backslash exempts the pattern just as a wildcard does. A lone "]" does not, so "a]" has to
  // match exactly the name "a]".
  if (pattern.find_first_of("*?[\\") == std::string_view::npos)
    Check(m == (pattern == name ? MatchResult::kMatch : MatchResult::kNoMatch),
          "a pattern without wildcards matches only itself");
  // Checked for every name, whatever the pattern; an empty name has no '/', so "*" must match it.
  bool star = outcrop::MatchName("*", name) == MatchResult::kMatch;
  Check(star == (name.find('/') == std::string_view::npos), "'*' matches any name without '/'");
}

fs::path g_sandbox;

// Relies on the current folder being g_sandbox, since the paths listed are looked up under it.
void CheckGlob(std::string_view pattern) {
  // Only relative patterns that stay inside the sandbox: the rest would list the real machine.
  if (pattern.empty() || pattern.size() > 160 || pattern[0] == '/' ||
      pattern.find("..") != std::string_view::npos || pattern.find('\0') != std::string_view::npos)
    return;
  for (const std::string& path : outcrop::Glob(pattern)) {
    std::error_code ec;
    Check(!path.empty() && path[0] != '/', "a relative pattern lists relative paths");
    // symlink_status does not follow links, so a link counts as existing even when its target is
    // gone. With ec, a failed lookup does not throw.
    Check(fs::symlink_status(g_sandbox / path, ec).type() != fs::file_type::not_found,
          "a listed path exists");
  }
}

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

// libFuzzer calls this once, before the first input. Folders are made before files because
// std::ofstream creates no parent folder. Some names hold pattern characters ("[a]", "q?.png"),
// one is not valid UTF-8, and "x.png" is a folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/outcrop-paths-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_sandbox = tmpl;
  for (const char* d : {"sub", "sub/deeper", "x.png", "[a]", "sp ace"})
    fs::create_directories(g_sandbox / d);
  for (const char* f :
       {"a.png", "B.PNG", ".hidden.png", "c.jpg", "sub/d.png", "sub/deeper/e.bmp", "[a]/f.png",
        "sp ace/g h.jpg", "\xc3\xa9t\xc3\xa9.png", "bad\xff.png", "q?.png"})
    Touch(g_sandbox / f);
  fs::current_path(g_sandbox);
  // Registered after g_sandbox was constructed, so it runs before that global is destroyed.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_sandbox, ec);
  });
  return 0;
}

// Splits at the first line end: "*.png\na.png" gives the pattern "*.png" and the name "a.png".
// Without one, the whole input is the first part and the second is empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view first = input.substr(0, nl);
  std::string_view second =
      nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  CheckClean(first);
  CheckClean(second);
  std::string joined = outcrop::JoinSlashPath(first, second);
  Check(joined.empty() == (first.empty() && second.empty()),
        "only two empty parts join to nothing");
  // An empty join is exempt, as CleanSlashPath must never return an empty string.
  Check(joined.empty() || outcrop::CleanSlashPath(joined) == joined, "a joined path is clean");
  CheckMatch(first, second);
  CheckGlob(first);
  return 0;
}
