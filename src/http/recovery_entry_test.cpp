/*
 * Pins down, byte for byte where it can, the text a failed handler leaves on the console. The
 * first tests take the pieces one at a time: the request dump, the failure text, the test for a
 * broken connection and the call stack. The fixture at the end puts ready-made pieces into a
 * RecoveryFacts and compares the entry built from them in each mode, so those tests need neither a
 * real failure nor a real stack.
 */
#include "http/recovery_entry.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>
#include <system_error>

#include "http/access_log.h"

namespace outcrop {
namespace {

// A header name is compared whole and without regard to case: "authorization" is masked, while
// "X-Authorization-Note" only contains the word and keeps its value. The body must not show up at
// all.
TEST(RequestDump, LinesAsReceivedWithCredentialsMasked) {
  Request req;
  req.method = "POST";
  req.SetTarget("/picture?a=1");
  req.headers = {{"Host", "localhost:8080"},        {"authorization", "Bearer secret1"},
                 {"Cookie", "session=secret2"},     {"Proxy-Authorization", "Basic secret3"},
                 {"X-Authorization-Note", "shown"}, {"Content-Length", "2"}};
  req.body = "{}";
  EXPECT_EQ(RequestDump(req),
            "POST /picture?a=1 HTTP/1.1\r\nHost: localhost:8080\r\nauthorization: *\r\n"
            "Cookie: *\r\nProxy-Authorization: *\r\nX-Authorization-Note: shown\r\n"
            "Content-Length: 2");
  // Only the value 10 gives HTTP/1.0. With no headers left, the dump must end without a CR LF.
  req.version = 10;
  req.headers.clear();
  EXPECT_EQ(RequestDump(req), "POST /picture?a=1 HTTP/1.0");
}

// An int is no std::exception, so it falls to the catch-all branch, which demangles the type's
// name.
TEST(FailureText, WhatOrTheThrownType) {
  EXPECT_EQ(FailureText(std::make_exception_ptr(std::out_of_range("vector::_M_range_check"))),
            "vector::_M_range_check");
  EXPECT_EQ(FailureText(std::make_exception_ptr(42)), "exception of type int");
}

TEST(IsBrokenConnection, ByTheTextInAnyCase) {
  EXPECT_TRUE(IsBrokenConnection("write tcp 127.0.0.1:8080: Broken Pipe"));
  EXPECT_TRUE(IsBrokenConnection("read: CONNECTION RESET BY PEER"));
  std::system_error e(std::make_error_code(std::errc::broken_pipe), "write");
  EXPECT_TRUE(IsBrokenConnection(e.what())) << e.what();
  // The system's own text for a reset connection, on whichever platform this runs.
  boost::system::system_error reset(boost::asio::error::connection_reset, "write");
  EXPECT_TRUE(IsBrokenConnection(reset.what())) << reset.what();
  // The match needs the longer "connection reset by peer"; the two words alone are not enough.
  EXPECT_FALSE(IsBrokenConnection("connection reset"));
  EXPECT_FALSE(IsBrokenConnection("no preview picture to write"));
}

TEST(CallStack, NamesTheCaller) {
  std::string trace = CallStack();
  // TEST makes a class whose name joins suite and test with an underscore, and this body is a
  // member of it. Its frame therefore carries that name, provided the build lets symbols be
  // resolved.
  EXPECT_NE(trace.find("CallStack_NamesTheCaller"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("outcrop::CallStack()"), std::string::npos) << trace;
}

class RecoveryEntryForms : public ::testing::Test {
 protected:
  // The time is taken once and kept in facts, so the expected text and the entry format the same
  // instant.
  RecoveryEntryForms() {
    facts.when = std::chrono::system_clock::now();
    facts.failure = "index out of range";
    facts.dump = "POST /crop HTTP/1.1\r\nAuthorization: *";
    facts.trace = " 0# outcrop::Recovery(outcrop::Context&) at middleware.cpp:30\n";
  }
  // The entry's lead: two line ends, red, and the dated stamp of the log.
  std::string Lead() const { return "\n\n\033[31m" + LocalTimeText(facts.when, " ") + " "; }
  std::string Head() const { return "[Recovery] " + LocalTimeText(facts.when) + " panic recovered:\n"; }
  RecoveryFacts facts;
};

// The trace already ends in a line end, but the colour reset comes after it, so the entry still
// gets one more at its close.
TEST_F(RecoveryEntryForms, DebugHoldsTheRequest) {
  EXPECT_EQ(RecoveryEntry(facts, kDebugMode),
            Lead() + Head() + facts.dump + "\nindex out of range\n" + facts.trace + "\033[0m\n");
}

TEST_F(RecoveryEntryForms, ReleaseAndTestLeaveTheRequestOut) {
  std::string want = Lead() + Head() + "index out of range\n" + facts.trace + "\033[0m\n";
  EXPECT_EQ(RecoveryEntry(facts, kReleaseMode), want);
  EXPECT_EQ(RecoveryEntry(facts, kTestMode), want);
}

// The broken-connection branch is taken before the mode is looked at: no "[Recovery]" line, and
// the request is shown even in release mode.
TEST_F(RecoveryEntryForms, BrokenConnectionIsShortInEveryMode) {
  facts.broken_connection = true;
  facts.failure = "write: broken pipe";
  facts.trace.clear();
  std::string want = Lead() + "write: broken pipe\n" + facts.dump + "\033[0m\n";
  EXPECT_EQ(RecoveryEntry(facts, kDebugMode), want);
  EXPECT_EQ(RecoveryEntry(facts, kReleaseMode), want);
}

}  // namespace
}  // namespace outcrop
