// The console of the real program: start-up lines by mode, the refusal of an unknown mode or of
// tuned fields that do not set, the access log with standard output in a file, recovery entries
// and the listening error.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "http/console_text.h"
#include "support/platform.h"
#include "support/program.h"
#include "support/test_http.h"
#include "util/platform.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::Http;
using testing::ReadFile;
using testing::WriteFile;

// The tests hand the program no port, and the expected console texts spell 8080 out again, so this
// value and those strings have to change together.
constexpr unsigned short kPort = 8080;

// The built program in a mode (unset: the default), its terminal one that shows colours, so that
// only standard output going to a file keeps them off.
class Program : public testing::ProgramProcess {
 public:
  explicit Program(std::optional<std::string> mode)
      : ProgramProcess(OUTCROP_BINARY, Env(std::move(mode))) {}

 private:
  // Static because it runs for the base class's constructor argument, before this object exists.
  // An unset mode adds no OUTCROP_MODE entry at all, which differs from adding an empty one.
  static std::vector<std::string> Env(std::optional<std::string> mode) {
    std::vector<std::string> env = {"TERM=xterm-256color"};
    if (mode) env.push_back("OUTCROP_MODE=" + *mode);
    return env;
  }
};

// Starts the program and waits until it serves (in debug mode, until its start-up is written too);
// skips when another program took the port between the check and the start.
#define START_SERVING(p, debug)                                                                    \
  do {                                                                                             \
    if (!(p).Start() || !testing::WaitFor(                                                         \
                            [&] {                                                                  \
                              return !(debug) ||                                                   \
                                     (p).Out().find("Listening and serving") != std::string::npos; \
                            },                                                                     \
                            std::chrono::seconds(10))) {                                           \
      if ((p).Err().find("listen tcp 127.0.0.1:8080") != std::string::npos)                        \
        GTEST_SKIP() << "port 8080 was taken by another program meanwhile: " << (p).Err();         \
      FAIL() << "the program does not serve: " << (p).Err();                                       \
    }                                                                                              \
  } while (false)

// Blank lines stay as empty strings and a final newline adds no extra entry: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The closing bracket in the prefix matters: debug lines start with "[OUTCROP-debug] ", so they do
// not match and are left out of the count.
std::vector<std::string> AccessLines(const std::string& out) {
  std::vector<std::string> lines;
  for (auto& l : Lines(out))
    if (l.starts_with("[OUTCROP] ")) lines.push_back(l);
  return lines;
}

// Checks the columns of an uncoloured access line: status, duration in 13 characters, client in
// 15, method in 7, then the quoted target.
void ExpectAccessLine(const std::string& line, int status, const std::string& method,
                      const std::string& quoted_target) {
  SCOPED_TRACE(line);
  std::vector<std::string> cols;
  std::istringstream in(line);
  // Four bars give five columns. A target that itself contains a bar would be split further and
  // fail the count, so callers pass targets without one.
  for (std::string col; std::getline(in, col, '|');) cols.push_back(col);
  ASSERT_EQ(cols.size(), 5u);
  // The time differs on each run, so only the length of this column is compared, with a sample of
  // the same layout: 32 characters.
  EXPECT_EQ(cols[0].size(), std::string("[OUTCROP] 2024/01/02 - 15:04:05 ").size());
  EXPECT_EQ(cols[1], " " + std::to_string(status) + " ");
  // The 13 characters of the duration plus one space on each side.
  EXPECT_EQ(CharCount(cols[2]), 15u);
  EXPECT_NE(cols[2].find_last_of("s"), std::string::npos);
  // The nine characters of the address are right-aligned in 15, which gives six spaces, and the
  // space after the bar makes seven.
  EXPECT_EQ(cols[3], "       127.0.0.1 ");
  // For GET this is a space, the name, four spaces of padding up to 7, two more spaces and then
  // the target in its quotes.
  EXPECT_EQ(cols[4], " " + PadRight(method, 7) + "  " + quoted_target);
}

