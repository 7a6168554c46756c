// GET /folder against a real server: what a folder named for a run holds, told apart for the page
// (a missing folder, a file of that name, an empty folder, pictures the patterns leave out), and
// the working folder relative paths start from.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the JSON that GET /folder returns by building folders in a temporary working directory
// and asking a live server about them. Get fetches a target, expects status 200 with a JSON type,
// and hands the parsed answer to the tests, which compare its fields with what they put on disk.
// Refused requests bypass Get and call Http directly, since Get expects success. Folders must be
// created before the request that names them.
class FolderTest : public ::testing::Test {
 protected:
  json Get(const std::string& target) {
    HttpResult r = Http(server_.port(), "GET", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << target;
    // With exceptions switched off, a body that is not JSON becomes a discarded value, so the
    // comparisons fail instead of a parse error being thrown.
    return json::parse(r.body, nullptr, false);
  }

  TempWorkDir work_;
  TestServer server_;
};

TEST_F(FolderTest, EachKindOfFolderIsToldApart) {
  fs::create_directory("empty");
  WriteFile("photo", "a file named as a folder would be\n");
  fs::create_directory("camera");
  // notes.txt must appear nowhere in the answer: it is neither counted nor listed as left out.
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPEG", "IMG_0003.jpeg", "notes.txt"})
    WriteFile(fs::path("camera") / name, "x");
  fs::create_directory("mixed");
  // Three of the five count as files; D.Png is left out for its case, and e.gif is not mentioned
  // at all.
  for (const char* name : {"a.png", "b.jpg", "c.bmp", "D.Png", "e.gif"})
    WriteFile(fs::path("mixed") / name, "x");
  fs::create_directory("day1");
  WriteFile(fs::path("day1") / "a.png", "x");

  const struct {
    const char* dir;
    const char* found;
    int files;
    json left_out;
  } cases[] = {
      {"nowhere", "missing", 0, json::array()},
      {"photo", "not a folder", 0, json::array()},
      {"empty", "folder", 0, json::array()},
      {"camera", "folder", 0,
       json::parse(
           R"([{"name":"IMG_0001.JPG","why":"case"},{"name":"IMG_0002.JPEG","why":"extension"},
                       {"name":"IMG_0003.jpeg","why":"extension"}])")},
      {"mixed", "folder", 3, json::parse(R"([{"name":"D.Png","why":"case"}])")},
      {"day*", "pattern", 1, json::array()},
      {"night*", "pattern", 0, json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    json answer = Get(std::string("/folder?dir=") + c.dir);
    EXPECT_EQ(answer["dir"], c.dir);
    EXPECT_EQ(answer["found"], c.found);
    EXPECT_EQ(answer["files"], c.files);
    EXPECT_EQ(answer["left_out"], c.left_out);
    EXPECT_EQ(answer["left_out_total"], c.left_out.size());
    EXPECT_EQ(answer["working_folder"], fs::current_path().string());
  }
}

// A name the system cannot reach says why: too long, a link loop, no permission; a file of that
// name stays "not a folder".
TEST_F(FolderTest, ANameThatReachesNothingSaysWhy) {
  if (kWindows) GTEST_SKIP() << "links and permissions as a POSIX system has them";
  fs::create_symlink("there", "here");
  fs::create_symlink("here", "there");
  fs::create_directory("shut");
  fs::create_directory("shut/in");
  fs::permissions("shut", fs::perms::none);
  const bool root = !PermissionsDenyReading();  // root reads every folder
  const struct {
    std::string dir;
    const char* found;
  } cases[] = {
      {std::string(5000, 'n'), "name too long"},
      {std::string(20000, '*'), "name too long"},
      {"here", "link loop"},
      {"here/x", "link loop"},
      {"shut/in", root ? "folder" : "permission denied"},
      {"shut", root ? "folder" : "permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.substr(0, 20));
    json answer = Get("/folder?dir=" + c.dir);
    EXPECT_EQ(answer["found"], c.found);
    EXPECT_EQ(answer["files"], 0);
  }
  fs::permissions("shut", fs::perms::owner_all);
}

// loop/a and loop/b lead back to loop: 16 levels of them reach one folder 65536 ways, and the
// picture in it is counted once.
TEST_F(FolderTest, APatternOverLinksCountsEachFileOnce) {
  if (kWindows) GTEST_SKIP() << "folder links need rights a test does not have there";
  fs::create_directory("loop");
  fs::create_directory_symlink(".", "loop/a");
  fs::create_directory_symlink(".", "loop/b");
  WriteFile("loop/p.png", "x");
  std::string pattern = "loop";
  for (int level = 0; level < 16; ++level) pattern += "/*";
  json answer = Get("/folder?dir=" + pattern);
  EXPECT_EQ(answer["found"], "pattern");
  EXPECT_EQ(answer["files"], 1);
  EXPECT_FALSE(answer.contains("walk"));
}

TEST_F(FolderTest, NamesAFewLeftOutPicturesAndCountsThemAll) {
  fs::create_directory("many");
  // The names run from P100.BMP to P129.BMP, all with three digits, so name order equals number
  // order and P100.BMP comes first.
  for (int i = 0; i < 30; ++i)
    WriteFile(fs::path("many") / ("P" + std::to_string(100 + i) + ".BMP"), "x");
  json answer = Get("/folder?dir=many");
  EXPECT_EQ(answer["left_out"].size(), 12u);
  EXPECT_EQ(answer["left_out"][0]["name"], "P100.BMP");
  EXPECT_EQ(answer["left_out_total"], 30);
}

TEST_F(FolderTest, WithoutAFolderItNamesTheWorkingFolderAlone) {
  // Comparing whole objects also proves that no other key, such as found or files, is present.
  json expected = {{"working_folder", fs::current_path().string()}};
  EXPECT_EQ(Get("/folder"), expected);
  EXPECT_EQ(Get("/folder?dir="), expected);
  // A name with spaces and other letters, percent-encoded as the page sends it.
  fs::create_directory(fs::path(u8"Holiday [2023] ü"));
  // Square brackets are pattern characters in globbing, yet a folder that exists under the literal
  // name is reported as a folder, not a pattern.
  EXPECT_EQ(Get("/folder?dir=Holiday%20%5B2023%5D%20%C3%BC")["found"], "folder");
}

TEST_F(FolderTest, AQueryThatNamesNoOneFolderIsRefused) {
  // One target repeats the parameter, the other holds a broken percent escape.
  for (const char* target : {"/folder?dir=a&dir=b", "/folder?dir=%zz"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Http(server_.port(), "GET", target).status, 400);
  }
  EXPECT_EQ(Http(server_.port(), "POST", "/folder?dir=a").status, 404);
}

}  // namespace
}  // namespace outcrop::testing
