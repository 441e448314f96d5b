#include "collect/NumberFields.h"

#include <charconv>
#include <cstdint>

namespace moling {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseWholeNumber(std::string_view text, int32_t& out) {
  size_t i = 0;
  const size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == n) return false;
  constexpr uint64_t kLimit = uint64_t{1} << 31;  // magnitude of INT32_MIN
  uint64_t v = 0;
  for (; i < n; ++i) {
    const int d = base == 16 ? HexDigit(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (d < 0) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > kLimit) return false;
  }
  if (!negative && v == kLimit) return false;
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

bool ParseNumber(std::string_view text, double& out) {
  int32_t whole;
  if (ParseWholeNumber(text, whole)) {
    out = whole;
    return true;
  }
  // [+-] digits [. digits] [e [+-] digits], at least one digit before the
  // exponent; nothing else (no blanks, no "inf").
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t numStart = i;
  size_t digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t expStart = i;
    while (i < n && IsDigit(text[i])) ++i;
    if (i == expStart) return false;
  }
  if (i != n) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data() + numStart, text.data() + n, v);
  if (ec != std::errc() || end != text.data() + n) return false;
  out = text[0] == '-' ? -v : v;
  return true;
}

}  // namespace moling
