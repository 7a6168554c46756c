/*
 * Holds the text rules shared by requests and answers: header lookup that ignores letter case, and
 * the decoding of targets and queries. SetTarget only splits and leaves the escapes in place;
 * QueryValues decodes later, pair by pair.
 */
#include "http/message.h"

#include <algorithm>

namespace outcrop {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Plain ASCII arithmetic, independent of the locale; bytes from 0x80 up must match exactly.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_is_blank) {
      out += ' ';
      continue;
    }
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with 2 < 3, while "%4" is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::vector<std::optional<std::string>> QueryValues(std::string_view query, std::string_view key) {
  std::vector<std::optional<std::string>> values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    // Pairs are cut before decoding, so an escaped %26 or %3D stays part of its key or value.
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    std::optional<std::string> name = PercentDecode(pair.substr(0, eq), true);
    if (!name || *name != key) continue;
    // A value that fails to decode still takes its place in the list as nullopt, so the caller can
    // tell it from a missing key.
    values.push_back(PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true));
  }
  return values;
}

std::string_view Request::Get(std::string_view name) const {
  for (const auto& h : headers)
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  return {};
}

void Request::SetTarget(std::string t) {
  target = std::move(t);
  auto q = target.find('?');
  // Without a '?', q is npos and the whole target becomes the path. For "/a?x=1?y" the query is
  // "x=1?y".
  path = target.substr(0, q);
  query = q == std::string::npos ? std::string() : target.substr(q + 1);
}

void Response::Set(std::string_view name, std::string value) {
  // All earlier headers of that name go, and the new one lands at the end of the list.
  std::erase_if(headers, [&](const Header& h) { return EqualsIgnoreCase(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

std::string_view Response::Get(std::string_view name) const {
  for (const auto& h : headers)
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  return {};
}

}  // namespace outcrop
