// Whole-file reads and writes that a hostile folder cannot turn against the program: only regular
// files are read, never blocking on a pipe or device, and a file is written whole under its final
// name or not at all, never through a link. The platform's file calls live here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace outcrop {

// The bytes of the regular file at path (a link to one is followed). nullopt when it is missing,
// unreadable, anything but a regular file (a folder, a pipe, a device), or larger than max_bytes;
// a pipe swapped in for the file after it was listed is refused without waiting for a writer.
std::optional<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes);

// A regular file held open, checked as ReadRegularFile checks it, for a library that reads files
// only by name: Name() opens this very file again, whatever the path names by then, so what was
// checked is what the library reads, and the library can stream it instead of taking all of its
// bytes from memory. Only where the platform names open files (Linux's /proc/self/fd): elsewhere
// Open gives nullopt, as it does for anything ReadRegularFile refuses, and the caller reads bytes.
class HeldFile {
 public:
  static std::optional<HeldFile> Open(const std::string& path, uint64_t max_bytes);
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&&) = delete;
  HeldFile(const HeldFile&) = delete;
  ~HeldFile();

  // Up to n bytes from the start of the file; fewer when it is shorter or cannot be read.
  std::string Head(size_t n) const;
  const std::string& Name() const { return name_; }

 private:
  HeldFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_;
  std::string name_;
};

// Writes bytes to folder/name: into a new hidden temporary file beside it, flushed to the disk, then
// renamed over name. Whatever name was (a file, a link, a hard link to another file) is replaced,
// never written through. False on any failure, with the temporary file removed and whatever name
// held before left as it was. The temporary name is ".cut.<process>-<random>.tmp", at most 36
// bytes whatever name's length, so a name as long as the file system allows can be written. On
// Linux the file is made without a name (O_TMPFILE) and linked under the temporary name only once
// it is whole; where the file system cannot do that it is created under that name (exclusively,
// never through a link). Either way its mode is 0644 less the umask.
bool WriteFileAtomically(const std::string& folder, const std::string& name,
                         std::span<const unsigned char> bytes);

// Removes from folder the regular files that WriteFileAtomically's temporary names (and those of
// earlier versions, ".<name>.<process>-<n>.tmp") say were left by a process that no longer runs:
// what a killed run left behind. A file of a running process, this one included, stays, and so
// does every other name.
void RemoveStaleTemporaries(const std::string& folder);

#ifndef _WIN32
// Writes all of bytes to the descriptor: write(2) may take less than it was given (a pipe near
// full, a signal), and the rest follows at once. False when a write fails or takes nothing.
bool WriteAll(int fd, std::string_view bytes);
#endif

// True when both paths name folders and they are one and the same folder (links followed).
bool SameFolder(const std::string& a, const std::string& b);

// Which folder a path names, links followed: its device (volume) and inode (file index), so that a
// folder reached by two paths is known as one. nullopt when it is no folder or cannot be read.
struct FolderId {
  uint64_t device = 0, inode = 0;
  auto operator<=>(const FolderId&) const = default;
};
std::optional<FolderId> FolderIdOf(const std::string& path);

}  // namespace outcrop
