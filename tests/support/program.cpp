#include "support/program.h"

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <random>
#include <sstream>

#include "support/test_http.h"
#include "util/platform.h"

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const tcp::endpoint kLoopback8080{asio::ip::address_v4::loopback(), kProgramPort};

long StatusField(long pid, const std::string& field) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(field + ":")) continue;
    std::istringstream value(line.substr(field.size() + 1));
    long n = -1;
    value >> n;
    return n;
  }
  return -1;
}

}  // namespace

bool ProgramPortAnswers() {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(kLoopback8080, ec);
  return !ec;
}

bool ProgramPortFree() {
  if (ProgramPortAnswers()) return false;
  // Bound the way the program binds it, so "free" means the program could take it.
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) ReserveAddress(acceptor);
  if (!ec) acceptor.bind(kLoopback8080, ec);
  return !ec;
}

ProgramProcess::ProgramProcess(std::string binary, std::vector<std::string> extra_env)
    : binary_(std::move(binary)) {
  std::random_device rd;
  dir_ = fs::temp_directory_path() /
         ("outcrop-program-" + std::to_string(rd()) + std::to_string(rd()));
  work_ = dir_ / "work";
  fs::create_directories(dir_ / "bin");
  fs::create_directories(work_);
  // The program opens the browser at start; this launcher only notes that it was asked to.
  WriteFile(dir_ / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  std::string path;
  for (auto& e : Environment()) {
    if (e.starts_with("PATH="))
      path = e.substr(5);
    else if (!e.starts_with("OUTCROP_MODE="))
      env_.push_back(std::move(e));
  }
  env_.push_back("PATH=" + (dir_ / "bin").string() + kPathListSeparator +
                 (path.empty() ? "/usr/bin:/bin" : path));
  for (auto& e : extra_env) env_.push_back(std::move(e));
}

ProgramProcess::~ProgramProcess() {
  Kill();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

bool ProgramProcess::Start() {
  child_ = Spawn(binary_, env_, work_, dir_ / "stdout", dir_ / "stderr");
  return WaitFor([&] { return !Running() || ProgramPortAnswers(); }, std::chrono::seconds(20)) && Running();
}

bool ProgramProcess::Running() { return child_.started() && !child_.PollExit(); }

void ProgramProcess::Kill() { child_.Kill(); }

std::string ProgramProcess::Out() const { return ReadFile(dir_ / "stdout"); }
std::string ProgramProcess::Err() const { return ReadFile(dir_ / "stderr"); }
std::string ProgramProcess::SanitizerReport() const {
  const std::string err = Err();
  size_t first = std::string::npos;
  for (const char* mark : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer",
                           "runtime error:", "ERROR: LeakSanitizer"})
    first = std::min(first, err.find(mark));
  return first == std::string::npos ? "" : err.substr(first, 3000);
}

long ProgramProcess::Threads() const { return StatusField(child_.id(), "Threads"); }
long ProgramProcess::RssKiB() const { return StatusField(child_.id(), "VmRSS"); }

}  // namespace outcrop::testing
