/*
 * Turns truth objects into tab-separated lines and back. The header line decides how the rest is
 * read: ReadTruth takes from it whether lines carry the two pose columns, and hands that to
 * ParseLine. Fields are split at any whitespace, so a name, kind or ground that is empty or holds
 * a space would shift the columns after it.
 */
#include "scene_truth.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace outcrop_bench {

namespace {

constexpr char kFirstHeader[] = "name\tobject\twidth\theight\tx\ty\tw\th\tkind\tground\tcorners";
constexpr char kHeader[] =
    "name\tobject\twidth\theight\tx\ty\tw\th\tkind\tground\tcorners\tangle\tsize";

// "x,y;x,y;x,y;x,y", or "-" for none.
std::string CornersText(const std::vector<cv::Point2f>& corners) {
  if (corners.empty()) return "-";
  std::string out;
  char part[48];
  for (const auto& p : corners) {
    // The separator goes before each corner but the first: (1,2) and (3.5,4) give
    // "1.00,2.00;3.50,4.00". Two decimals mean a corner reads back rounded to a hundredth of a
    // pixel.
    std::snprintf(part, sizeof part, "%s%.2f,%.2f", out.empty() ? "" : ";", p.x, p.y);
    out += part;
  }
  return out;
}

std::vector<cv::Point2f> ParseCorners(const std::string& text) {
  std::vector<cv::Point2f> out;
  if (text == "-") return out;
  std::istringstream in(text);
  std::string pair;
  while (std::getline(in, pair, ';')) {
    float x, y;
    if (std::sscanf(pair.c_str(), "%f,%f", &x, &y) != 2)
      throw std::runtime_error("bad corners " + text);
    out.emplace_back(x, y);
  }
  return out;
}

// "angle\tWxH", or "-\t-" when the size is not known.
std::string PoseText(const TruthObject& t) {
  if (t.size.area() <= 0) return "-\t-";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f\t%dx%d", t.angle, t.size.width, t.size.height);
  return text;
}

void ParsePose(const std::string& angle, const std::string& size, TruthObject& t) {
  // Both dashes leave the angle and size at their defaults; a single dash fails the scan below and
  // throws.
  if (angle == "-" && size == "-") return;
  if (std::sscanf(angle.c_str(), "%lf", &t.angle) != 1 ||
      std::sscanf(size.c_str(), "%dx%d", &t.size.width, &t.size.height) != 2)
    throw std::runtime_error("bad angle or size " + angle + " " + size);
}

TruthObject ParseLine(const std::string& line, bool posed) {
  std::istringstream in(line);
  TruthObject t;
  std::string corners, angle = "-", size = "-";
  in >> t.name >> t.object >> t.frame.width >> t.frame.height >> t.box.x >> t.box.y >>
      t.box.width >> t.box.height >> t.kind >> t.ground >> corners;
  if (posed) in >> angle >> size;
  // Reaching the line's end on the last field is no failure; a missing or non-numeric field is.
  if (!in) throw std::runtime_error("malformed truth line: " + line);
  t.corners = ParseCorners(corners);
  ParsePose(angle, size, t);
  return t;
}

}  // namespace

void WriteTruth(const std::filesystem::path& file, const std::vector<TruthObject>& objects) {
  std::filesystem::path part = file;
  part += ".part";
  {
    std::ofstream out(part);
    out << kHeader << '\n';
    for (const auto& t : objects)
      out << t.name << '\t' << t.object << '\t' << t.frame.width << '\t' << t.frame.height << '\t'
          << t.box.x << '\t' << t.box.y << '\t' << t.box.width << '\t' << t.box.height << '\t'
          << t.kind << '\t' << t.ground << '\t' << CornersText(t.corners) << '\t' << PoseText(t)
          << '\n';
    // Flushed before the check, since an error met only when the destructor closes the file would
    // go unnoticed.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + part.string());
  }
  // The inner scope has closed the stream by now, so the finished file takes its name in one step.
  std::filesystem::rename(part, file);
}

std::vector<TruthObject> ReadTruth(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line) || (line != kHeader && line != kFirstHeader))
    throw std::runtime_error("no truth in " + file.string());
  bool posed = line == kHeader;
  std::vector<TruthObject> out;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(ParseLine(line, posed));
  return out;
}

std::vector<std::vector<TruthObject>> ByPicture(const std::vector<TruthObject>& truth) {
  std::vector<std::vector<TruthObject>> out;
  for (const auto& t : truth) {
    // Only the last group is compared, so a picture's lines must be adjacent: names a, a, b, a
    // give three groups.
    if (out.empty() || out.back().front().name != t.name) out.emplace_back();
    out.back().push_back(t);
  }
  return out;
}

}  // namespace outcrop_bench
