// The rules file of "collect": whatever it accepts, written out again key by
// key, reads back to the same rules; a refusal names a line of the file.
#include <string>

#include "FuzzCheck.h"
// The parser is private to the command; take it with its file.
#include "cli/CollectCommand.cpp"

namespace cli {
namespace {

std::string Quoted(const std::string& gbk) {
  std::string out = "\"";
  for (const char c : moling::GbkToUtf8(gbk)) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

const char* const kTextKeys[] = {"SourceUrl", "TitleStart", "TitleEnd", "BodyStart",
                                 "BodyEnd",   "CollectCount", "PageStart"};
const char* const kFlagKeys[] = {"SinglePageMode", "ListTraversalMode", "CrawlPages",
                                 "PageCountUp",    "PageCountUpDown",   "SourceIsUtf8",
                                 "SaveAfterCollect", "UploadAfterCollect", "SpinAfterCollect",
                                 "InsertKeywords"};

std::string Write(CliDocument& doc, const IniRules& ini) {
  std::string out = "[rules]\n";
  for (int i = 0; i < CollectionRules::kTextCount; ++i)
    out += std::string(kTextKeys[i]) + " = " + Quoted(doc.Rules().get(static_cast<CollectionRules::Text>(i))) + "\n";
  for (int i = 0; i < CollectionRules::kFlagCount; ++i)
    out += std::string(kFlagKeys[i]) + " = " + (doc.Rules().get(static_cast<CollectionRules::Flag>(i)) ? "on" : "off") + "\n";
  out += "InterfaceAddress = " + Quoted(doc.address) + "\n";
  if (ini.category) out += "Category = " + Quoted(*ini.category) + "\n";
  else out += "CategoryItem = " + Quoted(doc.categoryItem) + "\n";
  return out;
}

}  // namespace
}  // namespace cli

using moling::CollectionRules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cli::CliDocument doc(true, false);
  cli::IniRules ini;
  try {
    ini = cli::ReadRules(text, doc);
  } catch (const cli::IniError& e) {
    long lines = 1;
    for (const char c : text) lines += c == '\n';
    FUZZ_CHECK(e.line >= 0 && e.line <= lines && !e.message.empty());
    return 0;
  }
  cli::CliDocument again(true, false);
  cli::IniRules ini2;
  try {
    ini2 = cli::ReadRules(cli::Write(doc, ini), again);
  } catch (const cli::IniError& e) {
    std::fprintf(stderr, "line %ld: %s\n", e.line, e.message.c_str());
    FUZZ_CHECK(!"the written rules read back");
  }
  for (int i = 0; i < CollectionRules::kTextCount; ++i) {
    const auto t = static_cast<CollectionRules::Text>(i);
    FUZZ_CHECK(again.Rules().get(t) == doc.Rules().get(t));
  }
  for (int i = 0; i < CollectionRules::kFlagCount; ++i) {
    const auto fl = static_cast<CollectionRules::Flag>(i);
    FUZZ_CHECK(again.Rules().get(fl) == doc.Rules().get(fl));
  }
  FUZZ_CHECK(again.address == doc.address && again.categoryItem == doc.categoryItem && ini2.category == ini.category);
  return 0;
}
