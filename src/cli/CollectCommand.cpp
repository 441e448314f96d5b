// moling-cli collect: one collection run without a window. The run is the
// window's own engine; its events are printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <algorithm>
#include <filesystem>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "collect/CollectTexts.h"
#include "collect/CollectionRun.h"
#include "collect/NumberFields.h"
#include "collect/RuleSets.h"
#include "collect/RulePlan.h"
#include "collect/RuleTest.h"
#include "collect/RunProgress.h"
#include "database/Database.h"
#include "io/FolderLock.h"
#include "io/RegularFile.h"
#include "runtime/Workers.h"
#include "net/LinkResolution.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace cli {

namespace {

using moling::CollectionRules;

// The help text for -h/--help, printed through Help together with kCollectHelpZh. It states the
// switches, outputs and exit codes that the code below produces, so a change to either should
// change the other.
constexpr const char* kHelp =
    "Usage: moling-cli collect [OPTIONS] RULES.ini [RULES2.ini | FOLDER ...]\n"
    "\n"
    "Run collections as the document window's \"开始采集\" does, one rule set after\n"
    "the other (a FOLDER stands for its *.ini files, by name), each with its own\n"
    "summary; with several, a line \"[规则] FILE\" on standard error starts each.\n"
    "A run fetches the list\n"
    "pages, walk the article links, and for every article cut the body, spin it\n"
    "when asked, list its title, save it when asked as TITLE.txt in the current\n"
    "folder (characters a file name cannot hold become _), and upload it when\n"
    "asked.\n"
    "\n"
    "Standard output gets every line the run adds to the document (the titles,\n"
    "and 异常1/异常2/异常3 for failed requests) and every status text, shown as\n"
    "\"[状态] 正在工作中,请等待....N\" and \"[状态] 结束\". Messages such as\n"
    "请查询网络是否畅通 (with a second line giving the cause and the address) or a\n"
    "file error go to standard error, and so do the counts as \"[进度] ...\" lines and\n"
    "the summary \"[结果] 共N页 采集N篇 上传N篇 失败N次\" at the end.\n"
    "\n"
    "RULES.ini is UTF-8, one \"Key = value\" per line; lines starting with ; or #\n"
    "and [section] lines are skipped. Keys are the collection settings:\n"
    "  SourceUrl            list page address (http:// or https://)\n"
    "  TitleStart, TitleEnd markers around the article links on a list page\n"
    "  BodyStart, BodyEnd   markers around the body on an article page\n"
    "  CollectCount         articles per list page, then the run ends (default 5)\n"
    "  PageStart            first page number when crawling (default 2)\n"
    "  ArticleInterval      seconds to wait between article requests, 0 to 3600\n"
    "                       (default 0);\n"
    "                       above 0, one request at a time\n"
    "  Connections          article pages fetched at once, 1 to 16 (default 4);\n"
    "                       lines, files and uploads stay in list order\n"
    "  MaxPageMB            the largest page taken, in MB once unpacked, 1 to\n"
    "                       1024 (default 32); a larger page fails at once\n"
    "  UploadConnections    form posts sent at once, 1 to 16 (default 1: one at\n"
    "                       a time, in list order); above 1 for receivers that do\n"
    "                       not care in which order the posts arrive\n"
    "  InterfaceAddress     upload address (the window's 接口)\n"
    "  CategoryItem         category item \"name--value\" sent with uploads, or\n"
    "  Category             a category name whose value is read from the database\n"
    "                       (with PublishTo = wordpress: the name of the post's\n"
    "                       category on the site)\n"
    "  PublishTo            form (default): uploads post the form to\n"
    "                       InterfaceAddress; wordpress: each article becomes a\n"
    "                       post of a WordPress site, through its REST API\n"
    "  WordPressUrl         the WordPress site's address\n"
    "  WordPressUser        the login name of its application password; the\n"
    "                       password itself is never in a rule set: it is\n"
    "                       MOLING_WP_PASSWORD, else the one kept for the site and\n"
    "                       user in wordpress-passwords beside the database\n"
    "  PostStatus           publish (default), draft or pending\n"
    "and the switches (1/0, true/false, yes/no, on/off; default off):\n"
    "  CrawlPages           crawl numbered list pages: \"{i}\" in SourceUrl marks\n"
    "                       the page number\n"
    "  PageCountUp          count the page number up, else down (default on)\n"
    "  SourceIsUtf8         the site's pages are UTF-8\n"
    "  Encoding             auto, gbk or utf8: how pages are read. auto: each list\n"
    "                       and article page by the charset of its Content-Type\n"
    "                       header, else its byte-order mark, else <meta charset>\n"
    "                       in its first 4 KB, else GBK when it is not valid UTF-8,\n"
    "                       else UTF-8; UTF-8, GB18030 and Big5 pages become GBK,\n"
    "                       characters GBK lacks '?' (counted in the summary).\n"
    "                       Default: utf8 when SourceIsUtf8 is on, else gbk\n"
    "  SkipSeen             do not fetch again an article whose address the\n"
    "                       history (table history of the database) holds; when\n"
    "                       uploading, one whose upload failed is done again.\n"
    "                       Every article collected is recorded either way\n"
    "  SaveAfterCollect     write each body to TITLE.txt\n"
    "  UploadAfterCollect   post each article to InterfaceAddress\n"
    "  SpinAfterCollect     spin each body and title\n"
    "  InsertKeywords       while spinning, now and then put a keyword in\n"
    "  AutoList             find the article links without markers when\n"
    "                       TitleStart and TitleEnd are both empty (default on)\n"
    "  AutoBody             find the body without markers when BodyStart and\n"
    "                       BodyEnd are both empty (default on); markers given\n"
    "                       always win\n"
    "  SinglePageMode, ListTraversalMode, PageCountUpDown   accepted; the run\n"
    "                       does not use them\n"
    "Values are taken as written, blanks at both ends dropped. A value in double\n"
    "quotes keeps its blanks and understands \\\" \\\\ \\n \\r \\t (for markers with\n"
    "line breaks, or with quotes at both ends); a value that opens a quote must\n"
    "close it. An empty Connections, UploadConnections or ArticleInterval is the\n"
    "default; a value out of bounds, like a bad line, is an error naming the file,\n"
    "the line and the key. Lines may end in LF, CR LF or CR alone. RULES.ini and\n"
    "the database must be regular files (not a FIFO or a device).\n"
    "\n"
    "Options:\n"
    "  --db PATH            database for spinning and Category (default: db1.mdb\n"
    "                       in the working folder)\n"
    "  --keywords \"a b c\"   keyword list for InsertKeywords (default: the one\n"
    "                       stored in the database)\n"
    "  --gbk                print GBK bytes as the document holds them (default:\n"
    "                       converted to UTF-8)\n"
    "  --no-status          print the document lines only\n"
    "  --skip-seen          SkipSeen for every rule set given\n"
    "  --connections N      Connections for every rule set given (1 to 16)\n"
    "  --upload-connections N\n"
    "                       UploadConnections for every rule set given (1 to 16)\n"
    "  --no-wait            when another collection runs in this folder, exit\n"
    "                       with status 75 instead of waiting for it to end\n"
    "  --test               test the rules instead of running them: fetch the list\n"
    "                       page (a crawl's first page) and the first article and\n"
    "                       report status, size, declared charset, the charset\n"
    "                       each page was read in and why, whether each\n"
    "                       marker was found, the links (first 50 of all) and the\n"
    "                       body's length and first 300 characters. Where\n"
    "                       AutoList or AutoBody stands in for the markers, it\n"
    "                       reports what was detected and proposes markers that\n"
    "                       cut the same block. Nothing is saved or uploaded.\n"
    "                       Exit status 0 when every marker (or detected block)\n"
    "                       was found, 1 otherwise\n"
    "  -h, --help           show this help\n"
    "\n"
    "Only one collection runs in a working folder at a time: a lock on the file\n"
    "moling.lock beside the database, released when the process ends however it ends. A\n"
    "second one waits for it (saying so on standard error) unless --no-wait.\n"
    "\n"
    "Network failures fall under the retry rule (11 attempts, one 异常 line each).\n"
    "An article whose link is no web address (javascript:, mailto:, file:), that\n"
    "answers 404, 410 or 414 or a redirect, or whose page passes MaxPageMB fails\n"
    "alone at once: one 异常2 line, counted, its cause on the [进度] line; the run\n"
    "goes on.\n"
    "\n"
    "A first list page without article links ends the run with\n"
    "提示: 列表页上没有找到文章链接 and its address. A crawl ends with 结束 when a\n"
    "list page after the first answers 404 or 410 or holds no article links.\n"
    "\n"
    "Exit status: 0 when every run ends with 结束 at its article count; 1 when\n"
    "one ends by the retry rule (a request failed 11 times), a first list page\n"
    "without article links, a file error, a\n"
    "PageStart or CollectCount that is not a number, missing rules, an\n"
    "UploadAfterCollect without a full InterfaceAddress, a bad RULES.ini, or\n"
    "SkipSeen with a history that cannot be read or written (the other rule\n"
    "sets still run); 75 with --no-wait when another collection holds the\n"
    "folder; 130 after Ctrl-C or SIGTERM, which stops the run before its next\n"
    "request and runs no further rule set (a command not ended 0.8 seconds later,\n"
    "wherever it waits, quits then).\n";

// The run's events as the command line shows them: lines and status texts
// on standard output, boxes, the counts and the summary on standard error.
class CliEvents : public moling::CollectionEvents {
 public:
  // gbk picks raw GBK output over the UTF-8 conversion in Print, and status decides whether Stage
  // prints anything; both come from --gbk and --no-status.
  CliEvents(bool gbk, bool status) : gbk_(gbk), printStatus_(status) {}

