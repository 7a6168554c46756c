// The built program started as a user starts it: it opens the browser on the local page, serves
// on the loopback interface at port 8080, and ends with status 1 when it cannot listen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/jpeg_info.h"
#include "support/program.h"
#include "support/test_http.h"
#include "util/base64.h"

extern char** environ;

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

constexpr unsigned short kPort = 8080;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

bool CanConnect(int family) {
  int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(kPort);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::close(fd);
  return rc == 0;
}

bool HasIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The program running in a folder with a PATH of the test's choosing, its standard output and
// error going to files. The destructor kills it if it still runs, whatever the test did.
class Program {
 public:
  Program(const fs::path& cwd, const std::string& path_env, const fs::path& out,
          const fs::path& err) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + path_env);
    pid_ = testing::Spawn(OUTCROP_BINARY, env, cwd, out, err);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit status once the program has ended, polling a bounded number of times.
  std::optional<int> WaitExit(int tries = 400) {
    for (int i = 0; i < tries && !status_; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      else
        Pause();
    }
    return status_;
  }

  // True once port 8080 accepts connections, false if the program ended or never got there.
  bool WaitReady(int tries = 400) {
    for (int i = 0; i < tries; ++i) {
      if (CanConnect(AF_INET)) return true;
      if (WaitExit(1)) return false;
      Pause();
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ProgramPortFree())
      GTEST_SKIP() << "port 8080 is taken by another program; the program under test needs it";
    fs::create_directories(bin);
    fs::create_directories(empty_bin);
    fs::copy_file(fs::path(OUTCROP_SOURCE_DIR) / "web" / "demo.png", dir.path() / "demo.png");
    // A browser launcher that only notes what it was asked to open.
    testing::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                             (dir.path() / "opened").string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }

  std::string WaitForFile(const fs::path& p, const std::string& want) {
    std::string got;
    for (int i = 0; i < 400 && (got = ReadFile(p)) != want; ++i) Pause();
    return got;
  }

  testing::TempWorkDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path empty_bin = dir.path() / "nothing";
};

TEST_F(StartTest, OpensTheBrowserOnTheLocalPageAndServes) {
  Program program(dir.path(), bin.string(), dir.path() / "out", dir.path() / "err");
  ASSERT_TRUE(program.WaitReady()) << ReadFile(dir.path() / "err");
  EXPECT_EQ(WaitForFile(dir.path() / "opened", "http://localhost:8080/\n"),
            "http://localhost:8080/\n");

  auto r = testing::Http(kPort, "POST", "/picture", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  auto info = testing::ParseJpeg(Base64Decode(r.body).value_or(""));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 384);
  EXPECT_EQ(info->height, 303);
  EXPECT_NE(("\n" + ReadFile(dir.path() / "out")).find("\npng\n"), std::string::npos);

  if (HasIpv6Loopback()) {
    EXPECT_TRUE(CanConnect(AF_INET6)) << "not listening on [::1]:8080";
  }
}

TEST_F(StartTest, WithoutABrowserLauncherPrintsTheErrorAndServesAllTheSame) {
  Program program(dir.path(), empty_bin.string(), dir.path() / "out", dir.path() / "err");
  ASSERT_TRUE(program.WaitReady()) << ReadFile(dir.path() / "err");
  auto r = testing::Http(kPort, "POST", "/picture", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200);
  std::string out = ReadFile(dir.path() / "out");
  auto at = out.find("xdg-open");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find('\n', at), std::string::npos) << "the error line has no line end";
  EXPECT_FALSE(fs::exists(dir.path() / "opened"));
}

TEST_F(StartTest, SecondInstanceOnATakenPortEndsWithStatus1) {
  Program first(dir.path(), bin.string(), dir.path() / "out1", dir.path() / "err1");
  ASSERT_TRUE(first.WaitReady()) << ReadFile(dir.path() / "err1");
  Program second(dir.path(), bin.string(), dir.path() / "out2", dir.path() / "err2");
  EXPECT_EQ(second.WaitExit(), 1);
  std::string err = ReadFile(dir.path() / "err2");
  ASSERT_NE(err.find("127.0.0.1:8080"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  // The second instance launched the browser too, before it failed to listen.
  EXPECT_EQ(WaitForFile(dir.path() / "opened", "http://localhost:8080/\nhttp://localhost:8080/\n"),
            "http://localhost:8080/\nhttp://localhost:8080/\n");
  // The first one serves on.
  EXPECT_EQ(testing::Http(kPort, "POST", "/picture", "{}").status, 200);
  EXPECT_FALSE(first.WaitExit(1));
}

}  // namespace
}  // namespace outcrop
