// POST /batch and GET /getstatu against a real server: which files a run crops and in which order,
// what it writes, how it stops, and the status JSON while and after it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "http/json_text.h"
#include "support/dark_model.h"
#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::BatchBody;
using testing::TempWorkDir;
using testing::TestServer;

// A black image with one bright block; the block's colours vary so a cut-out shows its origin.
cv::Mat Block(cv::Size size, cv::Rect block) {
  cv::Mat image(size, CV_8UC3, cv::Scalar::all(0));
  for (int y = block.y; y < block.y + block.height; ++y)
    for (int x = block.x; x < block.x + block.width; ++x)
      image.at<cv::Vec3b>(y, x) = {static_cast<uchar>(128 + x % 128),
                                   static_cast<uchar>(128 + y % 128), 220};
  return image;
}

const cv::Rect kBlock(10, 20, 40, 30);
cv::Mat Small() { return Block({100, 80}, kBlock); }

// Encoded in memory and written through the path itself: a narrow name given to OpenCV would pass
// through the system's code page on Windows.
void Write(const fs::path& p, const cv::Mat& image) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(p.extension().string(), image, bytes));
  testing::WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::string Entry(const std::string& path, bool ok) {
  return "{\"path\":" + JsonString(path) + ",\"statu\":" + (ok ? "true" : "false") + "}";
}

std::string Status(const std::vector<std::string>& entries, bool done) {
  std::string f;
  for (const auto& e : entries) f += (f.empty() ? "" : ",") + e;
  return "{\"f\":" + (entries.empty() ? "null" : "[" + f + "]") +
         ",\"statu\":" + (done ? "true" : "false") + "}";
}

class BatchTest : public ::testing::Test {
 protected:
  testing::HttpResult Batch(const std::string& body) { return server_.Post("/batch", body); }
  std::string GetStatus() {
    auto res = testing::Http(server_.port(), "GET", "/getstatu");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
    return res.body;
  }
  std::string In(const std::string& name) { return (work_.path() / name).string(); }
  // A file in a folder of the working directory, as the status names it: by the platform's rules.
  std::string In(const std::string& folder, const std::string& file) {
    return (work_.path() / folder / file).string();
  }

  TempWorkDir work_;
  TestServer server_;
};

TEST_F(BatchTest, StatusBeforeAnyRunAndAfterAnEmptyFolder) {
  EXPECT_EQ(GetStatus(), "{\"f\":null,\"statu\":false}");
  fs::create_directory("empty");
  auto res = Batch(BatchBody(In("empty")));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.body, "ok");
  EXPECT_EQ(GetStatus(), "{\"f\":null,\"statu\":true}");
  // A folder that does not exist finishes the same way.
  EXPECT_EQ(Batch(BatchBody(In("missing"))).body, "ok");
  EXPECT_EQ(GetStatus(), "{\"f\":null,\"statu\":true}");
}

