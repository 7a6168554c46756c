// The built program started as a user starts it: it opens the browser on the local page, serves
// on the loopback interface at port 8080, and ends with status 1 when it cannot listen.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/jpeg_info.h"
#include "support/platform.h"
#include "support/program.h"
#include "support/test_http.h"
#include "util/base64.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

constexpr unsigned short kPort = 8080;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool CanConnect(const asio::ip::address& loopback) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({loopback, kPort}, ec);
  return !ec;
}

bool HasIpv6Loopback() {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(tcp::v6(), ec);
  if (!ec) acceptor.bind({asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

// The program running in a folder with a PATH of the test's choosing, its standard output and
// error going to files. The destructor kills it if it still runs, whatever the test did.
class Program {
 public:
  Program(const fs::path& cwd, const std::string& path_env, const fs::path& out,
          const fs::path& err) {
    std::vector<std::string> env;
    for (auto& e : testing::Environment())
      if (!e.starts_with("PATH=")) env.push_back(std::move(e));
    env.push_back("PATH=" + path_env);
    child_ = testing::Spawn(OUTCROP_BINARY, env, cwd, out, err);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit status once the program has ended, polling a bounded number of times.
  std::optional<int> WaitExit(int tries = 400) {
    std::optional<int> status;
    for (int i = 0; i < tries && !(status = child_.PollExit()); ++i) Pause();
    return status;
  }

  // True once port 8080 accepts connections, false if the program ended or never got there.
  bool WaitReady(int tries = 400) {
    for (int i = 0; i < tries; ++i) {
      if (CanConnect(asio::ip::address_v4::loopback())) return true;
      if (WaitExit(1)) return false;
      Pause();
    }
    return false;
  }

 private:
  testing::Child child_;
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
  // On Windows the launch goes through the system's own shell, which no stand-in replaces.
  if (!testing::kWindows) {
    EXPECT_EQ(WaitForFile(dir.path() / "opened", "http://localhost:8080/\n"),
              "http://localhost:8080/\n");
  }

  auto r = testing::Http(kPort, "POST", "/picture", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  auto info = testing::ParseJpeg(Base64Decode(r.body).value_or(""));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 384);
  EXPECT_EQ(info->height, 303);
  EXPECT_NE(("\n" + ReadFile(dir.path() / "out")).find("\npng\n"), std::string::npos);

  if (HasIpv6Loopback()) {
    EXPECT_TRUE(CanConnect(asio::ip::address_v6::loopback())) << "not listening on [::1]:8080";
  }
}

TEST_F(StartTest, WithoutABrowserLauncherPrintsTheErrorAndServesAllTheSame) {
  if (testing::kWindows) GTEST_SKIP() << "Windows always has its shell to launch the browser";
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
  if (!testing::kWindows) {
    EXPECT_EQ(
        WaitForFile(dir.path() / "opened", "http://localhost:8080/\nhttp://localhost:8080/\n"),
        "http://localhost:8080/\nhttp://localhost:8080/\n");
  }
  // The first one serves on.
  EXPECT_EQ(testing::Http(kPort, "POST", "/picture", "{}").status, 200);
  EXPECT_FALSE(first.WaitExit(1));
}

}  // namespace
}  // namespace outcrop
