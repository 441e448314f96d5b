// moling-cli extract run as its own process on fixture pages and on a page
// served on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliProcess.h"
#include "LocalServer.h"
#include "TestSupport.h"
#include "collect/ArticleSteps.h"
#include "net/LinkResolution.h"
#include "extract/Extract.h"
#include "text/Gbk.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using clitest::Result;

// Runs "moling-cli extract" in a fresh empty temporary folder, so each run starts with nothing
// around it and leaves nothing behind; args is taken by value so "extract" can be put in front
// without changing the caller's vector.
Result Extract(std::vector<std::string> args) {
  TempDir dir;
  args.insert(args.begin(), "extract");
  return clitest::Run(args, dir.path());
}

// Fixture pages are read from the source tree through MOLING_SOURCE_DIR, so the tests do not
// depend on the folder they run in.
const fs::path kFixtures = fs::path(MOLING_SOURCE_DIR) / "tests/fixtures/extract";

// The value of "name: value" on standard error.
std::string ErrLine(const std::string& err, const std::string& name) {
  // Only the first "name: " on standard error counts; "<missing>" is returned instead of an empty
  // string so a failed expectation shows the line was absent, not empty.
  const size_t at = err.find(name + ": ");
  if (at == std::string::npos) return "<missing>";
  const size_t from = at + name.size() + 2;
  // With no newline after the value, find gives npos and substr takes the rest of the text; for
  // "title: 新闻\nlinks: 3\n" and "title", from is 7 and the result is "新闻".
  return err.substr(from, err.find('\n', from) - from);
}

}  // namespace

TEST(ExtractCli, BodyAsGbkOrUtf8TextOrHtmlWithMarkersOnStandardError) {
  const std::string file = (kFixtures / "articles/01_portal_gbk.html").string();
  const std::string page = ReadFile(file);  // a GBK page
  // The core's own detection on the same bytes is the expected value, so the command is checked
  // against DetectBody rather than fixed text.
  const auto detected = moling::DetectBody(page);
  ASSERT_TRUE(detected);

  const Result text = Extract({file});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, detected->bodyTextGbk + "\n");  // GBK by default
  EXPECT_EQ(ErrLine(text.err, "title"), moling::GbkToUtf8(detected->titleGbk));
  // The markers printed cut the block, as the rule's markers would.
  const std::string start = moling::Utf8ToGbk(ErrLine(text.err, "start marker"));
  const std::string end = moling::Utf8ToGbk(ErrLine(text.err, "end marker"));
  EXPECT_EQ(moling::CutBody(page, start, end),
            page.substr(detected->blockBegin, detected->blockEnd - detected->blockBegin));

  // The same body text as the default run, only converted to UTF-8, followed by one newline.
  const Result utf8 = Extract({"--body", "--text", "--utf8-out", file});
  ASSERT_EQ(utf8.code, 0);
  EXPECT_EQ(utf8.out, moling::GbkToUtf8(detected->bodyTextGbk) + "\n");

  const Result html = Extract({"--html", "--encoding", "gbk", file});
  ASSERT_EQ(html.code, 0);
  // Only the first bodyHtmlGbk.size() bytes are compared; whatever follows the HTML is not
  // checked.
  EXPECT_EQ(html.out.substr(0, detected->bodyHtmlGbk.size()), detected->bodyHtmlGbk);
}

TEST(ExtractCli, ListAsTitleTabAddressLines) {
  const std::string file = (kFixtures / "lists/02_split_ul_utf8.html").string();
  // The list must match the stored links file byte for byte; standard error must report the links
  // and a non-empty start marker.
  const Result r = Extract({"--list", "--utf8-out", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, ReadFile((kFixtures / "lists/02_split_ul_utf8.links.txt").string()));
  EXPECT_NE(r.err.find("links: "), std::string::npos);
  EXPECT_NE(ErrLine(r.err, "start marker"), "");
}

TEST(ExtractCli, UrlIsFetchedAndLinksResolvedAgainstIt) {
  // A local HTTP server serves the GBK list fixture, so extract takes an address instead of a
  // file.
  LocalServer server;
  const std::string listPage =
      ReadFile((kFixtures / "lists/01_ul_gbk.html").string());
  server.svr().Get("/news/list.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(listPage, "text/html");
  });
  server.Start();
  const std::string url = server.Url("/news/list.html");
  const Result r = Extract({"--list", "--utf8-out", url});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the first line is checked: its title and tab must match the gold file's first line, and
  // its address must be the gold href resolved against the served address.
  const std::string first = r.out.substr(0, r.out.find('\n'));
  const std::string gold = ReadFile((kFixtures / "lists/01_ul_gbk.links.txt").string());
  const std::string goldFirst = gold.substr(0, gold.find('\n'));
  const std::string href = goldFirst.substr(goldFirst.find('\t') + 1);
  EXPECT_EQ(first, goldFirst.substr(0, goldFirst.find('\t') + 1) + moling::ResolveLink(url, href));
  // The seven bytes after the tab show the printed address is an absolute http one.
  EXPECT_EQ(first.substr(first.find('\t') + 1, 7), "http://");
}