TEST_F(BatchTest, ListsPngThenJpgThenBmpByNameAndCropsEachInItsOwnFormat) {
  fs::create_directory("p");
  for (const char* name : {"b.png", "A.png", "c.jpg", "a.bmp", "d.JPG", "e.jpeg"})
    Write(fs::path("p") / name, Small());
  fs::create_directory("p/x.png");
  testing::WriteFile("p/y.png", "text, not an image");

  auto res = Batch(BatchBody(In("p")));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "ok");
  const std::string want_status =
      Status({Entry(In("p", "A.png"), true), Entry(In("p", "b.png"), true),
              Entry(In("p", "x.png"), false), Entry(In("p", "y.png"), false),
              Entry(In("p", "c.jpg"), true), Entry(In("p", "a.bmp"), true)},
             true);
  EXPECT_EQ(GetStatus(), want_status);

  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator("p/crop"))
    written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"A.png", "a.bmp", "b.png", "c.jpg"}));
  cv::Mat want = Small()(kBlock);
  for (const char* name : {"A.png", "b.png", "a.bmp"})
    EXPECT_TRUE(SamePixels(cv::imread("p/crop/" + std::string(name), cv::IMREAD_UNCHANGED), want))
        << name;
  EXPECT_EQ(cv::imread("p/crop/c.jpg").size(), kBlock.size());
  // Each cut-out is encoded in its source's format.
  EXPECT_EQ(testing::ReadFile("p/crop/A.png").substr(0, 4), "\x89PNG");
  EXPECT_EQ(testing::ReadFile("p/crop/a.bmp").substr(0, 2), "BM");
  EXPECT_EQ(testing::ReadFile("p/crop/c.jpg").substr(0, 3), "\xff\xd8\xff");

  // A second run starts from an empty list and replaces the earlier cut-outs.
  const cv::Rect moved(30, 40, 20, 25);
  Write("p/A.png", Block({100, 80}, moved));
  EXPECT_EQ(Batch(BatchBody(In("p"))).body, "ok");
  EXPECT_EQ(GetStatus(), want_status);  // each file once, not appended to the last run's list
  EXPECT_TRUE(
      SamePixels(cv::imread("p/crop/A.png", cv::IMREAD_UNCHANGED), Block({100, 80}, moved)(moved)));
}

TEST_F(BatchTest, AFileThatIsNoImageMakesNoFolder) {
  fs::create_directory("t");
  testing::WriteFile("t/x.png", "text, not an image");
  EXPECT_EQ(Batch(BatchBody(In("t"))).body, "ok");
  EXPECT_EQ(GetStatus(), Status({Entry(In("t", "x.png"), false)}, true));
  EXPECT_FALSE(fs::exists("t/crop"));
}

// A file the decoder refuses by throwing is one unreadable file, not the end of the run.
TEST_F(BatchTest, AFileTheDecoderThrowsOnIsFalseAndTheRunGoesOn) {
  fs::create_directory("h");
  Write("h/a.png", Small());
  testing::WriteFile("h/b.png", testing::OversizedBmpHeader());
  Write("h/c.png", Small());
  EXPECT_EQ(Batch(BatchBody(In("h"))).body, "ok");
  EXPECT_EQ(GetStatus(), Status({Entry(In("h", "a.png"), true), Entry(In("h", "b.png"), false),
                                 Entry(In("h", "c.png"), true)},
                                true));
  EXPECT_TRUE(fs::exists("h/crop/c.png"));
  EXPECT_FALSE(fs::exists("h/crop/b.png"));
}

// Only regular files are read: a pipe named like a picture is a false entry, never a wait for a
// writer, and so are a folder and headers that claim more pixels than any picture may have.
TEST_F(BatchTest, PipesAndPictureBombsAreFalseAndTheRunGoesOn) {
  fs::create_directory("f");
  Write("f/a.png", Small());
  // Windows has no pipes in folders; a folder named like a picture is no regular file either.
  if (!testing::MakePipe("f/p.png")) fs::create_directory("f/p.png");
  testing::WriteFile("f/q.png", testing::PngClaiming(30000, 30000));
  testing::WriteFile("f/r.jpg", testing::JpegClaiming(30000, 30000));
  Write("f/z.png", Small());
  auto run = std::async(std::launch::async, [&] { return Batch(BatchBody(In("f"))); });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the run waits on the pipe";
    testing::UnblockPipe("f/p.png");
  }
  EXPECT_EQ(run.get().body, "ok");
  EXPECT_EQ(GetStatus(), Status({Entry(In("f", "a.png"), true), Entry(In("f", "p.png"), false),
                                 Entry(In("f", "q.png"), false), Entry(In("f", "z.png"), true),
                                 Entry(In("f", "r.jpg"), false)},
                                true));
}

