#include "util/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "util/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace outcrop {
namespace {

// A temporary name starts with a dot and ends in ".tmp", so that no later run over the folder takes
// it for a picture; it carries the process, so that a later run can tell a leftover of a killed
// process from a file being written, and a random part, so that two writers never pick one name.
// Its length is bounded whatever the target's name: ".cut.<process>-<16 hex digits>.tmp".
std::string TempName(unsigned long process) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char text[64];
  std::snprintf(text, sizeof text, ".cut.%lu-%016llx.tmp", process,
                static_cast<unsigned long long>(random()));
  return text;
}

// The process that wrote a temporary name: ".<anything>.<process>-<digits or hex>.tmp", which
// covers the names of earlier versions (".a.png.<process>-<n>.tmp") as well; 0 for any other name.
unsigned long TempNameProcess(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return 0;
  name.remove_suffix(kEnd.size());
  size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == name.size() ||
      name.find_first_not_of("0123456789abcdef", dash + 1) != std::string_view::npos)
    return 0;
  size_t dot = name.rfind('.', dash);
  if (dot == 0 || dot == std::string_view::npos || dash - dot < 2 || dash - dot > 11) return 0;
  unsigned long process = 0;
  for (char c : name.substr(dot + 1, dash - dot - 1)) {
    if (c < '0' || c > '9') return 0;
    process = process * 10 + static_cast<unsigned long>(c - '0');
  }
  return process;
}

// A name already taken is stepped over; this many in a row means something else is wrong.
constexpr int kTempAttempts = 100;

#ifdef _WIN32

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool Close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

HANDLE OpenForInfo(const std::string& path) {
  // Folders open only with backup semantics; no access is asked, only their identity.
  return CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool WriteAll(HANDLE h, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

bool ProcessGone(unsigned long process) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
  if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has that id
  bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
}

#else

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Release() { fd_ = -1; }
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;  // a failed close can be the first news of a failed write
  }

 private:
  int fd_;
};

// Reads up to size bytes into out; fewer when the file ends sooner.
bool ReadUpTo(int fd, std::string& out, size_t size) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, out.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

// The regular file at path opened for reading, and its size; -1 for anything ReadRegularFile
// refuses.
int OpenRegular(const std::string& path, uint64_t max_bytes, uint64_t& size) {
  // O_NONBLOCK: opening a pipe with no writer returns at once, and fstat then refuses it.
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > max_bytes)
    return -1;
  size = static_cast<uint64_t>(st.st_size);
  int held = fd.get();
  fd.Release();
  return held;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

bool ProcessGone(unsigned long process) {
  return process <= static_cast<unsigned long>(INT32_MAX) &&
         kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

enum class TempWrite { kDone, kNameTaken, kNoUnnamed, kFailed };

// Writes bytes to a new file with no name in folder, flushed to the disk, and only then gives it
// the temporary name temp: a process killed before that leaves nothing behind. kNoUnnamed when
// the file system cannot make such a file, or (without /proc) it cannot be given a name.
TempWrite WriteUnnamed(const std::string& folder, const std::string& temp,
                       std::span<const unsigned char> bytes) {
  Fd fd(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (fd.get() < 0)
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? TempWrite::kNoUnnamed
                                                                     : TempWrite::kFailed;
  if (!WriteAll(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}) ||
      fsync(fd.get()) != 0)
    return TempWrite::kFailed;
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return errno == EEXIST ? TempWrite::kNameTaken
           : errno == ENOENT && access(self.c_str(), F_OK) != 0 ? TempWrite::kNoUnnamed
                                                                : TempWrite::kFailed;
  if (fd.Close()) return TempWrite::kDone;
  unlink(temp.c_str());
  return TempWrite::kFailed;
}

// Writes bytes under the new name temp (created exclusively, never through a link), flushed to the
// disk; nothing is left under temp unless it is done.
TempWrite WriteNamed(const std::string& temp, std::span<const unsigned char> bytes) {
  Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno == EEXIST ? TempWrite::kNameTaken : TempWrite::kFailed;
  bool ok = WriteAll(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}) &&
            fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (ok) return TempWrite::kDone;
  unlink(temp.c_str());
  return TempWrite::kFailed;
}

#endif

}  // namespace

#ifdef _WIN32

