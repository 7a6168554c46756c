// The real program under faults: clients that stall or vanish mid-answer, requests too large or
// malformed, files that vanish or cannot be read during a batch, a crop folder that cannot be
// written, truncated and booby-trapped image files, and a preview too large for the encoder. Each
// fault may fail its own request or entry; the process must go on serving the rest.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/preview.h"
#include "support/program.h"
#include "support/test_http.h"

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A raw client socket, for requests no well-behaved client would send.
class RawConn {
 public:
  RawConn() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kProgramPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConn() { Close(); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until the server closes or nothing comes for quiet; closed() tells which it was.
  std::string ReadAll(milliseconds quiet = milliseconds(3000), size_t at_most = SIZE_MAX) {
    std::string out;
    char buf[65536];
    while (out.size() < at_most) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
      ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, at_most - out.size()), 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  bool closed() const { return closed_; }

  // Closes at once with a reset, as a client that crashes or is killed does.
  void Abort() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

std::string PostJson(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

cv::Mat Object(cv::Size size, cv::Rect object) {
  cv::Mat m(size, CV_8UC3, cv::Scalar(0, 0, 0));
  m(object).setTo(cv::Scalar(255, 255, 255));
  return m;
}

// Content that the image library would hand to its DICOM reader, which aborts the whole process
// on it: the program must never decode it, whatever the file's name.
std::string DicomBait() {
  return std::string(128, '\0') + "DICM" + std::string("\x02\x00\x10\x00UL", 6);
}

// A whole chain on one image, one step at a time, each answered with its own preview.
void ExpectChainWorks(const ProgramProcess& program, const std::string& file, cv::Size size) {
  SCOPED_TRACE("chain on " + file);
  auto preview = [&](const std::string& path, const std::string& body) {
    return DecodePreview(program.Post(path, body));
  };
  EXPECT_EQ(preview("/load", R"({"demo":")" + file + "\"}").size(), size);
  EXPECT_EQ(preview("/gray", "{}").channels(), 1);
  EXPECT_EQ(preview("/binary", kThreshold127).channels(), 1);
  EXPECT_EQ(preview("/ContourArea", "{}").size(), size);
  EXPECT_EQ(preview("/MinAreaRect", "{}").size(), size);
  EXPECT_FALSE(preview("/crop", "{}").empty());
  EXPECT_EQ(Http(kProgramPort, "GET", "/getstatu").status, 200);
}

// Every test here runs the built program and brings its own faults.
class Faults : public ProgramTest {};

// The entry of a path in a status answer, or null.
nlohmann::json Entry(const nlohmann::json& status, const fs::path& path) {
  if (!status.is_object() || !status["f"].is_array()) return nullptr;
  for (const auto& e : status["f"])
    if (e["path"] == path.string()) return e;
  return nullptr;
}

TEST_F(Faults, StalledAndVanishingClientsHoldUpNoOne) {
  // A noisy picture makes a preview of several megabytes, so its answer is still being written
  // when the client is gone.
  cv::Mat noise(1500, 2000, CV_8UC3);
  cv::randu(noise, 0, 256);
  ASSERT_TRUE(cv::imwrite((program.work() / "big.png").string(), noise));
  ASSERT_TRUE(
      cv::imwrite((program.work() / "small.png").string(), Object({120, 90}, {20, 15, 50, 40})));
  ASSERT_TRUE(program.Start()) << program.Err();
  // The start's probe of the port may still hold a socket here: only the listening ones count.
  const long listening = program.ListeningSockets();
  ASSERT_GT(listening, 0);

  // Half a request header, and a whole header with a tenth of its body: both stall.
  std::vector<std::unique_ptr<RawConn>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<RawConn>());
    stalled.back()->Send("POST /load HTTP/1.1\r\nHost: localhost\r\nContent-Le");
    stalled.push_back(std::make_unique<RawConn>());
    stalled.back()->Send(
        "POST /SaveParam HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n0123456789");
  }
  // Clients that ask for the big preview and vanish: at once with a reset, or after the first
  // bytes of the answer. Writing to them must not end the process (no SIGPIPE death).
  const std::string big = PostJson("/load", R"({"demo":"big.png"})");
  for (int i = 0; i < 4; ++i) {
    RawConn gone;
    ASSERT_TRUE(gone.connected());
    gone.Send(big);
    gone.Abort();
    RawConn mid;
    mid.Send(big);
    std::string head = mid.ReadAll(seconds(20), 4096);
    EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << "the big load is answered";
    mid.Abort();
  }
  // A vanished client's load may still run, and on finishing it would replace the picture of the
  // chain below: the tuning state is every client's. Each such connection is closed once its
  // request is done, which leaves the listening sockets and the stalled clients' ones.
  const long stalled_and_listening = listening + static_cast<long>(stalled.size());
  EXPECT_TRUE(WaitFor([&] { return program.Sockets() <= stalled_and_listening; }, seconds(60)))
      << program.Sockets() << " sockets open, " << stalled_and_listening << " expected";
  // While the stalled ones still hang, everyone else is served.
  ASSERT_TRUE(program.Running()) << program.Err();
  ExpectChainWorks(program, "small.png", {120, 90});
  for (auto& s : stalled) s->Close();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(program.Running()) << program.Err();
  EXPECT_EQ(program.Post("/SaveParam", "{}").body, "\"ok\"");
  // The big preview itself still comes whole to a client that waits for it.
  EXPECT_EQ(DecodePreview(program.Post("/load", R"({"demo":"big.png"})")).size(),
            cv::Size(2000, 1500));
}

