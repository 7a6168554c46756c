// The real program when the process runs out of file handles or of room for a connection's
// thread: it may leave the connections it cannot take unanswered or close them, but it must not
// die or spin, and it serves again as soon as the resources come back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/program.h"
#include "support/test_http.h"

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A connected socket to the program on the loopback address of that family; -1 when it failed.
int Connect(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (family == AF_INET) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kProgramPort);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kProgramPort);
    v6->sin6_addr = in6addr_loopback;
  }
  socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Client connections to the program, closed with the object.
class Connections {
 public:
  // Each connection sends first, when that is not empty.
  explicit Connections(int count, int family = AF_INET, std::string_view first = "") {
    for (int i = 0; i < count; ++i) {
      int fd = Connect(family);
      if (fd >= 0 && !first.empty()) send(fd, first.data(), first.size(), MSG_NOSIGNAL);
      if (fd >= 0) {
        ++connected_;
        fds_.push_back(fd);
      }
    }
  }
  ~Connections() { Close(); }
  int connected() const { return connected_; }
  void Close() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
  int connected_ = 0;
};

// The status answer's first line, or "" when none came within a second or nothing listens.
std::string StatusLine() {
  try {
    std::string answer =
        RawExchange(kProgramPort,
                    "GET /getstatu HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 1000);
    return answer.substr(0, answer.find("\r\n"));
  } catch (const std::exception&) {
    return "";
  }
}

bool Answers() { return StatusLine() == "HTTP/1.1 200 OK"; }

// A status request on a new connection of that family: the answer's first line, or "" when none
// came within 5 s (far beyond the program's own limits: the bound only keeps a test from hanging).
std::string StatusLineOver(int family) {
  int fd = Connect(family);
  if (fd < 0) return "";
  timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string ask = "GET /getstatu HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
    char buf[4096];
    ssize_t n;
    while (answer.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
      answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// Raises this process's own open-file limit to at least want; false when the hard limit is lower.
bool RaiseOwnFileLimit(rlim_t want) {
  rlimit now{};
  if (getrlimit(RLIMIT_NOFILE, &now) != 0) return false;
  if (now.rlim_cur >= want) return true;
  if (now.rlim_max != RLIM_INFINITY && now.rlim_max < want) return false;
  rlimit next{want, now.rlim_max};
  return setrlimit(RLIMIT_NOFILE, &next) == 0;
}

// The descriptor numbers the process has open, in order.
std::vector<long> OpenFiles(pid_t pid) {
  std::vector<long> fds;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    fds.push_back(std::stol(e.path().filename().string()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

// A new descriptor takes the lowest free number below the limit, whatever is open above it (the
// program may inherit handles from whoever started the tests). The limit that leaves exactly
// `room` free numbers.
long LimitLeaving(const std::vector<long>& open, long room) {
  long n = 0;
  for (size_t i = 0; room > 0; ++n)
    if (i < open.size() && open[i] == n)
      ++i;
    else
      --room;
  return n;
}

// Whether the process has taken every handle it can below the limit. The clients here use IPv4;
// the accept blocked on the program's IPv6 loopback socket reserves the lowest free number before
// it waits, unseen in /proc, so that one number may stay free.
bool Full(const std::vector<long>& open, long limit) {
  auto below = std::count_if(open.begin(), open.end(), [&](long fd) { return fd < limit; });
  return limit - below <= 1;
}

// What each open descriptor of the process refers to, for a failure's message.
std::string HandleList(pid_t pid) {
  std::string out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    out += e.path().filename().string() + "=" + fs::read_symlink(e.path(), ec).string() + " ";
  return out;
}

long VmSizeKiB(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmSize:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 7));
}

using Resource = decltype(RLIMIT_AS);

// Changes a running process's limit, as the system's own prlimit tool does.
void SetSoftLimit(pid_t pid, Resource resource, rlim_t value) {
  rlimit now{};
  ASSERT_EQ(prlimit(pid, resource, nullptr, &now), 0);
  rlimit next{value, now.rlim_max};
  ASSERT_EQ(prlimit(pid, resource, &next, nullptr), 0);
}

// Every test here runs the built program and takes a resource from it while it serves.
class Resources : public ProgramTest {};

TEST_F(Resources, ServesAgainAfterRunningOutOfFileHandles) {
  if (kSanitized)
    GTEST_SKIP() << "the undefined-behaviour sanitizer checks a type it has not met yet through a "
                    "pipe of its own; with no file handle left it reports a false type error and "
                    "ends the program";
  ASSERT_TRUE(program.Start()) << program.Err();
  ASSERT_TRUE(Answers());
  // Room for a few connections beyond what the program holds, far below its connection cap.
  const long limit = LimitLeaving(OpenFiles(program.pid()), 16);
  SetSoftLimit(program.pid(), RLIMIT_NOFILE, static_cast<rlim_t>(limit));

  {
    // Idle clients take every handle left, and more wait in the backlog.
    Connections idle(300);
    ASSERT_EQ(idle.connected(), 300);
    ASSERT_TRUE(WaitFor([&] { return Full(OpenFiles(program.pid()), limit); }, seconds(10)))
        << "free handles are left below " << limit << "; open: " << HandleList(program.pid());
    EXPECT_EQ(StatusLine(), "") << "answered with no handle left";
    EXPECT_TRUE(program.Running()) << program.Err();
  }
  // Once they are gone, the handles come free and a request is answered again.
  EXPECT_TRUE(WaitFor(Answers, seconds(20))) << "no answer after the clients left";
  EXPECT_TRUE(program.Running()) << program.Err();
}

// 2000 connections that ask nothing, held open on either loopback address, keep no newcomer
// waiting behind them: each newcomer is answered, the idle ones give way, and the program's
// threads stay within its connection cap. The newcomers' times are printed, not judged.
TEST_F(Resources, IdleConnectionsKeepNoNewcomerWaiting) {
  constexpr int kIdle = 2000, kNewcomers = 20;
  if (!RaiseOwnFileLimit(kIdle + 200)) GTEST_SKIP() << "this test may not open 2000 sockets";
  ASSERT_TRUE(program.Start()) << program.Err();
  ASSERT_TRUE(Answers());
  const long base_threads = program.Threads();
  for (int family : {AF_INET, AF_INET6}) {
    const char* name = family == AF_INET ? "127.0.0.1" : "::1";
    SCOPED_TRACE(name);
    Connections idle(kIdle, family);
    ASSERT_EQ(idle.connected(), kIdle);
    std::vector<double> ms;
    long peak_threads = 0;
    for (int i = 0; i < kNewcomers; ++i) {
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(StatusLineOver(family), "HTTP/1.1 200 OK") << "newcomer " << i;
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                       .count());
      peak_threads = std::max(peak_threads, program.Threads());
    }
    // The connection threads (64 at most), a few of them still ending, beside the program's own.
    EXPECT_LE(peak_threads, base_threads + 64 + 4);
    std::sort(ms.begin(), ms.end());
    std::printf("%s, %d idle connections held: %d newcomers answered in %.2f ms (median), %.2f ms "
                "(slowest); threads at most %ld (%ld before)\n",
                name, kIdle, kNewcomers, ms[ms.size() / 2], ms.back(), peak_threads, base_threads);
  }
  EXPECT_TRUE(program.Running()) << program.Err();
}

TEST_F(Resources, AConnectionWithoutAThreadIsClosedAndTheServiceGoesOn) {
  if (kSanitized)
    GTEST_SKIP() << "a sanitizer reserves its shadow memory up front and needs more as threads "
                    "start, so an address-space limit would stop the sanitizer itself";
  ASSERT_TRUE(program.Start()) << program.Err();
  const long base_threads = program.Threads();
  ASSERT_TRUE(Answers());
  // The answering connection's thread is joined, and its stack back in the thread library's
  // keeping, before the limit: else it could come free for the request below.
  ASSERT_TRUE(WaitFor([&] { return program.Threads() <= base_threads; }, seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the housekeeper joins it
  // Two MiB of address space to spare: enough for small allocations, not for a thread's stack.
  long vm = VmSizeKiB(program.pid());
  ASSERT_GT(vm, 0);
  SetSoftLimit(program.pid(), RLIMIT_AS, static_cast<rlim_t>(vm + 2048) * 1024);
  {
    // These take the stacks the thread library keeps from connections that ended: each has begun
    // a request (a connection that has sent nothing holds no thread).
    Connections idle(8, AF_INET, "GET /getstatu HTTP/1.1\r\n");
    // Time for the waiter to hand them over, which each new thread takes a stack for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(StatusLine(), "") << "a thread was made beyond the limit";
    EXPECT_TRUE(program.Running()) << program.Err();
    SetSoftLimit(program.pid(), RLIMIT_AS, RLIM_INFINITY);
  }
  EXPECT_TRUE(WaitFor(Answers, seconds(20))) << "no answer once memory was back";
  EXPECT_TRUE(program.Running()) << program.Err();
}

// The bars picture: one tall bar and 32 long thin ones, each over the least share of the frame.
// Scaled to the tall one's height side by side, the thin ones would make a row of some
// 10,000,000 x 981 pixels.
cv::Mat Bars() {
  cv::Mat image(1000, 4000, CV_8UC3, cv::Scalar::all(0));
  image(cv::Rect(5, 10, 50, 981)).setTo(cv::Scalar::all(255));
  for (int i = 0; i < 32; ++i) image(cv::Rect(60, 12 + 30 * i, 3900, 12)).setTo(cv::Scalar::all(255));
  return image;
}

// A 1000 x 1000 grid of 2 x 2 dots every 4 pixels: 62,500 objects.
cv::Mat Dots() {
  cv::Mat image(1000, 1000, CV_8UC3, cv::Scalar::all(0));
  for (int y = 2; y + 2 < 1000; y += 4)
    for (int x = 2; x + 2 < 1000; x += 4) image(cv::Rect(x, y, 2, 2)).setTo(cv::Scalar::all(255));
  return image;
}

void WritePng(const fs::path& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".png", image, bytes));
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

const char kThreshold[] = R"({"threshold":{"thresh":127,"maxvalue":255,"threshold_type":0},)";

// Under an address-space limit of 2 GiB beyond what the program holds at rest, the worst pictures
// for several objects are served: the preview of the bars' cut-outs side by side, and a run over
// the dots (whose cut-outs were each encoded, with room for their raw size, before the first was
// written). The memory they take is measured in bench/; this says only that it is bounded.
TEST_F(Resources, SeveralObjectsStayWithinAFewPictures) {
  if (kSanitized)
    GTEST_SKIP() << "a sanitizer reserves its shadow memory up front, beyond any limit set here";
  WritePng(program.work() / "bars.png", Bars());
  fs::create_directory(program.work() / "dots");
  WritePng(program.work() / "dots" / "dots.png", Dots());
  ASSERT_TRUE(program.Start()) << program.Err();
  ASSERT_TRUE(Answers());
  long vm = VmSizeKiB(program.pid());
  ASSERT_GT(vm, 0);
  SetSoftLimit(program.pid(), RLIMIT_AS, static_cast<rlim_t>(vm + (2 << 20)) * 1024);

  const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
  HttpResult chain = Http(kProgramPort, "POST", "/chain?fit=256",
                          std::string(kThreshold) + R"("demo":"bars.png","objects":"all"})", json);
  ASSERT_EQ(chain.status, 200) << chain.body.substr(0, 200);
  nlohmann::json steps = nlohmann::json::parse(chain.body)["steps"];
  ASSERT_EQ(steps.size(), 6u) << chain.body.substr(0, 2000);
  const nlohmann::json& crop = steps[5];
  EXPECT_EQ(crop["status"], 200) << crop.value("error", "");
  EXPECT_FALSE(crop["body"].get<std::string>().empty());
  // The row it shows smaller: over ten million pixels long at the tall bar's height.
  std::string full = crop.value("picture_size", "");
  EXPECT_GT(std::atol(full.c_str()), 10000000L) << full;

  HttpResult run = Http(kProgramPort, "POST", "/batch",
                        std::string(kThreshold) + R"("dir":"dots","objects":"all","min_share":0})", json);
  EXPECT_EQ(run.status, 200);
  EXPECT_EQ(run.body, "ok");
  size_t written = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(program.work() / "dots" / "crop" / "objects" / "dots.png", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++written;
  EXPECT_EQ(written, 64u);
  SetSoftLimit(program.pid(), RLIMIT_AS, RLIM_INFINITY);
  EXPECT_TRUE(program.Running()) << program.Err();
}

}  // namespace
}  // namespace outcrop::testing
