#include "util/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::Native;

TEST(SlashPath, CleansAndJoinsWithSlashesOnly) {
  struct Case {
    const char* in;
    const char* want;
  } cleans[] = {
      {"", "."},
      {"/", "/"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"/../../a", "/a"},
      {"a/../..", ".."},
      {"../../a/..", "../.."},
      {"a/b/", "a/b"},
      {"..a/.b./...", "..a/.b./..."},
      // Back-slashes are ordinary characters here, so "a\b" is one element that ".." removes.
      {"C:\\photos/*.png", "C:\\photos/*.png"},
      {"a\\b/../c", "c"},
  };
  for (const auto& c : cleans) EXPECT_EQ(CleanSlashPath(c.in), c.want) << c.in;

  struct JoinCase {
    const char* a;
    const char* b;
    const char* want;
  } joins[] = {
      {"", "*.png", "*.png"},
      {"/tmp/x/", "*.png", "/tmp/x/*.png"},
      {"/", "*.png", "/*.png"},
      {".", "*.png", "*.png"},
      {"a/../..", "*.png", "../*.png"},
      {"C:\\photos", "*.png", "C:\\photos/*.png"},
      {"x", "", "x"},
      {"", "", ""},
  };
  for (const auto& c : joins) EXPECT_EQ(JoinSlashPath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(PlatformPath, DirBaseAndJoin) {
  struct Case {
    const char* in;
    const char* dir;
    const char* base;
  } cases[] = {
      {"a.png", ".", "a.png"},
      {"/a.png", "/", "a.png"},
      {"/photos//a.png", "/photos", "a.png"},
      {"x/../y/./a.png", "y", "a.png"},
      {"../a.png", "..", "a.png"},
      {"a/b/", "a/b", "b"},
      {"/", "/", "/"},
      {"", ".", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(Native(c.in)), Native(c.dir)) << c.in;
    EXPECT_EQ(BaseName(Native(c.in)), Native(c.base)) << c.in;
  }
  EXPECT_EQ(JoinPath(".", "crop"), "crop");
  EXPECT_EQ(JoinPath(Native("/"), "crop"), Native("/crop"));
  EXPECT_EQ(JoinPath(Native("/photos/"), "a.png"), Native("/photos/a.png"));
  EXPECT_EQ(JoinPath(Native("a/b"), Native("../c")), Native("a/c"));
  EXPECT_EQ(JoinPath("", "a.png"), "a.png");
}

TEST(MatchName, Table) {
  using R = MatchResult;
  struct Case {
    const char* pattern;
    const char* name;
    R want;
  } cases[] = {
      {"*.png", "a.png", R::kMatch},
      {"*.png", ".png", R::kMatch},
      {"*.png", "a.png.png", R::kMatch},
      {"*.png", "a.PNG", R::kNoMatch},
      {"*.png", "a.Png", R::kNoMatch},
      {"*.png", "a.jpeg", R::kNoMatch},
      {"*.png", "a.png.txt", R::kNoMatch},
      {"*", "", R::kMatch},
      {"", "", R::kMatch},
      {"", "a", R::kNoMatch},
      {"a*b*c", "axxbyybc", R::kMatch},
      {"a*b*c", "axxbyybcd", R::kNoMatch},
      {"?.png", "a.png", R::kMatch},
      {"?.png", "ab.png", R::kNoMatch},
      {"?.png", "\xc3\xa9.png", R::kMatch},  // one code point of two bytes
      {"??.png", "\xc3\xa9.png", R::kNoMatch},
      {"?", "\xff", R::kMatch},  // an invalid byte is one character
      {"[abc].png", "b.png", R::kMatch},
      {"[abc].png", "B.png", R::kNoMatch},
      {"[a-c].png", "c.png", R::kMatch},
      {"[a-c].png", "d.png", R::kNoMatch},
      {"[^a-c].png", "d.png", R::kMatch},
      {"[^a-c].png", "a.png", R::kNoMatch},
      {"[\xc3\xa0-\xc3\xab].png", "\xc3\xaa.png", R::kMatch},  // [à-ë] holds ê
      // Malformed patterns are refused whatever the name, also past a failed match.
      {"[", "", R::kBadPattern},
      {"[", "a", R::kBadPattern},
      {"a[", "b", R::kBadPattern},
      {"*.png[", "x.jpg", R::kBadPattern},
      {"x*[a-", "y", R::kBadPattern},
      {"[]a].png", "].png", R::kBadPattern},
      {"[a-].png", "a.png", R::kBadPattern},
      {"[-a].png", "a.png", R::kBadPattern},
      {"[\xff].png", "a.png", R::kBadPattern},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchName(c.pattern, c.name), c.want) << c.pattern << " vs " << c.name;
}

// '\' quotes the next character where '/' alone separates; on Windows it separates, so in a
// pattern for one name it is a character no name holds.
TEST(MatchName, BackslashByPlatform) {
  using R = MatchResult;
  struct Case {
    const char* pattern;
    const char* name;
    R posix, windows;
  } cases[] = {
      {"[\\]].png", "].png", R::kMatch, R::kNoMatch},
      {"[\\-].png", "-.png", R::kMatch, R::kBadPattern},  // on Windows a range ending in ']'
      {"\\*.png", "*.png", R::kMatch, R::kNoMatch},
      {"\\*.png", "a.png", R::kNoMatch, R::kNoMatch},
      {"\\[x].png", "[x].png", R::kMatch, R::kNoMatch},
      {"a\\", "a", R::kBadPattern, R::kNoMatch},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchName(c.pattern, c.name), testing::kWindows ? c.windows : c.posix)
        << c.pattern << " vs " << c.name;
}

class GlobTest : public ::testing::Test {
 protected:
  // Names are UTF-8, as the program's own are, whatever the system's code page.
  void Touch(const std::string& p) {
    testing::WriteFile(fs::path(std::u8string(p.begin(), p.end())), "x");
  }
  std::string In(const std::string& rel) { return JoinPath(dir_.path().string(), Native(rel)); }
  testing::TempWorkDir dir_;
};

TEST_F(GlobTest, ListsEveryEntryByBytesAndMatchesCaseExactly) {
  for (const char* name : {"b.png", "A.png", "_.png", ".hidden.png", "\xc3\xa9.png", "a.PNG",
                           "a.png.txt", "c.jpg", "~.png"})
    Touch(name);
  fs::create_directory("sub.png");
  std::vector<std::string> want = {In(".hidden.png"), In("A.png"), In("_.png"),       In("b.png"),
                                   In("sub.png"),     In("~.png"), In("\xc3\xa9.png")};
  EXPECT_EQ(Glob(dir_.path().string() + "/*.png"), want);
  // An empty folder part is the working directory, and the paths stay bare names.
  EXPECT_EQ(Glob("*.jpg"), std::vector<std::string>{"c.jpg"});
}

TEST_F(GlobTest, WildcardsInTheFolderPart) {
  for (const char* d : {"x1", "x2", "y", "[x"}) fs::create_directory(d);
  Touch("x1/a.png");
  Touch("x2/b.png");
  Touch("x2/c.png");
  Touch("y/d.png");
  Touch("x3");  // a file matches the folder pattern but holds nothing
  Touch("[x/e.png");
  std::string root = dir_.path().string();
  EXPECT_EQ(Glob(root + "/x*/*.png"),
            (std::vector<std::string>{In("x1/a.png"), In("x2/b.png"), In("x2/c.png")}));
  EXPECT_EQ(Glob("?/*.png"), std::vector<std::string>{Native("y/d.png")});
  EXPECT_EQ(Glob(root + "/x1/../x2/*.png"),
            (std::vector<std::string>{In("x2/b.png"), In("x2/c.png")}));
  // The folder "[x" exists, but an unclosed class makes the whole pattern unusable.
  EXPECT_TRUE(Glob(root + "/[x/*.png").empty());
  EXPECT_TRUE(Glob(root + "/missing/*.png").empty());
  EXPECT_TRUE(Glob(root + "/x3/*.png").empty());
}

// A folder that exists is listed as written, whatever its name holds; only a name that is no
// folder is a pattern, so a search across folders still works.
TEST_F(GlobTest, AFolderThatExistsIsTakenLiterally) {
  // Windows allows no '?', '*' or '\' in a name: folders so named cannot exist there.
  auto allowed = [](std::string_view name) {
    return !testing::kWindows || name.find_first_of("?*\\") == std::string_view::npos;
  };
  for (const char* d : {"Holiday [2023]", "Holiday 2", "what?", "whatX", "all*", "all-else", "[x",
                        "back\\slash", "a"}) {
    if (!allowed(d)) continue;
    fs::create_directory(d);
    Touch(std::string(d) + "/p.png");
  }
  struct Case {
    std::string folder;
    std::vector<std::string> want;
    std::string needs = "";  // the folder the case needs, when the platform may not allow it
  };
  std::vector<Case> cases = {
      {"Holiday [2023]", {Native("Holiday [2023]/p.png")}},
      {"what?", {Native("what?/p.png")}, "what?"},
      {"all*", {Native("all*/p.png")}, "all*"},
      {In("all*") + "/", {In("all*/p.png")}, "all*"},
      {"[x", {Native("[x/p.png")}},
      {"back\\slash", {Native("back\\slash/p.png")}, "back\\slash"},
      {"a/../whatX", {Native("whatX/p.png")}},
      // No folder of these names: each is a pattern over folders.
      {"Holiday [0-9]", {Native("Holiday 2/p.png")}},
      {"wha?X", {Native("whatX/p.png")}},
      {"all-*", {Native("all-else/p.png")}},
      {"missing", {}},
      {"", {}},
  };
  std::erase_if(cases, [&](const Case& c) { return !allowed(c.needs); });
  for (const auto& c : cases) EXPECT_EQ(GlobIn(c.folder, "*.png"), c.want) << c.folder;
  Touch("top.png");
  EXPECT_EQ(GlobIn("", "*.png"), std::vector<std::string>{"top.png"});
  EXPECT_EQ(GlobIn(".", "*.png"), std::vector<std::string>{"top.png"});
  EXPECT_TRUE(GlobIn("all*", "[").empty());
}

// Each wildcard level of a pattern is a view into it: a pattern of 1500 levels within the path
// limit is walked to the end, and one longer than any path the system opens matches nothing,
// however its rules read.
TEST_F(GlobTest, DeepAndOverlongPatterns) {
  std::string root = dir_.path().string();
  std::string chain;
  for (int level = 0; level < 12; ++level) {
    chain += "d/";
    fs::create_directory(chain);
  }
  Touch(chain + "a.png");
  std::string levels;
  for (int level = 0; level < 12; ++level) levels += "*/";
  EXPECT_EQ(Glob(root + "/" + levels + "*.png"), std::vector<std::string>{In(chain + "a.png")});
  std::string deep = root + "/";
  for (int level = 0; level < 1500; ++level) deep += "*/";
  EXPECT_TRUE(Glob(deep + "*.png").empty());

  Touch("b.png");
  EXPECT_EQ(Glob(root + "/" + std::string(10, '*') + ".png"), std::vector<std::string>{In("b.png")});
  EXPECT_TRUE(Glob(root + "/" + std::string(40000, '*') + ".png").empty());
  EXPECT_TRUE(GlobIn(root + "/" + std::string(40000, '*'), "*.png").empty());
  std::string wide(400000, 'a');
  for (int level = 0; level < 4000; ++level) wide += "*/";
  EXPECT_TRUE(Glob(wide).empty());
}

// loop/a and loop/b both lead back to loop: a pattern of 30 levels over them reaches one folder
// 2^30 ways, and is walked once per level instead; the files in it are listed once.
TEST_F(GlobTest, AFolderReachedTwiceIsWalkedOnce) {
  if (testing::kWindows) GTEST_SKIP() << "folder links need rights a test does not have there";
  fs::create_directory("loop");
  fs::create_directory_symlink(".", "loop/a");
  fs::create_directory_symlink(".", "loop/b");
  Touch("loop/p.png");
  std::string pattern = In("loop");
  for (int level = 0; level < 30; ++level) pattern += "/*";
  GlobWalk walk;
  std::vector<std::string> found = Glob(pattern + "/*.png", walk);
  std::string want = In("loop");
  for (int level = 0; level < 30; ++level) want += "/a";
  EXPECT_EQ(found, std::vector<std::string>{want + "/p.png"});
  EXPECT_EQ(walk.end, WalkEnd::kWhole);
  EXPECT_EQ(walk.folders, GlobWalk{}.folders - 31);  // loop itself, then once per level
}

// The walk ends at its budget of folders or of entries, or when its caller asks, with what it
// found so far.
TEST_F(GlobTest, TheWalkEndsAtItsBudgetOrWhenAsked) {
  for (int i = 0; i < 6; ++i) {
    fs::create_directories("tree/" + std::to_string(i));
    Touch("tree/" + std::to_string(i) + "/p.png");
  }
  const std::string pattern = In("tree") + "/*/*.png";
  struct Case {
    const char* name;
    size_t folders, entries;
    bool stop;
    WalkEnd end;
    size_t found;
  } cases[] = {
      {"whole", 100, 100, false, WalkEnd::kWhole, 6},
      {"folders", 4, 100, false, WalkEnd::kBudget, 3},  // tree and three of its folders
      {"entries", 100, 8, false, WalkEnd::kBudget, 2},  // six in tree, one in each of two
      {"asked", 100, 100, true, WalkEnd::kStopped, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobWalk walk;
    walk.folders = c.folders;
    walk.entries = c.entries;
    if (c.stop) walk.stop = [] { return true; };
    EXPECT_EQ(Glob(pattern, walk).size(), c.found);
    EXPECT_EQ(walk.end, c.end);
  }
}

TEST_F(GlobTest, KindOfReadsUtf8Names) {
  fs::create_directory(fs::path(u8"B\u00e4ume"));
  Touch("B\xc3\xa4ume/a.png");
  EXPECT_EQ(KindOf("B\xc3\xa4ume"), PathKind::kFolder);
  EXPECT_EQ(KindOf("B\xc3\xa4ume/a.png"), PathKind::kOther);
  EXPECT_EQ(KindOf("B\xc3\xa4ume/b.png"), PathKind::kMissing);
  EXPECT_EQ(GlobIn("B\xc3\xa4ume", "*.png"), std::vector<std::string>{Native("B\xc3\xa4ume/a.png")});
}

#ifdef _WIN32
// A share written with forward slashes keeps its "//" when the batch joins its pattern. The
// device form of a local folder ("//?/C:/...") reads as a share here and opens without a server.
TEST_F(GlobTest, AShareWrittenWithSlashesIsListed) {
  Touch("a.png");
  std::string folder = dir_.path().string();
  std::replace(folder.begin(), folder.end(), '\\', '/');
  std::string share = "//?/" + folder;
  ASSERT_EQ(KindOf(share), PathKind::kFolder);
  std::vector<std::string> found = GlobIn(share, "*.png");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], JoinPath(share, "a.png"));
  EXPECT_EQ(found[0].substr(0, 4), "\\\\?\\");
}
#endif

}  // namespace
}  // namespace outcrop
