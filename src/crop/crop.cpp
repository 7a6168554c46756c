#include "crop/crop.h"

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <set>
#include <vector>

#include "crop/chain.h"
#include "crop/output_path.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/picture.h"

namespace outcrop {
namespace {

// The extension of file's name, dot included, which picks the encoder as it names the format.
std::string Extension(const std::string& file) {
  std::string name = BaseName(file);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

constexpr size_t kEncodedSlack = 64 << 10;  // headers and row padding beyond the raw pixels

constexpr size_t kLongestName = 255;  // bytes of a name the file systems take

// The length of the longest front of text, at most most bytes, that ends on a whole UTF-8 code
// point, so that a shortened name never ends in part of a character.
size_t FrontOnWholeCharacters(std::string_view text, size_t most) {
  if (text.size() <= most) return text.size();
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// NAME and .EXT of a file's name (.EXT empty for a name without an extension or a dot-file's).
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// NAME-k.EXT for NAME.EXT, with NAME cut at its end to whole characters when the whole would be
// longer than a name may be; the number and extension always stay, so the names of one file's
// objects never collide.
std::string Numbered(const std::string& name, size_t k) {
  auto [stem, ext] = SplitExtension(name);
  std::string tail = "-";  // appended, not "-" + …, which GCC 12 warns of falsely (-Wrestrict)
  tail += std::to_string(k);
  tail += ext;
  size_t room = tail.size() < kLongestName ? kLongestName - tail.size() : 0;
  return std::string(stem.substr(0, FrontOnWholeCharacters(stem, room))) + tail;
}

// k for a name Numbered(name, k) gives, 0 for any other name.
size_t NumberOf(std::string_view entry, const std::string& name) {
  auto ext = SplitExtension(name).second;
  if (!entry.ends_with(ext)) return 0;
  std::string_view front = entry.substr(0, entry.size() - ext.size());
  size_t dash = front.rfind('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view digits = front.substr(dash + 1);
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
  size_t k = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
    k = k * 10 + static_cast<size_t>(ch - '0');
  }
  return entry == Numbered(name, k) ? k : 0;
}

// A folder made here if missing, and one that is a folder itself, not a link to one: another
// process could have put a link there to send the cut-outs elsewhere.
bool OwnFolder(const std::string& folder) {
  MakeFolder(folder);
  std::error_code ec;
  return std::filesystem::symlink_status(FsPath(folder), ec).type() ==
         std::filesystem::file_type::directory;
}

// The folder of file's numbered cut-outs: crop/objects/NAME.EXT, one per source, so that no
// numbered name can be another source's cut-out (a plain cut-out is crop/NAME.EXT itself, and
// "objects" is no picture's name). nullopt when it cannot be made, or crop is file's own folder.
std::optional<std::string> NumberedFolder(const std::string& file, bool make) {
  std::optional<OutputPath> crop = make ? PrepareOutputPath(file, "crop")
                                        : std::optional<OutputPath>(OutputPathOf(file, "crop"));
  if (!crop) return std::nullopt;
  std::string objects = JoinPath(crop->folder, kObjectsFolder);
  std::string own = JoinPath(objects, BaseName(file));
  if (make && !(OwnFolder(objects) && OwnFolder(own))) return std::nullopt;
  return own;
}

// Encoded in memory first, so that only a whole cut-out ever reaches the disk. number: 0 for the
// file's own name, k for its k-th object's.
bool Write(const std::string& file, const cv::Mat& image, size_t number = 0) {
  return WriteEncodedCutOut(file, EncodeCutOut(file, image), number);
}

}  // namespace

EncodedCutOut EncodeCutOut(const std::string& file, const cv::Mat& cut) {
  // Room for the raw pixels up front: the encoders grow the buffer as they write, and each
  // regrowth would touch a copy of all of it. Room left unused is never touched, so costs nothing.
  std::vector<uchar> bytes;
  bytes.reserve(cut.total() * cut.elemSize() + kEncodedSlack);
  try {
    if (!cv::imencode(Extension(file), cut, bytes)) return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;  // the encoder refused the image; that is this file's failure only
  }
  return bytes;
}

bool WriteEncodedCutOut(const std::string& file, const EncodedCutOut& bytes, size_t number) {
  if (number > 0) {
    std::optional<std::string> folder = NumberedFolder(file, true);
    if (!folder || !bytes) return false;
    if (number == 1) RemoveStaleTemporaries(*folder);
    return WriteFileAtomically(*folder, Numbered(BaseName(file), number), *bytes);
  }
  std::optional<OutputPath> out = PrepareOutputPath(file, "crop");
  if (!out || !bytes) return false;
  return WriteFileAtomically(out->folder, BaseName(out->file), *bytes);
}

std::string NumberedCutOutPath(const std::string& file, size_t k) {
  return JoinPath(*NumberedFolder(file, false), Numbered(BaseName(file), k));
}

void RemoveNumberedCutOutsFrom(const std::string& file, size_t from) {
  std::optional<std::string> folder = NumberedFolder(file, false);
  std::error_code ec;
  namespace fs = std::filesystem;
  if (!folder || fs::symlink_status(FsPath(*folder), ec).type() != fs::file_type::directory)
    return;
  const std::string name = BaseName(file);
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(FsPath(*folder), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::u8string entry = it->path().filename().u8string();
    if (NumberOf(std::string(entry.begin(), entry.end()), name) >= from &&
        it->symlink_status(ec).type() == fs::file_type::regular)
      gone.push_back(it->path());
  }
  for (const fs::path& path : gone) fs::remove(path, ec);  // a file that stays is only older
}

cv::Mat ReadForCrop(const std::string& file) { return ReadImage(file, cv::IMREAD_COLOR); }

bool CropRead(const std::string& file, const cv::Mat& colour, const StepConfig& config,
              CropBuffers& buffers) {
  if (colour.empty()) return false;
  return Write(file, RunChain(colour, config, buffers.gray));
}

cv::Mat CutOutOf(const cv::Mat& colour, const StepConfig& config, CropBuffers& buffers) {
  return RunChain(colour, config, buffers.gray);
}

bool WriteCutOut(const std::string& file, const cv::Mat& cut) { return Write(file, cut); }

bool WriteNumberedCutOut(const std::string& file, const cv::Mat& cut, size_t k) {
  return Write(file, cut, k);
}

void SweepCropFolders(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  for (const auto& file : files) folders.insert(OutputPathOf(file, "crop").folder);
  for (const auto& folder : folders) RemoveStaleTemporaries(folder);
}

bool Crop(const std::string& file, const StepConfig& config) {
  CropBuffers buffers;
  return CropRead(file, ReadForCrop(file), config, buffers);
}

}  // namespace outcrop
