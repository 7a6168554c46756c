// The page route over a real socket: index.html from the working directory, with the headers,
// ranges and conditional answers of a standard file server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

using testing::Http;
using testing::HttpResult;

// Serves a known index.html from a temporary folder through a live server and compares status,
// headers and body with what HTTP prescribes for plain, ranged and conditional requests. The
// fixture writes the page with a fixed modification time before each test, so dates and sizes can
// be compared exactly. Get sends extra headers with a GET for the page, while HEAD requests go
// through Http or a raw exchange. The error tests remove, replace or lock the file and share one
// check for the plain-text answer.
constexpr char kPage[] = "<!doctype html><title>outcrop</title><p>0123456789</p>\n";
// This and the text below describe the same moment and must change together. Whole seconds matter,
// because HTTP dates carry nothing finer.
constexpr long long kModified = 1577934245;  // 2020-01-02 03:04:05 UTC
constexpr char kModifiedText[] = "Thu, 02 Jan 2020 03:04:05 GMT";

class PageTest : public ::testing::Test {
 protected:
  // The server member already exists when this runs, so the page is written under a live server.
  void SetUp() override { WritePage(kPage); }

  void WritePage(const std::string& content) {
    testing::WriteFile("index.html", content);
    // The time has to be set after the write, which would otherwise leave the current time on the
    // file.
    auto when = std::chrono::system_clock::time_point(std::chrono::seconds(kModified));
    // The file clock may count from a different epoch than the system clock, so the time point is
    // converted rather than reused.
    std::filesystem::last_write_time("index.html", std::chrono::file_clock::from_sys(when));
  }

  HttpResult Get(const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Http(server.port(), "GET", "/", "", headers);
  }

  // Members are built in this order and destroyed in reverse, so the folder exists before the
  // server starts and outlives it; likewise size is computed from page and must follow it.
  testing::TempWorkDir dir;
  testing::TestServer server;
  const std::string page = kPage;
  const std::string size = std::to_string(page.size());
};

TEST_F(PageTest, GetSendsTheFileWithItsHeaders) {
  HttpResult r = Get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, page);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Length"), size);
  EXPECT_EQ(r.Header("Last-Modified"), kModifiedText);
  EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
}

TEST_F(PageTest, HeadSendsTheSameHeadersAndNoBody) {
  HttpResult r = Http(server.port(), "HEAD", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Length"), size);
  EXPECT_EQ(r.Header("Last-Modified"), kModifiedText);
  // The client above skips any body; read the raw bytes to see that none follows the headers.
  std::string raw = testing::RawExchange(
      server.port(), "HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  ASSERT_NE(raw.find("\r\n\r\n"), std::string::npos) << raw;
  // Adding 4 skips the blank line that ends the headers, so whatever remains is body.
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "");
  EXPECT_NE(raw.find("Content-Length: " + size + "\r\n"), std::string::npos) << raw;
}

TEST_F(PageTest, ByteRanges) {
  struct Case {
    const char* range;
    size_t first;
    size_t length;
  };
  const size_t n = page.size();
  // The page has 55 bytes, so "bytes=-6" starts at 49 and is answered with "bytes 49-54/55".
  const Case cases[] = {
      {"bytes=0-4", 0, 5},     {"bytes=10-", 10, n - 10},
      {"bytes=-6", n - 6, 6},  {"bytes=3-100000", 3, n - 3},  // the end is clamped to the file
      {"bytes=-100000", 0, n},  // a suffix longer than the file takes it whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    HttpResult r = Get({{"Range", c.range}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, page.substr(c.first, c.length));
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    // The last position in Content-Range is inclusive, hence the minus one: offset 0 with length 5
    // gives "bytes 0-4/55".
    EXPECT_EQ(r.Header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                             std::to_string(c.first + c.length - 1) + "/" + size);
  }
}

TEST_F(PageTest, SeveralRangesComeAsMultipart) {
  HttpResult r = Get({{"Range", "bytes=0-1, 5-7"}});
  ASSERT_EQ(r.status, 206);
  std::string type = r.Header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix) << type;
  std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  // The body is compared byte for byte, so the order of the part headers and the line break before
  // the first boundary are fixed too. The boundary itself is taken from the answer, as it is not
  // known in advance.
  std::string expected = "\r\n--" + boundary + "\r\nContent-Range: bytes 0-1/" + size +
                         "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page.substr(0, 2) +
                         "\r\n--" + boundary + "\r\nContent-Range: bytes 5-7/" + size +
                         "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page.substr(5, 3) +
                         "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body, expected);
  // The length counts the boundaries and part headers, not just the five bytes of page content.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
}

