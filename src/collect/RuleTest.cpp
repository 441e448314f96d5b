/*
 * Checks a rule set the way a run would use it, step by step. TestRules sets up one HttpClient
 * with the cancel and stop flags, an optional CA file and the rules' page limit. It checks the
 * WordPress target when the set publishes there, then fetches the first list page and collects
 * links either by detection or between the title markers. It then fetches the first link's article
 * and finds its body, again by detection (tried on a second article too) or by the body markers.
 * Each step fills part of the report and returns early when a fetch fails, so later parts keep
 * their defaults; Text() stops at that same step.
 */
#include "collect/RuleTest.h"

#include <algorithm>
#include <cctype>

#include "collect/ArticleSteps.h"
#include "collect/AutoDetection.h"
#include "collect/CollectionRun.h"
#include "net/FailureCause.h"
#include "net/LinkResolution.h"
#include "collect/NumberFields.h"
#include "collect/Publishing.h"
#include "net/HttpClient.h"
#include "net/WordPress.h"
#include "extract/Extract.h"
#include "text/Gbk.h"
#include "text/PageEncoding.h"
#include "text/TextPrims.h"

namespace moling {

namespace {

using R = CollectionRules;

// The charset a page declares in a meta tag, lower-cased; empty when none.
std::string DeclaredCharset(const std::string& page) {
  // Only the first 4096 bytes are searched, lower-cased. The first "charset=" anywhere in them
  // counts, so `<meta charset="UTF-8">` and `content="text/html; charset=GBK"` give "utf-8" and
  // "gbk".
  std::string lower = page.substr(0, std::min<size_t>(page.size(), 4096));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // Skips the opening quotes, then takes letters, digits, "-" and "_". A "charset=" with nothing
  // usable after it gives an empty name.
  size_t b = at + 8;
  while (b < lower.size() && (lower[b] == '"' || lower[b] == '\'')) ++b;
  size_t e = b;
  while (e < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[e])) || lower[e] == '-' || lower[e] == '_'))
    ++e;
  return lower.substr(b, e - b);
}

bool Fetch(HttpClient& http, RuleTestReport::Fetch& f, std::string& body) {
  // The status and size are recorded whether or not the request succeeded. Only a success gets a
  // declared charset, and only a failure gets a cause.
  f.ok = http.Get(f.url, body);
  f.status = http.status();
  f.size = body.size();
  if (f.ok) f.charset = DeclaredCharset(body);
  else f.cause = FailureCause(http, f.url);
  return f.ok;
}

// The first address of a run: the crawl's first page number in "{i}".
std::string FirstListUrl(const RuleSet& s) {
  const std::string url = s.texts[R::SourceUrl];
  // Without page crawling, the address is used exactly as typed.
  if (!s.flags[R::CrawlPages]) return url;
  const long t = TextPos(url, "{i}");
  int32_t page;
  // TextPos is 1-based and 0 means not found. A missing "{i}" or a PageStart that is not a whole
  // number leaves the address as it is.
  if (t == 0 || !ParseWholeNumber(s.texts[R::PageStart], page)) return url;
  // A start of 1 is written as 0. With "list_{i}.html", PageStart "1" gives "list_0.html" and "2"
  // gives "list_2.html".
  if (page == 1) page = 0;
  // The text before "{i}" (t-1 bytes from position 1), then the number, then everything from just
  // past the three bytes of "{i}".
  return TextCopy(url, 1, t - 1) + std::to_string(page) + TextCopy(url, t + 3, static_cast<long>(url.size()));
}

// The first n characters of a GBK text.
std::string FirstChars(const std::string& gbk, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < gbk.size() && chars < n; ++chars) {
    const auto c = static_cast<unsigned char>(gbk[i]);
    // A lead byte 0x81–0xFE takes its trail byte along, so a character is never cut in half. A
    // lead byte that is the last byte counts as one. For example, "A中" with n = 2 keeps 3 bytes.
    i += (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
  }
  return gbk.substr(0, i);
}

// The page in GBK as a run reads it; says in f which charset and why.
bool Read(const RuleSet& s, const HttpClient& http, RuleTestReport::Fetch& f, std::string& page) {
  // The page is decoded using the rule set's encoding mode and the response's Content-Type, and
  // the GBK text replaces the fetched bytes in place.
  GbkPage read = ReadFetchedPage(EncodingOf(s), http.contentType(), std::move(page));
  f.readAs = CharsetReason(read.charset);
  page = std::move(read.text);
  // The result tells ResolveLink whether the raw hrefs came from a UTF-8 page.
  return read.charset.name == "UTF-8";
}

