/*
 * Checks how a cut-out's path is derived from its source's path, and what making the sub-folder
 * does on disk. The path rule is tested alone on a table of spellings. The folder-making tests
 * work inside a temporary working directory, since they create real folders from relative paths.
 */
#include "crop/output_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/platform.h"
#include "support/test_http.h"
#include "util/paths.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::Native;

TEST(OutputPath, SubFolderBesideTheFile) {
  struct Case {
    const char* in;
    const char* folder;
    const char* file;
  } cases[] = {
      {"a.png", "crop", "crop/a.png"},
      {"/photos/a.png", "/photos/crop", "/photos/crop/a.png"},
      {"/a.png", "/crop", "/crop/a.png"},
      {"x//y/./a.png", "x/y/crop", "x/y/crop/a.png"},
      {"../a.png", "../crop", "../crop/a.png"},
      {"crop/a.png", "crop/crop", "crop/crop/a.png"},
  };
  for (const auto& c : cases) {
    // Pure path arithmetic, so absolute folders such as /photos need not exist and no temporary
    // directory is set up.
    OutputPath out = OutputPathOf(Native(c.in), "crop");
    EXPECT_EQ(out.folder, Native(c.folder)) << c.in;
    EXPECT_EQ(out.file, Native(c.file)) << c.in;
  }
}

// Sets the process's umask for one scope.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so one call both sets the new mask and saves the old one
  // for the destructor.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(ChangeFileName, MakesTheFolderWithTheUmasksMode) {
  testing::TempWorkDir dir;
  // Each case gets its own parent, because a crop folder left by the first mask would keep its
  // mode under the second.
  fs::create_directory("p");
  fs::create_directory("q");
  struct Case {
    const char* in;
    mode_t mask;
    const char* want;
  } cases[] = {{"p/a.png", 022, "p/crop/a.png"}, {"q/a.png", 027, "q/crop/a.png"}};
  for (const auto& c : cases) {
    ScopedUmask mask(c.mask);
    EXPECT_EQ(ChangeFileName(Native(c.in), "crop"), Native(c.want));
    fs::file_status st = fs::status(fs::path(c.want).parent_path());
    EXPECT_TRUE(fs::is_directory(st)) << c.in;
    // Windows folders carry no mode bits for the umask to shape.
    if (!testing::kWindows) {
      // Mask 022 leaves 0755 and mask 027 leaves 0750.
      EXPECT_EQ(static_cast<unsigned>(st.permissions()), 0777u & ~c.mask) << c.in;
    }
  }
  // A bare name uses the working directory; an existing folder is simply used again.
  EXPECT_EQ(ChangeFileName("a.png", "crop"), Native("crop/a.png"));
  EXPECT_EQ(ChangeFileName("b.png", "crop"), Native("crop/b.png"));
  EXPECT_TRUE(fs::is_directory("crop"));
}

TEST(ChangeFileName, IgnoresAFolderThatCannotBeMade) {
  testing::TempWorkDir dir;
  fs::create_directory("f");
  testing::WriteFile("f/crop", "a file in the way");
  // The path comes back even though the folder could not be made, and the file in the way stays a
  // file.
  EXPECT_EQ(ChangeFileName(Native("f/a.png"), "crop"), Native("f/crop/a.png"));
  EXPECT_TRUE(fs::is_regular_file("f/crop"));
  // Only one level is made: a missing parent stays missing.
  EXPECT_EQ(ChangeFileName(Native("missing/a.png"), "crop"), Native("missing/crop/a.png"));
  EXPECT_FALSE(fs::exists("missing"));
}

}  // namespace
}  // namespace outcrop
