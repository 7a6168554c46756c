/*
 * Converts bytes to base64 text and back through two constant tables, kReverse being computed from
 * kAlphabet at compile time. Encoding packs three bytes into 24 bits and cuts them into four 6-bit
 * indexes. Decoding rebuilds the 24 bits from four characters and gives up at the first one it
 * cannot accept.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace outcrop {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> r{};
  // Zero is the value of 'A', so characters outside the alphabet need -1 to be told apart.
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = MakeReverse();

}  // namespace

void Base64EncodeTo(std::string_view bytes, std::string& out) {
  const size_t n = bytes.size();
  const size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  char* o = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  if (size_t rest = n - i; rest > 0) {
    // Missing bytes count as zero bits: "f" (0x66) gives indexes 25 and 32, so "Zg", then two '='.
    uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  Base64EncodeTo(bytes, out);
  return out;
}

bool AllBase64Characters(std::string_view text) {
  for (char c : text)
    if (kReverse[static_cast<unsigned char>(c)] < 0 && c != '=') return false;
  return true;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char ch = text[i + k];
      int d;
      // Padding is accepted only in the last pad places of the final group; elsewhere '=' meets
      // the table's -1 and is refused.
      if (ch == '=' && last && k >= 4 - pad) {
        d = 0;
      } else {
        d = kReverse[static_cast<unsigned char>(ch)];
        if (d < 0) return std::nullopt;
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    // "Zg==" has pad 2 and yields one byte; "Zm8=" has pad 1 and yields two.
    if (!last || pad < 2) out += static_cast<char>((v >> 8) & 255);
    if (!last || pad < 1) out += static_cast<char>(v & 255);
  }
  return out;
}

}  // namespace outcrop