// A folder that exists is cropped as named, even when its name would match other folders as a
// pattern; a name that is no folder still searches across folders.
TEST_F(BatchTest, FolderNamesAreTakenAsWritten) {
  // Windows allows no '?' or '*' in a name: folders so named cannot exist there.
  const bool wild_names = !testing::kWindows;
  for (const char* d : {"Holiday [2023]", "Holiday 2", "what?", "whatX", "all*", "all-else"}) {
    if (!wild_names && std::string_view(d).find_first_of("?*") != std::string_view::npos) continue;
    fs::create_directory(d);
    Write(fs::path(d) / "a.png", Small());
  }
  struct Case {
    const char* dir;
    const char* listed;  // the folder the one entry is in
    bool wild;
  } cases[] = {
      {"Holiday [2023]", "Holiday [2023]", false},
      {"what?", "what?", true},
      {"all*", "all*", true},
      {"Holiday [0-9]", "Holiday 2", false},
  };
  for (const auto& c : cases) {
    if (c.wild && !wild_names) continue;
    EXPECT_EQ(Batch(BatchBody(c.dir)).body, "ok") << c.dir;
    EXPECT_EQ(GetStatus(), Status({Entry((fs::path(c.listed) / "a.png").string(), true)}, true))
        << c.dir;
  }
  EXPECT_TRUE(fs::exists("Holiday [2023]/crop/a.png"));
  if (wild_names) {
    EXPECT_TRUE(fs::exists("what?/crop/a.png"));
    EXPECT_TRUE(fs::exists("all*/crop/a.png"));
  }
  EXPECT_FALSE(fs::exists("whatX/crop"));
  EXPECT_FALSE(fs::exists("all-else/crop"));
}

TEST_F(BatchTest, AnEmptyDirListsTheWorkingDirectory) {
  Write("a.png", Small());
  Write("b.bmp", Small());
  EXPECT_EQ(Batch(BatchBody("")).body, "ok");
  EXPECT_EQ(GetStatus(), Status({Entry("a.png", true), Entry("b.bmp", true)}, true));
  EXPECT_TRUE(SamePixels(cv::imread("crop/a.png", cv::IMREAD_UNCHANGED), Small()(kBlock)));
}

TEST_F(BatchTest, ACutOutThatCannotBeWrittenIsFalse) {
  fs::create_directory("w");
  Write("w/a.png", Small());
  Write("w/b.jpg", Small());
  testing::WriteFile("w/crop", "a file where the folder would go");
  EXPECT_EQ(Batch(BatchBody(In("w"))).body, "ok");
  EXPECT_EQ(GetStatus(),
            Status({Entry(In("w", "a.png"), false), Entry(In("w", "b.jpg"), false)}, true));
}

// The learned detector runs the model file the request names: a file that is no model, or the
// detector without a file, is refused before anything is listed or written; a model cuts its
// object (the made-up one takes dark for object: a dark block on light paper).
TEST_F(BatchTest, TheLearnedDetectorRunsTheNamedModelAndRefusesWhatIsNone) {
  fs::create_directory("m");
  cv::Mat paper(80, 100, CV_8UC3, cv::Scalar::all(230));
  paper(cv::Rect(30, 20, 40, 30)).setTo(cv::Scalar::all(30));
  Write("m/a.png", paper);
  std::ofstream("m/not-a-model.onnx") << "a note, not a network";
  auto with = [&](const std::string& extra) {
    std::string body = BatchBody(In("m"));
    return body.substr(0, body.size() - 1) + "," + extra + "}";
  };
  const std::string dark = testing::WriteDarkModel(work_.path());
  struct Case {
    const char* what;
    std::string extra;
  } refused[] = {
      {"no model file", R"("detect":"learned")"},
      {"a note, not a model",
       "\"detect\":\"learned\",\"model\":" + JsonString(In("m", "not-a-model.onnx"))},
      {"a missing file, with auto", "\"auto\":true,\"model\":" + JsonString(In("m", "gone.onnx"))},
  };
  for (const Case& c : refused) {
    auto res = Batch(with(c.extra));
    EXPECT_EQ(res.status, 400) << c.what;
    EXPECT_NE(res.body.find("model"), std::string::npos) << c.what << ": " << res.body;
    EXPECT_FALSE(fs::exists("m/crop")) << c.what;
  }
  auto res = Batch(with("\"detect\":\"learned\",\"box\":\"tight\",\"model\":" + JsonString(dark)));
  ASSERT_EQ(res.body, "ok");
  cv::Mat cut = cv::imread("m/crop/a.png");
  ASSERT_FALSE(cut.empty());
  EXPECT_NEAR(cut.cols, 40, 2);
  EXPECT_NEAR(cut.rows, 30, 2);
}

