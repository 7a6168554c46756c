// What the process, its console and its sockets need done differently per platform, so that the
// handlers, the server and the console writer carry no platform test of their own.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>
#include <typeinfo>

namespace outcrop {

// Once, before anything is written or served: a reader that leaves mid-write (a closed console
// pipe, a client gone) gives an error instead of ending the process, the console's bytes go
// out as written (no "\n" turned into "\r\n"), and a console shows them as UTF-8
// (UseUtf8Console).
void PrepareProcess();

// When standard output or standard error is a Windows console, sets the console's output code
// page to UTF-8 (until the program ends): the console lines are UTF-8 ("µs", "Bäume.png"), and a
// console reads its OEM code page (437, 850) otherwise, whatever the program's own code page is.
// Nothing elsewhere, nor for a stream that is a file or a pipe.
void UseUtf8Console();

// Writes all of text to standard output (stream 1) or standard error (stream 2) in as few calls
// as the system allows; gives up silently when the reader has gone.
void WriteStream(int stream, std::string_view text);
// True when standard output is a console that shows colour sequences.
bool StdoutIsTerminal();

// Keeps other programs from binding the acceptor's address while it listens, yet lets it bind past
// connections of an earlier run still closing. Call between open and bind.
boost::system::error_code ReserveAddress(boost::asio::ip::tcp::acceptor& acceptor);
// The text for a failed socket call, worded as on Linux whatever the platform: the console line
// for a port that is taken reads the same everywhere (Windows' own table may have no text for it).
std::string SocketErrorText(const boost::system::error_code& ec);
// Wakes a thread blocked in accept() on the acceptor; that accept fails and accepts no more.
void InterruptAccept(boost::asio::ip::tcp::acceptor& acceptor);
// Wakes a thread blocked in read or write on a connected socket; both directions fail from then
// on. Safe to call beside the blocked call, which closing the socket is not.
void InterruptSocket(boost::asio::ip::tcp::socket::native_handle_type handle);

// True for a textual IPv4 or IPv6 address by the system's strict reader (no port, no zone, no
// shortened IPv4 forms). The socket library's own reader is lenient on Windows.
bool IsPlainIPAddress(const std::string& text);

// The type of the exception being handled, or nullptr where the runtime does not tell.
const std::type_info* CurrentExceptionType();

}  // namespace outcrop