  // Every document line goes to standard output, even with --no-status, which silences only the
  // stage texts.
  void Line(const std::string& line) override { Print(stdout, line); }
  // The stage text is kept even when it is not printed, so CollectOne can name the status where a
  // kBadNumber run stopped.
  void Stage(moling::RunStage stage) override {
    lastStatus_ = moling::StageText(stage);
    if (printStatus_) Print(stdout, "[\xD7\xB4\xCC\xAC] " + lastStatus_);  // "[状态] "
  }
  void Counts(const moling::RunProgress& progress) override {
    // The counts as a progress line, whenever they changed.
    const std::string line = moling::ProgressLine(progress);
    // The comparison is on the formatted text, not on the counts, so a call whose counts give the
    // same line as the previous one prints nothing.
    if (line == lastProgress_) return;
    lastProgress_ = line;
    Print(stderr, "[\xBD\xF8\xB6\xC8] " + line);  // "[进度] "
  }
  void Box(moling::RunBox, const std::string& title, const std::string& text) override {
    // Nobody to answer: printed, and the run goes on as after the box.
    Print(stderr, title + ": " + text);
  }
  // The outcome is stored for CollectOne, which turns it into the exit code once Execute returns.
  void Ended(moling::RunOutcome outcome, const std::string& summary) override {
    outcome_ = outcome;
    Print(stderr, "[\xBD\xE1\xB9\xFB] " + summary);  // "[结果] "
  }
  // Reports false once an interrupt has been seen, which is how a Ctrl-C or SIGTERM reaches the
  // run between requests.
  bool Listening() const override { return !Interrupted(); }