// Whether the markers cut the detected block out of the page.
bool CutsRight(const std::string& page, const BodyResult& body, const std::string& start, const std::string& end) {
  // Empty markers never count as cutting right. Otherwise the cut has to equal the detected
  // block's bytes [blockBegin, blockEnd) exactly.
  return !start.empty() && !end.empty() &&
         CutBody(page, start, end) == page.substr(body.blockBegin, body.blockEnd - body.blockBegin);
}

// Markers must hold for every article of the site, not only the one they
// were read from: the pair from the first article, else the one from the
// second, whichever cuts both; none when neither does.
void CheckOnSecondArticle(const RuleSet& s, HttpClient& http, const std::string& first, const BodyResult& firstBody,
                          const std::string& url, RuleTestReport::Detection& d) {
  // Set before the fetch, so the report can tell a second article that could not be fetched
  // (checkFetched false) from no second article at all.
  d.checkedUrl = url;
  RuleTestReport::Fetch f;
  f.url = url;
  std::string second;
  if (!Fetch(http, f, second)) return;
  Read(s, http, f, second);
  d.checkFetched = true;
  const auto secondBody = DetectBody(second, url);
  // When detection finds no body on the second page, the first pair stays proposed with stable
  // false, and Text() then reports no common markers.
  if (!secondBody) return;
  // The first article's pair is tried on the second page first. Only if that fails is the second
  // article's pair tried back on the first page.
  if (CutsRight(second, *secondBody, d.proposedStart, d.proposedEnd)) {
    d.stable = true;
  } else if (CutsRight(first, firstBody, secondBody->proposedStart, secondBody->proposedEnd)) {
    d.stable = true;
    d.proposedStart = secondBody->proposedStart;
    d.proposedEnd = secondBody->proposedEnd;
  } else {
    // When neither pair cuts both pages, both markers are cleared and nothing is offered.
    d.proposedStart.clear();
    d.proposedEnd.clear();
  }
}

}  // namespace

namespace {

// Logs in and looks the category up, as a run does before its first article.
RuleTestReport::Target TestTarget(const RuleSet& s, HttpClient& http, const std::string& dbPath) {
  RuleTestReport::Target t;
  t.checked = true;
  CollectionRules rules;
  // SiteOf reads the site from a CollectionRules, so the set is applied to a fresh one first.
  s.ApplyTo(rules);
  const WordPressSite site = SiteOf(rules, dbPath);
  t.lines = "发布目标: WordPress " + site.url + " (" + PostStatusName(site.status) + ")\n";
  WordPressClient wordpress(http, site);
  // A failed login ends the check here with ok false. TestRules carries on with the list page
  // either way.
  if (!wordpress.Connect()) {
    t.lines += "  " + wordpress.message() + "\n";
    return t;
  }
  t.lines += "  登录成功 (" + (wordpress.displayName().empty() ? site.user : wordpress.displayName()) + ")\n";
  // A chosen category item takes precedence over the plain category name. The name is sent to
  // WordPress as UTF-8.
  const std::string category = GbkToUtf8(CategoryName(s.categoryItem.empty() ? s.category : s.categoryItem));
  if (!wordpress.FindCategory(category)) {
    t.lines += "  " + wordpress.message() + "\n";
    return t;
  }
  // An empty name still passes FindCategory here and is reported as using the site's default
  // category.
  t.lines += category.empty() ? "  分类: 未选择 (用站点的默认分类)\n" : "  分类“" + category + "”: 找到\n";
  t.ok = true;
  return t;
}

}  // namespace

