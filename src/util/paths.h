// Lexical path rules and folder listing by name pattern. The platform's separator and drive rules
// live in this unit and nowhere else; the slash-only rules serve slash paths on any platform.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"

namespace outcrop {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// A UTF-8 path in the form the file system library takes: on Windows the wide form, since a narrow
// string would be read in the ANSI code page there ("Bäume" then names another folder or none).
// Every path that meets the file system goes through this or through util/files.
std::filesystem::path FsPath(std::string_view utf8);

// What a path names, links followed: nothing, a folder, or anything else (an unreadable parent
// included).
enum class PathKind { kMissing, kFolder, kOther };
PathKind KindOf(std::string_view path);

// Slash-only rules, the same on every platform: repeated '/' folded, "." and ".." steps resolved
// lexically, back-slashes left as they stand; "" cleans to ".".
std::string CleanSlashPath(std::string_view path);
// Joins the non-empty parts with '/' and cleans; "" when every part is empty.
std::string JoinSlashPath(std::string_view a, std::string_view b);

// The platform's rules: on Windows '\' and '/' both separate, the result uses '\', and a drive
// letter or UNC share stays in front; elsewhere '/' alone.
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view a, std::string_view b);
// All but the last element, cleaned; "." for a bare name.
std::string DirName(std::string_view path);
// The last element, trailing separators dropped; "." for "", the separator for a root.
std::string BaseName(std::string_view path);

// Makes one folder (no parents) asking for mode 0777, so that the umask alone decides its mode;
// false when it was not made, whatever the reason (it exists already included).
bool MakeFolder(std::string_view path);

enum class MatchResult { kNoMatch, kMatch, kBadPattern };

// Matches one name against a pattern: '*' any run of non-separator characters, '?' one
// character, '[...]' one character of a class ("[abc]", "[a-z]", "[^a-z]"), '\' quoting the next
// character (not on Windows, where it separates); anything else only itself, case counting.
// Characters are UTF-8 code points; a byte that is not valid UTF-8 counts as one character.
// kBadPattern when the pattern is malformed anywhere, even past the point where matching failed.
MatchResult MatchName(std::string_view pattern, std::string_view name);

// How a walk over a pattern's folders ended: through, at its budget, or stopped by its caller.
enum class WalkEnd { kWhole, kBudget, kStopped };

// What a walk may spend, shared by every Glob it is given to (the three patterns of one run), and
// how it ended. A folder reached twice for one element of the pattern (same device and inode: a
// link back up the tree, two links to one folder) is listed once, so a pattern over links walks
// each folder once per level instead of once per path to it, and lists its files once.
struct GlobWalk {
  size_t folders = 10000;    // folders it may still list
  size_t entries = 1000000;  // folder entries it may still read
  std::function<bool()> stop;  // asked before each folder and every 1024 entries; true ends it
  WalkEnd end = WalkEnd::kWhole;
  std::set<std::pair<FolderId, const char*>> listed;  // the walk's own: folder and element
};

// The paths that match pattern, its folder part itself a pattern when it holds '*', '?' or '['.
// Each folder's entries (hidden ones and sub-folders included) are sorted by their bytes and
// joined to the folder by the platform's rules. A malformed pattern, a pattern longer than the
// longest path the system opens, or a folder that is missing, not a folder or unreadable,
// contributes nothing. The walk keeps views into the pattern, so its memory grows with the
// pattern's length alone, however many wildcard levels it nests. Once walk ends early, the paths
// found so far come back.
std::vector<std::string> Glob(std::string_view pattern, GlobWalk& walk);
std::vector<std::string> Glob(std::string_view pattern);  // with a walk of its own

// The entries of folder whose names match name_pattern, as Glob lists them. A folder that exists
// is taken as written, whatever its name holds ("Holiday [2023]", "what?"); only a name that is no
// folder is a pattern itself, so that one search can still span several folders. A drive or share
// in front of folder stays as written ("//nas/photos" on Windows).
std::vector<std::string> GlobIn(std::string_view folder, std::string_view name_pattern,
                                GlobWalk& walk);
std::vector<std::string> GlobIn(std::string_view folder, std::string_view name_pattern);

}  // namespace outcrop
