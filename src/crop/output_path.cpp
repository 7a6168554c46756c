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

namespace {

// The rule's paths, with the sub-folder made on the way.
OutputPath MakeOutputPath(std::string_view sPath, std::string_view name) {
  OutputPath out = OutputPathOf(sPath, name);
  MakeFolder(out.folder);  // a failure shows when the cut-out is written
  return out;
}

}  // namespace

std::string ChangeFileName(std::string_view sPath, std::string_view name) {
  return MakeOutputPath(sPath, name).file;
}

std::optional<OutputPath> PrepareOutputPath(std::string_view sPath, std::string_view name) {
  OutputPath out = MakeOutputPath(sPath, name);
  if (SameFolder(out.folder, DirName(sPath))) return std::nullopt;
  return out;
}

}  // namespace outcrop
