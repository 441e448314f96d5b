// moling-cli collect: one collection run without a window. The run is the
// window's own (StartCollection); a document stand-in prints what the window
// would show.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include "cli/Cli.h"
#include "collect/CollectTexts.h"
#include "collect/CollectionRun.h"
#include "database/Database.h"
#include "document/DocumentPort.h"
#include "shell/Workers.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace cli {

namespace {

using moling::CollectionRules;

constexpr const char* kHelp =
    "Usage: moling-cli collect [OPTIONS] RULES.ini\n"
    "\n"
    "Run one collection as the document window's \"开始采集\" does: fetch the list\n"
    "pages, walk the article links, and for every article cut the body, spin it\n"
    "when asked, list its title, save it when asked as TITLE.txt in the current\n"
    "folder (characters a file name cannot hold become _), and upload it when\n"
    "asked.\n"
    "\n"
    "Standard output gets every line the run adds to the document (the titles,\n"
    "and 异常1/异常2/异常3 for failed requests) and every status text, shown as\n"
    "\"[状态] 正在工作中,请等待....N\" and \"[状态] 结束\". Messages such as\n"
    "请查询网络是否畅通 or a file error go to standard error.\n"
    "\n"
    "RULES.ini is UTF-8, one \"Key = value\" per line; lines starting with ; or #\n"
    "and [section] lines are skipped. Keys are the collection settings:\n"
    "  SourceUrl            list page address (http:// or https://)\n"
    "  TitleStart, TitleEnd markers around the article links on a list page\n"
    "  BodyStart, BodyEnd   markers around the body on an article page\n"
    "  CollectCount         articles per list page, then the run ends (default 5)\n"
    "  PageStart            first page number when crawling (default 2)\n"
    "  InterfaceAddress     upload address (the window's 接口)\n"
    "  CategoryItem         category item \"name--value\" sent with uploads, or\n"
    "  Category             a category name whose value is read from the database\n"
    "and the switches (1/0, true/false, yes/no, on/off; default off):\n"
    "  CrawlPages           crawl numbered list pages: \"{i}\" in SourceUrl marks\n"
    "                       the page number\n"
    "  PageCountUp          count the page number up, else down (default on)\n"
    "  SourceIsUtf8         the site's pages are UTF-8\n"
    "  SaveAfterCollect     write each body to TITLE.txt\n"
    "  UploadAfterCollect   post each article to InterfaceAddress\n"
    "  SpinAfterCollect     spin each body and title\n"
    "  InsertKeywords       while spinning, now and then put a keyword in\n"
    "  SinglePageMode, ListTraversalMode, PageCountUpDown   accepted; the run\n"
    "                       does not use them\n"
    "Values are taken as written, blanks at both ends dropped. A value in double\n"
    "quotes keeps its blanks and understands \\\" \\\\ \\n \\r \\t (for markers with\n"
    "line breaks, or with quotes at both ends).\n"
    "\n"
    "Options:\n"
    "  --db PATH            database for spinning and Category (default: db1.mdb\n"
    "                       in the working folder)\n"
    "  --keywords \"a b c\"   keyword list for InsertKeywords (default: the one\n"
    "                       stored in the database)\n"
    "  --gbk                print GBK bytes as the document holds them (default:\n"
    "                       converted to UTF-8)\n"
    "  --no-status          print the document lines only\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 when the run ends with 结束 at its article count; 1 when it\n"
    "ends by the retry rule (a request failed 11 times), a file error, a\n"
    "PageStart or CollectCount that is not a number, missing rules or a bad\n"
    "RULES.ini; 130 after Ctrl-C, which stops the run before its next request.\n";

// The window as the run sees it: lines and status texts are printed, the
// category item and address come from the rules file.
class CliDocument : public moling::DocumentPort {
 public:
  CliDocument(bool gbk, bool status) : gbk_(gbk), printStatus_(status) {}