TEST_F(Faults, OversizedAndMalformedRequestsAreRefusedAndBindNothing) {
  ASSERT_TRUE(
      cv::imwrite((program.work() / "small.png").string(), Object({40, 30}, {5, 5, 20, 10})));
  ASSERT_TRUE(program.Start()) << program.Err();

  // One byte over the 64 MiB limit, announced in the header: refused before the body is read.
  // Had it reached the handler, load would print the record it bound from the query.
  RawConn over;
  over.Send(
      "POST /load?Demo=small.png HTTP/1.1\r\nHost: localhost\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 67108865\r\n\r\n");
  std::string answer = over.ReadAll();
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413");
  EXPECT_TRUE(over.closed());

  const struct {
    const char* name;
    std::string bytes;
  } malformed[] = {
      {"request line", "NOT A REQUEST LINE AT ALL\r\n\r\n"},
      {"header line", "POST /load?Demo=small.png HTTP/1.1\r\nHost: localhost\r\nno colon\r\n\r\n"},
      {"length",
       "POST /load?Demo=small.png HTTP/1.1\r\nHost: localhost\r\nContent-Length: -1\r\n\r\n"},
  };
  for (const auto& m : malformed) {
    SCOPED_TRACE(m.name);
    RawConn conn;
    conn.Send(m.bytes);
    std::string reply = conn.ReadAll();
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400");
    EXPECT_TRUE(conn.closed());
  }
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(program.Out().find("small.png"), std::string::npos) << "a refused request was bound:\n"
                                                                << program.Out();
  // The same request within the limit does reach load, which prints what it bound.
  RawConn fine;
  fine.Send(
      "POST /load?Demo=small.png HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(fine.ReadAll().substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(
      WaitFor([&] { return program.Out().find("{small.png ") != std::string::npos; }, seconds(5)))
      << program.Out();
  EXPECT_TRUE(program.Running());
}

