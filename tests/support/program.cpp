/*
 * Runs the program under test as a child process in a temporary folder of its own and observes it
 * from outside: by its console files, by HTTP and by /proc. The constructor lays out the folder
 * and the environment, Launch() spawns the child, and Start() also polls until port 8080 accepts a
 * connection. The console files stay readable after the child has ended, until the destructor
 * deletes the folder.
 */
#include "support/program.h"

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "support/test_http.h"
#include "util/platform.h"

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const tcp::endpoint kLoopback8080{asio::ip::address_v4::loopback(), kProgramPort};

// Finds the line that begins with the field's name and a colon and reads the number after it:
// "Threads:", a tab and "7" give 7. Extraction stops before a unit, so VmRSS comes back in the
// kernel's own kB.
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

// The probing sockets are closed on return, so the answer holds only for the moment: another
// process can still take the port before the child binds it.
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

ProgramProcess::ProgramProcess(std::string binary, std::vector<std::string> extra_env,
                               Launcher launcher)
    : binary_(std::move(binary)) {
  std::random_device rd;
  dir_ = fs::temp_directory_path() /
         ("outcrop-program-" + std::to_string(rd()) + std::to_string(rd()));
  work_ = dir_ / "work";
  fs::create_directories(dir_ / "bin");
  fs::create_directories(work_);
  // The program opens the browser at start; this launcher only notes what it was asked to open.
  if (launcher == Launcher::kStandIn) {
    WriteFile(dir_ / "bin" / "xdg-open",
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_ / "browser-calls").string() + "'\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }
  // The name is compared together with its "=", so an extra "LANG=C" displaces the inherited
  // "LANG=..." but leaves "LANGUAGE=..." alone. OUTCROP_MODE is dropped even without a
  // replacement, so the mode set in the tester's shell does not reach the program.
  auto replaced = [&extra_env](const std::string& entry) {
    if (entry.starts_with("OUTCROP_MODE=")) return true;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const auto& e : extra_env)
      if (e.starts_with(name)) return true;
    return false;
  };
  // PATH is held back from the copied entries because the launcher's folder has to come first in
  // it.
  std::string path;
  for (auto& e : Environment()) {
    if (e.starts_with("PATH="))
      path = e.substr(5);
    else if (!replaced(e))
      env_.push_back(std::move(e));
  }
  std::string own_path = (dir_ / "bin").string();
  if (launcher == Launcher::kStandIn)
    own_path += kPathListSeparator + (path.empty() ? std::string("/usr/bin:/bin") : path);
  env_.push_back("PATH=" + own_path);
  for (auto& e : extra_env) env_.push_back(std::move(e));
}

ProgramProcess::~ProgramProcess() {
  // The child goes first, so that it no longer writes into the folder being deleted. Owner
  // permissions are given back to each entry before the iterator steps into it, since a closed
  // folder could not be emptied. Errors land in ec because a destructor must not throw.
  Kill();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

void ProgramProcess::Launch() {
  child_ = Spawn(binary_, env_, work_, dir_ / "stdout", dir_ / "stderr");
}

bool ProgramProcess::Start() {
  Launch();
  // The wait ends on an early exit as well as on an answer, so a crash does not cost the full 20
  // seconds; the last Running() tells the two apart. The probe cannot tell who answers, so the
  // port has to be free beforehand.
  return WaitFor([&] { return !Running() || ProgramPortAnswers(); }, std::chrono::seconds(20)) &&
         Running();
}

bool ProgramProcess::Running() { return child_.started() && !child_.PollExit(); }

std::optional<int> ProgramProcess::WaitExit(std::chrono::milliseconds limit) {
  std::optional<int> status;
  WaitFor([&] { return (status = child_.PollExit()).has_value(); }, limit);
  return status;
}

void ProgramProcess::Kill() { child_.Kill(); }

std::string ProgramProcess::BrowserCalls() const { return ReadFile(dir_ / "browser-calls"); }

std::string ProgramProcess::Out() const { return ReadFile(dir_ / "stdout"); }
std::string ProgramProcess::Err() const { return ReadFile(dir_ / "stderr"); }
std::string ProgramProcess::SanitizerReport() const {
  const std::string err = Err();
  // npos is the largest size_t, so min() keeps the earliest mark found and leaves npos when there
  // is none.
  size_t first = std::string::npos;
  for (const char* mark : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer",
                           "runtime error:", "ERROR: LeakSanitizer"})
    first = std::min(first, err.find(mark));
  return first == std::string::npos ? "" : err.substr(first, 3000);
}

long ProgramProcess::Threads() const { return StatusField(child_.id(), "Threads"); }
long ProgramProcess::RssKiB() const { return StatusField(child_.id(), "VmRSS"); }

namespace {

// The inodes of the sockets pid holds open; nullopt when its descriptors cannot be listed.
std::optional<std::set<std::string>> SocketInodes(long pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return std::nullopt;
  std::set<std::string> inodes;
  for (; !ec && it != fs::end(it); it.increment(ec)) {
    // A descriptor closed between the listing and the look is simply not counted.
    std::error_code gone;
    // For a target of 14 characters such as the one below, the prefix takes 8 and the bracket 1,
    // so substr(8, 5) gives "12345".
    const std::string target = fs::read_symlink(it->path(), gone).string();
    // "socket:[12345]"
    if (target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

}  // namespace

long ProgramProcess::Sockets() const {
  auto inodes = SocketInodes(child_.id());
  return inodes ? static_cast<long>(inodes->size()) : -1;
}

long ProgramProcess::ListeningSockets() const {
  const long pid = child_.id();
  auto inodes = SocketInodes(pid);
  if (!inodes) return -1;
  long n = 0;
  // These tables list the sockets of the whole network namespace, so a listening row counts only
  // if its inode is among the child's own descriptors.
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...; st 0A is LISTEN.
      std::istringstream in_line(line);
      const std::vector<std::string> f{std::istream_iterator<std::string>(in_line), {}};
      if (f.size() > 9 && f[3] == "0A" && inodes->count(f[9])) ++n;
    }
  }
  return n;
}

HttpResult ProgramProcess::Post(const std::string& path, const std::string& body) const {
  return Http(kProgramPort, "POST", path, body, {{"Content-Type", "application/json"}});
}

nlohmann::json ProgramProcess::Status() const {
  return nlohmann::json::parse(Http(kProgramPort, "GET", "/getstatu").body, nullptr, false);
}

}  // namespace outcrop::testing
