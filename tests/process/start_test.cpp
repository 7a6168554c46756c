// The built program started as a user starts it: it opens the browser on the local page, serves
// on the loopback interface at port 8080, and ends with status 1 when it cannot listen.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>

#include "support/jpeg_info.h"
#include "support/platform.h"
#include "support/program.h"
#include "support/test_http.h"
#include "util/base64.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::Launcher;
using testing::ProgramProcess;

constexpr unsigned short kPort = 8080;
constexpr char kPage[] = "http://localhost:8080/\n";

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

// The program as a user starts it: the mode left to its default, the demo picture beside it.
class StartTest : public testing::ProgramTest {
 protected:
  StartTest() : ProgramTest({}) { CopyDemo(program); }

  static void CopyDemo(const ProgramProcess& p) {
    fs::copy_file(fs::path(OUTCROP_SOURCE_DIR) / "web" / "demo.png", p.work() / "demo.png");
  }

  // What the program's stand-in launcher was asked to open, once it is want or after a bounded
  // wait.
  static std::string WaitForCalls(const ProgramProcess& p, const std::string& want) {
    std::string got;
    testing::WaitFor([&] { return (got = p.BrowserCalls()) == want; }, std::chrono::seconds(10));
    return got;
  }
};

TEST_F(StartTest, OpensTheBrowserOnTheLocalPageAndServes) {
  ASSERT_TRUE(program.Start()) << program.Err();
  // On Windows the launch goes through the system's own shell, which no stand-in replaces.
  if (!testing::kWindows) {
    EXPECT_EQ(WaitForCalls(program, kPage), kPage);
  }

  auto r = testing::Http(kPort, "POST", "/picture", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  auto info = testing::ParseJpeg(Base64Decode(r.body).value_or(""));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 384);
  EXPECT_EQ(info->height, 303);
  EXPECT_NE(("\n" + program.Out()).find("\npng\n"), std::string::npos);

  if (HasIpv6Loopback()) {
    EXPECT_TRUE(CanConnect(asio::ip::address_v6::loopback())) << "not listening on [::1]:8080";
  }
}

TEST_F(StartTest, WithoutABrowserLauncherPrintsTheErrorAndServesAllTheSame) {
  if (testing::kWindows) GTEST_SKIP() << "Windows always has its shell to launch the browser";
  ProgramProcess bare(OUTCROP_BINARY, {}, Launcher::kNone);
  CopyDemo(bare);
  ASSERT_TRUE(bare.Start()) << bare.Err();
  auto r = testing::Http(kPort, "POST", "/picture", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200);
  std::string out = bare.Out();
  auto at = out.find("xdg-open");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find('\n', at), std::string::npos) << "the error line has no line end";
  EXPECT_EQ(bare.BrowserCalls(), "");
}

TEST_F(StartTest, SecondInstanceOnATakenPortEndsWithStatus1) {
  ASSERT_TRUE(program.Start()) << program.Err();
  ProgramProcess second(OUTCROP_BINARY, {});
  second.Launch();
  EXPECT_EQ(second.WaitExit(std::chrono::seconds(10)), 1);
  std::string err = second.Err();
  ASSERT_NE(err.find("127.0.0.1:8080"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  // The second instance launched the browser too, before it failed to listen.
  if (!testing::kWindows) {
    EXPECT_EQ(WaitForCalls(program, kPage), kPage);
    EXPECT_EQ(WaitForCalls(second, kPage), kPage);
  }
  // The first one serves on.
  EXPECT_EQ(testing::Http(kPort, "POST", "/picture", "{}").status, 200);
  EXPECT_TRUE(program.Running());
}

}  // namespace
}  // namespace outcrop