RuleTestReport TestRules(const RuleSet& s, const std::atomic<bool>* cancel, const std::string& caFile,
                         const std::atomic<bool>* closing, const std::string& dbPath) {
  RuleTestReport r;
  HttpClient http;
  http.SetCancelFlag(cancel);
  http.SetStopFlag(closing);
  if (!caFile.empty()) http.SetCaFile(caFile);
  {
    CollectionRules rules;
    s.ApplyTo(rules);
    // The scoped rules exist only to get the page size limit for every fetch that follows.
    http.SetMaxBody(PageLimitOf(rules));
  }
  if (s.flags[R::PublishToWordPress]) r.target = TestTarget(s, http, dbPath);
  r.list.url = FirstListUrl(s);
  std::string page;
  // cancelled records only whether the flags cut this request short. A plain failure leaves it
  // false.
  if (!Fetch(http, r.list, page)) {
    r.cancelled = http.cancelled();
    return r;
  }
  const bool utf8 = Read(s, http, r.list, page);
  const std::string& ts = s.texts[R::TitleStart];
  const std::string& te = s.texts[R::TitleEnd];
  // Positions are 1-based. An empty marker is reported as not found rather than being searched
  // for.
  r.titleStartAt = ts.empty() ? 0 : TextPos(page, ts);
  r.titleEndAt = te.empty() ? 0 : TextPos(page, te);
  r.titleStartFound = r.titleStartAt > 0;
  r.titleEndFound = r.titleEndAt > 0;
  r.listDetection.used = UsesDetection(s.flags[R::AutoList], ts, te);
  if (r.listDetection.used) {
    // The detected items, as a run takes them.
    if (auto list = DetectList(page, r.list.url)) {
      r.listDetection.found = !list->items.empty();
      r.listDetection.proposedStart = std::move(list->proposedStart);
      r.listDetection.proposedEnd = std::move(list->proposedEnd);
      for (const ListItem& item : list->items) {
        // Only the first kMaxLinks links are kept, but linkCount counts every item.
        if (r.links.size() < RuleTestReport::kMaxLinks)
          r.links.push_back({item.titleGbk, ResolveLink(r.list.url, item.hrefRaw, utf8)});
        ++r.linkCount;
      }
    }
    // Clearing the page gives the marker walk below nothing to cut, so only the detected links are
    // listed.
    page.clear();
  }
  // The links exactly as a run walks them.
  std::string_view region;
  const std::string cut = CutListRegion(page, ts, te);
  region = cut;
  for (;;) {
    // Each pass takes the first "</a>" and copies from the first "<a" through the end of that
    // "</a>".
    const long pe = TextPos(region, "</a>");
    if (pe == 0) break;
    const long pa = TextPos(region, "<a");
    const std::string anchor = TextCopy(region, pa, pe - pa + 4);
    const AnchorLink a = ReadAnchor(anchor);
    if (r.links.size() < RuleTestReport::kMaxLinks)
      r.links.push_back({a.title, ResolveLink(r.list.url, a.link, utf8)});
    ++r.linkCount;
    // pe is 1-based, so pe+3 is just past "</a>". In "<a href=x>t</a>rest", pe is 12, the anchor
    // is 15 bytes, and "rest" remains.
    region.remove_prefix(static_cast<size_t>(pe) + 3);
  }
  // With no link, the article fetch keeps an empty url and Text() reports that no article was
  // tested.
  if (r.links.empty()) return r;

  r.article.url = r.links.front().url;
  std::string article;
  if (!Fetch(http, r.article, article)) {
    r.cancelled = http.cancelled();
    return r;
  }
  Read(s, http, r.article, article);
  const std::string& bs = s.texts[R::BodyStart];
  const std::string& be = s.texts[R::BodyEnd];
  r.bodyDetection.used = UsesDetection(s.flags[R::AutoBody], bs, be);
  if (r.bodyDetection.used) {
    auto body = DetectBody(article, r.article.url);
    // No body was detected: found stays false and nothing else about the body is filled in.
    if (!body) return r;
    r.bodyDetection.found = true;
    r.detectedTitle = body->titleGbk;
    r.bodyLength = body->bodyHtmlGbk.size();
    r.bodyHasText = HasVisibleText(body->bodyHtmlGbk);
    r.bodyBegin = FirstChars(body->bodyHtmlGbk, RuleTestReport::kBodyChars);
    r.bodyDetection.proposedStart = body->proposedStart;
    r.bodyDetection.proposedEnd = body->proposedEnd;
    // The second-article check needs at least two links. With one link, checkedUrl stays empty.
    if (r.links.size() >= 2) CheckOnSecondArticle(s, http, article, *body, r.links[1].url, r.bodyDetection);
    return r;
  }
  const long pb = bs.empty() ? 0 : TextPos(article, bs);
  r.bodyStartFound = pb > 0;
  if (r.bodyStartFound) {
    // The end marker is only searched after the start marker. With bs "<div>" at position 10, the
    // search begins at byte 14 (0-based). A missing start leaves bodyEndFound false.
    const std::string rest = article.substr(static_cast<size_t>(pb - 1) + bs.size());
    r.bodyEndFound = !be.empty() && TextPos(rest, be) > 0;
  }
  // The length and text check use CutBody's result, whatever the found flags say.
  const std::string body = CutBody(article, bs, be);
  r.bodyLength = body.size();
  r.bodyHasText = HasVisibleText(body);
  r.bodyBegin = FirstChars(body, RuleTestReport::kBodyChars);
  return r;
}

bool RuleTestReport::AllFound() const {
  // On the marker path, both title markers and both body markers must be found. On the detection
  // path, only the found block counts.
  const bool listFound = listDetection.used ? listDetection.found : titleStartFound && titleEndFound;
  const bool bodyFound = bodyDetection.used ? bodyDetection.found : bodyStartFound && bodyEndFound;
  // The target only counts when it was checked, that is, for a set that publishes to WordPress.
  return list.ok && listFound && linkCount > 0 && article.ok && bodyFound && bodyHasText &&
         (!target.checked || target.ok);
}