TEST_F(PageTest, RangesThatCannotBeServedAnswer416OrTheWholeFile) {
  // In turn: a start beyond the 55 bytes, an end before its start, a unit other than bytes, and a
  // position that is not a number.
  for (const char* bad : {"bytes=1000-", "bytes=5-2", "items=0-1", "bytes=x-3"}) {
    SCOPED_TRACE(bad);
    HttpResult r = Get({{"Range", bad}});
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.Header("Content-Range"), "bytes */" + size);
  }
  // Ranges adding up to more than the file: the file is sent whole.
  HttpResult overlap = Get({{"Range", "bytes=0-40,1-40"}});
  EXPECT_EQ(overlap.status, 200);
  EXPECT_EQ(overlap.body, page);
  // If-Range with another date drops the Range.
  HttpResult stale = Get({{"Range", "bytes=0-4"}, {"If-Range", "Wed, 01 Jan 2020 00:00:00 GMT"}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, page);
  HttpResult fresh = Get({{"Range", "bytes=0-4"}, {"If-Range", kModifiedText}});
  EXPECT_EQ(fresh.status, 206);
}

TEST_F(PageTest, ConditionalRequests) {
  struct Case {
    const char* header;
    const char* value;
    int status;
  };
  // An equal date counts as unmodified, while one second earlier flips the result for both date
  // headers. A date that cannot be parsed is ignored. The star matches because the file exists,
  // and the made-up tag matches nothing.
  const Case cases[] = {
      {"If-Modified-Since", kModifiedText, 304},
      {"If-Modified-Since", "Fri, 03 Jan 2020 00:00:00 GMT", 304},
      {"If-Modified-Since", "Thu, 02 Jan 2020 03:04:04 GMT", 200},
      {"If-Modified-Since", "Thursday, 02-Jan-20 03:04:05 GMT", 304},  // the obsolete forms
      {"If-Modified-Since", "Thu Jan  2 03:04:05 2020", 304},
      {"If-Modified-Since", "yesterday", 200},
      {"If-Unmodified-Since", "Thu, 02 Jan 2020 03:04:04 GMT", 412},
      {"If-Unmodified-Since", kModifiedText, 200},
      {"If-None-Match", "*", 304},
      {"If-None-Match", "\"some-tag\"", 200},
      {"If-Match", "\"some-tag\"", 412},
      {"If-Match", "*", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.value);
    HttpResult r = Get({{c.header, c.value}});
    EXPECT_EQ(r.status, c.status);
    // Neither 304 nor 412 may carry a body.
    EXPECT_EQ(r.body, c.status == 200 ? page : "");
    if (c.status == 304) {
      EXPECT_EQ(r.Header("Last-Modified"), kModifiedText);
    }
  }
  // If-None-Match is asked before If-Modified-Since, and then the date is not looked at.
  HttpResult r = Get({{"If-None-Match", "\"some-tag\""}, {"If-Modified-Since", kModifiedText}});
  EXPECT_EQ(r.status, 200);
}

TEST_F(PageTest, FileIsReadAnewOnEachRequest) {
  EXPECT_EQ(Get().body, page);
  // WritePage gives the new text the same modification time, so a copy cached by date would go
  // unnoticed by the server and fail here.
  WritePage("second version");
  HttpResult r = Get();
  EXPECT_EQ(r.body, "second version");
  EXPECT_EQ(r.Header("Content-Length"), "14");
}

// Checks what the error answers share. Last-Modified must be absent, since the answer does not
// carry the page.
void ExpectFileError(const HttpResult& r, int status, const std::string& body) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(r.HasHeader("Last-Modified"));
}

TEST_F(PageTest, MissingFileAnswers404) {
  std::filesystem::remove("index.html");
  ExpectFileError(Get(), 404, "404 page not found\n");
  // HEAD gets the same status and headers.
  HttpResult head = Http(server.port(), "HEAD", "/");
  EXPECT_EQ(head.status, 404);
  // The length is that of the text a GET would receive: 18 characters and a newline.
  EXPECT_EQ(head.Header("Content-Length"), "19");
}

TEST_F(PageTest, DirectoryInPlaceOfTheFileAnswers500) {
  // The file has to go first, because a directory cannot be created under a name already taken.
  std::filesystem::remove("index.html");
  std::filesystem::create_directory("index.html");
  ExpectFileError(Get(), 500, "500 Internal Server Error\n");
}

TEST_F(PageTest, UnreadableFileAnswers403) {
  // The check has to come before the permissions change, since a reader that ignores permission
  // bits would get the page instead of 403.
  if (!testing::PermissionsDenyReading())
    GTEST_SKIP()
        << "running as root or on Windows, where the permission bits do not keep a reader out";
  std::filesystem::permissions("index.html", std::filesystem::perms::none);
  ExpectFileError(Get(), 403, "403 Forbidden\n");
}

}  // namespace
}  // namespace outcrop