TEST_F(BatchTest, AFailedCropStopsTheRunWith500) {
  fs::create_directory("s");
  Write("s/a.png", Small());
  Write("s/b.png", cv::Mat(60, 60, CV_8UC3, cv::Scalar::all(0)));  // no contour at 127
  Write("s/c.png", Small());
  std::string a = In("s", "a.png"), b = In("s", "b.png"), c = In("s", "c.png");
  struct Case {
    const char* what;
    std::string body;
    bool first;
  } cases[] = {
      {"rank beyond the second file's contours", BatchBody(In("s")), true},
      {"all black: type 0 with maxvalue 0", BatchBody(In("s"), 127, 0, 0), false},
      {"a threshold type OpenCV refuses", BatchBody(In("s"), 127, 255, 8 | 16), false},
  };
  for (const auto& cs : cases) {
    fs::remove_all("s/crop");
    auto res = Batch(cs.body);
    EXPECT_EQ(res.status, 500) << cs.what;
    EXPECT_EQ(res.body, "") << cs.what;
    // The status lock is free: the status answers at once, showing where the run stopped.
    EXPECT_EQ(GetStatus(), Status({Entry(a, cs.first), Entry(b, false), Entry(c, false)}, false))
        << cs.what;
    EXPECT_EQ(fs::exists("s/crop/a.png"), cs.first) << cs.what;
    EXPECT_FALSE(fs::exists("s/crop/c.png")) << cs.what;
  }
  // The run lock is free too: the next run goes through.
  fs::create_directory("ok");
  EXPECT_EQ(Batch(BatchBody(In("ok"))).body, "ok");
  EXPECT_EQ(GetStatus(), "{\"f\":null,\"statu\":true}");
}

// Two files are worked on at once, so the file after one that stops the run has often been cut
// and encoded already: it must not be written, nor any later one, and the entries before it are
// the ones that turned, in order. The stopping file sits first, in the middle and last.
TEST_F(BatchTest, NothingIsWrittenAfterTheFileThatStopsTheRun) {
  const int count = 9;
  cv::Mat two = Block({120, 90}, kBlock);
  two(cv::Rect(70, 10, 30, 30)).setTo(cv::Scalar(0, 200, 200));  // rank 1: the second block
  for (int stop : {0, 4, count - 1}) {
    SCOPED_TRACE(stop);
    fs::remove_all("m");
    fs::create_directory("m");
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%02d.png", i);
      Write(fs::path("m") / name, i == stop ? Small() : two);  // Small() has no rank 1
      entries.push_back(Entry(In("m", name), i < stop));
    }
    auto res = Batch(BatchBody(In("m"), 127, 255, 0, 1));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(GetStatus(), Status(entries, false));
    std::vector<std::string> written;
    if (fs::exists("m/crop"))
      for (const auto& e : fs::directory_iterator("m/crop")) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> expected;
    for (int i = 0; i < stop; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%02d.png", i);
      expected.push_back(name);
    }
    EXPECT_EQ(written, expected) << "only the files before the one that stopped the run";
  }
}

