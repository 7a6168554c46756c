#include "util/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace outcrop {
namespace {

#ifdef _WIN32
// Standard output and error pointed at handles of the test's choosing, put back with the object.
class StdHandles {
 public:
  StdHandles(HANDLE out, HANDLE err)
      : out_(GetStdHandle(STD_OUTPUT_HANDLE)), err_(GetStdHandle(STD_ERROR_HANDLE)) {
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
  }
  ~StdHandles() {
    SetStdHandle(STD_OUTPUT_HANDLE, out_);
    SetStdHandle(STD_ERROR_HANDLE, err_);
  }

 private:
  HANDLE out_, err_;
};

// The console lines are UTF-8; a console shows them so only once its output code page is UTF-8.
// A stream that is a file leaves the console's code page as it was.
TEST(UseUtf8Console, SetsTheOutputCodePageOfAConsoleOnly) {
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    // Under ctest the streams are pipes and there may be no console at all; scripts/test-windows
    // runs this test once more in a terminal, where it must find one.
    if (std::getenv("OUTCROP_REQUIRE_CONSOLE")) FAIL() << "no console: " << GetLastError();
    GTEST_SKIP() << "no console to test with";
  }
  const UINT before = GetConsoleOutputCP();
  HANDLE file = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetConsoleOutputCP(850));
  {
    StdHandles files(file, file);
    UseUtf8Console();
  }
  EXPECT_EQ(GetConsoleOutputCP(), 850u) << "changed for streams that are no console";
  for (bool on_error : {false, true}) {
    ASSERT_TRUE(SetConsoleOutputCP(437));
    StdHandles streams(on_error ? file : console, on_error ? console : file);
    UseUtf8Console();
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8)) << "console on stream "
                                                                 << (on_error ? 2 : 1);
  }
  SetConsoleOutputCP(before);
  CloseHandle(file);
  CloseHandle(console);
}
#endif

}  // namespace
}  // namespace outcrop
