#include "config/console_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace outcrop {

std::string ThresholdTypeName(int64_t type) {
  switch (type) {
    case 0: return "threshold-binary";
    case 1: return "threshold-binary-inv";
    case 2: return "threshold-trunc";
    case 3: return "threshold-to-zero";
    case 4: return "threshold-to-zero-inv";
    case 7: return "threshold-mask";
    case 8: return "threshold-otsu";
    case 16: return "threshold-triangle";
    default: return "";
  }
}

std::string ShortestFloat(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits come from the scientific form ("-1.275e+02"); the choice
  // between plain and exponent form is then made on the decimal exponent.
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string sci(buf, end);
  size_t e = sci.find('e');
  int exponent = std::atoi(sci.c_str() + e + 1);
  if (exponent < -4 || exponent >= 6) return sci;

  // In the plain band, the fixed form without a precision is the shortest round trip as well.
  end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

std::string ConsoleForm(const StepConfig& config) {
  const Threshold& t = config.Threshold;
  return "{" + config.Demo + " " + config.Port + " {" + ShortestFloat(t.Thresh) + " " +
         ShortestFloat(t.Maxvalue) + " " + ThresholdTypeName(t.ThresholdType) + "} " +
         std::to_string(config.ContourIndex) + " " + config.Dir + "}";
}

}  // namespace outcrop
