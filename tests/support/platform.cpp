/*
 * Gives the tests one set of functions for processes, environment variables, sockets, pipes and
 * output capture, with a Windows and a POSIX body for each system-dependent part. Spawn starts a
 * program with its output sent to files and returns a Child that owns the process; PollExit or
 * Kill collects the exit status once, stores it and drops the handle or pid, so later calls answer
 * from the stored value. StreamCapture points a descriptor at a temporary file until Release
 * restores it and reads the file back.
 */
#include "support/platform.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" char** environ;
#endif

namespace outcrop::testing {

namespace fs = std::filesystem;

namespace {

// Two random numbers make it unlikely that captures in test processes running side by side pick
// the same name.
fs::path CaptureFileName() {
  std::random_device rd;
  return fs::temp_directory_path() /
         ("outcrop-capture-" + std::to_string(rd()) + std::to_string(rd()));
}

}  // namespace

std::string Native(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

// A Child that goes out of scope ends its process and waits for it, so none outlives the object.
Child::~Child() { Kill(); }

// The assignment calls Kill on this new object first, so the handle or pid must already hold its
// "no process" value from the class's own initialisers.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

#ifdef _WIN32

namespace {

// The first call only measures and the second converts. With an explicit length no terminator is
// counted, so the result has exactly n characters; empty input returns early because the API
// rejects a length of 0.
std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

HANDLE InheritableFile(const fs::path& p) {
  // TRUE makes the handle inheritable; without it the child could not write to the file through
  // its standard handles.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(p.wstring().c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The block CreateProcessW takes: "NAME=value\0" entries sorted by name without regard to case,
// then one more "\0".
std::wstring EnvironmentBlock(std::vector<std::string> env) {
  std::sort(env.begin(), env.end(), [](const std::string& a, const std::string& b) {
    return _stricmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const auto& e : env) block += Wide(e) + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

void SetEnv(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
// An empty value removes the variable.
void UnsetEnv(const char* name) { _putenv_s(name, ""); }

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  // The entries lie end to end, each with its own terminator, and an empty one ends the block;
  // hence the step of length + 1.
  for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1) env.push_back(Narrow(e));
  if (block) FreeEnvironmentStringsW(block);
  return env;
}

bool PermissionsDenyReading() { return false; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far must end before its handle is overwritten, or nothing could stop it
    // any more. The check above keeps a self-assignment from killing its own process.
    Kill();
    handle_ = std::exchange(other.handle_, nullptr);
    exit_ = other.exit_;
  }
  return *this;
}

// Stays true after the exit was collected, when the handle is already gone.
bool Child::started() const { return handle_ != nullptr || exit_.has_value(); }
long Child::id() const { return handle_ ? static_cast<long>(GetProcessId(handle_)) : -1; }

// Never waits: the timeout of 0 only asks. Empty while the process runs; once it has ended, the
// code is stored and the handle closed, so this block runs once per process.
std::optional<int> Child::PollExit() {
  if (!handle_ || WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) return exit_;
  DWORD code = 0;
  GetExitCodeProcess(handle_, &code);
  CloseHandle(handle_);
  handle_ = nullptr;
  exit_ = static_cast<int>(code);
  return exit_;
}

void Child::Kill() {
  if (!handle_) return;
  // 137 is also what the POSIX branch reports for SIGKILL. Termination is only requested here, so
  // the wait below has to finish before PollExit can find the exit code.
  TerminateProcess(handle_, 128 + 9);
  WaitForSingleObject(handle_, INFINITE);
  PollExit();
}

Child Spawn(const std::string& binary, const std::vector<std::string>& env,
            const fs::path& work_dir, const fs::path& out, const fs::path& err) {
  Child child;
  HANDLE o = InheritableFile(out), e = InheritableFile(err);
  std::wstring program = fs::path(binary).make_preferred().wstring();
  // The quotes keep a path with spaces in one piece as the program's first argument.
  std::wstring command = L"\"" + program + L"\"";
  std::wstring block = EnvironmentBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = o;
  si.hStdError = e;
  PROCESS_INFORMATION pi{};
  bool ok = o != INVALID_HANDLE_VALUE && e != INVALID_HANDLE_VALUE &&
            CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                           work_dir.wstring().c_str(), &si, &pi);
  // The child has its own inherited copies, so these are closed whether or not the start
  // succeeded.
  if (o != INVALID_HANDLE_VALUE) CloseHandle(o);
  if (e != INVALID_HANDLE_VALUE) CloseHandle(e);
  if (!ok) {
    // The same status that the POSIX child ends with when it cannot run the program.
    child.exit_ = 127;
    return child;
  }
  CloseHandle(pi.hThread);
  child.handle_ = pi.hProcess;
  return child;
}

// Windows takes this option as a count of milliseconds, not as a timeval; 0 means no timeout on
// either system.
void SetReceiveTimeout(boost::asio::ip::tcp::socket& socket, int ms) {
  DWORD value = static_cast<DWORD>(ms);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&value), sizeof value);
}

// A single call, which may take fewer bytes than offered; the result is the count taken, or
// negative on failure.
long SendOnce(boost::asio::ip::tcp::socket& socket, std::string_view bytes) {
  return ::send(socket.native_handle(), bytes.data(), static_cast<int>(bytes.size()), 0);
}

// 0 means the peer closed its side; a negative result covers errors and an expired receive
// timeout.
long ReceiveOnce(boost::asio::ip::tcp::socket& socket, char* buf, std::size_t size) {
  return ::recv(socket.native_handle(), buf, static_cast<int>(size), 0);
}

bool MakePipe(const std::filesystem::path&) { return false; }
void UnblockPipe(const std::filesystem::path&) {}

bool WaitReadable(boost::asio::ip::tcp::socket& socket, int ms) {
  WSAPOLLFD p{socket.native_handle(), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms) > 0;
}

StreamCapture::StreamCapture(int stream)
    : stream_(stream), saved_(_dup(stream)), path_(CaptureFileName()) {
  file_ = _wopen(path_.wstring().c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  _dup2(file_, stream_);
}

// Works on descriptors, so text still in a stdio buffer must be flushed first to be part of the
// result. A negative saved_ marks the capture as finished, and further calls return the same text.
std::string StreamCapture::Release() {
  if (saved_ < 0) return text_;
  _dup2(saved_, stream_);
  _close(saved_);
  saved_ = -1;
  char buf[4096];
  _lseek(file_, 0, SEEK_SET);
  for (int n; (n = _read(file_, buf, sizeof buf)) > 0;) text_.append(buf, static_cast<size_t>(n));
  _close(file_);
  std::error_code ec;
  // Removed only after the close, since Windows does not delete this file while it is open.
  fs::remove(path_, ec);
  return text_;
}

#else

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetEnv(const char* name) { ::unsetenv(name); }

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// Root normally reads files whatever their mode bits say.
bool PermissionsDenyReading() { return geteuid() != 0; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = other.exit_;
  }
  return *this;
}

bool Child::started() const { return pid_ > 0 || exit_.has_value(); }
long Child::id() const { return pid_ > 0 ? pid_ : -1; }

std::optional<int> Child::PollExit() {
  int status = 0;
  if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return exit_;
  // Once collected, the pid may be given to another process, and a later Kill must not signal that
  // one.
  pid_ = -1;
  // An end by signal maps to 128 plus its number, so SIGKILL gives 137.
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_;
}

void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Waiting also reaps the process, so no zombie remains. If it had already ended by itself, its
  // own status is what gets stored.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Child Spawn(const std::string& binary, const std::vector<std::string>& env,
            const fs::path& work_dir, const fs::path& out, const fs::path& err) {
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::string program = binary, out_file = out.string(), err_file = err.string(),
              dir = work_dir.string();
  std::vector<std::string> entries = env;
  std::vector<char*> envp;
  // The pointers refer into entries, which must not change or go away before execve has read them.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  Child child;
  // If fork fails, pid_ is -1 and no exit is stored, so started() is false.
  child.pid_ = fork();
  if (child.pid_ == 0) {
    // Opened before chdir, so relative output paths refer to the caller's directory, whereas a
    // relative program path is looked up from work_dir.
    int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    execve(program.c_str(), argv, envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be written twice.
    _exit(127);
  }
  return child;
}

void SetReceiveTimeout(boost::asio::ip::tcp::socket& socket, int ms) {
  struct timeval tv {
    // 1500 ms becomes 1 s and 500000 microseconds.
    ms / 1000, (ms % 1000) * 1000
  };
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

long SendOnce(boost::asio::ip::tcp::socket& socket, std::string_view bytes) {
  // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the test
  // process instead of returning -1.
  return ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

long ReceiveOnce(boost::asio::ip::tcp::socket& socket, char* buf, std::size_t size) {
  return ::recv(socket.native_handle(), buf, size, 0);
}

bool MakePipe(const std::filesystem::path& path) { return mkfifo(path.c_str(), 0644) == 0; }
void UnblockPipe(const std::filesystem::path& path) {
  // Opening the write end releases a reader blocked in its own open, and the close then gives it
  // end of file. O_NONBLOCK makes the open fail at once, rather than hang, when nobody is reading.
  close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
}

bool WaitReadable(boost::asio::ip::tcp::socket& socket, int ms) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  // Also true when the peer has closed or the socket failed, so the next receive tells which; a
  // timeout gives 0 and thus false.
  return ::poll(&p, 1, ms) > 0;
}

StreamCapture::StreamCapture(int stream)
    : stream_(stream), saved_(dup(stream)), path_(CaptureFileName()) {
  file_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The file lives on through its open descriptors but has no name any more, so nothing is left
  // behind even if the test crashes.
  unlink(path_.c_str());
  dup2(file_, stream_);
}

std::string StreamCapture::Release() {
  if (saved_ < 0) return text_;
  dup2(saved_, stream_);
  close(saved_);
  saved_ = -1;
  char buf[4096];
  // file_ and the redirected stream share one offset, which stands at the end of what was written.
  lseek(file_, 0, SEEK_SET);
  for (ssize_t n; (n = read(file_, buf, sizeof buf)) > 0;)
    text_.append(buf, static_cast<size_t>(n));
  close(file_);
  return text_;
}

#endif

// Restores the stream when the test leaves early; after an explicit Release this does nothing.
StreamCapture::~StreamCapture() { Release(); }

}  // namespace outcrop::testing
