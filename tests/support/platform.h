// Test support: what tests need done differently per platform — the environment, child processes,
// socket read time-outs and sends, capturing a standard stream, and what file permissions can do.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outcrop::testing {

#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr bool kWindows = false;
inline constexpr char kPathListSeparator = ':';
#endif

// An expected path written with '/', turned to the platform's own separator.
std::string Native(std::string path);

void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);
// The test's own environment as "NAME=value" entries.
std::vector<std::string> Environment();

// False where taking a file's permissions away does not keep the test from reading it: as root,
// and on Windows, where the permission bits do not govern reading.
bool PermissionsDenyReading();

// Makes a named pipe at path, with no writer; false where pipes cannot live in a folder (Windows).
bool MakePipe(const std::filesystem::path& path);
// Opens and at once closes a writer on the pipe at path, which ends a reader's wait for one.
void UnblockPipe(const std::filesystem::path& path);

// A started child process. The destructor kills it if it still runs.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  bool started() const;
  // The process id while it runs, -1 otherwise.
  long id() const;
  // The exit status once the process has ended (128 + the signal when a signal ended it), or
  // nothing while it runs or when it never started.
  std::optional<int> PollExit();
  void Kill();

 private:
  friend Child Spawn(const std::string&, const std::vector<std::string>&,
                     const std::filesystem::path&, const std::filesystem::path&,
                     const std::filesystem::path&);
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int pid_ = -1;
#endif
  std::optional<int> exit_;
};

// Starts binary as a child with exactly env ("NAME=value" entries), in work_dir, its standard
// output and standard error written to the files out and err. A child that cannot open those
// files, enter work_dir or run binary ends with status 127, or is not started at all.
Child Spawn(const std::string& binary, const std::vector<std::string>& env,
            const std::filesystem::path& work_dir, const std::filesystem::path& out,
            const std::filesystem::path& err);

// Reads on the socket fail after ms without data instead of blocking for ever.
void SetReceiveTimeout(boost::asio::ip::tcp::socket& socket, int ms);
// One send(2) of bytes, a closed peer answered as an error rather than a signal; the count sent
// or -1.
long SendOnce(boost::asio::ip::tcp::socket& socket, std::string_view bytes);
// One recv(2) into buf; the count read, 0 at the end and -1 on an error or time-out.
long ReceiveOnce(boost::asio::ip::tcp::socket& socket, char* buf, std::size_t size);
// True when a read on the socket would not block (data, the end, or an error) within ms.
bool WaitReadable(boost::asio::ip::tcp::socket& socket, int ms);

// Sends what is written on standard output (1) or standard error (2) to a file while it lives.
class StreamCapture {
 public:
  explicit StreamCapture(int stream);
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  // Restores the stream and returns what was written meanwhile.
  std::string Release();

 private:
  int stream_, saved_, file_;
  std::filesystem::path path_;
  std::string text_;
};

}  // namespace outcrop::testing