TEST_F(BatchTest, StatusJsonEscapesPathsInTheHouseStyle) {
  fs::create_directory("n");
  struct Case {
    const char* name;
    const char* json;  // the name as the status spells it
    bool windows;      // Windows allows the name
  } cases[] = {
      // In the order the status lists them: by bytes.
      {"<x>.png", "\\u003cx\\u003e.png", false},
      {"a&b.png", "a\\u0026b.png", true},
      {"back\\slash.png", "back\\\\slash.png", false},
      {"q\"uote.png", "q\\\"uote.png", false},
      {"tab\there.png", "tab\\there.png", false},
      {"\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png", true},
      {"\xe7\x8c\xab.png", "\xe7\x8c\xab.png", true},
  };
  // The folder as the status spells it, with the platform's separator.
  const std::string folder = testing::kWindows ? "n\\\\" : "n/";
  std::string want = "{\"f\":[";
  for (const auto& c : cases) {
    if (testing::kWindows && !c.windows) continue;
    const std::string name = c.name;
    Write(fs::path("n") / fs::path(std::u8string(name.begin(), name.end())), Small());
    if (want.back() == '}') want += ",";
    want += "{\"path\":\"" + folder + c.json + "\",\"statu\":true}";
  }
  want += "],\"statu\":true}";
  EXPECT_EQ(Batch(BatchBody("n")).body, "ok");
  EXPECT_EQ(GetStatus(), want);
}

// Enough files, large enough, that a status request comes between two crops.
void MakeLargeFolder(const fs::path& dir, int count) {
  fs::create_directory(dir);
  cv::Mat image = Block({800, 800}, cv::Rect(20, 20, 700, 700));
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i);
    Write(dir / name, image);
  }
}

// One status seen during a run over files that all crop.
struct Progress {
  int entries = 0;
  int done = 0;         // leading entries that are true
  bool ordered = true;  // no true entry after a false one: files finish in list order
  bool finished = false;
};

Progress Parse(const std::string& status) {
  // Every "statu" but the last belongs to an entry; the paths here hold no quotes.
  std::vector<bool> flags;
  const std::string key = "\"statu\":";
  for (size_t at = status.find(key); at != std::string::npos; at = status.find(key, at + 1))
    flags.push_back(status.compare(at + key.size(), 4, "true") == 0);
  Progress p;
  if (flags.empty()) return p;
  p.finished = flags.back();
  flags.pop_back();
  bool seen_false = false;
  for (bool ok : flags) {
    ++p.entries;
    if (ok && seen_false) p.ordered = false;
    if (!ok) seen_false = true;
    if (ok && !seen_false) ++p.done;
  }
  return p;
}