TEST(Console, DebugModeWritesTheStartLinesInOrder) {
  SKIP_UNLESS_PROGRAM_PORT_FREE();
  Program p(std::nullopt);
  // Waits for the listening line as well, because the start-up text is compared below and must be
  // complete by then.
  START_SERVING(p, true);
  EXPECT_EQ(Http(kPort, "POST", "/picture/", "{}").status, 307);
  EXPECT_EQ(Http(kPort, "GET", "/nope").status, 404);
  std::string out = p.Out();
  SCOPED_TRACE(out);

  const std::string tag = "[OUTCROP-debug] ";
  // rfind with position 0 can match only at the very start, so this is a prefix test: nothing may
  // be written before the first warning.
  EXPECT_EQ(out.rfind(tag +
                          "[WARNING] Creating an Engine instance with the Logger and Recovery "
                          "middleware already attached.\n\n" +
                          tag + "[WARNING] Running in \"debug\" mode.",
                      0),
            0u);
  std::vector<std::string> in_order = {
      "OUTCROP_MODE=release",
      "outcrop::SetMode(outcrop::kReleaseMode)",
      tag + "GET    /                         --> ",
      tag + "HEAD   /                         --> ",
      tag + "POST   /picture                  --> ",
      tag +
          "[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n",
      tag + "Listening and serving HTTP on 127.0.0.1:8080",
      tag + "redirecting request 307: /picture --> /picture\n",
      "[OUTCROP] ",
  };
  // Each search starts where the previous match ended, so a text that appears only earlier counts
  // as missing. After a miss the position stays put, and the remaining texts are still checked
  // against the last one found.
  size_t at = 0;
  for (const auto& text : in_order) {
    size_t found = out.find(text, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << text;
    if (found != std::string::npos) at = found + text.size();
  }
  for (const auto& line : Lines(out)) {
    // Picks the route lines by the handler's name after the arrow. The redirect line has an arrow
    // too, but a path follows it, so it is not held to the handler count.
    if (line.find(" --> outcrop") != std::string::npos) {
      EXPECT_TRUE(line.ends_with(" (3 handlers)")) << line;
    }
  }
  // The redirect gets no access line; the 404 does.
  auto lines = AccessLines(out);
  ASSERT_EQ(lines.size(), 1u);
  ExpectAccessLine(lines[0], 404, "GET", "\"/nope\"");
  EXPECT_EQ(p.Err(), "");
}

TEST(Console, ReleaseModeKeepsOnlyAccessLinesAndRecoveryEntries) {
  SKIP_UNLESS_PROGRAM_PORT_FREE();
  Program p(std::string("release"));
  WriteFile(p.work() / "index.html", "<p>page</p>");
  // Release mode writes no listening line, so waiting for one would run into the ten-second limit
  // and fail the test.
  START_SERVING(p, false);
  EXPECT_EQ(Http(kPort, "GET", "/").status, 200);
  // The access line must show the query as it was sent, with %20 not decoded and x still without a
  // value.
  EXPECT_EQ(Http(kPort, "GET", "/nope?q=a%20b&x").status, 404);
  EXPECT_EQ(Http(kPort, "POST", "/picture", "{}", {{"Content-Type", "application/json"}}).status,
            500);
  EXPECT_EQ(Http(kPort, "POST", "/picture/", "{}").status, 307);
  std::string out = p.Out(), err = p.Err();
  SCOPED_TRACE(out);
  EXPECT_EQ(out.find("[OUTCROP-debug]"), std::string::npos);
  EXPECT_EQ(out.find('\033'), std::string::npos);
  auto lines = AccessLines(out);
  // Four requests but three lines, since the redirect is not logged here either.
  ASSERT_EQ(lines.size(), 3u);
  ExpectAccessLine(lines[0], 200, "GET", "\"/\"");
  ExpectAccessLine(lines[1], 404, "GET", "\"/nope?q=a%20b&x\"");
  ExpectAccessLine(lines[2], 500, "POST", "\"/picture\"");
  // The release entry names the failure and the stack, not the request.
  EXPECT_NE(err.find("\033[31m"), std::string::npos) << err;
  EXPECT_NE(err.find(" panic recovered:\nno preview picture to write\n 0# "), std::string::npos)
      << err;
  EXPECT_EQ(err.find("POST /picture HTTP/1.1"), std::string::npos) << err;
  EXPECT_EQ(err.find("[OUTCROP-debug]"), std::string::npos) << err;
}

TEST(Console, FailingHandlerWritesADebugRecoveryEntryWithMaskedCredentials) {
  SKIP_UNLESS_PROGRAM_PORT_FREE();
  Program p(std::string("debug"));  // and no demo.png, so /picture has nothing to show
  START_SERVING(p, true);
  // Each of the three credentials contains the word "secret", so a single search for it further
  // down covers them all. X-Note shows that other headers are still printed.
  auto res = Http(kPort, "POST", "/picture", "{}",
                  {{"Authorization", "Bearer secret-a"},
                   {"Cookie", "session=secret-b"},
                   {"Proxy-Authorization", "Basic secret-c"},
                   {"X-Note", "kept"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(Http(kPort, "GET", "/nope").status, 404);  // the service goes on

  std::string err = p.Err();
  SCOPED_TRACE(err);
  EXPECT_EQ(err.rfind("\n\n\033[31m", 0), 0u);
  size_t head = err.find("[Recovery] ");
  ASSERT_NE(head, std::string::npos);
  EXPECT_NE(err.find(" panic recovered:\nPOST /picture HTTP/1.1\r\n", head), std::string::npos);
  // The line break before each name ties the match to the start of a header. Without it,
  // "Authorization: *" would also be found inside "Proxy-Authorization: *".
  for (const char* masked : {"\r\nAuthorization: *", "\r\nCookie: *", "\r\nProxy-Authorization: *"})
    EXPECT_NE(err.find(masked), std::string::npos) << masked;
  EXPECT_EQ(err.find("secret"), std::string::npos);
  EXPECT_NE(err.find("\r\nX-Note: kept"), std::string::npos);
  EXPECT_NE(err.find("\nno preview picture to write\n 0# "), std::string::npos);
  EXPECT_NE(err.find("outcrop::Recovery"), std::string::npos);
  // The colour opened at the start of the entry is reset at its end, and nothing follows it: the
  // later 404 leaves no trace on standard error.
  EXPECT_TRUE(err.ends_with("\033[0m\n"));

  auto lines = AccessLines(p.Out());
  ASSERT_EQ(lines.size(), 2u);
  ExpectAccessLine(lines[0], 500, "POST", "\"/picture\"");
  ExpectAccessLine(lines[1], 404, "GET", "\"/nope\"");
}

TEST(Console, UnknownModeRefusesTheStart) {
  // The capital letter is the point: mode names are matched by exact case, so this is not
  // "release".
  Program p(std::string("Release"));
  // The program is expected to exit without serving, so it is launched directly; START_SERVING
  // would report that exit as a failure.
  p.Launch();
  std::optional<int> status = p.WaitExit(std::chrono::seconds(10));
  // The status is empty when the program has not exited within the ten seconds, so this must stop
  // the test before the value is read.
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  std::string err = p.Err();
  EXPECT_NE(err.find("\"Release\""), std::string::npos) << err;
  EXPECT_NE(err.find("debug, release and test"), std::string::npos) << err;
  EXPECT_EQ(p.Out(), "");
  EXPECT_EQ(p.BrowserCalls(), "");
}

// OUTCROP_TUNE is read before anything is launched or served: a field that does not set stops the
// start with status 2, and the fields it sets are the ones the server answers by.
TEST(Console, TunedFieldsStandInTheRulesAndOneThatDoesNotSetRefusesTheStart) {
  for (const char* list : {"judge.nothing=1", "judge.held=much", "scan.level=60;ground=1",
                           "suggest.ranks=2.5"}) {
    SCOPED_TRACE(list);
    testing::ProgramProcess p(OUTCROP_BINARY,
                              {"OUTCROP_MODE=release", std::string("OUTCROP_TUNE=") + list});
    p.Launch();
    std::optional<int> status = p.WaitExit(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 2);
    std::string err = p.Err();
    EXPECT_EQ(err.rfind("outcrop: OUTCROP_TUNE: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(p.Out(), "");
    EXPECT_EQ(p.BrowserCalls(), "");
  }
  SKIP_UNLESS_PROGRAM_PORT_FREE();
  testing::ProgramProcess p(OUTCROP_BINARY,
                            {"OUTCROP_MODE=release", "OUTCROP_TUNE=judge.whole_share=0.9;scan.level=60"});
  ASSERT_TRUE(p.Start());
  nlohmann::json rules = nlohmann::json::parse(Http(kPort, "GET", "/rules").body, nullptr, false);
  nlohmann::json outcomes = nlohmann::json::parse(Http(kPort, "GET", "/outcomes").body, nullptr, false);
  EXPECT_EQ(rules["whole_share"], 0.9);
  EXPECT_EQ(outcomes["whole_share"], 0.9);
  EXPECT_EQ(rules["speck_share"], outcomes["speck_share"]);
  nlohmann::json scan;
  for (const nlohmann::json& row : rules["detectors"])
    if (row["name"] == "scan") scan = row;
  ASSERT_FALSE(scan.is_null()) << rules.dump();
  EXPECT_EQ(scan["levels"][0]["thresh"], 60);
}

TEST(Console, ListeningErrorGoesToStandardErrorWithStatusOne) {
  SKIP_UNLESS_PROGRAM_PORT_FREE();
  // Bound as the program binds, the holder gets past connections of earlier tests still in
  // TIME_WAIT; a listening socket keeps the port from the program all the same.
  boost::asio::io_context io;
  // Declared outside the loop so that the port stays held for both modes; it is released when the
  // test ends.
  boost::asio::ip::tcp::acceptor holder(io);
  boost::system::error_code ec;
  holder.open(boost::asio::ip::tcp::v4(), ec);
  // The address option has to be set after opening and before binding to have an effect on the
  // bind. Each step runs only if the one before succeeded, so ec keeps the first error for the
  // message below.
  if (!ec) ec = ReserveAddress(holder);
  if (!ec) holder.bind({boost::asio::ip::address_v4::loopback(), kPort}, ec);
  if (!ec) holder.listen(1, ec);
  ASSERT_FALSE(ec) << ec.message();
  for (std::optional<std::string> mode :
       {std::optional<std::string>(), std::optional<std::string>("release")}) {
    SCOPED_TRACE(mode.value_or("unset"));
    Program p(mode);
    p.Launch();
    std::optional<int> status = p.WaitExit(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    std::string err = p.Err(), out = p.Out();
    // With the mode unset the line carries the debug tag; in release it starts directly with
    // "[ERROR]". The system's own wording after the last colon is left unchecked.
    std::string want =
        (mode ? "" : "[OUTCROP-debug] ") + std::string("[ERROR] listen tcp 127.0.0.1:8080: ");
    EXPECT_EQ(err.rfind(want, 0), 0u) << err;
    // The first newline is also the last character, so the error is exactly one line.
    EXPECT_EQ(err.find("\n"), err.size() - 1) << err;
    EXPECT_EQ(out.find("Listening and serving"), std::string::npos) << out;
    // Compares two truths: debug lines must be absent when a mode was given (release) and present
    // when it was unset.
    EXPECT_EQ(out.find("[OUTCROP-debug]") == std::string::npos, mode.has_value()) << out;
  }
}

}  // namespace
}  // namespace outcrop
