#include "util/paths.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

#include "util/compiler.h"
#include "util/utf8.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

constexpr bool kBackslashQuotes = false;  // it separates instead
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:" or the "\\host\share" of a UNC path; 0 when the path has neither.
size_t VolumeNameLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return 2;
  if (p.size() < 5 || !IsSeparator(p[0]) || !IsSeparator(p[1]) || IsSeparator(p[2]) || p[2] == '.')
    return 0;
  size_t n = 3;
  while (n < p.size() && !IsSeparator(p[n])) ++n;  // host
  if (n + 1 >= p.size() || IsSeparator(p[n + 1])) return 0;
  ++n;
  while (n < p.size() && !IsSeparator(p[n])) ++n;  // share
  return n;
}

#else

constexpr bool kBackslashQuotes = true;
bool IsSeparator(char c) { return c == '/'; }
size_t VolumeNameLength(std::string_view) { return 0; }

#endif

bool IsSlash(char c) { return c == '/'; }

// Folds repeated separators and resolves "." and ".." lexically; ".." never climbs above a root,
// and leading ".." steps of a relative path stay. Writes sep between elements.
// out = "." below: GCC 12's false -Wrestrict (util/compiler.h).
OUTCROP_GCC12_FALSE_RESTRICT_BEGIN
template <class IsSep>
std::string CleanElements(std::string_view path, IsSep is_sep, char sep) {
  const size_t n = path.size();
  const bool rooted = n > 0 && is_sep(path[0]);
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // out before this point holds no element that ".." may remove
  if (rooted) {
    out += sep;
    r = dotdot = 1;
  }
  while (r < n) {
    if (is_sep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || is_sep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || is_sep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !is_sep(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += sep;
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      while (r < n && !is_sep(path[r])) out += path[r++];
    }
  }
  if (out.empty()) out = ".";
  return out;
}
OUTCROP_GCC12_FALSE_RESTRICT_END

std::string FromSlash(std::string s) {
  std::replace(s.begin(), s.end(), '/', kPathSeparator);
  return s;
}

std::string Utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// One code point at the front of s and its length in bytes; a byte that does not start a valid
// UTF-8 sequence reads as U+FFFD of length 1 (a valid U+FFFD has length 3).
std::pair<char32_t, size_t> DecodeRune(std::string_view s) {
  auto c = DecodeUtf8(s);
  return c ? std::pair{c->cp, c->size} : std::pair<char32_t, size_t>{0xFFFD, 1};
}

struct Chunk {
  bool star = false;      // the chunk follows one or more '*'
  std::string_view text;  // the literal part up to the next '*' outside a class
  std::string_view rest;
};

Chunk ScanChunk(std::string_view pattern) {
  Chunk c;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool in_class = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char ch = pattern[i];
    if (ch == '\\' && kBackslashQuotes) {
      if (i + 1 < pattern.size()) ++i;  // a lone trailing '\' is refused when matched
    } else if (ch == '[') {
      in_class = true;
    } else if (ch == ']') {
      in_class = false;
    } else if (ch == '*' && !in_class) {
      break;
    }
  }
  c.text = pattern.substr(0, i);
  c.rest = pattern.substr(i);
  return c;
}

// Reads one character of a class; false when the class is malformed there (it must also be
// followed by something, since a class ends with ']').
bool ClassChar(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\' && kBackslashQuotes) {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  auto [rune, n] = DecodeRune(chunk);
  if (rune == 0xFFFD && n == 1) return false;
  r = rune;
  chunk.remove_prefix(n);
  return !chunk.empty();
}

// Matches chunk against the front of s, leaving what follows in rest. Once the match has failed
// the chunk is still read to the end, so that a malformed one is always reported.
MatchResult MatchChunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          auto [rune, n] = DecodeRune(s);
          r = rune;
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = !chunk.empty() && chunk[0] == '^';
        if (negated) chunk.remove_prefix(1);
        bool match = false;
        for (int ranges = 0;; ++ranges) {
          if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0, hi = 0;
          if (!ClassChar(chunk, lo)) return MatchResult::kBadPattern;
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!ClassChar(chunk, hi)) return MatchResult::kBadPattern;
          }
          if (lo <= r && r <= hi) match = true;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == kPathSeparator) failed = true;
          s.remove_prefix(DecodeRune(s).second);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        if (kBackslashQuotes) {
          chunk.remove_prefix(1);
          if (chunk.empty()) return MatchResult::kBadPattern;
        }
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
    }
  }
  if (failed) return MatchResult::kNoMatch;
  rest = s;
  return MatchResult::kMatch;
}

