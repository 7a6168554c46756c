// Where a cut-out goes: the file's own name inside a sub-folder beside it, by the platform's path
// rules, with that sub-folder made on the way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace outcrop {

struct OutputPath {
  std::string folder;  // the sub-folder beside the file
  std::string file;    // the file's own name inside it
};

// The path rule alone; touches nothing on disk.
OutputPath OutputPathOf(std::string_view sPath, std::string_view name);

// The path of sPath's file inside the sub-folder name of sPath's folder. Creates that sub-folder
// (one level, mode 0777 less the umask) first; that it exists already, that its parent is missing
// or that it may not be made is ignored, and the write that follows finds out.
std::string ChangeFileName(std::string_view sPath, std::string_view name);

// ChangeFileName's folder and name, the sub-folder made the same way; nullopt when the sub-folder
// turns out to be sPath's own folder (a link back to it), where a cut-out would replace its source.
std::optional<OutputPath> PrepareOutputPath(std::string_view sPath, std::string_view name);

}  // namespace outcrop
