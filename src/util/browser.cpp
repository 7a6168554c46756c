#include "util/browser.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#endif

namespace outcrop {

#ifdef _WIN32

std::optional<std::string> OpenBrowser(const std::string& url) {
  // cmd.exe by its full path: a bare name is looked for in the working directory first, which
  // holds the user's files.
  char system_dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "exec: \"cmd\": error " + std::to_string(GetLastError());
  std::string program = std::string(system_dir, n) + "\\cmd.exe";
  std::string command = "cmd /c start " + url;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi))
    return "exec: \"cmd\": error " + std::to_string(GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return std::nullopt;
}

#else

extern "C" char** environ;

std::optional<std::string> OpenBrowser(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) return "exec: \"xdg-open\": " + std::string(std::strerror(err));
  // Reap the child whenever it ends, so it leaves no zombie; nothing waits on it otherwise.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

#endif

}  // namespace outcrop