TEST_F(Faults, BatchGoesOnPastFilesThatVanishOrCannotBeRead) {
  const fs::path dir = program.work() / "photos";
  fs::create_directories(dir);
  // Enough files that the run is still early when the last one is deleted.
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    ASSERT_TRUE(cv::imwrite((dir / name).string(), Object({480, 360}, {10 + i % 50, 20, 100, 80})));
  }
  // The run reads one file ahead of the one it crops: with f297 still waiting, f299 is unread.
  const fs::path doomed = dir / "f299.png", before_doomed = dir / "f297.png";
  fs::create_symlink("nowhere.png", dir / "dangling.png");
  WriteFile(dir / "bait.png", DicomBait());
  const fs::path unreadable = dir / "zz_unreadable.png";
  fs::copy_file(dir / "f000.png", unreadable);
  fs::permissions(unreadable, fs::perms::none);
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", Object({200, 150}, {30, 30, 90, 60}), jpeg);
  WriteFile(dir / "truncated.jpg", std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
  ASSERT_TRUE(program.Start()) << program.Err();

  HttpResult batch_answer;
  std::thread batch([&] { batch_answer = program.Post("/batch", BatchBody(dir)); });
  // Once every entry is listed, the last PNG goes; the file two before it still waiting for its
  // crop proves the deletion came first.
  const size_t listed = kFiles + 4;
  bool full = WaitFor(
      [&] {
        auto s = program.Status();
        return s["f"].is_array() && s["f"].size() == listed;
      },
      seconds(30));
  ASSERT_TRUE(full) << program.Status().dump();
  fs::remove(doomed);
  nlohmann::json at_deletion = program.Status();
  batch.join();

  EXPECT_TRUE(program.Running()) << program.Err();
  EXPECT_EQ(batch_answer.status, 200);
  EXPECT_EQ(batch_answer.body, "ok");
  nlohmann::json s = program.Status();
  EXPECT_EQ(s["statu"], true) << "the run went through the whole list";
  ASSERT_EQ(s["f"].size(), listed);
  EXPECT_EQ(Entry(s, dir / "dangling.png")["statu"], false);
  EXPECT_EQ(Entry(s, dir / "bait.png")["statu"], false);
  ASSERT_EQ(Entry(at_deletion, before_doomed)["statu"], false)
      << "the run had already come too near the deleted file; the window was missed";
  EXPECT_EQ(Entry(s, doomed)["statu"], false);
  EXPECT_FALSE(fs::exists(dir / "crop" / "f299.png"));
  // Root reads a file whatever its mode bits say.
  EXPECT_EQ(Entry(s, unreadable)["statu"], geteuid() == 0);
  // A truncated JPEG decodes partly or not at all; either way its entry says what happened.
  const bool truncated_cropped = Entry(s, dir / "truncated.jpg")["statu"] == true;
  EXPECT_EQ(fs::exists(dir / "crop" / "truncated.jpg"), truncated_cropped);
  for (int i = 0; i < kFiles - 1; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    ASSERT_EQ(Entry(s, dir / name)["statu"], true) << name;
    ASSERT_EQ(cv::imread((dir / "crop" / name).string()).size(), cv::Size(100, 80)) << name;
  }
}

// A pipe named like a picture and headers claiming 30000 x 30000 pixels are false entries: the run
// neither waits for a writer nor decodes the claim, and the next run is not queued behind it.
TEST_F(Faults, PipesAndPictureBombsHoldUpNoRun) {
  const fs::path dir = program.work() / "photos";
  fs::create_directories(dir);
  ASSERT_TRUE(cv::imwrite((dir / "a.png").string(), Object({200, 150}, {30, 30, 90, 60})));
  const fs::path pipe = dir / "p.png";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  WriteFile(dir / "q.png", PngClaiming(30000, 30000));
  WriteFile(dir / "r.jpg", JpegClaiming(30000, 30000));
  ASSERT_TRUE(program.Start()) << program.Err();
  for (int run = 1; run <= 2; ++run) {
    HttpResult answer;
    std::atomic<bool> done = false;
    std::thread batch([&] {
      answer = program.Post("/batch", BatchBody(dir));
      done = true;
    });
    bool finished = WaitFor([&] { return done.load(); }, seconds(60));
    if (!finished) close(open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // a writer that leaves
    batch.join();
    EXPECT_TRUE(finished) << "run " << run << " waited on the pipe or the bombs";
    EXPECT_EQ(answer.body, "ok");
    nlohmann::json s = program.Status();
    EXPECT_EQ(s["statu"], true);
    EXPECT_EQ(Entry(s, dir / "a.png")["statu"], true);
    for (const char* name : {"p.png", "q.png", "r.jpg"})
      EXPECT_EQ(Entry(s, dir / name)["statu"], false) << name;
  }
  EXPECT_TRUE(program.Running()) << program.Err();
}

// Source files whose cut-outs take long to encode and write (noise compresses badly; the black
// frame makes the noise the one contour), each with a small cut-out of an earlier run.
void MakeSlowBatch(const fs::path& dir, int files) {
  fs::create_directories(dir / "crop");
  cv::Mat image(2000, 2000, CV_8UC3, cv::Scalar::all(0));
  cv::Mat noise = image(cv::Rect(10, 10, 1980, 1980));
  cv::randu(noise, 1, 256);
  for (int i = 0; i < files; ++i) {
    std::string name = "f" + std::to_string(i) + ".png";
    ASSERT_TRUE(cv::imwrite((dir / name).string(), image));
    ASSERT_TRUE(cv::imwrite((dir / "crop" / name).string(), Object({50, 40}, {5, 5, 20, 20})));
  }
}

// Checks that every cut-out in crop is whole, the earlier run's or the new one; gives the names of
// the hidden files there.
std::vector<std::string> CheckCutOutsWhole(const fs::path& crop) {
  std::vector<std::string> hidden;
  for (const auto& e : fs::directory_iterator(crop)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) {
      EXPECT_TRUE(name.ends_with(".tmp")) << name << ": a later run would take it for a picture";
      hidden.push_back(name);
      continue;
    }
    cv::Mat cut = cv::imread(e.path().string(), cv::IMREAD_COLOR);
    EXPECT_TRUE(cut.size() == cv::Size(50, 40) || cut.cols > 1900)
        << name << " is cut off: " << cut.size() << ", " << fs::file_size(e.path()) << " bytes";
  }
  return hidden;
}