bool Ready(std::future<testing::HttpResult>& f) {
  return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

TEST_F(BatchTest, StatusShowsProgressDuringARun) {
  const int count = 12;
  MakeLargeFolder("big", count);
  auto run = std::async(std::launch::async, [&] { return Batch(BatchBody("big")); });
  bool saw_partial = false;
  std::string out_of_order;
  // Bounded by the run itself: polling stops once the run has answered.
  while (!Ready(run)) {
    std::string status = GetStatus();
    Progress p = Parse(status);
    // Every entry is listed before the first crop, and files finish in list order.
    bool in_order = p.ordered && (p.done == 0 || p.entries == count);
    if (!in_order && out_of_order.empty()) out_of_order = status;
    if (!p.finished && p.entries == count && p.done > 0 && p.done < count) saw_partial = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(run.get().body, "ok");
  EXPECT_EQ(out_of_order, "");
  EXPECT_TRUE(saw_partial) << "no status showed some files done and some still to do";
  Progress last = Parse(GetStatus());
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.done, count);
  EXPECT_EQ(last.entries, count);
}

TEST_F(BatchTest, ASecondRunWaitsForTheFirst) {
  const int count = 8;
  MakeLargeFolder("big", count);
  auto first = std::async(std::launch::async, [&] { return Batch(BatchBody("big")); });
  // The second comes once the first is a few files in: a second run working beside it would
  // then restart the list under the first, whose results would land ahead of its own.
  while (!Ready(first) && Parse(GetStatus()).done < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto second = std::async(std::launch::async, [&] { return Batch(BatchBody("big")); });
  std::string mixed;
  while (!Ready(first) || !Ready(second)) {
    std::string status = GetStatus();
    Progress p = Parse(status);
    bool one_run = p.ordered && p.entries <= count && (!p.finished || p.done == count);
    if (!one_run && mixed.empty()) mixed = status;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(mixed, "") << "a status showed two runs at once";
  EXPECT_EQ(first.get().body, "ok");
  EXPECT_EQ(second.get().body, "ok");
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i);
    entries.push_back(Entry((fs::path("big") / name).string(), true));
    EXPECT_TRUE(fs::exists("big/crop/" + std::string(name))) << name;
  }
  EXPECT_EQ(GetStatus(), Status(entries, true));
}

// objects "all": each object's cut-out in a folder of its source's own, crop/objects/NAME.EXT.
class ObjectsTest : public BatchTest {
 protected:
  // A black picture with count bright blocks of 20 x 16 in rows of five, each a shade of its own.
  static cv::Mat Blocks(int count) {
    cv::Mat image(120, 200, CV_8UC3, cv::Scalar::all(0));
    for (int i = 0; i < count; ++i)
      image(cv::Rect(8 + (i % 5) * 38, 8 + (i / 5) * 30, 20, 16))
          .setTo(cv::Scalar(140 + 10 * i, 200, 220));
    return image;
  }
  // A grid of 2 x 2 dots every 4 pixels: a picture of specks.
  static cv::Mat Dots(int side) {
    cv::Mat image(side, side, CV_8UC3, cv::Scalar::all(0));
    for (int y = 2; y + 2 < side; y += 4)
      for (int x = 2; x + 2 < side; x += 4) image(cv::Rect(x, y, 2, 2)).setTo(cv::Scalar::all(255));
    return image;
  }
  std::string All(const std::string& dir, const std::string& extra = "") {
    std::string body = BatchBody(In(dir));
    body.pop_back();
    return body + R"(,"objects":"all")" + extra + "}";
  }
  // The path in the form that reaches past 260 characters on Windows.
  static fs::path LongForm(const fs::path& path) {
    fs::path where = fs::absolute(path);
#ifdef _WIN32
    where = fs::path(L"\\\\?\\" + where.make_preferred().wstring());
#endif
    return where;
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  nlohmann::json Outcome(size_t i) {
    return nlohmann::json::parse(testing::Http(server_.port(), "GET", "/outcomes").body)["files"][i];
  }
};

// A folder holding a.png and a-1.png: no run replaces the other source's cut-out, and a run that
// finds fewer objects than the last one leaves only its own.
TEST_F(ObjectsTest, NumberedCutOutsNeitherCollideNorOutliveTheirRun) {
  fs::create_directory("c");
  Write("c/a.png", Blocks(4));
  Write("c/a-1.png", Small());
  ASSERT_EQ(Batch(BatchBody(In("c"))).body, "ok");
  const std::string plain = testing::ReadFile("c/crop/a-1.png");
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(Batch(All("c")).body, "ok");
  EXPECT_EQ(testing::ReadFile("c/crop/a-1.png"), plain) << "a.png's object replaced a-1.png's cut-out";
  EXPECT_EQ(Names("c/crop/objects/a.png"),
            (std::vector<std::string>{"a-1.png", "a-2.png", "a-3.png", "a-4.png"}));
  EXPECT_EQ(Names("c/crop/objects/a-1.png"), std::vector<std::string>{"a-1-1.png"});
  cv::Mat third = cv::imread("c/crop/objects/a.png/a-3.png");
  EXPECT_EQ(third.size(), cv::Size(20, 16));

  Write("c/a.png", Blocks(2));
  testing::WriteFile("c/crop/objects/a.png/notes.txt", "the user's own");
  ASSERT_EQ(Batch(All("c")).body, "ok");
  EXPECT_EQ(Names("c/crop/objects/a.png"),
            (std::vector<std::string>{"a-1.png", "a-2.png", "notes.txt"}));
  EXPECT_EQ(testing::ReadFile("c/crop/a-1.png"), plain);
  EXPECT_EQ(Outcome(1)["objects"], 2);  // a-1.png comes first: '-' sorts before '.'
  EXPECT_FALSE(Outcome(1).contains("found"));  // only a file over the cap says how many it held
}

// Names at and near the longest a file system takes: every object is written, its name cut to fit.
TEST_F(ObjectsTest, ALongNameIsShortenedAndEveryObjectWritten) {
  for (size_t length : {255u, 253u, 246u}) {
    SCOPED_TRACE(length);
    // A folder of its own for each: names this long are removed only with the test's folder.
    const std::string dir = "l" + std::to_string(length);
    fs::create_directory(dir);
    const std::string stem(length - 4, 'n');
    const std::string name = stem + ".png";
    Write(fs::path(dir) / name, Blocks(10));
    ASSERT_EQ(Batch(All(dir)).body, "ok");
    // Each object under its own name, looked up one by one: a listing of names this long stops
    // after the first on Windows (under Wine at least), while each file opens by its name.
    const fs::path folder = LongForm(fs::path(dir) / "crop" / "objects" / name);
    for (size_t k = 1; k <= 10; ++k) {
      std::string tail = "-" + std::to_string(k) + ".png";
      std::string want = stem.substr(0, std::min(stem.size(), 255 - tail.size())) + tail;
      EXPECT_TRUE(fs::is_regular_file(folder / want)) << want.size();
    }
    EXPECT_FALSE(fs::exists(folder / (stem.substr(0, 244) + "-11.png")));
    EXPECT_EQ(Outcome(0)["outcome"], "cropped");
  }
}

// A picture of specks gives at most max_objects cut-outs (64 unless asked), and says how many
// objects it held.
TEST_F(ObjectsTest, ThePictureOfSpecksIsCappedAtMaxObjects) {
  fs::create_directory("d");
  Write("d/dots.png", Dots(200));  // 49 x 49 dots
  for (auto [extra, want] : {std::pair{std::string(), 64}, std::pair{std::string(R"(,"max_objects":5)"), 5}}) {
    SCOPED_TRACE(extra);
    ASSERT_EQ(Batch(All("d", R"(,"min_share":0)" + extra)).body, "ok");
    EXPECT_EQ(Names("d/crop/objects/dots.png").size(), static_cast<size_t>(want));
    nlohmann::json file = Outcome(0);
    EXPECT_EQ(file["outcome"], "cropped");
    EXPECT_EQ(file["objects"], want);
    EXPECT_EQ(file["found"], 49 * 49);
    EXPECT_EQ(GetStatus(), Status({Entry(In("d", "dots.png"), true)}, true));
  }
}

// A cancel is honoured between two objects of one file, not only between files.
TEST_F(ObjectsTest, ACancelStopsBetweenTheObjectsOfAFile) {
  fs::create_directory("k");
  Write("k/dots.png", Dots(400));  // 99 x 99 dots
  auto run = std::async(std::launch::async, [&] {
    return Batch(All("k", R"(,"min_share":0,"max_objects":100000)"));
  });
  const fs::path folder = "k/crop/objects/dots.png";
  std::error_code ec;
  while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         !fs::exists(folder / "dots-1.png", ec)) {
  }
  EXPECT_EQ(server_.Post("/cancel").body, "cancelling");
  auto res = run.get();
  EXPECT_EQ(res.body, "cancelled");
  size_t written = Names(folder).size();
  EXPECT_LT(written, 99u * 99u);
  nlohmann::json file = Outcome(0);
  EXPECT_EQ(file["outcome"], "cancelled");
  EXPECT_EQ(file["objects"], written);  // the record names what is there
}

}  // namespace
}  // namespace outcrop