  // Read once the run has ended.
  moling::RunOutcome Outcome() const { return outcome_; }
  // The GBK text of the last stage reported, empty if Stage was never called.
  const std::string& LastStatus() const { return lastStatus_; }

 private:
  // All text arrives as GBK; it is converted to UTF-8 unless --gbk, given a newline, and flushed
  // at once so lines on standard output and standard error keep the order of the events that made
  // them.
  void Print(FILE* to, const std::string& gbkLine) {
    const std::string s = (gbk_ ? gbkLine : moling::GbkToUtf8(gbkLine)) + "\n";
    std::fwrite(s.data(), 1, s.size(), to);
    std::fflush(to);
  }

  const bool gbk_, printStatus_;
  std::string lastStatus_, lastProgress_;
  // Stays kNotStarted when Ended is never called; CollectOne then returns kFailed, since only
  // kFinished gives 0.
  moling::RunOutcome outcome_ = moling::RunOutcome::kNotStarted;
};

// What a rule set gives that cannot go straight into the job: a Category name still has to be
// turned into a category item, from the database or for WordPress.
struct IniRules {
  std::optional<std::string> category;  // a category name (GBK)
};

// Reads the rules file into the job: the rule-set format the window saves.
IniRules ReadRules(const std::string& utf8, moling::CollectionJob& job) {
  // ParseRuleSet throws RuleSetError with the failing line; both callers rethrow it as "FILE:LINE:
  // message".
  const moling::RuleSet set = moling::ParseRuleSet(utf8);
  set.ApplyTo(*job.rules);
  // The upload address and category item are copied as written; a Category name given in the same
  // file replaces categoryItem later in CollectOne.
  job.uploadAddress = set.interfaceAddress;
  job.categoryItem = set.categoryItem;
  IniRules out;
  // An empty Category counts as none, leaving the optional empty.
  if (!set.category.empty()) out.category = set.category;
  return out;
}

// A rules file as given: standard input for "-", else a regular file only
// (a FIFO or a device would hang the command before its run).
std::string ReadRuleFile(const std::string& file) {
  // "-" reads standard input, so a rule set can be piped in.
  if (file == "-") return ReadInput(file);
  std::string text, error;
  // The reader's error text is appended after the file name, and the Failure ends this rule set
  // only; RunCollect prints it and goes on with the next.
  if (!moling::ReadRegularFile(file, text, error)) throw Failure("cannot read " + file + ": " + error);
  return text;
}

// One rule set's run with its summary; the exit code of that run. Articles
// go to folder.
int CollectOne(const std::string& file, const Args& args, const std::string& db, bool skipSeen,
               const std::filesystem::path& folder) {
  // The run and its events are shared pointers; the local events pointer is kept so the outcome
  // can be read after Execute.
  auto run = std::make_shared<moling::CollectionRun>();
  moling::CollectionJob& job = run->Job;
  auto events = std::make_shared<CliEvents>(args.has("gbk"), !args.has("no-status"));
  run->Events = events;
  IniRules ini;
  try {
    // Only RuleSetError is caught here; any other exception from reading leaves CollectOne and is
    // printed and counted as a failure by RunCollect.
    ini = ReadRules(ReadRuleFile(file), job);
  } catch (const moling::RuleSetError& e) {
    throw Failure(file + ":" + std::to_string(e.line) + ": " + e.what());
  }
  CollectionRules& rules = *job.rules;
  // Command-line settings are applied after the file, so they override it; --skip-seen can only
  // turn SkipSeen on, never off. The connection counts were already checked to be 1 to 16 in
  // RunCollect.
  if (skipSeen) rules.set(CollectionRules::SkipSeen, true);
  if (auto n = args.value("connections")) rules.set(CollectionRules::Connections, *n);
  if (auto n = args.value("upload-connections")) rules.set(CollectionRules::UploadConnections, *n);
  // "http://" added as the window adds it; a host no request can reach is
  // refused before the first request.
  const std::string url = rules.get(CollectionRules::SourceUrl);
  // An empty address or a bare scheme is left unchanged, so CheckStart below reports it as missing
  // rules instead of a bad host.
  if (!url.empty() && url != "http://" && url != "https://") {
    rules.set(CollectionRules::SourceUrl, moling::WithScheme(url));
    std::string host;
    // UsableHost fills host, which goes into the error message; the run stops before any request.
    if (!moling::UsableHost(rules.get(CollectionRules::SourceUrl), &host))
      throw Failure(file + ": SourceUrl: the host '" + moling::GbkToUtf8(host) +
                    "' is no domain name, localhost or IP address");
  }

  // With WordPress the category name is sent as it is; otherwise the name must be a known
  // category, and its value from the database is joined to it as "NAME--VALUE".
  if (ini.category && rules.get(CollectionRules::PublishToWordPress)) {
    // A WordPress category is found by its name on the site.
    job.categoryItem = *ini.category;
  } else if (ini.category) {
    const int index = moling::CategoryIndex(*ini.category);
    // A name that CategoryIndex does not know (index below 0) stops this rule set before the
    // database is opened.
    if (index < 0) throw Failure(file + ": unknown Category " + moling::GbkToUtf8(*ini.category));
    // The database is opened read-only and only when a Category is given, so rule sets without one
    // do not need it here; a DbError goes to RunCollect, which prints it with its "database:"
    // prefix.
    moling::DbConnection q(db, /*readOnly=*/true);
    // Called for every stored category value; only the one at the matching index sets
    // categoryItem. When none matches, the item stays empty and the warning below is printed, but
    // the run still starts.
    q.ReadCategoryValues([&](int i, const std::string& v) {
      if (i == index) job.categoryItem = *ini.category + "--" + v;
    });
    if (job.categoryItem.empty())
      std::fprintf(stderr, "moling-cli collect: %s: %s\n", file.c_str(),
                   moling::MissingCategoryText(*ini.category).c_str());
  }
  // A form post with an empty category value files every article nowhere:
  // said, as the window asks before it starts.
  if (rules.get(CollectionRules::UploadAfterCollect) && !rules.get(CollectionRules::PublishToWordPress) &&
      !(ini.category && job.categoryItem.empty())) {
    // A non-empty text from EmptyCategoryText is only a warning. The condition above skips the
    // case already warned about, where a Category was given but not found.
    if (const std::string empty = moling::EmptyCategoryText(job.categoryItem); !empty.empty())
      std::fprintf(stderr, "moling-cli collect: %s: %s\n", file.c_str(), empty.c_str());
  }
  const bool spin = rules.get(CollectionRules::SpinAfterCollect);
  if (spin) {
    // The run would take an unreadable table for "no words" and collect the
    // texts unspun; say so before the first request instead.
    moling::DbConnection q(db, /*readOnly=*/true);
    // The result is thrown away: only a DbError from the probe matters, and it ends this rule set
    // as a database error.
    q.LookupWord("");
    // --keywords wins over the stored list; the stored list is read only when InsertKeywords is
    // on.
    if (auto k = args.value("keywords")) job.keywords = ArgGbk(*k);
    else if (rules.get(CollectionRules::InsertKeywords)) q.ReadKeywordList(job.keywords);
  } else if (auto k = args.value("keywords")) {
    // Without spinning, --keywords still reaches the job, but the database is not opened.
    job.keywords = ArgGbk(*k);
  }
  // Article files go to the folder RunCollect passes in, the one the command started in, not the
  // database folder.
  job.folder = folder;
  job.dbPath = db;
  // Test settings: the retry rule's first wait and the time limit of one
  // request, in milliseconds.
  if (const char* w = std::getenv("MOLING_RETRY_WAIT_MS")) job.retry.firstWait = std::chrono::milliseconds(std::atol(w));
  // The same holds here: a non-numeric MOLING_REQUEST_LIMIT_MS becomes 0.
  if (const char* t = std::getenv("MOLING_REQUEST_LIMIT_MS")) job.requestTimeLimitMs = std::atol(t);
  // The run's check of the rules, then the run itself on this thread.
  switch (moling::CheckStart(rules, job.uploadAddress)) {
    // The run never starts, so no summary is printed, only this message, and the rule set counts
    // as failed.
    case moling::StartResult::RulesMissing:
      std::fprintf(stderr,
                   "请先设置采集规则: SourceUrl is empty or a bare scheme, or CrawlPages is on and "
                   "SourceUrl holds no {i}\n");
      return kFailed;
    // The message names WordPressUrl or InterfaceAddress, whichever upload target the rules chose.
    case moling::StartResult::InterfaceMissing:
      std::fprintf(stderr, "UploadAfterCollect is on but %s is empty or not a full http:// or https:// address\n",
                   rules.get(CollectionRules::PublishToWordPress) ? "WordPressUrl" : "InterfaceAddress");
      return kFailed;
    // Every other start result lets the run go ahead.
    default:
      break;
  }
  // Execute runs the whole collection on this thread and returns only when it ends; CliEvents
  // prints the events as they come.
  run->Execute();
  // An interrupt is checked before the outcome, so an interrupted run always gives 130 and
  // RunCollect starts no further rule set.
  if (Interrupted()) return kInterrupted;
  if (events->Outcome() == moling::RunOutcome::kFinished) return kOk;
  // The silent end points: PageStart or CollectCount not a number.
  if (events->Outcome() == moling::RunOutcome::kBadNumber)
    std::fprintf(stderr, "moling-cli collect: the run stopped at \"%s\" without 结束; check PageStart and CollectCount\n",
                 moling::GbkToUtf8(events->LastStatus()).c_str());
  // Every outcome but kFinished, including kNotStarted, is a failure of this rule set.
  return kFailed;
}

// The rule sets to run, in order: files as given, and the *.ini files
// directly inside each folder, sorted by name.
std::vector<std::string> RuleFiles(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const std::string& g : given) {
    std::error_code ec;
    // A path that is not a folder, or that cannot be checked, is taken as a file, so ReadRuleFile
    // reports it in its place in the order.
    if (!std::filesystem::is_directory(g, ec)) {
      out.push_back(g);
      continue;
    }
    std::vector<std::string> inside;
    // Only regular files directly in the folder whose extension is exactly ".ini" are taken; the
    // comparison is as written, so "RULES.INI" is not one. An error while listing simply ends the
    // listing.
    for (std::filesystem::directory_iterator it(g, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".ini" && it->is_regular_file(ec)) inside.push_back(it->path().string());
    // RuleFiles runs before any lock or run, so a folder without rule sets fails the whole command
    // at once.
    if (inside.empty()) throw Failure(g + ": no .ini files in this folder");
    // Sorted as byte strings: "B.ini" comes before "a.ini", and "10.ini" before "2.ini".
    std::sort(inside.begin(), inside.end());
    out.insert(out.end(), inside.begin(), inside.end());
  }
  return out;
}

}  // namespace