bool HasMeta(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// The folder part of a pattern (everything up to and including its last separator) without its
// trailing separator, a root kept whole; volume is set to the length of its drive or share prefix.
// A view into the pattern, so that a deep pattern is never copied level by level.
std::string_view GlobFolder(std::string_view dir, size_t& volume) {
  volume = VolumeNameLength(dir);
  if (dir.empty()) return ".";
  if (volume + 1 == dir.size() && IsSeparator(dir.back())) {
    volume += 1;
    return dir;
  }
  if (volume == dir.size() && dir.size() == 2) return dir;  // "C:" means its current folder
  if (volume >= dir.size()) volume = dir.size() - 1;
  return dir.substr(0, dir.size() - 1);
}

struct SplitName {
  std::string_view dir;   // the folder part, as GlobFolder gives it
  std::string_view name;  // the last element
  size_t volume;          // the length of dir's drive or share prefix
};

SplitName SplitPattern(std::string_view pattern) {
  size_t split = pattern.size();
  size_t volume = VolumeNameLength(pattern);
  while (split > volume && !IsSeparator(pattern[split - 1])) --split;
  std::string_view dir = GlobFolder(pattern.substr(0, split), volume);
  return {dir, pattern.substr(split), volume};
}

// Whether the walk may go on, asking its caller every so often; false once it has ended.
bool GoesOn(GlobWalk& walk) {
  if (walk.end == WalkEnd::kWhole && walk.stop && walk.stop()) walk.end = WalkEnd::kStopped;
  return walk.end == WalkEnd::kWhole;
}

// Takes one of the walk's entries; false (and the walk ended) when none is left.
bool TakeEntry(GlobWalk& walk) {
  if (walk.entries == 0) walk.end = WalkEnd::kBudget;
  if (walk.end != WalkEnd::kWhole) return false;
  --walk.entries;
  return walk.entries % 1024 != 0 || GoesOn(walk);
}

void SearchFolder(std::string_view dir, std::string_view pattern, std::vector<std::string>& out,
                  GlobWalk& walk) {
  if (!GoesOn(walk)) return;
  std::optional<FolderId> id = FolderIdOf(std::string(dir));
  if (!id || !walk.listed.insert({*id, pattern.data()}).second) return;
  if (walk.folders == 0) {
    walk.end = WalkEnd::kBudget;
    return;
  }
  --walk.folders;
  std::error_code ec;
  fs::directory_iterator it(FsPath(dir), ec);
  std::vector<std::string> names;
  for (; !ec && it != fs::directory_iterator() && TakeEntry(walk); it.increment(ec))
    names.push_back(Utf8(it->path().filename()));
  std::sort(names.begin(), names.end());  // char_traits<char> compares bytes unsigned
  for (const auto& name : names)
    if (MatchName(pattern, name) == MatchResult::kMatch) out.push_back(JoinPath(dir, name));
}

// A pattern nests one level per element after its first wildcard; no real path has this many.
constexpr int kMaxGlobDepth = 4096;

std::vector<std::string> GlobLevel(std::string_view pattern, int depth, GlobWalk& walk) {
  if (depth > kMaxGlobDepth) return {};
  if (!HasMeta(pattern)) {
    std::error_code ec;
    if (fs::symlink_status(FsPath(pattern), ec).type() == fs::file_type::not_found || ec) return {};
    return {std::string(pattern)};
  }
  auto [dir, name, volume] = SplitPattern(pattern);
  std::vector<std::string> out;
  if (!HasMeta(std::string_view(dir).substr(volume))) {
    SearchFolder(dir, name, out, walk);
    return out;
  }
  if (dir == pattern) return {};
  for (const auto& folder : GlobLevel(dir, depth + 1, walk)) SearchFolder(folder, name, out, walk);
  return out;
}

// The longest path the system opens: PATH_MAX bytes with the terminating zero on Linux, 32767
// UTF-16 units on Windows (long paths).
bool LongerThanAnyPath(std::string_view path) {
#ifdef _WIN32
  size_t units = 0;
  for (unsigned char c : path) {
    if ((c & 0xC0) != 0x80) ++units;  // a code point starts here
    if (c >= 0xF0) ++units;           // beyond U+FFFF: a surrogate pair
  }
  return units > 32767;
#else
  return path.size() >= PATH_MAX;
#endif
}

// folder/name by the slash rules, a drive or share in front kept as written: the rules fold a
// leading "//", which on Windows begins a share ("//nas/photos").
std::string JoinFolderPattern(std::string_view folder, std::string_view name) {
  size_t volume = VolumeNameLength(folder);
  if (volume <= 2) return JoinSlashPath(folder, name);
  return std::string(folder.substr(0, volume)) +
         JoinSlashPath("/" + std::string(folder.substr(volume)), name);
}

}  // namespace