// Posts a batch over dir on a thread of its own; the answer may never come.
std::thread PostBatch(const ProgramProcess& program, const fs::path& dir) {
  return std::thread([&program, dir] {
    try {
      program.Post("/batch", BatchBody(dir.string(), 0));
    } catch (const std::exception&) {
      // the answer never comes: the program is killed
    }
  });
}

// Killed in the middle of a run, the program leaves every cut-out under its own name whole: the
// one of the earlier run or the new one, never a part of either.
TEST_F(Faults, AKilledRunLeavesEveryCutOutWhole) {
  const fs::path dir = program.work() / "photos";
  constexpr int kFiles = 6;
  MakeSlowBatch(dir, kFiles);
  ASSERT_TRUE(program.Start()) << program.Err();
  std::thread batch = PostBatch(program, dir);
  // Killed once the first cut-out is done, while the next are encoded and written.
  WaitFor([&] { return Entry(program.Status(), dir / "f0.png")["statu"] == true; }, seconds(60));
  std::this_thread::sleep_for(milliseconds(300));
  program.Kill();
  batch.join();
  CheckCutOutsWhole(dir / "crop");
}

// Killed at many points of a run, the program leaves whole cut-outs each time; the next run then
// leaves only cut-outs behind: the temporary files of killed processes go, those of a process
// that still runs and every other name stay.
TEST_F(Faults, AfterRunsKilledAtManyPointsTheNextRunLeavesOnlyCutOuts) {
  const fs::path dir = program.work() / "photos";
  constexpr int kFiles = 6, kKills = 12;
  MakeSlowBatch(dir, kFiles);
  std::set<std::string> left;  // temporary names found after the kills
  long killed = -1;
  for (int k = 0; k < kKills; ++k) {
    ASSERT_TRUE(program.Start()) << program.Err();
    killed = program.pid();
    std::thread batch = PostBatch(program, dir);
    std::this_thread::sleep_for(milliseconds(150 * k));
    program.Kill();
    batch.join();
    for (const auto& name : CheckCutOutsWhole(dir / "crop")) left.insert(name);
  }
  // As a kill between a temporary's name and its rename leaves it, and as earlier versions named
  // theirs; beside them a running process's temporary file and names that are not ours.
  const std::string gone = std::to_string(killed), alive = std::to_string(getpid());
  for (const std::string& name : {".cut." + gone + "-00000000000000ff.tmp", ".f1.png." + gone + "-3.tmp"})
    WriteFile(dir / "crop" / name, "left by a killed run");
  const std::vector<std::string> kept = {".cut." + alive + "-00000000000000ff.tmp", ".notes.tmp"};
  for (const auto& name : kept) WriteFile(dir / "crop" / name, "kept");

  ASSERT_TRUE(program.Start()) << program.Err();
  EXPECT_EQ(program.Post("/batch", BatchBody(dir.string(), 0)).body, "ok");
  std::vector<std::string> hidden = CheckCutOutsWhole(dir / "crop");
  std::sort(hidden.begin(), hidden.end());
  EXPECT_EQ(hidden, kept);
  size_t cut_outs = 0;
  for (const auto& e : fs::directory_iterator(dir / "crop"))
    cut_outs += !e.path().filename().string().starts_with(".");
  EXPECT_EQ(cut_outs, static_cast<size_t>(kFiles));
  std::printf("%d kills: %zu temporary files left behind by them, none after the next run\n",
              kKills, left.size());
}

