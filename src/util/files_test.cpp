#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

std::span<const unsigned char> Bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A UTF-8 name as the program receives it, and the same name as a path for the test's own calls.
const std::string kTree = "\xc3\xbc-Ordner";   // ü-Ordner
const std::string kLeaf = "B\xc3\xa4ume.png";  // Bäume.png
fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

TEST(ReadRegularFile, ReadsRegularFilesOnlyAndNeverWaits) {
  testing::TempWorkDir dir;
  WriteFile("a.png", "picture bytes");
  WriteFile("empty.png", "");
  WriteFile(U8(kLeaf), "leaves");
  fs::create_directory("folder.png");
  struct Case {
    std::string path;
    uint64_t max_bytes;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {"a.png", 100, "picture bytes"},
      {"a.png", 13, "picture bytes"},
      {"a.png", 12, std::nullopt},
      {"empty.png", 100, ""},
      {kLeaf, 100, "leaves"},
      {"missing.png", 100, std::nullopt},
      {"folder.png", 100, std::nullopt},
  };
  if (testing::kWindows) {
    cases.push_back({"NUL", 100, std::nullopt});  // a device
  } else {
    fs::create_symlink("a.png", "link.png");
    fs::create_symlink("missing.png", "dangling.png");
    ASSERT_TRUE(testing::MakePipe("pipe.png"));  // no writer: a blocking open would wait for ever
    cases.push_back({"link.png", 100, "picture bytes"});
    cases.push_back({"dangling.png", 100, std::nullopt});
    cases.push_back({"pipe.png", 100, std::nullopt});
    cases.push_back({"/dev/zero", 100, std::nullopt});
  }
  for (const auto& c : cases) EXPECT_EQ(ReadRegularFile(c.path, c.max_bytes), c.want) << c.path;
}

TEST(HeldFile, RefusesWhatReadRegularFileRefusesAndNamesTheFileThatWasChecked) {
  testing::TempWorkDir dir;
  WriteFile("a.png", "picture bytes");
  if (testing::kWindows) {
    // Windows gives an open file no name of its own: there callers always read the bytes.
    EXPECT_FALSE(HeldFile::Open("a.png", 100));
    return;
  }
  fs::create_directory("folder.png");
  ASSERT_TRUE(testing::MakePipe("pipe.png"));
  for (const char* refused : {"missing.png", "folder.png", "pipe.png", "/dev/zero"})
    EXPECT_FALSE(HeldFile::Open(refused, 100)) << refused;
  EXPECT_FALSE(HeldFile::Open("a.png", 12));

  std::optional<HeldFile> held = HeldFile::Open("a.png", 100);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Head(7), "picture");
  EXPECT_EQ(held->Head(100), "picture bytes");
  // The path now names a pipe; the held name still reads the file that was checked, at once.
  fs::rename("pipe.png", "a.png");
  EXPECT_EQ(ReadFile(held->Name()), "picture bytes");
}

// What the folder held at the final name, and what became of it.
struct LinkCase {
  const char* what;
  void (*plant)();  // makes out/a.png (or not)
};

TEST(WriteFileAtomically, ReplacesTheNameAndNeverWritesThroughIt) {
  std::vector<LinkCase> cases = {
      {"nothing there", [] {}},
      {"an earlier file", [] { WriteFile("out/a.png", "earlier"); }},
      {"a hard link to another file", [] { fs::create_hard_link("victim.txt", "out/a.png"); }},
  };
  // The C++ library makes no symbolic links on Windows, and pipes live in no folder there.
  if (!testing::kWindows) {
    cases.push_back(
        {"a link to a file outside", [] { fs::create_symlink("../victim.txt", "out/a.png"); }});
    cases.push_back({"a dangling link", [] { fs::create_symlink("../nowhere.txt", "out/a.png"); }});
    cases.push_back({"a pipe", [] { ASSERT_TRUE(testing::MakePipe("out/a.png")); }});
  }
  for (const auto& c : cases) {
    testing::TempWorkDir dir;
    fs::create_directory("out");
    WriteFile("victim.txt", "victim");
    c.plant();
    ASSERT_TRUE(WriteFileAtomically("out", "a.png", Bytes("cut-out"))) << c.what;
    EXPECT_FALSE(fs::is_symlink("out/a.png")) << c.what;
    EXPECT_EQ(ReadFile("out/a.png"), "cut-out") << c.what;
    EXPECT_EQ(ReadFile("victim.txt"), "victim") << c.what;
    EXPECT_FALSE(fs::exists("nowhere.txt")) << c.what;
    EXPECT_EQ(Names("out"), std::vector<std::string>{"a.png"}) << c.what;  // no temporary left
  }
}

