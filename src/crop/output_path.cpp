#include "crop/output_path.h"

#include "util/files.h"
#include "util/paths.h"

namespace outcrop {

OutputPath OutputPathOf(std::string_view sPath, std::string_view name) {
  OutputPath out;
  out.folder = JoinPath(DirName(sPath), name);
  out.file = JoinPath(out.folder, BaseName(sPath));
  return out;
}

std::string ChangeFileName(std::string_view sPath, std::string_view name) {
  OutputPath out = OutputPathOf(sPath, name);
  MakeFolder(out.folder);  // a failure shows when the cut-out is written
  return out.file;
}

std::optional<OutputPath> PrepareOutputPath(std::string_view sPath, std::string_view name) {
  OutputPath out = OutputPathOf(sPath, name);
  MakeFolder(out.folder);  // a failure shows when the cut-out is written
  if (SameFolder(out.folder, DirName(sPath))) return std::nullopt;
  return out;
}

}  // namespace outcrop
