#pragma once
// The number fields of the collection rules: the page number of a crawl,
// the collection amount, and the settings a run counts its requests with.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "collect/CollectionRules.h"

namespace moling {

// A whole number as the page number is read: optional sign, then decimal
// digits or "$"/"0x" and hexadecimal digits, within 32 bits; no blanks.
bool ParseWholeNumber(std::string_view text, int32_t& out);

// A number as the collection amount is read: a whole number as above, or a
// decimal with fraction and exponent ("2.5", "1e1"); no blanks.
bool ParseNumber(std::string_view text, double& out);

// The settings whose value a run cannot do without a bound: Connections and
// UploadConnections whole numbers from 1 to 16, ArticleInterval seconds from
// 0 to 3600 (fractions allowed). An empty value stands for the default. The
// rule file, the settings dialog and the command line refuse anything else,
// so a typo never runs with a number nobody asked for.
struct NumberSetting {
  CollectionRules::Text field;
  const char* key;      // the rule file's key
  const char* caption;  // the dialog's caption (UTF-8)
  double min, max;
  bool whole;
};
// The bounds of field; nullptr for a field without them.
const NumberSetting* NumberSettingOf(CollectionRules::Text field);
bool NumberSettingOk(const NumberSetting& setting, std::string_view value);
// What the setting takes: "a whole number from 1 to 16", "seconds from 0 to
// 3600".
std::string NumberSettingRule(const NumberSetting& setting);
// The same for the window (UTF-8): "并发连接数须为 1 到 16 的整数".
std::string NumberSettingRuleZh(const NumberSetting& setting);
// The first of these settings in the texts of a rule set that is out of its
// bounds, or nullptr.
const NumberSetting* FirstBadNumberSetting(const std::array<std::string, CollectionRules::kTextCount>& texts);

// The numbers a run reads without bounds of its own: PageStart ("起始值", a
// whole number as ParseWholeNumber reads it, always read) and CollectCount
// ("采集量", a number as ParseNumber reads it; empty ends at once). A rule
// file may hold anything there, and the run then stops where it is; the
// dialog refuses what the run cannot read.
struct RunNumber {
  CollectionRules::Text field;
  const char* caption;  // the dialog's caption (UTF-8)
  bool whole;
  bool emptyOk;
};
// The first of these in texts that the run cannot read, or nullptr.
const RunNumber* FirstUnreadableRunNumber(const std::array<std::string, CollectionRules::kTextCount>& texts);
// What the field takes, for the window (UTF-8): "采集量须为数字, 如 20".
std::string RunNumberRuleZh(const RunNumber& number);
// The field a run stopped at for want of a number (RunOutcome::kBadNumber),
// as the rules read now; nullptr when both read.
const RunNumber* UnreadableRunNumber(const CollectionRules& rules);

}  // namespace moling