// Names are UTF-8 whatever the system's code page: the file is found under the same letters.
TEST(WriteFileAtomically, NamesOutsideASCII) {
  testing::TempWorkDir dir;
  fs::create_directory(U8(kTree));
  WriteFile(U8(kTree) / U8(kLeaf), "earlier");
  ASSERT_TRUE(WriteFileAtomically(kTree, kLeaf, Bytes("cut-out")));
  EXPECT_EQ(ReadFile(U8(kTree) / U8(kLeaf)), "cut-out");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(U8(kTree))) {
    std::u8string name = e.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  EXPECT_EQ(names, std::vector<std::string>{kLeaf});
  EXPECT_EQ(ReadRegularFile(kTree + "/" + kLeaf, 100), "cut-out");
}

#ifndef _WIN32
// Windows files carry no mode bits for the umask to shape.
TEST(WriteFileAtomically, NewFilesTakeMode0644LessTheUmask) {
  testing::TempWorkDir dir;
  mode_t previous = umask(027);
  bool written = WriteFileAtomically(".", "a.png", Bytes("x"));
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(fs::status("a.png").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

#endif

TEST(WriteFileAtomically, AFailedWriteLeavesTheEarlierFileWholeAndNoTemporary) {
  testing::TempWorkDir dir;
  fs::create_directory("out");
  WriteFile("out/a.png", "earlier");
#ifndef _WIN32  // no file size limit to cut a write short on Windows
  {
    testing::FileSizeLimit limit(1000);
    EXPECT_FALSE(WriteFileAtomically("out", "a.png", Bytes(std::string(5000, 'x'))));
    EXPECT_TRUE(WriteFileAtomically("out", "b.png", Bytes(std::string(900, 'y'))));
  }
  EXPECT_EQ(ReadFile("out/b.png"), std::string(900, 'y'));
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"a.png", "b.png"}));
#endif
  EXPECT_EQ(ReadFile("out/a.png"), "earlier");
  EXPECT_FALSE(WriteFileAtomically("missing", "a.png", Bytes("x")));
}

// The longest name most file systems allow (255 bytes) is written like any other: the temporary
// name has a bounded length of its own.
TEST(WriteFileAtomically, TheLongestNameAFileSystemAllows) {
  testing::TempWorkDir dir;
  fs::create_directory("out");
  const std::string longest = std::string(251, 'n') + ".png";
  WriteFile(fs::path("out") / longest, "earlier");
  ASSERT_TRUE(WriteFileAtomically("out", longest, Bytes("cut-out")));
  EXPECT_EQ(ReadFile(fs::path("out") / longest), "cut-out");
  EXPECT_EQ(Names("out"), std::vector<std::string>{longest});
}

unsigned long ThisProcess() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// Above any process id Linux hands out (at most 2^22), and on Windows a multiple of 4 far beyond
// any process table.
constexpr unsigned long kNoSuchProcess = 2147483644;

// Only the temporary files of processes that are gone go; a running writer's, and every other
// name, stay.
TEST(RemoveStaleTemporaries, RemovesWhatKilledProcessesLeftOnly) {
  testing::TempWorkDir dir;
  fs::create_directory("crop");
  const std::string gone = std::to_string(kNoSuchProcess), mine = std::to_string(ThisProcess());
  const std::vector<std::string> stale = {".cut." + gone + "-0123456789abcdef.tmp",
                                          ".a.png." + gone + "-7.tmp"};
  const std::vector<std::string> kept = {".cut." + mine + "-0123456789abcdef.tmp",
                                         ".a.png." + mine + "-7.tmp",
                                         ".notes.tmp",
                                         ".a.png." + gone + "-7.tmp.png",
                                         ".cut." + gone + "-xyz.tmp",
                                         ".cut.-12.tmp",
                                         "a.png",
                                         "cut." + gone + "-1.tmp"};
  for (const auto& name : stale) WriteFile(fs::path("crop") / name, "left");
  for (const auto& name : kept) WriteFile(fs::path("crop") / name, "kept");
  fs::create_directory(fs::path("crop") / (".d." + gone + "-1.tmp"));  // a folder is not ours
  RemoveStaleTemporaries("crop");
  std::vector<std::string> want = kept;
  want.push_back(".d." + gone + "-1.tmp");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names("crop"), want);
  RemoveStaleTemporaries("missing");  // nothing to do, nothing thrown
}

TEST(SameFolder, FollowsLinksAndComparesIdentity) {
  testing::TempWorkDir dir;
  fs::create_directories("a/b");
  fs::create_directory("c");
  WriteFile("f", "");
  struct Case {
    const char* x;
    const char* y;
    bool same;
  };
  std::vector<Case> cases = {
      {"a", "a", true},  {"a/b/..", "a", true},         {"a/b", "a", false},
      {"c", "a", false}, {"missing", "missing", false}, {"f", "f", false},
  };
  if (!testing::kWindows) {  // no symbolic links from the C++ library there
    fs::create_directory_symlink(".", "a/self");
    fs::create_directory_symlink("../a", "c/to_a");
    cases.push_back({"a/self", "a", true});
    cases.push_back({"c/to_a", "a", true});
  }
  for (const auto& c : cases) EXPECT_EQ(SameFolder(c.x, c.y), c.same) << c.x << " vs " << c.y;
}

}  // namespace
}  // namespace outcrop