fs::path FsPath(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

PathKind KindOf(std::string_view path) {
  std::error_code ec;
  fs::file_type type = fs::status(FsPath(path), ec).type();
  if (type == fs::file_type::not_found) return PathKind::kMissing;
  return type == fs::file_type::directory ? PathKind::kFolder : PathKind::kOther;
}

std::string CleanSlashPath(std::string_view path) { return CleanElements(path, IsSlash, '/'); }

std::string JoinSlashPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanSlashPath(b);
  if (b.empty()) return CleanSlashPath(a);
  return CleanSlashPath(std::string(a) + '/' + std::string(b));
}

std::string CleanPath(std::string_view path) {
  size_t volume = VolumeNameLength(path);
  std::string prefix = FromSlash(std::string(path.substr(0, volume)));
  std::string_view rest = path.substr(volume);
  if (rest.empty()) return volume > 2 ? prefix : prefix + ".";
  return prefix + CleanElements(rest, IsSeparator, kPathSeparator);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  // A bare drive ("C:") names that drive's current folder, so no separator goes after it.
  if (VolumeNameLength(a) == 2 && a.size() == 2) return CleanPath(std::string(a) + std::string(b));
  return CleanPath(std::string(a) + kPathSeparator + std::string(b));
}

std::string DirName(std::string_view path) {
  size_t volume = VolumeNameLength(path);
  size_t end = path.size();
  while (end > volume && !IsSeparator(path[end - 1])) --end;
  std::string dir = CleanPath(path.substr(volume, end - volume));
  std::string prefix(path.substr(0, volume));
  if (dir == "." && volume > 2) return prefix;  // a UNC share is its own folder
  return prefix + dir;
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeNameLength(path));
  size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  path.remove_prefix(start);
  if (path.empty()) return std::string(1, kPathSeparator);
  return std::string(path);
}

bool MakeFolder(std::string_view path) {
  // create_directory asks for perms::all, that is 0777.
  std::error_code ec;
  return std::filesystem::create_directory(FsPath(path), ec);
}

MatchResult MatchName(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.text.empty())
      return name.find(kPathSeparator) == std::string_view::npos ? MatchResult::kMatch
                                                                 : MatchResult::kNoMatch;
    std::string_view rest;
    MatchResult m = MatchChunk(c.text, name, rest);
    // The last chunk must use up the name; an earlier one only has to match its front.
    if (m == MatchResult::kMatch && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    if (m == MatchResult::kBadPattern) return m;
    if (c.star) {
      bool found = false;
      for (size_t i = 0; i < name.size() && name[i] != kPathSeparator && !found; ++i) {
        m = MatchChunk(c.text, name.substr(i + 1), rest);
        if (m == MatchResult::kBadPattern) return m;
        if (m == MatchResult::kMatch && (rest.empty() || !pattern.empty())) {
          name = rest;
          found = true;
        }
      }
      if (found) continue;
    }
    // No match; the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      Chunk next = ScanChunk(pattern);
      pattern = next.rest;
      if (MatchChunk(next.text, "", rest) == MatchResult::kBadPattern)
        return MatchResult::kBadPattern;
    }
    return MatchResult::kNoMatch;
  }
  return name.empty() ? MatchResult::kMatch : MatchResult::kNoMatch;
}

std::vector<std::string> Glob(std::string_view pattern, GlobWalk& walk) {
  if (LongerThanAnyPath(pattern) || MatchName(pattern, "") == MatchResult::kBadPattern) return {};
  walk.listed.clear();  // keyed by places in this pattern
  std::vector<std::string> out = GlobLevel(pattern, 0, walk);
  walk.listed.clear();
  return out;
}

std::vector<std::string> Glob(std::string_view pattern) {
  GlobWalk walk;
  return Glob(pattern, walk);
}

std::vector<std::string> GlobIn(std::string_view folder, std::string_view name_pattern,
                                GlobWalk& walk) {
  std::string pattern = JoinFolderPattern(folder, name_pattern);
  if (LongerThanAnyPath(pattern)) return {};
  SplitName split = SplitPattern(pattern);
  std::error_code ec;
  if (!fs::is_directory(FsPath(split.dir), ec)) return Glob(pattern, walk);
  std::vector<std::string> out;
  if (MatchName(split.name, "") != MatchResult::kBadPattern) {
    SearchFolder(split.dir, split.name, out, walk);
    walk.listed.clear();
  }
  return out;
}

std::vector<std::string> GlobIn(std::string_view folder, std::string_view name_pattern) {
  GlobWalk walk;
  return GlobIn(folder, name_pattern, walk);
}

}  // namespace outcrop
