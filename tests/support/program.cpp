#include "support/program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "support/test_http.h"

extern "C" char** environ;

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;

sockaddr_in Loopback8080() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kProgramPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

long StatusField(pid_t pid, const std::string& field) {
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
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback8080();
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool ProgramPortFree() {
  if (ProgramPortAnswers()) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback8080();
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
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
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("PATH=") && !v.starts_with("OUTCROP_MODE=")) env_.emplace_back(v);
  }
  const char* path = getenv("PATH");
  env_.push_back("PATH=" + (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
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

pid_t Spawn(const std::string& binary, const std::vector<std::string>& env,
            const fs::path& work_dir, const fs::path& out, const fs::path& err) {
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::string program = binary, out_file = out.string(), err_file = err.string(),
              dir = work_dir.string();
  std::vector<std::string> entries = env;
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

bool ProgramProcess::Start() {
  pid_ = Spawn(binary_, env_, work_, dir_ / "stdout", dir_ / "stderr");
  return WaitFor([&] { return !Running() || ProgramPortAnswers(); }, std::chrono::seconds(20)) && Running();
}

bool ProgramProcess::Running() {
  if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

void ProgramProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  pid_ = -1;
}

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

long ProgramProcess::Threads() const { return pid_ > 0 ? StatusField(pid_, "Threads") : -1; }
long ProgramProcess::RssKiB() const { return pid_ > 0 ? StatusField(pid_, "VmRSS") : -1; }

}  // namespace outcrop::testing