// Built once; the third field of each entry marks the options that take a value, which are read
// with args.value, while the others are read with args.has.
const CommandOptions& CollectOptions() {
  static const CommandOptions command{
      .options = {{"db", 0, true},
                  {"keywords", 0, true},
                  {"gbk", 0, false},
                  {"no-status", 0, false},
                  {"test", 0, false},
                  {"skip-seen", 0, false},
                  {"no-wait", 0, false},
                  {"connections", 0, true},
                  {"upload-connections", 0, true}},
      .help = kHelp,
      .helpZh = kCollectHelpZh};
  return command;
}

int RunCollect(const std::vector<std::string>& argv) {
  const CommandOptions& command = CollectOptions();
  Args args(argv, command.options);
  if (args.has("help")) {
    std::fputs(Help(command.help, command.helpZh), stdout);
    return kOk;
  }
  // Usage errors are thrown before the database, the lock or any network access is touched.
  if (args.positional().empty()) throw UsageError("give at least one RULES.ini");
  if (args.has("test") && args.positional().size() != 1) throw UsageError("--test takes one RULES.ini");
  // Both counts are checked before anything runs: "--connections 0", "17" or "4x" is a usage
  // error, and an accepted value reaches every rule set unchanged through CollectOne.
  for (const char* option : {"connections", "upload-connections"}) {
    int32_t c;
    if (auto n = args.value(option); n && (!moling::ParseWholeNumber(*n, c) || c < 1 || c > moling::kMaxConnections))
      throw UsageError(std::string("--") + option + " takes a whole number from 1 to 16");
  }
  const std::string db = args.value("db").value_or(DefaultDbPath());

  // The test takes no folder lock and parses the rule set directly, so --skip-seen, --connections,
  // --upload-connections and --keywords have no effect on it.
  if (args.has("test")) {
    const std::string& file = args.positional()[0];
    // The rule test: nothing saved, uploaded or written.
    moling::RuleSet set;
    try {
      set = moling::ParseRuleSet(ReadRuleFile(file));
    } catch (const moling::RuleSetError& e) {
      throw Failure(file + ":" + std::to_string(e.line) + ": " + e.what());
    }
    // The handler is installed before the fetches, so an interrupt during them ends the command
    // with 130, checked after the report is written.
    InstallInterruptHandler();
    const moling::RuleTestReport report = moling::TestRules(set, &moling::Workers::Instance().Stopping(), {}, nullptr, db);
    std::string text = report.Text();
    // The plan notes need a finished test; a cancelled report is printed without them.
    if (!report.cancelled) text += moling::PlanNotes(set, report.list.ok, report.linkCount);
    // The report text is UTF-8, and --gbk converts it to GBK here, the reverse of how the collect
    // output is handled.
    if (args.has("gbk")) text = moling::Utf8ToGbk(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (Interrupted()) return kInterrupted;
    // Exit 0 only when the report finds every marker or detected block, else 1.
    return report.AllFound() ? kOk : kFailed;
  }

  // Folders are expanded before the handler and the lock, so a folder with no rule sets fails
  // without waiting for another collection.
  const std::vector<std::string> files = RuleFiles(args.positional());
  InstallInterruptHandler();
  // One collection at a time in a working folder: two runs would write the
  // same article files and post the same articles. Taken beside the
  // database, whichever folder the run is started from (here when that
  // folder does not exist: a run without a database).
  moling::FolderLock lock(moling::RunFolderOf(db));
  // A non-blocking try comes first, so the busy message is printed only when another process
  // actually holds the lock.
  moling::FolderLock::Result locked = lock.TryLock();
  if (locked == moling::FolderLock::Result::kBusy) {
    // The holder's process number is shown only when the lock reports one above 0.
    const long pid = lock.HolderPid();
    const std::string holder = pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string();
    if (args.has("no-wait")) {
      std::fprintf(stderr, "moling-cli collect: another collection runs in this folder%s; not started (--no-wait)\n",
                   holder.c_str());
      return kFolderBusy;
    }
    std::fprintf(stderr, "moling-cli collect: another collection runs in this folder%s; waiting for it to end\n",
                 holder.c_str());
    // The wait is given the interrupt flag, so a Ctrl-C while waiting ends it with kCancelled and
    // the command exits 130.
    locked = lock.Lock(&Interrupted());
  }
  if (locked == moling::FolderLock::Result::kCancelled) return kInterrupted;
  // Any other result from trying or waiting is a lock error; it ends the command, naming the lock
  // file.
  if (locked != moling::FolderLock::Result::kLocked) throw Failure(lock.path() + ": " + lock.error());

  // Articles are saved in the folder the command was started in.
  std::error_code noFolder;
  std::filesystem::path here = std::filesystem::current_path(noFolder);
  if (noFolder) here = ".";  // gone meanwhile: saving fails as it would there
  // result becomes kFailed on the first failed rule set and stays so, while the remaining rule
  // sets still run.
  int result = kOk;
  for (const std::string& file : files) {
    // Checked before each rule set, so no further rule set starts after a Ctrl-C.
    if (Interrupted()) return kInterrupted;
    // The header line is printed only when several rule sets run.
    if (files.size() > 1) std::fprintf(stderr, "[\xE8\xA7\x84\xE5\x88\x99] %s\n", file.c_str());  // "[规则] "
    int code;
    try {
      code = CollectOne(file, args, db, args.has("skip-seen"), here);
    } catch (const moling::DbError& e) {
      std::fprintf(stderr, "moling-cli collect: database: %s\n", e.what());
      code = kFailed;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "moling-cli collect: %s\n", e.what());
      code = kFailed;
    }
    // An interrupted run ends the loop at once with 130, whatever the earlier rule sets returned.
    if (code == kInterrupted) return kInterrupted;
    if (code != kOk) result = kFailed;
  }
  return result;
}

}  // namespace cli
