/*
 * Reads and checks the number texts of the collection rules. ParseWholeNumber takes a signed
 * 32-bit integer in decimal or hex, and ParseNumber tries that first, then a plain decimal with
 * fraction and exponent. kNumberSettings gives each tuning field a range and whether it must be
 * whole, with messages in English and Chinese. kRunNumbers lists the fields a run reads, and those
 * are checked only for being readable.
 */
#include "collect/NumberFields.h"

#include <charconv>
#include <cstdint>

#include "collect/CollectionRun.h"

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

// Hex comes as "$1F" or "0x1F" after an optional sign. A sign or prefix with no digits after it, a
// blank or any other character gives false. The magnitude is checked after each digit, so a long
// run of digits stops before it can overflow.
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
  // 2^31 passes only with a minus: "-2147483648" gives INT32_MIN, while "2147483648" is refused.
  if (!negative && v == kLimit) return false;
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

bool ParseNumber(std::string_view text, double& out) {
  int32_t whole;
  // Because the whole-number reading goes first, "$10" and "0x10" read as 16 here too.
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
  // ".5" and "5." read, but "." and "e5" do not.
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
  // from_chars starts after the sign because it does not take '+', and the minus is put back from
  // text[0]. A value beyond double's range, such as "1e400", gives an error and so false.
  const auto [end, ec] = std::from_chars(text.data() + numStart, text.data() + n, v);
  if (ec != std::errc() || end != text.data() + n) return false;
  out = text[0] == '-' ? -v : v;
  return true;
}

}  // namespace moling

namespace moling {

namespace {

using R = CollectionRules;

// The connection bounds are the run's own.
constexpr double kMost = kMaxConnections;
constexpr NumberSetting kNumberSettings[] = {
    {R::Connections, "Connections", "并发连接数", 1, kMost, true},
    {R::UploadConnections, "UploadConnections", "上传连接数", 1, kMost, true},
    {R::ArticleInterval, "ArticleInterval", "采集间隔", 0, 3600, false},
    {R::MaxPageMB, "MaxPageMB", "网页上限 (MB)", 1, kMaxPageMBLimit, true},
};

// A bound prints truncated to a whole number, so 3600.0 becomes "3600".
std::string Bound(double v) { return std::to_string(static_cast<long>(v)); }

}  // namespace

const NumberSetting* NumberSettingOf(CollectionRules::Text field) {
  for (const NumberSetting& s : kNumberSettings)
    if (s.field == field) return &s;
  return nullptr;
}

bool NumberSettingOk(const NumberSetting& setting, std::string_view value) {
  // An empty field passes every setting.
  if (value.empty()) return true;
  double v;
  // A whole setting refuses "2.0" even though it equals 2. The range is inclusive, so Connections
  // takes 1 through 16.
  if (setting.whole) {
    int32_t n;
    if (!ParseWholeNumber(value, n)) return false;
    v = n;
  } else if (!ParseNumber(value, v)) {
    return false;
  }
  return v >= setting.min && v <= setting.max;
}

std::string NumberSettingRule(const NumberSetting& setting) {
  return (setting.whole ? "a whole number from " : "seconds from ") + Bound(setting.min) + " to " +
         Bound(setting.max);
}

// For Connections this gives "并发连接数须为 1 到 16 的整数".
std::string NumberSettingRuleZh(const NumberSetting& setting) {
  return std::string(setting.caption) + "须为 " + Bound(setting.min) + " 到 " + Bound(setting.max) +
         (setting.whole ? " 的整数" : " 之间的秒数");
}

// Gives the first failing setting in table order, or null when all of them pass.
const NumberSetting* FirstBadNumberSetting(const std::array<std::string, CollectionRules::kTextCount>& texts) {
  for (const NumberSetting& s : kNumberSettings)
    if (!NumberSettingOk(s, texts[s.field])) return &s;
  return nullptr;
}

namespace {

// In the order a run reads them.
constexpr RunNumber kRunNumbers[] = {
    {R::PageStart, "起始值", true, false},
    {R::CollectCount, "采集量", false, true},
};

bool RunNumberReads(const RunNumber& number, const std::string& value) {
  // Only readability is checked here, not the range. An empty value passes just as the entry's
  // emptyOk says.
  if (value.empty()) return number.emptyOk;
  int32_t whole;
  double any;
  return number.whole ? ParseWholeNumber(value, whole) : ParseNumber(value, any);
}

}  // namespace

const RunNumber* FirstUnreadableRunNumber(const std::array<std::string, CollectionRules::kTextCount>& texts) {
  for (const RunNumber& n : kRunNumbers)
    if (!RunNumberReads(n, texts[n.field])) return &n;
  return nullptr;
}

std::string RunNumberRuleZh(const RunNumber& number) {
  // The example is a value the field holds as a rule: a page, an amount.
  return std::string(number.caption) + (number.whole ? "须为整数, 如 2" : "须为数字, 如 20") +
         (number.emptyOk ? "" : " (不能留空)");
}

const RunNumber* UnreadableRunNumber(const CollectionRules& rules) {
  // Only the run-number fields are copied in; the other entries stay empty and the check never
  // reads them.
  std::array<std::string, CollectionRules::kTextCount> texts;
  for (const RunNumber& n : kRunNumbers) texts[n.field] = rules.get(n.field);
  return FirstUnreadableRunNumber(texts);
}

}  // namespace moling
