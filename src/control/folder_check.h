// What a folder named for a run holds, for the page to say why a run would find no file: whether
// the name is a folder at all, how many files a run would take, and which pictures it leaves out.
#pragma once

#include <string>
#include <string_view>

#include "config/crop_options.h"
#include "http/context.h"

namespace outcrop {

// The left-out pictures named in an answer at most; the answer counts the rest.
constexpr size_t kNamedLeftOut = 12;

// {"working_folder":…,"dir":…,"found":…,"files":N,"left_out":[{"name":…,"why":…},…],
// "left_out_total":N}. found: "folder"; "not a folder" (a file or anything else of that name);
// "pattern" (no such folder, but its name is a pattern, read as one); "missing"; "name too long"
// (a name or path longer than the system takes), "permission denied" (a folder on the way, or the
// folder itself, may not be read), "link loop" (links that lead back to themselves). files: how
// many a run would crop; "walk":"budget" follows when the folders' walk ended at its budget. left_out, for a folder only: its entries that look like pictures but that no
// pattern takes, why "case" (an extension in other letters, the match is case-sensitive) or
// "extension" (.jpeg, .tif, .tiff or .webp, which no pattern names); the first kNamedLeftOut in
// name order. With pictures kAll, files counts every picture a run of that kind takes, and none is
// left out.
std::string FolderJson(std::string_view dir, std::string_view working_folder,
                       Pictures pictures = Pictures::kUsual);

// The working folder, where relative paths start, as a full UTF-8 path; "" when not known.
std::string WorkingFolder();

// GET /folder?dir=D: FolderJson of D; &pictures=all for a run with pictures "all". Without dir
// (or with an empty one), only {"working_folder":…}. 400 for a dir that does not decode or comes
// twice, and for pictures of any other value or given twice.
void folder(Context& c);

}  // namespace outcrop