std::string RuleTestReport::Text() const {
  auto u = [](const std::string& gbk) { return GbkToUtf8(gbk); };
  auto fetchText = [&](const char* what, const Fetch& f) {
    std::string t = std::string(what) + ": " + u(f.url) + "\n";
    // A failed fetch shows its cause instead of status, size and charset.
    if (!f.ok) return t + "  取回失败. " + u(f.cause) + "\n";
    t += "  HTTP " + std::to_string(f.status) + ", " + std::to_string(f.size) + " 字节, 声明的编码: " +
         (f.charset.empty() ? "无" : f.charset) + "\n";
    if (!f.readAs.empty()) t += "  读取编码: " + u(f.readAs) + "\n";
    return t;
  };
  // Proposed markers in brackets, so blanks at their ends show.
  auto proposed = [&](const char* what, const Detection& d) -> std::string {
    // Nothing is proposed unless detection found its block.
    if (!d.found) return {};
    std::string t;
    if (!d.checkedUrl.empty()) {
      t += "  第二篇文章: " + u(d.checkedUrl) + "\n";
      // After a failed second fetch, the pair is still shown, with the note that it was checked on
      // the first article only.
      if (!d.checkFetched) t += "  取回失败, 标志只在第一篇文章上检验过\n";
      else if (!d.stable) return t + "  建议" + what + "标志: 无 (两篇文章没有共同的标志)\n";
    }
    // With no pair to offer, the list case without a second-article check blames other links in
    // the items, and every other case blames the lack of a marker that occurs only once.
    if (d.proposedStart.empty() || d.proposedEnd.empty())
      return t + "  建议" + what + "标志: 无 (" + (d.checkedUrl.empty() && std::string_view(what) == "标题"
                                                      ? "条目里还有作者等其他链接, 标志切出的区域会把它们也当成文章"
                                                      : "没有只出现一次的标志") +
             ")\n";
    t += std::string("  建议") + what + "起始标志: [" + u(d.proposedStart) + "]\n  建议" + what + "结束标志: [" +
         u(d.proposedEnd) + "]\n";
    if (d.stable) t += "  这对标志在两篇文章上都切对了\n";
    return t;
  };
  std::string t = target.lines + fetchText("列表页", list);
  // Cancellation is only recorded when a fetch fails, so the report ends just after that fetch's
  // line.
  if (cancelled) return t + "已取消\n";
  if (!list.ok) return t;
  if (listDetection.used) {
    t += listDetection.found ? "  自动识别列表: 找到\n" : "  自动识别列表: 未找到文章列表\n";
    t += proposed("标题", listDetection);
  } else {
    t += titleStartFound ? "  标题起始标志: 找到 (第" + std::to_string(titleStartAt) + "字节)\n"
                         : "  标题起始标志: 未找到\n";
    t += titleEndFound ? "  标题结束标志: 找到 (第" + std::to_string(titleEndAt) + "字节)\n"
                       : "  标题结束标志: 未找到\n";
  }
  t += "链接: 共" + std::to_string(linkCount) + "个";
  // linkCount is larger than the kept links only when there were more than kMaxLinks.
  if (linkCount > links.size()) t += ", 列出前" + std::to_string(links.size()) + "个";
  t += "\n";
  for (size_t i = 0; i < links.size(); ++i)
    t += "  " + std::to_string(i + 1) + ". " + u(links[i].title) + " -> " + u(links[i].url) + "\n";
  if (links.empty())
    return t + (listDetection.used ? "  没有识别到链接, 不测试文章页\n" : "  两个标志之间没有链接, 不测试文章页\n");
  t += fetchText("第一篇文章", article);
  if (!article.ok) return t;
  if (bodyDetection.used) {
    if (!bodyDetection.found) return t + "  自动识别正文: 未找到明确的正文\n";
    t += "  自动识别正文: 找到\n";
    t += "  识别的标题: " + u(detectedTitle) + "\n";
    t += proposed("正文", bodyDetection);
  } else {
    t += bodyStartFound ? "  正文起始标志: 找到\n" : "  正文起始标志: 未找到\n";
    t += bodyEndFound ? "  正文结束标志: 找到\n" : "  正文结束标志: 未找到\n";
  }
  t += "  正文长度: " + std::to_string(bodyLength) + " 字节\n";
  t += "  正文开头: " + u(bodyBegin) + "\n";
  // An empty body counts as not found even when both markers were found.
  if (!bodyHasText) t += "  正文里没有文字 (只有标签或空白), 采集时算作未找到正文\n";
  return t;
}

}  // namespace moling