  std::string Text() override {
    std::lock_guard l(m_);
    return text_;
  }
  void SetText(const std::string& text) override {
    std::lock_guard l(m_);
    text_ = text;
  }
  void SetTextEnabled(bool) override {}
  void AppendLine(const std::string& line) override {
    std::lock_guard l(m_);
    if (!text_.empty()) text_ += "\r\n";
    text_ += line;
    Print(stdout, line);
  }
  void SetStatus(const std::string& status) override {
    std::lock_guard l(m_);
    lastStatus_ = status;
    if (printStatus_) Print(stdout, "[\xD7\xB4\xCC\xAC] " + status);  // "[状态] "
  }
  std::string SelectedCategoryItem() override { return categoryItem; }
  std::string InterfaceAddress() override { return address; }
  void ShowMessage(const std::string& title, const std::string& text) override {
    std::lock_guard l(m_);
    messageShown_ = true;
    Print(stderr, title + ": " + text);
  }
  bool InsertKeywordsChecked() const override { return rules_.get(CollectionRules::InsertKeywords); }
  std::string Keywords() const override { return keywords; }
  CollectionRules& Rules() override { return rules_; }
  bool Alive() const override { return !Interrupted(); }

  // Ended at its end check, without a message box on the way.
  bool EndedCleanly() {
    std::lock_guard l(m_);
    return lastStatus_ == moling::collect_text::kEnd && !messageShown_;
  }
  bool MessageShown() {
    std::lock_guard l(m_);
    return messageShown_;
  }
  std::string LastStatus() {
    std::lock_guard l(m_);
    return lastStatus_;
  }

  // Fixed before the run starts.
  std::string categoryItem, address, keywords;

 private:
  void Print(FILE* to, const std::string& gbkLine) {
    const std::string s = (gbk_ ? gbkLine : moling::GbkToUtf8(gbkLine)) + "\n";
    std::fwrite(s.data(), 1, s.size(), to);
    std::fflush(to);
  }

  const bool gbk_, printStatus_;
  CollectionRules rules_;
  std::mutex m_;
  std::string text_, lastStatus_;
  bool messageShown_ = false;
};

struct IniError {
  long line;
  std::string message;
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string TrimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// A value as written, or the inside of its double quotes with escapes.
std::string Unquote(const std::string& v, long line) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (i + 2 >= v.size()) throw IniError{line, "a backslash ends the quoted value"};
    switch (v[++i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      default: throw IniError{line, std::string("unknown escape \\") + v[i]};
    }
  }
  return out;
}

bool ParseSwitch(const std::string& v, long line) {
  const std::string l = Lower(v);
  if (l == "1" || l == "true" || l == "yes" || l == "on") return true;
  if (l == "0" || l == "false" || l == "no" || l == "off" || l.empty()) return false;
  throw IniError{line, "a switch takes 1/0, true/false, yes/no or on/off, not '" + v + "'"};
}

struct IniRules {
  std::optional<std::string> category;  // a category name (GBK)
};

// Reads the rules file into doc. Texts are converted to GBK.
IniRules ReadRules(const std::string& utf8, CliDocument& doc) {
  static const std::pair<const char*, CollectionRules::Text> kTexts[] = {
      {"SourceUrl", CollectionRules::SourceUrl},     {"TitleStart", CollectionRules::TitleStart},
      {"TitleEnd", CollectionRules::TitleEnd},       {"BodyStart", CollectionRules::BodyStart},
      {"BodyEnd", CollectionRules::BodyEnd},         {"CollectCount", CollectionRules::CollectCount},
      {"PageStart", CollectionRules::PageStart},
  };
  static const std::pair<const char*, CollectionRules::Flag> kFlags[] = {
      {"SinglePageMode", CollectionRules::SinglePageMode},
      {"ListTraversalMode", CollectionRules::ListTraversalMode},
      {"CrawlPages", CollectionRules::CrawlPages},
      {"PageCountUp", CollectionRules::PageCountUp},
      {"PageCountUpDown", CollectionRules::PageCountUpDown},
      {"SourceIsUtf8", CollectionRules::SourceIsUtf8},
      {"SaveAfterCollect", CollectionRules::SaveAfterCollect},
      {"UploadAfterCollect", CollectionRules::UploadAfterCollect},
      {"SpinAfterCollect", CollectionRules::SpinAfterCollect},
      {"InsertKeywords", CollectionRules::InsertKeywords},
  };
  IniRules out;
  std::set<std::string> seen;
  std::string_view text = utf8;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  long lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view raw = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string line = TrimBlanks(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw IniError{lineNo, "expected Key = value"};
    const std::string key = TrimBlanks(std::string_view(line).substr(0, eq));
    const std::string value = Unquote(TrimBlanks(std::string_view(line).substr(eq + 1)), lineNo);
    if (moling::GbkToUtf8(moling::Utf8ToGbk(value)) != value)
      throw IniError{lineNo, "not UTF-8, or a character GBK lacks"};
    const std::string gbk = moling::Utf8ToGbk(value);
    const std::string lkey = Lower(key);
    if (!seen.insert(lkey).second) throw IniError{lineNo, key + " is given twice"};
    bool known = true;
    if (lkey == "interfaceaddress") doc.address = gbk;
    else if (lkey == "categoryitem") doc.categoryItem = gbk;
    else if (lkey == "category") out.category = gbk;
    else known = false;
    for (const auto& [name, field] : kTexts) {
      if (lkey != Lower(name)) continue;
      doc.Rules().set(field, gbk);
      known = true;
    }
    for (const auto& [name, field] : kFlags) {
      if (lkey != Lower(name)) continue;
      doc.Rules().set(field, ParseSwitch(value, lineNo));
      known = true;
    }
    if (!known) throw IniError{lineNo, "unknown key " + key};
  }
  if (seen.count("category") && seen.count("categoryitem"))
    throw IniError{lineNo, "give Category or CategoryItem, not both"};
  return out;
}

}  // namespace