std::optional<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes) {
  Handle h(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE || GetFileType(h.get()) != FILE_TYPE_DISK)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  if (!GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(h.get(), &size) ||
      size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > max_bytes)
    return std::nullopt;
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(h.get(), bytes.data() + got, chunk, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  char probe;
  DWORD more = 0;
  if (!ReadFile(h.get(), &probe, 1, &more, nullptr) || more != 0) return std::nullopt;
  return bytes;
}

// Windows gives an open file no name that opens it again: callers read its bytes instead.
std::optional<HeldFile> HeldFile::Open(const std::string&, uint64_t) { return std::nullopt; }
HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {}
HeldFile::~HeldFile() = default;
std::string HeldFile::Head(size_t) const { return ""; }

bool WriteFileAtomically(const std::string& folder, const std::string& name,
                         std::span<const unsigned char> bytes) {
  const std::wstring target = Wide(JoinPath(folder, name));
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::wstring temp = Wide(JoinPath(folder, TempName(ProcessId())));
    // CREATE_NEW fails on any existing name, a link included, so nothing is written through one.
    Handle h(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    bool ok = WriteAll(h.get(), bytes) && FlushFileBuffers(h.get());
    ok = h.Close() && ok;
    if (ok && MoveFileExW(temp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DeleteFileW(temp.c_str());
    return false;
  }
  return false;
}

void RemoveStaleTemporaries(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(JoinPath(folder, ".*.tmp")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    std::wstring wide = found.cFileName;
    if (std::any_of(wide.begin(), wide.end(), [](wchar_t c) { return c > 0x7f; })) continue;
    unsigned long process = TempNameProcess(std::string(wide.begin(), wide.end()));
    if (process != 0 && process != ProcessId() && ProcessGone(process)) stale.push_back(wide);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  const std::wstring base = Wide(folder) + L"\\";
  for (const auto& name : stale) DeleteFileW((base + name).c_str());
}

bool SameFolder(const std::string& a, const std::string& b) {
  Handle ha(OpenForInfo(a)), hb(OpenForInfo(b));
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (ha.get() == INVALID_HANDLE_VALUE || hb.get() == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandle(ha.get(), &ia) || !GetFileInformationByHandle(hb.get(), &ib))
    return false;
  return (ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (ib.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<FolderId> FolderIdOf(const std::string& path) {
  Handle h(OpenForInfo(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (h.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return FolderId{info.dwVolumeSerialNumber,
                  (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

#else

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes) {
  uint64_t size = 0;
  Fd fd(OpenRegular(path, max_bytes, size));
  if (fd.get() < 0) return std::nullopt;
  std::string bytes;
  if (!ReadUpTo(fd.get(), bytes, static_cast<size_t>(size))) return std::nullopt;
  // A file that grew while it was read is still being written: no half of it is taken.
  std::string more;
  if (!ReadUpTo(fd.get(), more, 1) || !more.empty()) return std::nullopt;
  return bytes;
}

std::optional<HeldFile> HeldFile::Open(const std::string& path, uint64_t max_bytes) {
  uint64_t size = 0;
  Fd fd(OpenRegular(path, max_bytes, size));
  if (fd.get() < 0) return std::nullopt;
  std::string name = "/proc/self/fd/" + std::to_string(fd.get());
  // A regular file opened again through its descriptor's name is the same file, even when the path
  // has been replaced since; without /proc mounted there is no such name.
  struct stat by_name, held;
  if (stat(name.c_str(), &by_name) != 0 || fstat(fd.get(), &held) != 0 ||
      by_name.st_dev != held.st_dev || by_name.st_ino != held.st_ino)
    return std::nullopt;
  int kept = fd.get();
  fd.Release();
  return HeldFile(kept, std::move(name));
}

HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) close(fd_);
}

std::string HeldFile::Head(size_t n) const {
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd_, head.data() + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  head.resize(got);
  return head;
}

bool WriteFileAtomically(const std::string& folder, const std::string& name,
                         std::span<const unsigned char> bytes) {
  const std::string target = JoinPath(folder, name);
  bool unnamed = true;  // until the file system turns out not to make nameless files
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string temp = JoinPath(folder, TempName(ProcessId()));
    TempWrite done = unnamed ? WriteUnnamed(folder, temp, bytes) : TempWrite::kNoUnnamed;
    if (done == TempWrite::kNoUnnamed) {
      unnamed = false;
      done = WriteNamed(temp, bytes);
    }
    if (done == TempWrite::kNameTaken) continue;
    if (done != TempWrite::kDone) return false;
    // Flushed before the rename, so that a crash soon after leaves the old cut-out or the whole
    // new one, never a new name over missing data.
    if (rename(temp.c_str(), target.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
  }
  return false;
}

void RemoveStaleTemporaries(const std::string& folder) {
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return;
  DIR* listing = fdopendir(dup(dir.get()));
  if (!listing) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(listing)) {
    unsigned long process = TempNameProcess(entry->d_name);
    struct stat st;
    if (process != 0 && process != ProcessId() && ProcessGone(process) &&
        fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      stale.emplace_back(entry->d_name);
  }
  closedir(listing);
  for (const auto& name : stale) unlinkat(dir.get(), name.c_str(), 0);
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<FolderId> FolderIdOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

#endif

}  // namespace outcrop
