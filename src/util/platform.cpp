#include "util/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "util/files.h"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace outcrop {

#ifdef _WIN32

namespace {

UINT console_code_page_before = 0;  // written once, before any other thread starts

void RestoreConsoleCodePage() { SetConsoleOutputCP(console_code_page_before); }

bool IsConsole(DWORD stream) {
  HANDLE h = GetStdHandle(stream);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

}  // namespace

void UseUtf8Console() {
  if (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE)) return;
  UINT before = GetConsoleOutputCP();
  if (before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The console may be the command prompt's, which outlives the program: its code page goes back
  // when the program ends normally.
  if (console_code_page_before == 0) {
    console_code_page_before = before;
    std::atexit(RestoreConsoleCodePage);
  }
}

void PrepareProcess() {
  // The C runtime opens the standard streams in text mode; the console lines are exact bytes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  UseUtf8Console();
}

void WriteStream(int stream, std::string_view text) {
  while (!text.empty()) {
    unsigned chunk = text.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(text.size());
    int n = _write(stream, text.data(), chunk);
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool StdoutIsTerminal() {
  // A console shows colour sequences only with virtual terminal processing on; a console that
  // cannot turn it on (an old one) gets plain lines.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

boost::system::error_code ReserveAddress(boost::asio::ip::tcp::acceptor& acceptor) {
  // Address reuse here would let a second program bind the same port; exclusive use refuses it,
  // and Windows never keeps a closed listener's port from being bound again.
  boost::system::error_code ec;
  acceptor.set_option(
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  return ec;
}

std::string SocketErrorText(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return ec.message();
  switch (ec.value()) {
    // A port held with exclusive use refuses a second bind with "access denied": taken all the
    // same.
    case WSAEADDRINUSE:
    case WSAEACCES:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    // A client gone mid-answer, in the words the failure recovery knows it by.
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Broken pipe";
    default:
      return ec.message();
  }
}

void InterruptAccept(boost::asio::ip::tcp::acceptor& acceptor) {
  // shutdown() does not wake accept() here; closing the socket does.
  boost::system::error_code ignored;
  acceptor.close(ignored);
}

void InterruptSocket(boost::asio::ip::tcp::socket::native_handle_type handle) {
  // shutdown() makes the calls that follow fail, but a recv() or send() already blocked in
  // another thread may go on waiting (or go on sending a whole answer to a slow reader); cancelling
  // the handle's pending I/O ends those with an error.
  const SOCKET socket = handle;
  ::shutdown(socket, SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

#else

void PrepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

void UseUtf8Console() {}

// The rest of a short write follows at once, which keeps a line whole as long as the reader does
// not close the stream meanwhile; a reader that has gone ends the write.
void WriteStream(int stream, std::string_view text) { WriteAll(stream, text); }

bool StdoutIsTerminal() { return isatty(1) == 1; }

boost::system::error_code ReserveAddress(boost::asio::ip::tcp::acceptor& acceptor) {
  // Lets a restart bind past connections of the last run still in TIME_WAIT; a port another
  // program listens on stays refused.
  boost::system::error_code ec;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  return ec;
}

std::string SocketErrorText(const boost::system::error_code& ec) { return ec.message(); }

void InterruptAccept(boost::asio::ip::tcp::acceptor& acceptor) {
  // Closing would race with the blocked call over the descriptor; shutdown() wakes it and leaves
  // the descriptor to the acceptor.
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
}

void InterruptSocket(boost::asio::ip::tcp::socket::native_handle_type handle) {
  ::shutdown(handle, SHUT_RDWR);
}

#endif

bool IsPlainIPAddress(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

const std::type_info* CurrentExceptionType() {
#if defined(__GLIBCXX__)
  return abi::__cxa_current_exception_type();
#else
  return nullptr;
#endif
}

}  // namespace outcrop