int RunCollect(const std::vector<std::string>& argv) {
  Args args(argv, {{"db", 0, true}, {"keywords", 0, true}, {"gbk", 0, false}, {"no-status", 0, false}});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (args.positional().size() != 1) throw UsageError("give one RULES.ini");
  const std::string& file = args.positional()[0];
  const std::string db = args.value("db").value_or(DefaultDbPath());

  auto doc = std::make_shared<CliDocument>(args.has("gbk"), !args.has("no-status"));
  IniRules ini;
  try {
    ini = ReadRules(ReadInput(file), *doc);
  } catch (const IniError& e) {
    throw Failure(file + ":" + std::to_string(e.line) + ": " + e.message);
  }
  CollectionRules& rules = doc->Rules();
  const std::string url = rules.get(CollectionRules::SourceUrl);
  if (!url.empty() && moling::TextPos(url, "http://") != 1 && moling::TextPos(url, "https://") != 1)
    throw Failure(file + ": SourceUrl must begin with http:// or https://");

  if (ini.category) {
    const int index = moling::CategoryIndex(*ini.category);
    if (index < 0) throw Failure(file + ": unknown Category " + moling::GbkToUtf8(*ini.category));
    moling::Query q(db, /*readOnly=*/true);
    q.ReadCategoryValues([&](int i, const std::string& v) {
      if (i == index) doc->categoryItem = *ini.category + "--" + v;
    });
  }
  const bool spin = rules.get(CollectionRules::SpinAfterCollect);
  if (spin) {
    // The run would take an unreadable table for "no words" and collect the
    // texts unspun; say so before the first request instead.
    moling::Query q(db, /*readOnly=*/true);
    q.LookupWord("");
    if (auto k = args.value("keywords")) doc->keywords = ArgGbk(*k);
    else if (rules.get(CollectionRules::InsertKeywords)) q.ReadKeywordList(doc->keywords);
  } else if (auto k = args.value("keywords")) {
    doc->keywords = ArgGbk(*k);
  }

  InstallInterruptHandler();
  if (moling::StartCollection(doc, db) == moling::StartResult::RulesMissing) {
    std::fprintf(stderr,
                 "请先设置采集规则: SourceUrl is empty or a bare scheme, or CrawlPages is on and "
                 "SourceUrl holds no {i}\n");
    return kFailed;
  }
  auto& workers = moling::Workers::Instance();
  while (!workers.WaitIdle(std::chrono::milliseconds(200))) {
  }
  if (Interrupted()) return kInterrupted;
  if (doc->EndedCleanly()) return kOk;
  // The silent end points: PageStart or CollectCount not a number.
  if (!doc->MessageShown())
    std::fprintf(stderr, "moling-cli collect: the run stopped at \"%s\" without 结束; check PageStart and CollectCount\n",
                 moling::GbkToUtf8(doc->LastStatus()).c_str());
  return kFailed;
}

}  // namespace cli
