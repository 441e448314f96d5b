// Rule sets: the INI format both the window and the command line read, and
// the store of named sets in the working folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "TestSupport.h"
#include "collect/NumberFields.h"
#include "collect/CollectionRun.h"
#include "collect/RulePlan.h"
#include "collect/RuleSets.h"
#include "text/Gbk.h"

using namespace moling;
using testsupport::G;
namespace fs = std::filesystem;
using R = CollectionRules;

namespace {

RuleSet Sample() {
  RuleSet s;
  s.texts[R::SourceUrl] = "http://example.test/list_{i}.html";
  s.texts[R::TitleStart] = G("<ul class=\"列表\">");
  s.texts[R::TitleEnd] = "  </ul>  ";         // blanks at both ends
  s.texts[R::BodyStart] = "\"<div>\"";        // quotes at both ends
  s.texts[R::BodyEnd] = "</div>\r\n<p a=\\b>\t";  // line break, backslash, tab
  s.texts[R::CollectCount] = "7";
  s.texts[R::PageStart] = "";
  s.texts[R::ArticleInterval] = "1.5";
  s.texts[R::MaxPageMB] = "64";
  s.flags[R::CrawlPages] = true;
  s.flags[R::PageCountUp] = false;
  s.flags[R::PageCountUpDown] = true;
  s.flags[R::SourceIsUtf8] = true;
  s.flags[R::UploadAfterCollect] = true;
  s.flags[R::InsertKeywords] = true;
  s.flags[R::AutoBody] = false;
  s.interfaceAddress = "http://example.test/up.php?a=1";
  s.categoryItem = G("要闻--12");
  s.flags[R::PublishToWordPress] = true;
  s.texts[R::WordPressUrl] = "https://wp.example.test/blog";
  s.texts[R::WordPressUser] = G("编辑 one");
  s.texts[R::PostStatus] = "pending";
  return s;
}

void ExpectSame(const RuleSet& a, const RuleSet& b) {
  EXPECT_EQ(a.texts, b.texts);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.interfaceAddress, b.interfaceAddress);
  EXPECT_EQ(a.categoryItem, b.categoryItem);
}

}  // namespace

TEST(RuleSets, EveryFieldSurvivesTheFile) {
  const RuleSet s = Sample();
  ExpectSame(ParseRuleSet(FormatRuleSet(s)), s);
  ExpectSame(ParseRuleSet(FormatRuleSet(RuleSet())), RuleSet());
  // Applied to a document's rules and read back (the address and item live
  // in the window, not in the rules).
  CollectionRules rules;
  s.ApplyTo(rules);
  const RuleSet back = RuleSet::From(rules);
  EXPECT_EQ(back.texts, s.texts);
  EXPECT_EQ(back.flags, s.flags);
}

TEST(RuleSets, HandWrittenFileWithDefaultsForMissingKeys) {
  const RuleSet s = ParseRuleSet(
      "\xEF\xBB\xBF; comment\r\n# another\n[rules]\nsourceurl = http://x/\nTitleStart=<ul>\n"
      "SaveAfterCollect = yes\nCategory = 要闻\n");
  EXPECT_EQ(s.texts[R::SourceUrl], "http://x/");
  EXPECT_EQ(s.texts[R::TitleStart], "<ul>");
  EXPECT_EQ(s.texts[R::CollectCount], "5");
  EXPECT_EQ(s.texts[R::PageStart], "2");
  EXPECT_EQ(s.texts[R::ArticleInterval], "0");
  EXPECT_TRUE(s.flags[R::SaveAfterCollect]);
  EXPECT_TRUE(s.flags[R::PageCountUp]);
  EXPECT_EQ(s.category, G("要闻"));
}

