#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadRegularFile, ReadsRegularFilesOnlyAndNeverWaits) {
  testing::TempWorkDir dir;
  WriteFile("a.png", "picture bytes");
  WriteFile("empty.png", "");
  fs::create_symlink("a.png", "link.png");
  fs::create_symlink("missing.png", "dangling.png");
  fs::create_directory("folder.png");
  ASSERT_EQ(mkfifo("pipe.png", 0644), 0);  // no writer: a blocking open would wait for ever
  struct Case {
    const char* path;
    uint64_t max_bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"a.png", 100, "picture bytes"},    {"a.png", 13, "picture bytes"},
      {"a.png", 12, std::nullopt},        {"empty.png", 100, ""},
      {"link.png", 100, "picture bytes"}, {"dangling.png", 100, std::nullopt},
      {"missing.png", 100, std::nullopt}, {"folder.png", 100, std::nullopt},
      {"pipe.png", 100, std::nullopt},    {"/dev/zero", 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadRegularFile(c.path, c.max_bytes), c.want) << c.path;
}

TEST(HeldFile, RefusesWhatReadRegularFileRefusesAndNamesTheFileThatWasChecked) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows gives an open file no name of its own";
#endif
  testing::TempWorkDir dir;
  WriteFile("a.png", "picture bytes");
  fs::create_directory("folder.png");
  ASSERT_EQ(mkfifo("pipe.png", 0644), 0);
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
  const LinkCase cases[] = {
      {"nothing there", [] {}},
      {"an earlier file", [] { WriteFile("out/a.png", "earlier"); }},
      {"a link to a file outside", [] { fs::create_symlink("../victim.txt", "out/a.png"); }},
      {"a dangling link", [] { fs::create_symlink("../nowhere.txt", "out/a.png"); }},
      {"a hard link to another file", [] { fs::create_hard_link("victim.txt", "out/a.png"); }},
      {"a pipe", [] { ASSERT_EQ(mkfifo("out/a.png", 0644), 0); }},
  };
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

TEST(WriteFileAtomically, NewFilesTakeMode0644LessTheUmask) {
  testing::TempWorkDir dir;
  mode_t previous = umask(027);
  bool written = WriteFileAtomically(".", "a.png", Bytes("x"));
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(fs::status("a.png").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(WriteFileAtomically, AFailedWriteLeavesTheEarlierFileWholeAndNoTemporary) {
  testing::TempWorkDir dir;
  fs::create_directory("out");
  WriteFile("out/a.png", "earlier");
  {
    testing::FileSizeLimit limit(1000);
    EXPECT_FALSE(WriteFileAtomically("out", "a.png", Bytes(std::string(5000, 'x'))));
    EXPECT_TRUE(WriteFileAtomically("out", "b.png", Bytes(std::string(900, 'y'))));
  }
  EXPECT_EQ(ReadFile("out/a.png"), "earlier");
  EXPECT_EQ(ReadFile("out/b.png"), std::string(900, 'y'));
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_FALSE(WriteFileAtomically("missing", "a.png", Bytes("x")));
}

TEST(SameFolder, FollowsLinksAndComparesIdentity) {
  testing::TempWorkDir dir;
  fs::create_directories("a/b");
  fs::create_directory("c");
  fs::create_directory_symlink(".", "a/self");
  fs::create_directory_symlink("../a", "c/to_a");
  WriteFile("f", "");
  struct Case {
    const char* x;
    const char* y;
    bool same;
  } cases[] = {
      {"a", "a", true},
      {"a/self", "a", true},
      {"c/to_a", "a", true},
      {"a/b/..", "a", true},
      {"a/b", "a", false},
      {"c", "a", false},
      {"missing", "missing", false},
      {"f", "f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameFolder(c.x, c.y), c.same) << c.x << " vs " << c.y;
}

}  // namespace
}  // namespace outcrop