TEST_F(Faults, ACropFolderThatCannotBeMadeFailsItsEntriesAndTouchesNothingElse) {
  // A regular file named crop stands where the sub-folder would go; it blocks root as well.
  const fs::path blocked = program.work() / "blocked";
  fs::create_directories(blocked);
  for (const char* name : {"a.png", "b.jpg", "c.bmp"})
    ASSERT_TRUE(cv::imwrite((blocked / name).string(), Object({60, 40}, {10, 10, 20, 15})));
  WriteFile(blocked / "crop", "not a folder");
  auto snapshot = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(blocked))
      files.emplace_back(e.path().filename().string(), ReadFile(e.path()));
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = snapshot();
  // Without write permission on the folder itself; only a user other than root is stopped by it.
  const fs::path locked = program.work() / "locked";
  fs::create_directories(locked);
  ASSERT_TRUE(cv::imwrite((locked / "d.png").string(), Object({60, 40}, {10, 10, 20, 15})));
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(program.Start()) << program.Err();

  EXPECT_EQ(program.Post("/batch", BatchBody(blocked)).body, "ok");
  nlohmann::json s = program.Status();
  EXPECT_EQ(s["statu"], true);
  ASSERT_EQ(s["f"].size(), 3u);
  for (const auto& e : s["f"]) EXPECT_EQ(e["statu"], false) << e.dump();
  EXPECT_EQ(snapshot(), before);

  if (geteuid() == 0) {
    std::printf(
        "running as root: the folder without write permission is written all the same, "
        "so that variant is not checked\n");
  } else {
    EXPECT_EQ(program.Post("/batch", BatchBody(locked)).body, "ok");
    s = program.Status();
    ASSERT_EQ(s["f"].size(), 1u);
    EXPECT_EQ(s["f"][0]["statu"], false);
    EXPECT_FALSE(fs::exists(locked / "crop"));
  }
  EXPECT_TRUE(program.Running());
}

TEST_F(Faults, DamagedFilesLoadAsAnErrorOrAPartialImage) {
  std::vector<uchar> jpeg;
  cv::Mat source = Object({200, 150}, {30, 30, 90, 60});
  cv::imencode(".jpg", source, jpeg);
  const struct {
    const char* name;
    size_t keep;
  } cuts[] = {{"half.jpg", jpeg.size() / 2},
              {"header.jpg", 20},
              {"marker.jpg", 2},
              {"last.jpg", jpeg.size() - 2}};
  WriteFile(program.work() / "bait.png", DicomBait());
  for (const auto& c : cuts)
    WriteFile(program.work() / c.name,
              std::string(jpeg.begin(), jpeg.begin() + static_cast<long>(c.keep)));
  ASSERT_TRUE(program.Start()) << program.Err();

  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    HttpResult r = program.Post("/load", R"({"demo":")" + std::string(c.name) + "\"}");
    ASSERT_EQ(r.status, 200);
    if (r.Header("Content-Type") == "application/json; charset=utf-8") {
      EXPECT_EQ(r.body, "\"加载文件错误\"");
    } else {
      cv::Mat preview = DecodePreview(r);
      EXPECT_EQ(preview.size(), source.size());
      EXPECT_EQ(preview.channels(), 3);
      EXPECT_EQ(DecodePreview(program.Post("/gray", "{}")).size(), source.size())
          << "the partial image is usable";
    }
    ASSERT_TRUE(program.Running()) << program.Err();
  }
  HttpResult bait = program.Post("/load", R"({"demo":"bait.png"})");
  EXPECT_EQ(bait.status, 200);
  EXPECT_EQ(bait.body, "\"加载文件错误\"");
  EXPECT_TRUE(program.Running()) << program.Err();
}

TEST_F(Faults, APreviewTooLargeToEncodeFailsOnlyItsRequest) {
  ASSERT_TRUE(cv::imwrite((program.work() / "wide.png").string(),
                          cv::Mat(1, 70000, CV_8UC3, cv::Scalar(9, 9, 9))));
  ASSERT_TRUE(
      cv::imwrite((program.work() / "small.png").string(), Object({120, 90}, {20, 15, 50, 40})));
  ASSERT_TRUE(program.Start()) << program.Err();

  HttpResult wide = program.Post("/load", R"({"demo":"wide.png"})");
  EXPECT_EQ(wide.status, 500);
  EXPECT_EQ(wide.body, "");
  ASSERT_TRUE(
      WaitFor([&] { return program.Err().find("unable to encode image.") != std::string::npos; },
              seconds(5)));
  static const std::regex kLine(
      R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} unable to encode image\.\n)");
  EXPECT_TRUE(std::regex_search(program.Err(), kLine)) << program.Err();
  EXPECT_TRUE(program.Running());
  ExpectChainWorks(program, "small.png", {120, 90});
}

}  // namespace
}  // namespace outcrop::testing