TEST(ExtractCli, NotFoundAndBadCommandLines) {
  TempDir dir;
  const std::string empty = dir.file("empty.html");
  // A page with only a home link: neither a body nor a list is found, so both runs exit 1, and the
  // body run prints nothing on standard output.
  WriteFile(empty, "<html><body><a href=\"/\">首页</a></body></html>");
  const Result none = Extract({empty});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no clear body found"), std::string::npos);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(Extract({"--list", empty}).code, 1);

  const std::string file = (kFixtures / "articles/01_portal_gbk.html").string();
  // Each line is a usage error: two modes at once, an encoding not accepted, no input, two inputs
  // or an unknown option; all exit 2 with the help hint.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--body", "--list", file},
                                             {"--text", "--html", file},
                                             {"--list", "--html", file},
                                             {"--encoding", "big5", file},
                                             {},
                                             {file, file},
                                             {"--nope", file}}) {
    const Result r = Extract(args);
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args.front());
    EXPECT_NE(r.err.find("Try 'moling-cli extract --help'"), std::string::npos);
  }
  // A missing input file is a failed run, status 1, not a usage error.
  EXPECT_EQ(Extract({dir.file("missing.html")}).code, 1);
  const Result help = Extract({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: moling-cli extract"), std::string::npos);
}

// UTF-8 output keeps every character, those GBK lacks included; only GBK
// output puts "?" in their place.
TEST(ExtractCli, Utf8OutputKeepsCharactersGbkLacks) {
  TempDir dir;
  // Characters the file's comment says GBK lacks, and a numeric reference the page writes for one
  // more.
  const std::string odd = "한국어 ä ç 😀 &#44032;";  // the last one a reference in the page
  std::string body;
  // Six long paragraphs make the content block long enough to be picked as the body over the
  // navigation link.
  for (int i = 0; i < 6; ++i)
    body += "<p>第" + std::to_string(i) + "段正文，内容足够长以便识别为正文。" + odd + " 更多的中文内容在这里。</p>";
  const std::string page = "<html><head><meta charset=\"utf-8\"><title>标题 한국 ä</title></head><body>"
                           "<div class=\"nav\"><a href=\"/\">首页</a></div><div class=\"content\"><h1>标题 한국 ä</h1>" +
                           body + "</div></body></html>";
  WriteFile(dir.file("p.html"), page);
  // Runs in dir with p.html always the last argument, after the given options.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "extract");
    args.push_back("p.html");
    return clitest::Run(args, dir.path());
  };
  const Result text = run({"--utf8-out"});
  ASSERT_EQ(text.code, 0) << text.err;
  // In UTF-8 text output the reference &#44032; comes out as 가 beside the other kept characters.
  EXPECT_NE(text.out.find("한국어 ä ç 😀 가"), std::string::npos) << text.out;
  const Result html = run({"--html", "--utf8-out"});
  ASSERT_EQ(html.code, 0) << html.err;
  // A reference the page wrote comes out as its character: the same HTML.
  EXPECT_NE(html.out.find("<p>第0段正文，内容足够长以便识别为正文。한국어 ä ç 😀 가 "), std::string::npos) << html.out;
  // The page has no list, so only the exit status 1 is checked.
  const Result list = run({"--list", "--utf8-out"});  // no list here: only the exit status
  EXPECT_EQ(list.code, 1);
  const Result gbk = run({});
  ASSERT_EQ(gbk.code, 0) << gbk.err;
  // Default GBK output: each character GBK lacks becomes one "?", three for the Korean word and
  // one each for ä, ç, the emoji and the decoded reference; the needle is converted to GBK to
  // match the raw bytes.
  EXPECT_NE(gbk.out.find(moling::Utf8ToGbk("。??? ? ? ? ? 更")), std::string::npos) << gbk.out;
}