TEST(RuleSets, BadFilesNameTheirLine) {
  struct Case {
    std::string text;
    long line;
    const char* message;
  } cases[] = {
      {"SourceUrl = http://x/\nno equals sign\n", 2, "expected Key = value"},
      {"\n\nTitelStart = x\n", 3, "unknown key TitelStart"},
      {"CrawlPages = maybe\n", 1, "a switch takes"},
      {"TitleEnd = a\ntitleend = b\n", 2, "given twice"},
      {"BodyEnd = \"a\\q\"\n", 1, "unknown escape"},
      {"BodyEnd = \"a\\\"\n", 1, "backslash ends"},
      {"TitleStart = \xFF\xFE\n", 1, "not UTF-8"},
      {"Category = a\nCategoryItem = a--1\n", 2, "not both"},
      {"Encoding = latin1\n", 1, "Encoding takes auto, gbk or utf8"},
      {"SourceIsUtf8 = 1\nEncoding = gbk\n", 2, "disagree"},
      {"PublishTo = ftp\n", 1, "PublishTo takes form or wordpress"},
      {"\nPostStatus = private\n", 2, "PostStatus takes publish, draft or pending"},
      {"Encoding = utf8\nSourceIsUtf8 = off\n", 1, "disagree"},
      // Accepted silently before: each named with its key.
      {"Connections = 0\n", 1, "Connections takes a whole number from 1 to 16, not '0'"},
      {"\nConnections = 99\n", 2, "Connections takes a whole number from 1 to 16, not '99'"},
      {"UploadConnections = 4x\n", 1, "UploadConnections takes a whole number from 1 to 16, not '4x'"},
      {"BodyStart = <div>\nBodyEnd = \"</div>\n", 2, "BodyEnd: the quoted value has no closing quote"},
      {"BodyEnd = \"\n", 1, "BodyEnd: the quoted value has no closing quote"},
      {"ArticleInterval = 99999999999\n", 1, "ArticleInterval takes seconds from 0 to 3600"},
      {"ArticleInterval = -1\n", 1, "ArticleInterval takes seconds from 0 to 3600"},
      {"CrawlPages = maybe\n", 1, "CrawlPages: a switch takes"},
      // Line breaks of old Mac editors (CR alone) count lines as well.
      {"SourceUrl = http://x/\rTitleStart = <ul>\rConnections = 0\r", 3, "Connections takes"},
      {"SourceUrl = http://x/\r\nTitleStart = <ul>\rBodyEnd = \"a\n", 3, "BodyEnd: the quoted"},
      {"MaxPageMB = 0\n", 1, "MaxPageMB takes a whole number from 1 to 1024, not '0'"},
      {"\nMaxPageMB = 1025\n", 2, "MaxPageMB takes a whole number from 1 to 1024"},
      {"MaxPageMB = 1.5\n", 1, "MaxPageMB takes a whole number from 1 to 1024"},
      {"MaxPageMB = 64MB\n", 1, "MaxPageMB takes a whole number from 1 to 1024"},
  };
  for (const auto& c : cases) {
    try {
      ParseRuleSet(c.text);
      ADD_FAILURE() << c.text;
    } catch (const RuleSetError& e) {
      EXPECT_EQ(e.line, c.line) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The number settings and their bounds: the file refuses what the settings
// dialog refuses (both ask FirstBadNumberSetting), an empty value is the
// default.
TEST(RuleSets, NumberSettingsWithinTheirBounds) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"Connections", "1", true},        {"Connections", "16", true},      {"Connections", "", true},
      {"Connections", "0", false},       {"Connections", "17", false},     {"Connections", "4.5", false},
      {"Connections", "-4", false},      {"Connections", "four", false},   {"UploadConnections", "16", true},
      {"UploadConnections", "4x", false}, {"UploadConnections", "0", false}, {"ArticleInterval", "0", true},
      {"ArticleInterval", "0.5", true},  {"ArticleInterval", "3600", true}, {"ArticleInterval", "", true},
      {"ArticleInterval", "3600.5", false}, {"ArticleInterval", "1e11", false}, {"ArticleInterval", "-0.5", false},
      {"ArticleInterval", "soon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    const std::string text = std::string(c.key) + " = \"" + c.value + "\"\n";
    RuleSet typed;
    bool parsed = true;
    try {
      typed = ParseRuleSet(text);
    } catch (const RuleSetError& e) {
      parsed = false;
      EXPECT_EQ(e.line, 1);
      EXPECT_EQ(std::string(e.what()).rfind(c.key, 0), 0u) << e.what();
    }
    EXPECT_EQ(parsed, c.ok);
    // The same value as the dialog would hold it.
    RuleSet fields;
    for (R::Text t : {R::Connections, R::UploadConnections, R::ArticleInterval})
      if (std::string(NumberSettingOf(t)->key) == c.key) fields.texts[t] = c.value;
    EXPECT_EQ(FirstBadNumberSetting(fields.texts) == nullptr, c.ok);
  }
  // The window's words for the refusal.
  EXPECT_EQ(NumberSettingRuleZh(*NumberSettingOf(R::Connections)), "并发连接数须为 1 到 16 的整数");
  EXPECT_EQ(NumberSettingRuleZh(*NumberSettingOf(R::ArticleInterval)), "采集间隔须为 0 到 3600 之间的秒数");
}

// A file saved on an old Mac (CR alone ends each line) reads as the same
// lines, not as one long address.
TEST(RuleSets, LoneCarriageReturnsEndLines) {
  const RuleSet s = ParseRuleSet("SourceUrl = http://x/list.html\rTitleStart = <ul>\r\rConnections = 2\r");
  EXPECT_EQ(s.texts[R::SourceUrl], "http://x/list.html");
  EXPECT_EQ(s.texts[R::TitleStart], "<ul>");
  EXPECT_EQ(s.texts[R::Connections], "2");
}

TEST(RuleSets, StoreSavesListsLoadsRemovesAndRemembersTheLastOne) {
  testsupport::TempDir dir;
  RuleSetStore store(dir.path());
  EXPECT_TRUE(store.List().empty());
  EXPECT_EQ(store.LastUsed(), "");
  ASSERT_TRUE(store.Save("新闻站", Sample()));
  ASSERT_TRUE(store.Save("a site", RuleSet()));
  EXPECT_EQ(store.List(), (std::vector<std::string>{"a site", "新闻站"}));
  EXPECT_TRUE(fs::exists(dir.path() / "rules" / fs::u8path("新闻站.ini")));
  ExpectSame(store.Load("新闻站"), Sample());

  store.SetLastUsed("新闻站");
  EXPECT_EQ(RuleSetStore(dir.path()).LastUsed(), "新闻站");
  ASSERT_TRUE(store.Remove("新闻站"));
  EXPECT_EQ(store.List(), (std::vector<std::string>{"a site"}));
  EXPECT_EQ(store.LastUsed(), "");  // gone with its file
  EXPECT_FALSE(store.Remove("新闻站"));

  // A file that cannot be parsed names its line and changes nothing.
  testsupport::WriteFile((dir.path() / "rules" / "bad.ini").string(), "SourceUrl = x\n\nOops\n");
  try {
    store.Load("bad");
    ADD_FAILURE();
  } catch (const RuleSetError& e) {
    EXPECT_EQ(e.line, 3);
  }
  try {
    store.Load("missing");
    ADD_FAILURE();
  } catch (const RuleSetError& e) {
    EXPECT_EQ(e.line, 0);
  }
  // A FIFO under a set's name is refused at once instead of waiting for a
  // writer.
  ASSERT_EQ(::mkfifo((dir.path() / "rules" / "fifo.ini").c_str(), 0600), 0);
  try {
    store.Load("fifo");
    ADD_FAILURE();
  } catch (const RuleSetError& e) {
    EXPECT_EQ(e.line, 0);
    EXPECT_NE(std::string(e.what()).find("not a regular file (a FIFO)"), std::string::npos) << e.what();
  }
}

// Each store keeps its sets in the folder it was given, whatever the
// process's current folder is: two folders never see each other's sets.
TEST(RuleSets, EachStoreKeepsToTheFolderItWasGiven) {
  testsupport::TempDir one, two;
  const RuleSetStore first(one.path()), second(two.path());
  ASSERT_TRUE(first.Save("甲", Sample()));
  first.SetLastUsed("甲");
  ASSERT_TRUE(second.Save("乙", RuleSet()));
  EXPECT_EQ(first.Folder(), one.path() / "rules");
  EXPECT_EQ(first.List(), std::vector<std::string>{"甲"});
  EXPECT_EQ(second.List(), std::vector<std::string>{"乙"});
  EXPECT_EQ(second.LastUsed(), "");
  EXPECT_EQ(testsupport::ReadFile((one.path() / "rules" / "last-used.txt").string()), "甲\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "rules" / fs::u8path("甲.ini")));
}

TEST(RuleSets, NamesThatAreNoFileNamesAreRefused) {
  for (const char* bad : {"", ".", "..", ".hidden", "a/b", "a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b",
                          "a|b", "tab\there", "end.", "end ", " start"})
    EXPECT_FALSE(RuleSetStore::ValidName(bad)) << bad;
  EXPECT_FALSE(RuleSetStore::ValidName(std::string(201, 'a')));
  for (const char* good : {"news", "新闻 站-1", "a.b", "x(2)"}) EXPECT_TRUE(RuleSetStore::ValidName(good)) << good;
  testsupport::TempDir dir;
  EXPECT_FALSE(RuleSetStore(dir.path()).Save("a/b", RuleSet()));
  EXPECT_FALSE(fs::exists(dir.path() / "rules" / "a"));
}

TEST(RuleSets, DetectionChoicesAreOnUnlessTheFileTurnsThemOff) {
  const RuleSet plain = ParseRuleSet("SourceUrl = http://example.test/\n");
  EXPECT_TRUE(plain.flags[R::AutoList]);
  EXPECT_TRUE(plain.flags[R::AutoBody]);
  const RuleSet off = ParseRuleSet("AutoList = 0\nautobody = off\n");
  EXPECT_FALSE(off.flags[R::AutoList]);
  EXPECT_FALSE(off.flags[R::AutoBody]);
  const std::string text = FormatRuleSet(off);
  EXPECT_NE(text.find("AutoList = 0\n"), std::string::npos);
  EXPECT_NE(text.find("AutoBody = 0\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
TEST(RuleSets, EncodingAndTheUtf8Switch) {
  struct Case {
    const char* text;
    PageEncodingMode mode;
  } cases[] = {
      {"", PageEncodingMode::kGbk},
      {"SourceIsUtf8 = 1\n", PageEncodingMode::kUtf8},
      {"Encoding = AUTO\n", PageEncodingMode::kAuto},
      {"Encoding = auto\nSourceIsUtf8 = 1\n", PageEncodingMode::kAuto},
      {"Encoding = utf-8\n", PageEncodingMode::kUtf8},
      {"Encoding = gbk\nSourceIsUtf8 = 0\n", PageEncodingMode::kGbk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RuleSet s = ParseRuleSet(c.text);
    EXPECT_EQ(EncodingOf(s), c.mode);
    // Written back, read again: the same choice; the window's rules agree.
    EXPECT_EQ(EncodingOf(ParseRuleSet(FormatRuleSet(s))), c.mode);
    CollectionRules rules;
    s.ApplyTo(rules);
    EXPECT_EQ(EncodingOf(rules), c.mode);
  }
  EXPECT_NE(FormatRuleSet(ParseRuleSet("Encoding = auto\n")).find("\nEncoding = auto\n"), std::string::npos);
}

// The largest page a run takes: 32 MB unless a rule set raises (or lowers) it.
TEST(RuleSets, MaxPageMBIsTheRunsPageLimit) {
  EXPECT_EQ(PageLimitOf(CollectionRules()), 32u << 20);
  CollectionRules rules;
  ParseRuleSet("MaxPageMB = 300\n").ApplyTo(rules);
  EXPECT_EQ(PageLimitOf(rules), size_t{300} << 20);
  ParseRuleSet("SourceUrl = http://x/\n").ApplyTo(rules);
  EXPECT_EQ(PageLimitOf(rules), 32u << 20);
}

TEST(RuleSets, SkipSeenIsOffUnlessSet) {
  EXPECT_FALSE(ParseRuleSet("").flags[R::SkipSeen]);
  const RuleSet s = ParseRuleSet("SkipSeen = yes\n");
  EXPECT_TRUE(s.flags[R::SkipSeen]);
  EXPECT_NE(FormatRuleSet(s).find("\nSkipSeen = 1\n"), std::string::npos);
}

// The form post stays the default; the WordPress keys are read in any case
// and written back in their own words.
TEST(RuleSets, PublishTargetKeys) {
  const RuleSet plain = ParseRuleSet("");
  EXPECT_FALSE(plain.flags[R::PublishToWordPress]);
  EXPECT_EQ(plain.texts[R::PostStatus], "publish");
  const RuleSet wp = ParseRuleSet("PublishTo = WordPress\nWordPressUrl = http://a.test\nPostStatus = Draft\n");
  EXPECT_TRUE(wp.flags[R::PublishToWordPress]);
  EXPECT_EQ(wp.texts[R::WordPressUrl], "http://a.test");
  EXPECT_EQ(wp.texts[R::PostStatus], "draft");
  const std::string text = FormatRuleSet(wp);
  EXPECT_NE(text.find("\nPublishTo = wordpress\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPostStatus = draft\n"), std::string::npos) << text;
  EXPECT_NE(FormatRuleSet(plain).find("\nPublishTo = form\n"), std::string::npos);
}

// A form post whose category is none, or has an empty value, files the
// article nowhere: said in words; a WordPress post goes by the name.
TEST(RuleSets, EmptyCategoryValueIsSaidForFormPostsOnly) {
  const std::vector<std::string> items = {G("要闻--"), G("国内--12")};
  struct Case {
    const char* name;
    std::string item;    // what the window selected (GBK)
    const char* category;  // the set's category name
    bool upload, wordpress;
    const char* said;    // "" when nothing is to be said
  } cases[] = {
      {"none chosen", "", "", true, false, "没有选择文章分类"},
      {"empty value", G("要闻--"), "要闻", true, false, "分类\"要闻\"的分类值为空: 请在 设置→新闻分类值及关键词 里填写"},
      {"a value", G("国内--12"), "国内", true, false, ""},
      {"to WordPress", G("要闻--"), "要闻", true, true, ""},
      {"no upload", G("要闻--"), "要闻", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window's question at the start of an uploading form run.
    if (c.upload && !c.wordpress) {
      const std::string said = moling::EmptyCategoryText(c.item);
      if (*c.said) EXPECT_NE(said.find(c.said), std::string::npos) << said;
      else EXPECT_EQ(said, "");
    }
    // The rule test's note for a set naming its category.
    moling::RuleSet set;
    set.category = G(c.category);
    set.flags[moling::CollectionRules::UploadAfterCollect] = c.upload;
    set.flags[moling::CollectionRules::PublishToWordPress] = c.wordpress;
    const std::string note = moling::EmptyCategoryText(set, items);
    if (*c.said && *c.category) EXPECT_NE(note.find(c.said), std::string::npos) << note;
    else EXPECT_EQ(note, "");
  }
}
