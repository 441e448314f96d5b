// Body detection works on text blocks: runs of text between block-level tags
// and line breaks. Each block is counted in characters (never words), with
// its link characters and its sentence punctuation, full-width marks
// included. A block of prose (little link text, punctuation or length) adds to
// the "good" mass of the elements around it, link runs and short labels to
// their "bad" mass. The content node is the element whose good mass is large
// and dense at once: score = good * (good / (good + bad))^3.
//
// List detection looks for siblings of one tag whose main anchors sit at the
// same place in each item; long anchor texts and text beside them (dates,
// summaries) make a run of articles, short ones a menu or a pager.
#include "extract/Extract.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>

#include "net/LinkResolution.h"
#include "extract/ParsedPage.h"
#include "text/Gbk.h"

namespace moling {

using extract::ParsedPage;

namespace {

bool IsSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0xA0 ||
         c == 0x3000 || c == 0x200B || c == 0xFEFF;
}

// Marks that end or split clauses; colons and full stops in dates and
// labels ("来源：", "2024.05.01") say little, so they are left out. A Latin
// full stop counts after a letter (see CountText).
bool IsSentencePunct(char32_t c) {
  switch (c) {
    case U'，': case U'。': case U'！': case U'？': case U'；': case U'、': case U'…':
    case ',': case '!': case '?': case ';':
      return true;
    default:
      return false;
  }
}

// Whole subtrees whose text is never content.
bool IsSkipped(std::string_view tag) {
  static constexpr std::string_view kTags[] = {
      "script", "style", "noscript", "template", "iframe", "select", "textarea", "button",
      "object", "embed", "svg", "head", "input", "option", "canvas", "audio", "video"};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

bool IsBlock(std::string_view tag) {
  static constexpr std::string_view kTags[] = {
      "html", "body", "div", "p", "section", "article", "main", "aside", "nav", "header",
      "footer", "ul", "ol", "li", "dl", "dt", "dd", "table", "tbody", "thead", "tfoot", "tr",
      "td", "th", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "center", "hr",
      "br", "figure", "figcaption", "address", "caption", "fieldset", "details", "summary"};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

bool IsNoiseTag(std::string_view tag) {
  return tag == "nav" || tag == "aside" || tag == "footer" || tag == "header";
}

// Tokens of class and id, lower case, split at blanks, '-' and '_'.
std::vector<std::string> NameTokens(const GumboNode* node) {
  std::vector<std::string> out;
  for (const char* attr : {"class", "id"}) {
    std::string cur;
    for (char ch : extract::Attribute(node, attr)) {
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c)) {
        cur += static_cast<char>(std::tolower(c));
      } else if (!cur.empty()) {
        out.push_back(cur);
        cur.clear();
      }
    }
    if (!cur.empty()) out.push_back(cur);
  }
  return out;
}

bool HasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reader comments and replies, by class or id, in any spelling; names is
// "class id", lower case.
bool IsCommentName(std::string_view names) {
  if (names.size() < 3) return false;
  return HasAny(names, {"comment", "reply", "replies", "respond", "disqus", "pinglun", "huifu", "gentie",
                        "评论", "回复", "留言"});
}

// For one token of class or id: -2 for boxes that never belong to a body
// even inside it, -1 for boxes around it, +1 for names content blocks carry.
int TokenHint(std::string_view t) {
  static constexpr std::string_view kGood[] = {"content", "article", "text", "detail", "entry",
                                               "zhengwen", "story", "body", "post", "main"};
  static constexpr std::string_view kBad[] = {
      "side", "sidebar", "nav", "menu", "foot", "footer", "header", "hot", "rank", "pager",
      "pages", "pagination", "links", "friend", "login", "banner", "xgwz", "tuijian", "masthead",
      "widget", "toolbar", "signup"};
  static constexpr std::string_view kNever[] = {
      "comment", "comments", "reply", "related", "relate", "recommend", "share", "sharing", "ad",
      "ads", "advert", "advertisement", "gg", "tags", "tag", "copyright", "breadcrumb", "crumb",
      "promo", "sponsor", "sponsored", "cookie", "cookies", "consent", "newsletter", "subscribe",
      "social", "popup", "modal", "byline", "caption", "credit", "credits", "author", "dateline",
      "disclaimer", "donate", "editorial-note", "cta", "nocontent"};
  if (std::find(std::begin(kNever), std::end(kNever), t) != std::end(kNever)) return -2;
  if (std::find(std::begin(kBad), std::end(kBad), t) != std::end(kBad)) return -1;
  if (std::find(std::begin(kGood), std::end(kGood), t) != std::end(kGood)) return 1;
  return 0;
}

bool IsHeadingToken(std::string_view t) {
  return t == "title" || t == "hd" || t == "head" || t == "tit" || t == "heading";
}

bool IsArticleHref(std::string_view href) {
  while (!href.empty() && (href.front() == ' ' || href.front() == '\t')) href.remove_prefix(1);
  if (href.empty() || href.front() == '#') return false;
  auto starts = [&](std::string_view p) {
    if (href.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(href[i])) != p[i]) return false;
    return true;
  };
  return !starts("javascript:") && !starts("mailto:") && !starts("tel:");
}

struct Elem {
  const GumboNode* node = nullptr;
  int parent = -1;
  int end = 0;  // preorder index just past the subtree
  std::string_view tag;
  std::string_view firstClass;  // the class attribute up to its first blank
  bool blockTag = false, noiseTag = false, itemTag = false;
  bool headingLike = false;  // IsHeadingLike(node, false)
  double good = 0, bad = 0;  // of the element's subtree
  // The same without the subtrees the body leaves out (IsNoiseInBody).
  double cleanGood = 0, cleanBad = 0;
  int chars = 0, linkChars = 0, punct = 0, anchors = 0;
  int goodBlocks = 0;
  int cellChars = 0;  // in short cells of data tables, neither good nor bad
  int linkLabels = 0;   // blocks of links or labels with a link (a name, a title)
  int timeLabels = 0;   // labels with a time or date ("06-20 10:00", "3小时前")
  int noticeChars = 0;  // in blocks of site notices (disclaimers, cookies)
  double itemGood = 0;  // good mass inside repeated linked items below
  bool isItem = false;  // one of 3+ like siblings that carry links
  int firstItem = -1;   // for an item: the first of its run
  int hint = 0;
  bool inNoise = false;      // inside nav/aside/footer/header or a box named so
  bool commentRoot = false;  // starts a comment section (by name or heading)
  bool inComment = false;
  bool markedBody = false;  // itemprop="articleBody": the page says so
  bool subhead = false;  // a block of one short link between paragraphs
};

struct Block {
  int owner = -1;
  int chars = 0, linkChars = 0, punct = 0;
  bool boilerplate = false;
  bool opensWithLink = false;  // a headline with its summary, say
  int digits = 0;
  bool timeMark = false;  // ':' '-' '/' or a date word beside the digits
};

// Children of the content node that do not belong to the body.
bool IsNoiseInBody(const Elem& e) {
  if (e.commentRoot) return true;
  // A site notice of its own (a disclaimer line at the end of the text).
  if (e.noticeChars > 0 && e.noticeChars * 10 >= e.chars * 8) return true;
  if (e.noiseTag) return true;
  if (e.hint < 0 && e.good < 2 * (e.bad + 1)) return true;
  // A box named so is cut from any body; a big one is taken for the text.
  if (e.hint == -2 && e.good < 600) return true;
  if (e.tag == "figcaption") return true;
  // Search boxes and log-ins; some sites wrap the whole page in a form.
  if (e.tag == "form" && e.good < 200) return true;
  if (e.anchors > 0 && e.chars > 0 && e.linkChars * 10 >= e.chars * 6 && e.tag != "a" && e.blockTag)
    return true;
  return false;
}

bool IsItemTag(std::string_view tag) {
  static constexpr std::string_view kTags[] = {"div", "li", "article", "section", "dl", "dd", "tr",
                                               "table", "ul", "ol", "tbody", "blockquote", "aside"};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

bool IsHeading(std::string_view tag) {
  return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

// A heading, or a box named as one ("hd", "title"); h1 only when asked.
bool IsHeadingLike(const GumboNode* node, bool h1) {
  const std::string_view tag = extract::TagName(node);
  if (IsHeading(tag)) return h1 || tag != "h1";
  if (tag == "div" || tag == "p" || tag == "span" || tag == "strong" || tag == "dt") {
    for (const std::string& t : NameTokens(node))
      if (IsHeadingToken(t)) return true;
  }
  return false;
}

// The text of a subtree when it has 1..maxChars characters (blanks left
// out), lower case; empty when longer or empty.
std::string ShortText(const GumboNode* node, int maxChars) {
  std::string text;
  int chars = 0;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty() && chars <= maxChars) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT) {
      text += n->v.text.text;
      extract::ForEachCodePoint(n->v.text.text, [&](char32_t c) { chars += !IsSpace(c); });
    } else if (n->type == GUMBO_NODE_ELEMENT) {
      const GumboVector& kids = n->v.element.children;
      for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
  }
  if (chars == 0 || chars > maxChars) return {};
  return Lower(text);
}

// A short heading that opens reader comments ("网友评论", "3 Comments"):
// its text, and the whole test.
bool IsCommentHeadingText(const GumboNode* node) {
  return HasAny(ShortText(node, 24), {"评论", "留言", "跟帖", "回复", "热议", "都在说", "网友说", "个回答", "全部回答", "最佳答案", "comment", "leave a reply", "responses",
                                      "join the discussion", "reader reactions"});
}

bool IsCommentHeading(const GumboNode* node) { return IsHeadingLike(node, false) && IsCommentHeadingText(node); }

// Notices every site carries, never the body.
bool IsBoilerplateText(std::string_view utf8) {
  return HasAny(utf8, {"cookie", "Cookie", "版权所有", "ights reserved", "ights Reserved", "免责声明", "rivacy Policy",
                       "rivacy policy", "erms of Use", "erms of use", "erms of Service", "ICP备",
                       "ewsletter", "转载请注明", "本站声明", "不代表本站观点", "不代表本网观点", "未经本网授权",
                       "未经本站授权", "不得转载", "如有侵权", "联系删除",
                       // comment rules, market-data and customer-service lines
                       "跟帖须知", "评论须知", "文明上网", "理性发言", "与本站立场无关", "投资有风险",
                       "入市需谨慎", "风险自负", "客服热线", "客服邮箱"});
}

// A link that asks the reader to do something (get the app, share, click
// through), in words or in capitals: never a subhead.
bool IsCallToAction(const GumboNode* node) {
  const std::string lower = ShortText(node, 40);
  if (HasAny(lower, {"click", "share", "download", "subscribe", "sign up", "also:", "read more", "点击", "下载", "扫码",
                     "关注", "分享", "订阅", "阅读原文", "查看更多", "更多"}))
    return true;
  int upper = 0, lowerCase = 0;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT) {
      for (const char* c = n->v.text.text; *c; ++c) {
        upper += *c >= 'A' && *c <= 'Z';
        lowerCase += *c >= 'a' && *c <= 'z';
      }
    } else if (n->type == GUMBO_NODE_ELEMENT) {
      const GumboVector& kids = n->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
  }
  return upper >= 8 && lowerCase == 0;
}

// What the element model reads of each element, in one pass over its
// attributes: values as Attribute and RawAttribute give them.
struct ElemAttrs {
  std::string_view cls, id, itemprop, hrefRaw, styleRaw;
  bool hidden = false;
};

std::string_view RawValue(const GumboAttribute* a) {
  std::string_view v(a->original_value.data ? a->original_value.data : "", a->original_value.length);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

ElemAttrs ReadAttrs(const GumboNode* node) {
  ElemAttrs r;
  // The parser lower-cases attribute names; the first of a repeated name holds.
  bool haveCls = false, haveId = false, haveItemprop = false, haveHref = false, haveStyle = false;
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    const std::string_view name(a->name);
    const std::string_view value = a->value ? std::string_view(a->value) : std::string_view();
    if (name == "class") {
      if (!haveCls) r.cls = value;
      haveCls = true;
    } else if (name == "id") {
      if (!haveId) r.id = value;
      haveId = true;
    } else if (name == "itemprop") {
      if (!haveItemprop) r.itemprop = value;
      haveItemprop = true;
    } else if (name == "href") {
      if (!haveHref) r.hrefRaw = RawValue(a);
      haveHref = true;
    } else if (name == "style") {
      if (!haveStyle) r.styleRaw = RawValue(a);
      haveStyle = true;
    } else if (name == "hidden") {
      r.hidden = true;
    }
  }
  return r;
}

// Markup the reader never sees.
bool IsHiddenStyle(std::string_view style) {
  if (style.empty()) return false;
  std::string compact;
  for (char c : style)
    if (c != ' ') compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return compact.find("display:none") != std::string::npos || compact.find("visibility:hidden") != std::string::npos;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EqualsIgnoringCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != lower[i]) return false;
  return true;
}

// The label of a link that shows the rest of a collapsed text.
bool IsExpandLabel(std::string_view lowerUtf8) {
  return HasAny(lowerUtf8, {"展开全文", "展开阅读全文", "阅读全文", "查看全文", "展开剩余", "点击展开", "继续阅读"});
}

// A hidden block beside an "展开全文" link (or beside the box it sits in):
// the rest of the text, shown when the reader taps.
bool IsCollapsedContinuation(const GumboNode* node) {
  for (int up = 0; up < 2 && node && node->type == GUMBO_NODE_ELEMENT; ++up, node = node->parent) {
    const GumboNode* parent = node->parent;
    if (!parent || parent->type != GUMBO_NODE_ELEMENT) return false;
    const GumboVector& kids = parent->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (k != node && k->type == GUMBO_NODE_ELEMENT && IsExpandLabel(ShortText(k, 12))) return true;
    }
  }
  return false;
}

// The subtree holds the page's headline (h1) or the block marked as the
// article body.
bool HoldsArticle(const GumboNode* node) {
  std::vector<std::pair<const GumboNode*, int>> stack{{node, 0}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT || depth > extract::kMaxDepth) continue;
    if (n->v.element.tag == GUMBO_TAG_H1 || EqualsIgnoringCase(extract::Attribute(n, "itemprop"), "articlebody")) return true;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) stack.push_back({static_cast<const GumboNode*>(kids.data[i]), depth + 1});
  }
  return false;
}

// What class and id say (NameHint, IsCommentName, a heading's name), from
// "class id" lower-cased into buf.
struct NameFacts {
  int hint = 0;
  bool comment = false;
  bool headingName = false;
};

NameFacts ReadNames(std::string_view cls, std::string_view id, std::string& buf) {
  NameFacts f;
  if (cls.empty() && id.empty()) return f;
  buf.clear();
  for (char c : cls) buf += AsciiLower(c);
  buf += ' ';
  for (char c : id) buf += AsciiLower(c);
  f.comment = IsCommentName(buf);
  bool never = false;
  size_t i = 0;
  while (i < buf.size()) {
    while (i < buf.size() && !IsAsciiAlnum(buf[i])) ++i;
    const size_t from = i;
    while (i < buf.size() && IsAsciiAlnum(buf[i])) ++i;
    if (i == from) break;
    const std::string_view t(buf.data() + from, i - from);
    f.headingName = f.headingName || IsHeadingToken(t);
    if (never) continue;
    const int h = TokenHint(t);
    if (h == -2) {
      f.hint = -2;
      never = true;
    } else if (h == -1) {
      f.hint = -1;
    } else if (h == 1 && f.hint == 0) {
      f.hint = 1;
    }
  }
  return f;
}

// IsSkipped, IsBlock, IsNoiseTag and IsItemTag of an element's tag, from a
// table for the tags the parser knows.
enum : uint8_t { kTagSkipped = 1, kTagBlock = 2, kTagNoise = 4, kTagItem = 8 };

uint8_t FlagsOfName(std::string_view tag) {
  return (IsSkipped(tag) ? kTagSkipped : 0) | (IsBlock(tag) ? kTagBlock : 0) | (IsNoiseTag(tag) ? kTagNoise : 0) |
         (IsItemTag(tag) ? kTagItem : 0);
}

uint8_t TagFlags(const GumboNode* node, std::string_view tag) {
  static const std::array<uint8_t, GUMBO_TAG_LAST> table = [] {
    std::array<uint8_t, GUMBO_TAG_LAST> t{};
    for (int i = 0; i < GUMBO_TAG_LAST; ++i)
      if (i != GUMBO_TAG_UNKNOWN) t[i] = FlagsOfName(gumbo_normalized_tagname(static_cast<GumboTag>(i)));
    return t;
  }();
  const GumboTag t = node->v.element.tag;
  return t != GUMBO_TAG_UNKNOWN && t < GUMBO_TAG_LAST ? table[t] : FlagsOfName(tag);
}

// The element tree with the counts both detections need. With comments
// kept out, the prose of comment sections counts as bad mass.
class PageModel {
 public:
  explicit PageModel(const ParsedPage& page, bool commentsOut = true)
      : page_(page), commentsOut_(commentsOut) {
    Visit(page.root(), -1, false, false, 0);
    Flush();
    BuildIndex();
    for (Elem& e : elems_) {
      e.cleanGood = e.good;
      e.cleanBad = e.bad;
    }
    for (int i = static_cast<int>(elems_.size()) - 1; i > 0; --i) {
      Elem& e = elems_[i];
      if (e.parent < 0) continue;
      Elem& p = elems_[e.parent];
      p.good += e.good;
      p.bad += e.bad;
      if (!IsNoiseInBody(e)) {
        p.cleanGood += e.cleanGood;
        p.cleanBad += e.cleanBad;
      }
      p.chars += e.chars;
      p.linkChars += e.linkChars;
      p.punct += e.punct;
      p.anchors += e.anchors;
      p.goodBlocks += e.goodBlocks;
      p.cellChars += e.cellChars;
      p.linkLabels += e.linkLabels;
      p.timeLabels += e.timeLabels;
      p.noticeChars += e.noticeChars;
    }
    // A box named as a side or link box; a big one named so is a page
    // wrapper whose names list the article's tags and categories.
    for (Elem& e : elems_)
      e.inNoise = (e.parent >= 0 && elems_[e.parent].inNoise) || e.noiseTag || (e.hint < 0 && e.good < 600);
    MarkItems();
    MarkSubheads();
    for (int i = static_cast<int>(elems_.size()) - 1; i > 0; --i) {
      const Elem& e = elems_[i];
      if (e.parent >= 0 && !IsNoiseInBody(e)) elems_[e.parent].itemGood += e.isItem ? e.cleanGood : e.itemGood;
    }
  }

  std::vector<Elem>& elems() { return elems_; }
  const ParsedPage& page() const { return page_; }
  int IndexOf(const GumboNode* node) const {
    for (size_t h = Slot(node);; h = (h + 1) & (index_.size() - 1)) {
      if (index_[h].first == node) return index_[h].second;
      if (!index_[h].first) return -1;
    }
  }

 private:
  // The element's index, -1 for other nodes and for elements left out.
  int Visit(const GumboNode* node, int parent, bool inLink, bool afterCommentHead, int depth) {
    if (depth > extract::kMaxDepth) return -1;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
      if (parent < 0) return -1;
      int n = 0, p = 0, digits = 0;
      bool afterLetter = false, timeMark = false;
      extract::ForEachCodePoint(node->v.text.text, [&](char32_t c) {
        if (IsSpace(c)) {
          afterLetter = false;
          return;
        }
        ++n;
        if (IsSentencePunct(c) || (c == '.' && afterLetter)) ++p;
        if (c >= '0' && c <= '9') ++digits;
        else if (c == ':' || c == '-' || c == '/' || c == U'：' || c == U'月' || c == U'日' || c == U'前') timeMark = true;
        afterLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ')' || c == '"' ||
                      (c >= 0xC0 && c < 0x2000);
      });
      if (cur_.chars == 0 && n > 0) cur_.opensWithLink = inLink;
      cur_.digits += digits;
      cur_.timeMark = cur_.timeMark || timeMark;
      cur_.chars += n;
      cur_.punct += p;
      if (inLink) cur_.linkChars += n;
      // A notice is a block of under 400 characters: past that, or once
      // found, the text need not be searched.
      if (n > 0 && !cur_.boilerplate && cur_.chars < 400 && IsBoilerplateText(node->v.text.text))
        cur_.boilerplate = true;
      Elem& e = elems_[parent];
      e.chars += n;
      e.punct += p;
      if (inLink) e.linkChars += n;
      return -1;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return -1;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      const GumboVector& kids = node->v.document.children;
      for (unsigned i = 0; i < kids.length; ++i)
        Visit(static_cast<const GumboNode*>(kids.data[i]), parent, inLink, false, depth + 1);
      return -1;
    }
    const std::string_view tag = extract::TagName(node);
    const uint8_t flags = TagFlags(node, tag);
    if (flags & kTagSkipped) return -1;
    const ElemAttrs attrs = ReadAttrs(node);
    if ((attrs.hidden || IsHiddenStyle(attrs.styleRaw)) && !IsCollapsedContinuation(node)) return -1;
    const int idx = static_cast<int>(elems_.size());
    const NameFacts names = ReadNames(attrs.cls, attrs.id, names_);
    Elem e;
    e.node = node;
    e.parent = parent;
    e.hint = names.hint;
    e.markedBody = EqualsIgnoringCase(attrs.itemprop, "articlebody");
    const bool parentInComment = parent >= 0 && elems_[parent].inComment;
    // A name is only a word ("tone-comment" on an opinion column): a box
    // holding the headline or the marked body is the article's.
    const bool namedComment = names.comment && !(commentsOut_ && !parentInComment && HoldsArticle(node));
    if (names.comment && !namedComment && e.hint == -2) e.hint = 0;
    e.commentRoot = commentsOut_ && !parentInComment && (afterCommentHead || namedComment) && !e.markedBody;
    e.inComment = (parentInComment || e.commentRoot) && !e.markedBody;
    e.blockTag = flags & kTagBlock;
    e.noiseTag = flags & kTagNoise;
    e.itemTag = flags & kTagItem;
    e.firstClass = attrs.cls.substr(0, std::min(attrs.cls.find(' '), attrs.cls.size()));
    e.headingLike = (IsHeading(tag) && tag != "h1") ||
                    (names.headingName && (tag == "div" || tag == "p" || tag == "span" || tag == "strong" || tag == "dt"));
    // Lines broken inside one paragraph are counted as the paragraph.
    const bool block = e.blockTag && !(tag == "br" && !blockStack_.empty() && elems_[blockStack_.back()].tag == "p");
    const bool link = tag == "a" && IsArticleHref(attrs.hrefRaw);
    if (link) e.anchors = 1;
    e.tag = tag;
    elems_.push_back(std::move(e));
    if (block) {
      Flush();
      blockStack_.push_back(idx);
    }
    // What follows a comment heading among its siblings is the comments.
    bool commentsFollow = false;
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
      const int k = Visit(kid, idx, inLink || link, commentsFollow, depth + 1);
      if (commentsOut_ && !commentsFollow && kid->type == GUMBO_NODE_ELEMENT &&
          (k >= 0 ? elems_[k].headingLike && IsCommentHeadingText(kid) : IsCommentHeading(kid))) {
        commentsFollow = true;
        if (k >= 0 && !elems_[k].inComment) elems_[k].commentRoot = true;
      }
    }
    if (block) {
      Flush();
      blockStack_.pop_back();
    }
    elems_[idx].end = static_cast<int>(elems_.size());
    return idx;
  }

  // Element nodes to their index: open addressing, at most half full.
  size_t Slot(const GumboNode* node) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) >> 4) * 0x9E3779B97F4A7C15ULL) & (index_.size() - 1);
  }
  void BuildIndex() {
    size_t size = 16;
    while (size < 2 * elems_.size()) size *= 2;
    index_.assign(size, {nullptr, -1});
    for (int i = 0; i < static_cast<int>(elems_.size()); ++i) {
      size_t h = Slot(elems_[i].node);
      while (index_[h].first) h = (h + 1) & (size - 1);
      index_[h] = {elems_[i].node, i};
    }
  }

  // Comments, replies, posts and teasers come as runs of like siblings (same
  // tag and first class), each with a link (the author, the title). Their
  // prose counts for the item itself, not for the box around the run.
  void MarkItems() {
    // The children of each element that may be items, in page order.
    const int n = static_cast<int>(elems_.size());
    std::vector<int> start(static_cast<size_t>(n) + 1, 0);
    for (int i = 1; i < n; ++i)
      if (elems_[i].parent >= 0 && elems_[i].itemTag) ++start[static_cast<size_t>(elems_[i].parent) + 1];
    for (int i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<int> kids(static_cast<size_t>(start[n])), fill(start.begin(), start.end() - 1);
    for (int i = 1; i < n; ++i)
      if (elems_[i].parent >= 0 && elems_[i].itemTag) kids[fill[elems_[i].parent]++] = i;
    std::vector<int> list;
    for (int parent = 0; parent < n; ++parent) {
      const int count = start[parent + 1] - start[parent];
      if (count < 2) continue;
      if (count == 2) {
        // Two make a run only when signed (MarkRun): most pairs are not.
        const Elem& a = elems_[kids[start[parent]]];
        const Elem& b = elems_[kids[start[parent] + 1]];
        if (a.timeLabels == 0 || b.timeLabels == 0 || a.linkLabels == 0 || b.linkLabels == 0) continue;
      }
      // Grouped by tag and first class, page order kept within a group.
      list.assign(kids.begin() + start[parent], kids.begin() + start[parent + 1]);
      std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
        return std::tie(elems_[a].tag, elems_[a].firstClass) < std::tie(elems_[b].tag, elems_[b].firstClass);
      });
      for (size_t from = 0; from < list.size();) {
        size_t to = from + 1;
        while (to < list.size() && elems_[list[to]].tag == elems_[list[from]].tag &&
               elems_[list[to]].firstClass == elems_[list[from]].firstClass)
          ++to;
        MarkRun(list.data() + from, to - from);
        from = to;
      }
    }
  }

  // Some sites link their subheads (to a topic page): a short block that is
  // one link, with a paragraph of prose right before and right after it,
  // is the text's own. Rows of headlines stand next to each other.
  void MarkSubheads() {
    auto prose = [&](int i) { return i >= 0 && elems_[i].goodBlocks > 0 && !IsNoiseInBody(elems_[i]); };
    for (int parent = 0; parent < static_cast<int>(elems_.size()); ++parent) {
      int before = -1, last = -1;  // the two children before c
      for (int c = parent + 1; c < elems_[parent].end; c = elems_[c].end) {
        if (elems_[c].tag == "br") continue;
        if (last >= 0 && prose(before) && prose(c)) {
          const Elem& e = elems_[last];
          if (e.blockTag && e.anchors == 1 && e.chars <= 40 && e.goodBlocks == 0 && IsNoiseInBody(e) &&
              !IsCallToAction(e.node))
            elems_[last].subhead = true;
        }
        before = last;
        last = c;
      }
    }
  }

  void MarkRun(const int* group, size_t size) {
    // Paragraphs with links in their sentences are prose, not items.
    if (size < 2) return;
    // Two make a run when both are signed with a linked name and a time (a
    // question and its one answer).
    if (size == 2) {
      for (size_t j = 0; j < 2; ++j) {
        const Elem& e = elems_[group[j]];
        if (e.linkLabels == 0 || e.timeLabels == 0 || e.goodBlocks == 0) return;
      }
    }
    // Each item with a linked label of its own (a name, a title):
    // sections of one text split into like boxes have links only inside
    // their sentences.
    // Or signed with a time, as comments are even without links.
    size_t linked = 0, labelled = 0;
    for (size_t j = 0; j < size; ++j) {
      const Elem& e = elems_[group[j]];
      const bool timed = e.timeLabels > 0 && e.goodBlocks > 0;
      linked += e.anchors > 0 || timed;
      labelled += e.linkLabels > 0 || timed;
    }
    if (linked * 3 < size * 2 || labelled * 3 < size * 2) return;
    for (size_t j = 0; j < size; ++j) {
      elems_[group[j]].isItem = true;
      elems_[group[j]].firstItem = group[0];
    }
  }

  void Flush() {
    if (cur_.chars > 0 && !blockStack_.empty()) {
      Elem& owner = elems_[blockStack_.back()];
      const bool linky = cur_.linkChars * 10 > cur_.chars * 3;
      // Prose has clause marks; long runs without any are rare outside it.
      const bool label = cur_.punct == 0 && cur_.chars < 80;
      const bool notice = cur_.boilerplate && cur_.chars < 400;
      // Cells of a data table (names, figures) say nothing either way.
      if (label && cur_.linkChars == 0 && (owner.tag == "td" || owner.tag == "th") && !owner.inComment) {
        owner.cellChars += cur_.chars;
        cur_ = {};
        return;
      }
      if (notice) owner.noticeChars += cur_.chars;
      if (linky || label || notice || owner.inComment) {
        owner.bad += cur_.chars;
        if ((linky || label) && cur_.linkChars > 0) ++owner.linkLabels;
        if (label && cur_.digits >= 2 && cur_.timeMark && cur_.chars <= 24) ++owner.timeLabels;
      } else {
        owner.good += cur_.chars;
        ++owner.goodBlocks;
        // A linked headline with its summary labels a teaser.
        if (cur_.opensWithLink && cur_.linkChars >= 8 && cur_.linkChars * 100 >= cur_.chars * 15) ++owner.linkLabels;
      }
    }
    cur_ = {};
  }

  const ParsedPage& page_;
  bool commentsOut_;
  std::vector<Elem> elems_;
  std::vector<std::pair<const GumboNode*, int>> index_;
  std::string names_;  // scratch for ReadNames
  std::vector<int> blockStack_;
  Block cur_;
};

// ---------------------------------------------------------------------------
// Text helpers

// Appends text with each run of blanks made one space, none leading; `space`
// carries a pending blank from one piece of text to the next.
void AppendCollapsed(std::string_view utf8, std::u32string& out, bool& space) {
  extract::ForEachCodePoint(utf8, [&](char32_t c) {
    if (IsSpace(c)) {
      space = true;
      return;
    }
    if (space && !out.empty()) out += U' ';
    space = false;
    out += c;
  });
}

std::u32string Collapse(std::string_view utf8) {
  std::u32string out;
  bool space = false;
  AppendCollapsed(utf8, out, space);
  return out;
}

// The text of a subtree (no scripts, styles), blanks collapsed, with the
// blank state carried from one text node to the next.
void CollapseText(const GumboNode* node, std::u32string& out, bool& space, int depth = 0) {
  if (depth > extract::kMaxDepth) return;
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
      node->type == GUMBO_NODE_CDATA) {
    AppendCollapsed(node->v.text.text, out, space);
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const std::string_view tag = extract::TagName(node);
  if (tag == "script" || tag == "style" || tag == "noscript" || tag == "template") return;
  const GumboVector& kids = node->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) CollapseText(static_cast<const GumboNode*>(kids.data[i]), out, space, depth + 1);
}

std::u32string TextOf(const GumboNode* node) {
  std::u32string out;
  bool space = false;
  CollapseText(node, out, space);
  return out;
}

void FindAll(const GumboNode* node, GumboTag tag, std::vector<const GumboNode*>& out, int depth = 0) {
  if (depth > extract::kMaxDepth) return;
  if (node->type == GUMBO_NODE_DOCUMENT) {
    for (unsigned i = 0; i < node->v.document.children.length; ++i)
      FindAll(static_cast<const GumboNode*>(node->v.document.children.data[i]), tag, out, depth + 1);
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  if (node->v.element.tag == tag) out.push_back(node);
  for (unsigned i = 0; i < node->v.element.children.length; ++i)
    FindAll(static_cast<const GumboNode*>(node->v.element.children.data[i]), tag, out, depth + 1);
}

size_t LongestCommonRun(const std::u32string& a, const std::u32string& b) {
  if (a.empty() || b.empty()) return 0;
  std::vector<size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  size_t best = 0;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : 0;
      best = std::max(best, cur[j]);
    }
    std::swap(prev, cur);
  }
  return best;
}

// <title> without the site name: the longest piece between separators.
std::u32string CutSiteName(const std::u32string& title) {
  static const std::u32string kSeps[] = {U" - ", U" – ", U" — ", U"——", U"--", U"_", U"|",
                                         U"｜", U"－", U"—", U" -", U"- "};
  std::vector<std::u32string> pieces{title};
  for (const auto& sep : kSeps) {
    std::vector<std::u32string> next;
    for (const auto& p : pieces) {
      size_t from = 0;
      for (;;) {
        const size_t at = p.find(sep, from);
        next.push_back(p.substr(from, at == std::u32string::npos ? std::u32string::npos : at - from));
        if (at == std::u32string::npos) break;
        from = at + sep.size();
      }
    }
    pieces = std::move(next);
  }
  std::u32string best;
  for (auto& p : pieces) {
    while (!p.empty() && IsSpace(p.front())) p.erase(p.begin());
    while (!p.empty() && IsSpace(p.back())) p.pop_back();
    if (p.size() > best.size()) best = p;
  }
  return best;
}

std::u32string TitleOf(const GumboNode* root) {
  std::vector<const GumboNode*> titles, h1s;
  FindAll(root, GUMBO_TAG_TITLE, titles);
  FindAll(root, GUMBO_TAG_H1, h1s);
  const std::u32string title = titles.empty() ? std::u32string() : TextOf(titles.front());
  // The h1 that shares the longest run with the title once the site name is
  // cut off; a logo h1 with the site name shares nothing with that.
  const std::u32string cut = CutSiteName(title);
  std::u32string bestH1;
  size_t bestCommon = 0;
  for (const GumboNode* h : h1s) {
    const std::u32string text = TextOf(h);
    if (text.empty()) continue;
    const size_t common = LongestCommonRun(text, cut);
    if (common >= 2 && common * 10 >= text.size() * 6 && common > bestCommon) {
      bestCommon = common;
      bestH1 = text;
    }
  }
  if (!bestH1.empty()) return bestH1;
  if (!title.empty()) return CutSiteName(title);
  for (const GumboNode* h : h1s) {
    std::u32string text = TextOf(h);
    if (!text.empty() && h1s.size() == 1) return text;
  }
  return {};
}

thread_local bool keepAll = false;

std::string Gbk(std::u32string_view text) {
  return keepAll ? ToGbkKeepingAll(QString::fromStdString(extract::ToUtf8(text))) : Utf8ToGbk(extract::ToUtf8(text));
}

// ---------------------------------------------------------------------------
// Body

struct BodyParts {
  std::vector<ParsedPage::Range> removed;  // UTF-8 ranges, in order
  std::vector<const GumboNode*> tail;  // lines closing the text that are not its content
  std::u32string text;
  int anchors = 0;  // links in the body and in single-link blocks cut from it
  double bodyGood = 0;  // the content node's good mass
};

// The label over an advertisement's slot, alone in its text.
bool IsAdLabel(std::string_view utf8) {
  while (!utf8.empty() && std::isspace(static_cast<unsigned char>(utf8.front()))) utf8.remove_prefix(1);
  while (!utf8.empty() && std::isspace(static_cast<unsigned char>(utf8.back()))) utf8.remove_suffix(1);
  return EqualsIgnoringCase(utf8, "advertisement") || EqualsIgnoringCase(utf8, "advert") || utf8 == "广告";
}

bool StartsWithAny(std::u32string_view text, std::initializer_list<std::u32string_view> words) {
  for (std::u32string_view w : words)
    if (text.substr(0, w.size()) == w) return true;
  return false;
}

// A line that closes an article on many sites without being part of it:
// the source and the editor, a row of tools (comment, print, close), the
// heading of a related box, a copyright or reprint notice.
bool IsTailLine(const std::u32string& text) {
  if (text.empty()) return false;
  if (text.size() <= 300 && IsBoilerplateText(extract::ToUtf8(text))) return true;
  if (text.size() > 80) return false;
  std::u32string_view t(text);
  while (!t.empty() && (t.front() == U'（' || t.front() == U'(' || t.front() == U'【' || t.front() == U'[' ||
                        t.front() == U'〔' || IsSpace(t.front())))
    t.remove_prefix(1);
  if (StartsWithAny(t, {U"本文来源", U"文章来源", U"稿件来源", U"新闻来源", U"信息来源", U"来源：", U"来源:", U"责任编辑",
                        U"责编", U"编辑：", U"编辑:", U"本文编辑", U"原文链接", U"本文链接"}))
    return true;
  if (text.size() > 60) return false;
  // Nothing but tool words and the marks between them.
  static constexpr std::u32string_view kTools[] = {
      U"发表评论", U"我要评论", U"查看评论", U"打印本文", U"打印本页", U"打印", U"关闭窗口", U"关闭本页", U"关闭",
      U"收藏本文", U"收藏", U"分享到", U"分享", U"推荐给朋友", U"推荐给好友", U"返回顶部", U"返回首页", U"返回列表", U"返回",
      U"相关报道", U"相关新闻", U"相关阅读", U"相关文章", U"相关链接", U"延伸阅读", U"推荐阅读", U"我要纠错", U"纠错"};
  size_t words = 0;
  while (!t.empty()) {
    const char32_t c = t.front();
    if (IsSpace(c) || c == U'【' || c == U'】' || c == U'[' || c == U']' || c == U'|' || c == U'｜' || c == U'/' ||
        c == U'·' || c == U'：' || c == U':' || c == U'（' || c == U'）' || c == U'(' || c == U')' || c == U'>' ||
        c == U'»' || c == U'＞' || c == U'-') {
      t.remove_prefix(1);
      continue;
    }
    bool found = false;
    for (std::u32string_view w : kTools)
      if (t.substr(0, w.size()) == w) {
        t.remove_prefix(w.size());
        ++words;
        found = true;
        break;
      }
    if (!found) return false;
  }
  return words > 0;
}

bool HasImage(const GumboNode* node) {
  std::vector<const GumboNode*> images;
  FindAll(node, GUMBO_TAG_IMG, images);
  return !images.empty();
}

// The lines at the end of the body, last first, that IsTailLine takes,
// looking into the last box where the text ends in one; what the body drops
// anyway (links rows, notices) is passed over. False once the text's own
// end is reached.
bool FindTail(PageModel& model, const GumboNode* node, std::vector<const GumboNode*>& tail, int depth = 0) {
  if (depth > 8) return false;
  const GumboVector& kids = node->v.element.children;
  for (unsigned i = kids.length; i-- > 0;) {
    const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
    if (kid->type == GUMBO_NODE_TEXT || kid->type == GUMBO_NODE_CDATA) {
      const std::u32string text = Collapse(kid->v.text.text);
      if (text.empty()) continue;
      if (!IsTailLine(text)) return false;
      tail.push_back(kid);
      continue;
    }
    if (kid->type != GUMBO_NODE_ELEMENT) continue;
    const int idx = model.IndexOf(kid);
    if (idx < 0 || IsNoiseInBody(model.elems()[idx])) continue;
    const std::string_view tag = extract::TagName(kid);
    if (tag == "br" || tag == "hr") continue;
    if (tag == "img" || HasImage(kid)) return false;
    const std::u32string text = TextOf(kid);
    if (text.empty()) continue;
    if (IsTailLine(text)) {
      tail.push_back(kid);
      continue;
    }
    if (!model.elems()[idx].blockTag || !FindTail(model, kid, tail, depth + 1)) return false;
  }
  return true;
}

// Returns true when the node is cut as a block of one link (a headline).
bool WalkBody(PageModel& model, const GumboNode* node, bool top, BodyParts& parts, bool afterLinkBlock = false) {
  const ParsedPage& page = model.page();
  if (node->type == GUMBO_NODE_COMMENT) {
    parts.removed.push_back(page.Outer(node));
    return afterLinkBlock;
  }
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
      node->type == GUMBO_NODE_CDATA) {
    const std::string_view text = node->v.text.text;
    if (IsAdLabel(text) || (text.size() <= 48 && IsExpandLabel(text)) ||
        std::find(parts.tail.begin(), parts.tail.end(), node) != parts.tail.end()) {
      parts.removed.push_back(page.Outer(node));
      return false;
    }
    extract::ForEachCodePoint(node->v.text.text, [&](char32_t c) { parts.text += IsSpace(c) ? U' ' : c; });
    return node->type == GUMBO_NODE_WHITESPACE && afterLinkBlock;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  const std::string_view tag = extract::TagName(node);
  const int idx = model.IndexOf(node);
  // A box named so (a call to support the site, a bio) is cut however much
  // it says, unless it is most of the body.
  if (!top && std::find(parts.tail.begin(), parts.tail.end(), node) != parts.tail.end()) {
    parts.removed.push_back(page.Outer(node));
    return false;
  }
  if (!top && (IsSkipped(tag) || idx < 0 || (IsNoiseInBody(model.elems()[idx]) && !model.elems()[idx].subhead) ||
               (model.elems()[idx].hint == -2 && model.elems()[idx].good * 2 < parts.bodyGood))) {
    parts.removed.push_back(page.Outer(node));
    // A single linked heading still counts; boxes of links do not, nor
    // rows of headlines one per block (related news under the text).
    const bool oneLink = idx >= 0 && model.elems()[idx].anchors == 1;
    if (oneLink && !afterLinkBlock) ++parts.anchors;
    return oneLink;
  }
  if (tag == "a" && IsArticleHref(extract::RawAttribute(node, "href"))) ++parts.anchors;
  // The headline is the title, kept apart from the body's text.
  if (!top && tag == "h1") return false;
  const bool block = IsBlock(tag);
  if (block) parts.text += U'\n';
  const GumboVector& kids = node->v.element.children;
  bool linkBlock = false;
  for (unsigned i = 0; i < kids.length; ++i)
    linkBlock = WalkBody(model, static_cast<const GumboNode*>(kids.data[i]), false, parts, linkBlock);
  if (block) parts.text += U'\n';
  return false;
}

// One paragraph per line: blanks collapsed, lines trimmed, empty lines gone.
std::u32string Paragraphs(const std::u32string& raw) {
  std::u32string out, line;
  auto endLine = [&] {
    while (!line.empty() && line.back() == U' ') line.pop_back();
    if (!line.empty()) {
      if (!out.empty()) out += U'\n';
      out += line;
    }
    line.clear();
  };
  for (char32_t c : raw) {
    if (c == U'\n') {
      endLine();
    } else if (c == U' ') {
      if (!line.empty() && line.back() != U' ') line += c;
    } else {
      line += c;
    }
  }
  endLine();
  return out;
}

// The text without a first line that repeats the title (old layouts set
// the headline in the body's cell) and the dateline right under it.
std::u32string WithoutLeadingTitle(std::u32string text, const std::u32string& title) {
  if (title.empty()) return text;
  size_t eol = text.find(U'\n');
  if (text.compare(0, eol == std::u32string::npos ? text.size() : eol, title) != 0) return text;
  if (eol == std::u32string::npos) return text;  // nothing but the title
  text.erase(0, eol + 1);
  eol = text.find(U'\n');
  const std::u32string_view line(text.data(), eol == std::u32string::npos ? text.size() : eol);
  int digits = 0;
  bool prose = false;
  for (char32_t c : line) {
    digits += c >= '0' && c <= '9';
    prose = prose || IsSentencePunct(c);
  }
  if (eol != std::u32string::npos && line.size() <= 40 && digits >= 4 && !prose) text.erase(0, eol + 1);
  return text;
}

// ---------------------------------------------------------------------------
// Markers

std::vector<size_t> CharStarts(std::string_view page, size_t from, size_t to) {
  std::vector<size_t> out;
  size_t i = 0;
  while (i < page.size() && i <= to) {
    if (i >= from) out.push_back(i);
    const auto c = static_cast<unsigned char>(page[i]);
    i += (c >= 0x81 && c <= 0xFE && i + 1 < page.size()) ? 2 : 1;
  }
  if (i == page.size() && i >= from && i <= to) out.push_back(i);
  return out;
}

// The smallest index k in [0, n) with ok(k) true, given ok is false then true;
// n when none.
template <class F>
size_t FirstTrue(size_t n, F ok) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (ok(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// CharStarts(page, from, to), made only as far as asked: a marker is most
// often a few characters long, the page a hundred thousand.
class LazyCharStarts {
 public:
  LazyCharStarts(std::string_view page, size_t from, size_t to) : page_(page), from_(from), to_(to) {}
  // True when there is a k-th start.
  bool Has(size_t k) {
    while (starts_.size() <= k && !done_) Next();
    return starts_.size() > k;
  }
  size_t operator[](size_t k) const { return starts_[k]; }

 private:
  void Next() {
    while (i_ < page_.size() && i_ <= to_) {
      const size_t at = i_;
      const auto c = static_cast<unsigned char>(page_[i_]);
      i_ += (c >= 0x81 && c <= 0xFE && i_ + 1 < page_.size()) ? 2 : 1;
      if (at >= from_) {
        starts_.push_back(at);
        return;
      }
    }
    done_ = true;
    if (i_ == page_.size() && i_ >= from_ && i_ <= to_) starts_.push_back(i_);
  }
  std::string_view page_;
  size_t from_, to_, i_ = 0;
  bool done_ = false;
  std::vector<size_t> starts_;
};

// FirstTrue over lazy starts, probing 0, 1, 3, 7, ... before halving; the
// same answer for an ok that is false then true. Past the last start when
// none is ok (then !starts.Has(answer)).
template <class F>
size_t FirstTrueFrom(LazyCharStarts& starts, F ok) {
  size_t lo = 0, probe = 0;
  while (starts.Has(probe)) {
    if (ok(probe)) return lo + FirstTrue(probe - lo, [&](size_t k) { return ok(lo + k); });
    lo = probe + 1;
    probe = probe * 2 + 1;
  }
  size_t n = lo;
  while (starts.Has(n)) ++n;
  return lo + FirstTrue(n - lo, [&](size_t k) { return ok(lo + k); });
}

}  // namespace

MarkerPair ProposeBodyMarkers(std::string_view page, size_t begin, size_t end) {
  MarkerPair m;
  if (begin == 0 || end <= begin || end >= page.size()) return m;
  // Start: page[s, begin) for the largest character start s whose text
  // occurs first at s; longer texts keep that property, shorter lose it.
  std::vector<size_t> starts = CharStarts(page, 0, begin - 1);
  std::reverse(starts.begin(), starts.end());  // shortest marker first
  const size_t si = FirstTrue(starts.size(), [&](size_t k) {
    const size_t s = starts[k];
    return page.find(page.substr(s, begin - s)) == s;
  });
  if (si == starts.size()) return m;
  // End: page[end, t) for the smallest t whose text occurs first at end
  // within what follows the start marker.
  const std::string_view rest = page.substr(begin);
  LazyCharStarts ends(page, end + 1, page.size());
  const size_t ei = FirstTrueFrom(ends, [&](size_t k) {
    return rest.find(page.substr(end, ends[k] - end)) == end - begin;
  });
  if (!ends.Has(ei)) return m;
  m.start = std::string(page.substr(starts[si], begin - starts[si]));
  m.end = std::string(page.substr(end, ends[ei] - end));
  return m;
}

MarkerPair ProposeListMarkers(std::string_view page, size_t begin, size_t end) {
  MarkerPair m;
  if (end <= begin || end >= page.size()) return m;
  LazyCharStarts afterBegin(page, begin + 1, end);
  const size_t si = FirstTrueFrom(afterBegin, [&](size_t k) {
    return page.find(page.substr(begin, afterBegin[k] - begin)) == begin;
  });
  LazyCharStarts afterEnd(page, end + 1, page.size());
  const size_t ei = FirstTrueFrom(afterEnd, [&](size_t k) {
    return page.find(page.substr(end, afterEnd[k] - end)) == end;
  });
  if (!afterBegin.Has(si) || !afterEnd.Has(ei)) return m;
  m.start = std::string(page.substr(begin, afterBegin[si] - begin));
  m.end = std::string(page.substr(end, afterEnd[ei] - end));
  return m;
}

namespace {

size_t Count(std::string_view page, std::string_view what) {
  size_t n = 0;
  for (size_t at = page.find(what); at != std::string_view::npos; at = page.find(what, at + 1)) ++n;
  return n;
}

// The end of the tag that starts at page[at] ('<'), or npos.
size_t TagEnd(std::string_view page, size_t at) {
  const size_t gt = page.find('>', at);
  return gt == std::string_view::npos ? gt : gt + 1;
}

// Where the start marker page[from, begin) begins: the block's own start
// tag when the page has it once; else with the tags right before it (up to
// three, no text between); else the tag alone when its first place is the
// block's (the first post of a thread). npos when none of these.
size_t StartTagMarker(std::string_view page, size_t tagBegin, size_t begin) {
  size_t from = tagBegin;
  for (int more = 0; more <= 3; ++more) {
    if (Count(page, page.substr(from, begin - from)) == 1) return from;
    if (from == 0) break;
    const size_t gt = page.rfind('>', from - 1);
    if (gt == std::string_view::npos || page.substr(gt + 1, from - gt - 1).find_first_not_of(" \t\r\n") != std::string_view::npos)
      break;
    const size_t lt = page.rfind('<', gt);
    if (lt == std::string_view::npos) break;
    from = lt;
  }
  if (page.find(page.substr(tagBegin, begin - tagBegin)) == tagBegin) return tagBegin;
  return std::string_view::npos;
}

}  // namespace

MarkerPair ProposeTagMarkers(std::string_view page, size_t tagBegin, size_t begin, size_t end) {
  MarkerPair m;
  if (tagBegin >= begin || begin > end || end >= page.size() || page[tagBegin] != '<' || page[end] != '<')
    return m;
  const size_t from = StartTagMarker(page, tagBegin, begin);
  if (from == std::string_view::npos) return m;
  // The closing tag with the tags after it, until the text is first found
  // there after the start marker (and, where a few more tags make it so,
  // nowhere else in the page).
  const std::string_view rest = page.substr(begin);
  size_t to = TagEnd(page, end);
  size_t firstOk = std::string_view::npos;
  for (int tags = 0; to != std::string_view::npos && tags < 12; ++tags) {
    const std::string_view cand = page.substr(end, to - end);
    if (rest.find(cand) == end - begin) {
      if (firstOk == std::string_view::npos) firstOk = to;
      if (Count(page, cand) == 1) {
        firstOk = to;
        break;
      }
    }
    // Text and links change from article to article; tags next to each
    // other with no address in them stay.
    const size_t lt = page.find('<', to);
    if (lt == std::string_view::npos) break;
    if (page.substr(to, lt - to).find_first_not_of(" \t\r\n") != std::string_view::npos) break;
    const size_t next = TagEnd(page, lt);
    if (next == std::string_view::npos) break;
    const std::string_view tag = page.substr(lt, next - lt);
    if (tag.find("href") != std::string_view::npos || tag.find("src") != std::string_view::npos) break;
    to = next;
  }
  if (firstOk == std::string_view::npos) return m;
  m.start = std::string(page.substr(from, begin - from));
  m.end = std::string(page.substr(end, firstOk - end));
  return m;
}

MarkerPair ProposeListTagMarkers(std::string_view page, size_t tagBegin, size_t innerBegin, size_t innerEnd) {
  MarkerPair m;
  if (tagBegin >= innerBegin || innerEnd >= page.size() || page[tagBegin] != '<' || page[innerEnd] != '<') return m;
  const size_t from = StartTagMarker(page, tagBegin, innerBegin);
  if (from == std::string_view::npos) return m;
  // The region ends at the end marker's first place in the whole page.
  size_t to = TagEnd(page, innerEnd);
  for (int tags = 0; to != std::string_view::npos && tags < 12; ++tags) {
    if (page.find(page.substr(innerEnd, to - innerEnd)) == innerEnd) {
      m.start = std::string(page.substr(from, innerBegin - from));
      m.end = std::string(page.substr(innerEnd, to - innerEnd));
      return m;
    }
    const size_t lt = page.find('<', to);
    if (lt == std::string_view::npos) break;
    if (page.substr(to, lt - to).find_first_not_of(" \t\r\n") != std::string_view::npos) break;
    to = TagEnd(page, lt);
  }
  return m;
}

std::string DetectTitle(std::string_view pageGbk) {
  ParsedPage page(pageGbk);
  return Gbk(TitleOf(page.root()));
}

namespace {

// The longest anchor text of an element, in characters.
size_t LongestAnchorText(const GumboNode* node) {
  std::vector<const GumboNode*> anchors;
  FindAll(node, GUMBO_TAG_A, anchors);
  size_t best = 0;
  for (const GumboNode* a : anchors) best = std::max(best, TextOf(a).size());
  return best;
}

// The run of items whose items carry long linked titles: teasers of a list.
bool IsTeaserRun(const std::vector<Elem>& elems, int first, size_t titleLen = 12) {
  std::vector<size_t> lens;
  for (const Elem& e : elems)
    if (e.firstItem == first) lens.push_back(LongestAnchorText(e.node));
  if (lens.empty()) return false;
  std::nth_element(lens.begin(), lens.begin() + static_cast<long>(lens.size() / 2), lens.end());
  return lens[lens.size() / 2] >= titleLen;
}

// An item holding far more prose than the run's usual item.
bool Dominates(const std::vector<Elem>& elems, int item) {
  std::vector<double> goods;
  for (const Elem& e : elems)
    if (e.firstItem == elems[item].firstItem) goods.push_back(e.cleanGood);
  std::nth_element(goods.begin(), goods.begin() + static_cast<long>(goods.size() / 2), goods.end());
  return elems[item].cleanGood >= 300 && elems[item].cleanGood >= 4 * goods[goods.size() / 2];
}

// The block shares a box with an h1, two levels up at most.
bool UnderHeadline(const std::vector<Elem>& elems, int i) {
  for (int up = 0, box = elems[i].parent; up < 2 && box >= 0; ++up, box = elems[box].parent)
    for (int k = box + 1; k < elems[box].end; ++k)
      if (elems[k].tag == "h1") return true;
  return false;
}

// The content node by the scores; -1 when the page has no clear body.
// Text the body would drop counts against a box, boxes of links half.
constexpr double kDroppedBadWeight = 0.5;
constexpr double kMarkedBodyWeight = 1.5;
int ChooseContent(PageModel& model) {
  std::vector<Elem>& elems = model.elems();
  const int n = static_cast<int>(elems.size());
  if (n == 0) return -1;
  auto effGood = [&](int i) { return elems[i].cleanGood - elems[i].itemGood; };
  auto effBad = [&](int i) { return elems[i].cleanBad + elems[i].itemGood; };
  // Prose in a box named as the page's frame (a footer about the site, a
  // side column of notes) counts as text the body would drop.
  std::vector<double> framed(elems.size(), 0);
  for (int i = n - 1; i > 0; --i) {
    const Elem& e = elems[i];
    if (e.parent < 0) continue;
    const bool frameRoot = e.hint < 0 && e.inNoise && !elems[e.parent].inNoise && !IsNoiseInBody(e);
    if (!IsNoiseInBody(e)) framed[e.parent] += frameRoot ? e.cleanGood : framed[i];
  }
  std::vector<double> score(elems.size(), 0);
  for (int i = 0; i < n; ++i) {
    const Elem& e = elems[i];
    const double good = effGood(i) - framed[i],
                 bad = effBad(i) + (e.good - e.cleanGood) + (e.bad - e.cleanBad + framed[i]) * kDroppedBadWeight;
    if (good <= 0 || e.inComment) continue;
    const double density = good / (good + bad);
    double s = good * density * density * density;
    if (e.hint > 0) s *= 1.1;
    if (e.markedBody) s *= kMarkedBodyWeight;
    if (e.inNoise) s *= 0.4;
    score[i] = s;
  }
  auto bestIn = [&](int from, int to) {
    int best = from;
    // Of equal scores the last in page order: the innermost of nested boxes.
    for (int i = from + 1; i < to; ++i)
      if (score[i] >= score[best]) best = i;
    return best;
  };
  // A body of a few paragraphs beside a link column may score best as its
  // longest paragraph; the parent that holds much more prose at nearly the
  // same score is the body (split by subheads, pictures, boxes).
  // Climbing weighs all the parent holds, boxes the body would drop
  // included: a side column of notes and links keeps the body below it.
  auto rawScore = [&](int i) {
    const double good = effGood(i), bad = elems[i].bad + elems[i].itemGood + (elems[i].good - elems[i].cleanGood);
    if (good <= 0) return 0.0;
    const double density = good / (good + bad);
    return good * density * density * density;
  };
  // One paragraph of several in a box: the box is the body when its
  // paragraphs hold most of its prose and what it holds besides (a block of
  // headline links, a source line) is what the body drops anyway.
  auto paragraphOf = [&](int best, int up) {
    if (elems[best].goodBlocks != 1 || effGood(up) < 1.2 * effGood(best)) return false;
    double inParagraphs = 0;
    int paragraphs = 0;
    for (int c = up + 1; c < elems[up].end; c = elems[c].end) {
      if (elems[c].tag != elems[best].tag || elems[c].goodBlocks != 1 || IsNoiseInBody(elems[c])) continue;
      inParagraphs += effGood(c);
      ++paragraphs;
    }
    if (paragraphs < 2 || inParagraphs < 0.8 * effGood(up)) return false;
    const double good = effGood(up), density = good / (good + elems[up].cleanBad + elems[up].itemGood);
    return good * density * density * density >= 0.7 * score[best];
  };
  auto holdsMore = [&](int up, int best) {
    return effGood(up) - framed[up] + 0.5 * elems[up].cellChars >= 1.2 * (effGood(best) + 0.5 * elems[best].cellChars);
  };
  auto scoresNear = [&](int up, int best) {
    return score[up] >= 0.7 * score[best] && rawScore(up) >= 0.7 * rawScore(best);
  };
  auto climb = [&](int best) {
    // The page's own word for its body holds.
    while (elems[best].parent >= 0 && !elems[best].markedBody) {
      const int up = elems[best].parent;
      if ((scoresNear(up, best) && holdsMore(up, best)) || paragraphOf(best, up)) {
        best = up;
        continue;
      }
      // A box in the text (a quote, a note) is denser than the text; its
      // frame adds nothing, the box around that the rest of the text.
      const int upper = elems[up].parent;
      if (upper < 0 || !scoresNear(up, best) || holdsMore(up, best) || !scoresNear(upper, best) ||
          !holdsMore(upper, best))
        break;
      best = upper;
    }
    return best;
  };
  // The block the page marks as its article body, when it holds prose.
  int marked = -1;
  for (int i = 0; i < n; ++i)
    if (elems[i].markedBody && score[i] > 0 && effGood(i) >= 50 && elems[i].punct >= 2 && effGood(i) >= effBad(i) &&
        (marked < 0 || score[i] > score[marked]))
      marked = i;
  if (marked >= 0) return marked;
  int best = climb(bestIn(0, n));
  if (score[best] <= 0) return -1;
  // The item of a run the best block belongs to, a few levels up at most:
  // far above it, runs of like boxes are the page's layout.
  int item = best;
  for (int up = 0; item >= 0 && !elems[item].isItem;) {
    // Rows and the row groups the parser adds do not count as levels.
    if (elems[item].tag != "tr" && elems[item].tag != "tbody") ++up;
    item = up < 6 ? elems[item].parent : -1;
  }
  if (item >= 0) {
    const int first = elems[item].firstItem;
    const int run = elems[first].parent;
    // An article above its comments or replies: the best block before the
    // run, when it holds prose.
    int before = -1;
    for (int i = 0; i < run; ++i)
      if (elems[i].end <= run && score[i] > 0 && (before < 0 || score[i] >= score[before])) before = i;
    if (before >= 0) before = climb(before);
    if (before >= 0 && effGood(before) >= 40 && elems[before].punct >= 1 && score[before] >= 0.05 * score[best]) {
      // A digest: an intro and a numbered list of linked headlines, each
      // with its sentences, in one box.
      const int box = elems[before].parent;
      if (box >= 0 && box == elems[run].parent && (elems[run].tag == "ol" || elems[run].tag == "ul") &&
          IsTeaserRun(elems, first) && elems[box].cleanGood >= 4 * effGood(before))
        return box;
      best = before;
    } else if (before >= 0 && elems[before].punct >= 1 && effGood(before) >= 15 && elems[before].goodBlocks > 0 &&
               effGood(before) >= effBad(before) && elems[first].timeLabels > 0 && elems[first].linkLabels > 0 &&
               !IsTeaserRun(elems, first, 8) && UnderHeadline(elems, before)) {
      // A question of a line above its signed answers, in the box of the
      // page's headline.
      return before;
    } else if (IsTeaserRun(elems, first) && !Dominates(elems, item)) {
      return -1;
    } else if (first != item && !Dominates(elems, item)) {
      // A thread: the first post is the article, even a question of a line
      // or two.
      const int inFirst = bestIn(first, elems[first].end);
      if (elems[inFirst].punct >= 1 && effGood(inFirst) >= 50) {
        best = inFirst;
      } else if (elems[inFirst].punct >= 1 && effGood(inFirst) >= 15 && elems[inFirst].goodBlocks > 0 &&
                 effGood(inFirst) >= effBad(inFirst) && !IsTeaserRun(elems, first, 8)) {
        // Posts are signed with names, items of a list with titles.
        return inFirst;
      }
    }
  }
  const Elem& b = elems[best];
  if (b.punct < 2 || effGood(best) < effBad(best)) return -1;
  if (effGood(best) >= 60 || (effGood(best) >= 50 && b.goodBlocks >= 2)) return best;
  // A short item (a news flash of two sentences) is the body when it is
  // nearly all the prose of a page that is not a list of headlines.
  // Links in boxes named as the frame (menus, side boxes of headlines) say
  // nothing of whether the page is a list; a run of eight headlines or more
  // outside them makes it one.
  const Elem& root = elems[0];
  if (effGood(best) < 24 || effGood(best) < 0.6 * root.cleanGood) return -1;
  double links = root.linkChars;
  std::map<int, int> runs;  // first item -> items outside the frame
  for (int i = 1; i < n; ++i) {
    if (elems[i].inNoise && !elems[elems[i].parent].inNoise) links -= elems[i].linkChars;
    if (elems[i].isItem && !elems[i].inNoise) ++runs[elems[i].firstItem];
  }
  for (const auto& [first, size] : runs)
    if (size >= 8 && IsTeaserRun(elems, first, 8)) return -1;
  return links <= 8 * effGood(best) ? best : -1;
}

// Three digits or more in a row: a number given to each post or article
// ("postmessage_12345"), not a layout's ("span12", "col-8").
bool HasNumber(std::string_view s) {
  int run = 0;
  for (char c : s) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

// The element whose tags the body markers use: the content node, or when
// its id or class holds a number, the nearest of up to four boxes around it
// named (id or class) without one and holding the same text.
const GumboNode* MarkerBox(const GumboNode* node) {
  const std::string_view id = extract::Attribute(node, "id"), cls = extract::Attribute(node, "class");
  if (!HasNumber(id) && !HasNumber(cls)) return node;
  const std::u32string text = TextOf(node);
  const GumboNode* up = node->parent;
  for (int level = 0; level < 4 && up && up->type == GUMBO_NODE_ELEMENT; ++level, up = up->parent) {
    if (TextOf(up) != text) break;
    // Boxes the parser made up (a table's tbody) have no tags to use.
    const GumboElement& e = up->v.element;
    if (!e.original_tag.length || !e.original_end_tag.length) continue;
    const std::string_view upId = extract::Attribute(up, "id"), upCls = extract::Attribute(up, "class");
    if ((!upId.empty() || !upCls.empty()) && !HasNumber(upId) && !HasNumber(upCls)) return up;
  }
  return node;
}

}  // namespace

std::optional<BodyResult> DetectBody(std::string_view pageGbk, std::string_view /*pageUrl*/) {
  ParsedPage page(pageGbk);
  auto model = std::make_unique<PageModel>(page);
  int chosen = ChooseContent(*model);
  if (chosen < 0) {
    // Comment sections are never the body, unless a page is nothing but one
    // (a thread whose posts are all named as replies).
    model = std::make_unique<PageModel>(page, false);
    chosen = ChooseContent(*model);
  }
  if (chosen < 0) return std::nullopt;
  const Elem& b = model->elems()[static_cast<size_t>(chosen)];

  BodyParts parts;
  parts.bodyGood = b.good;
  // The closing lines go unless they are all the body holds.
  if (FindTail(*model, b.node, parts.tail)) parts.tail.clear();
  WalkBody(*model, b.node, true, parts);
  // A link beside every other paragraph, making much of the text: teasers of
  // a list page, not a body (links inside sentences make little of it).
  if (parts.anchors >= 3 && parts.anchors * 2 >= b.goodBlocks && b.linkChars * 2 >= b.chars) return std::nullopt;
  const ParsedPage::Range inner = page.Inner(b.node);
  BodyResult r;
  r.blockBegin = page.GbkOffset(inner.begin);
  r.blockEnd = page.GbkOffset(inner.end);
  size_t at = inner.begin;
  std::string html;
  for (const ParsedPage::Range& cut : parts.removed) {
    if (cut.end <= at || cut.begin >= inner.end) continue;
    if (cut.begin > at)
      html.append(pageGbk.substr(page.GbkOffset(at), page.GbkOffset(cut.begin) - page.GbkOffset(at)));
    at = std::max(at, cut.end);
  }
  if (at < inner.end)
    html.append(pageGbk.substr(page.GbkOffset(at), page.GbkOffset(inner.end) - page.GbkOffset(at)));
  r.bodyHtmlGbk = std::move(html);
  const std::u32string title = TitleOf(page.root());
  r.bodyTextGbk = Gbk(WithoutLeadingTitle(Paragraphs(parts.text), title));
  r.titleGbk = Gbk(title);
  // A number in the block's id or class (a post's number) changes from page
  // to page: markers then cut the nearest box around it named without one,
  // when that box holds nothing else to read.
  const GumboNode* cut = MarkerBox(b.node);
  if (cut != b.node) {
    const ParsedPage::Range box = page.Inner(cut);
    const MarkerPair m = ProposeTagMarkers(pageGbk, page.GbkOffset(page.Outer(cut).begin), page.GbkOffset(box.begin),
                                           page.GbkOffset(box.end));
    if (!m.start.empty()) {
      r.proposedStart = m.start;
      r.proposedEnd = m.end;
      r.blockBegin = page.GbkOffset(box.begin);
      r.blockEnd = page.GbkOffset(box.end);
      return r;
    }
  }
  const size_t tagBegin = page.GbkOffset(page.Outer(b.node).begin);
  MarkerPair m = ProposeTagMarkers(pageGbk, tagBegin, r.blockBegin, r.blockEnd);
  if (m.start.empty()) m = ProposeBodyMarkers(pageGbk, r.blockBegin, r.blockEnd);
  r.proposedStart = m.start;
  r.proposedEnd = m.end;
  return r;
}

// ---------------------------------------------------------------------------
// List

namespace {

struct Item {
  const GumboNode* node = nullptr;
  const GumboNode* anchor = nullptr;
  std::u32string title;
  std::string path;  // tags from the item down to its main anchor
  int extra = 0;     // characters beside the anchors
};

bool IsCutTitle(const std::u32string& text, const std::u32string& full) {
  std::u32string stem = text;
  while (!stem.empty() && (stem.back() == U'…' || stem.back() == U'.' || stem.back() == U' ' || stem.back() == U'·'))
    stem.pop_back();
  return stem.size() + 1 < text.size() + 1 && stem.size() >= 2 && full.compare(0, stem.size(), stem) == 0;
}

// The anchor with the longest text inside an item.
bool MainAnchor(PageModel& model, const GumboNode* itemNode, Item& item) {
  std::vector<const GumboNode*> anchors;
  FindAll(itemNode, GUMBO_TAG_A, anchors);
  size_t bestLen = 0;
  for (const GumboNode* a : anchors) {
    if (!IsArticleHref(extract::RawAttribute(a, "href"))) continue;
    std::u32string text = TextOf(a);
    // A title cut to fit ("…") is whole in title=.
    const std::u32string full = Collapse(extract::Attribute(a, "title"));
    if (text.empty() || (full.size() > text.size() && IsCutTitle(text, full))) text = full;
    if (text.size() > bestLen) {
      bestLen = text.size();
      item.anchor = a;
      item.title = std::move(text);
    }
  }
  if (!item.anchor) return false;
  // A card links its picture, headline and summary at once: the headline
  // is the heading inside.
  std::vector<const GumboNode*> inner;
  for (GumboTag h : {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6}) {
    FindAll(item.anchor, h, inner);
    if (!inner.empty()) break;
  }
  if (!inner.empty()) {
    std::u32string heading = TextOf(inner.front());
    if (heading.size() >= 4) item.title = std::move(heading);
  }
  // A summary linked again beside its headline: the headline is the link
  // to the same address that reads as one (no full stop, not long).
  auto summaryLike = [](const std::u32string& t) { return t.size() > 40 || t.find(U'。') != std::u32string::npos; };
  if (inner.empty() && summaryLike(item.title)) {
    const std::string_view href = extract::RawAttribute(item.anchor, "href");
    for (const GumboNode* a : anchors) {
      if (a == item.anchor || extract::RawAttribute(a, "href") != href) continue;
      std::u32string text = TextOf(a);
      if (text.size() >= 5 && !summaryLike(text)) {
        item.anchor = a;
        item.title = std::move(text);
        break;
      }
    }
  }
  item.node = itemNode;
  // Emphasis around some anchors (a colour, bold for the day's top items)
  // does not make them another kind of item.
  for (const GumboNode* n = item.anchor; n && n != itemNode; n = n->parent) {
    const std::string_view tag = extract::TagName(n);
    if (tag == "font" || tag == "b" || tag == "strong" || tag == "em" || tag == "i" || tag == "span" || tag == "u")
      continue;
    item.path += tag;
    item.path += '<';
  }
  const int idx = model.IndexOf(itemNode);
  if (idx >= 0) item.extra = std::max(0, model.elems()[idx].chars - model.elems()[idx].linkChars);
  return true;
}

struct Candidate {
  std::vector<Item> items;
  double score = 0;
};

// Scores a run of sibling items; keeps those whose main anchor sits where most
// do, and trims short ones ("更多", page numbers) off both ends.
Candidate Evaluate(PageModel& model, const std::vector<const GumboNode*>& nodes, double weight) {
  Candidate c;
  std::vector<Item> items;
  for (const GumboNode* n : nodes) {
    Item it;
    if (MainAnchor(model, n, it)) items.push_back(std::move(it));
  }
  if (items.size() < 3) return c;
  std::map<std::string, int> paths;
  for (const Item& it : items) ++paths[it.path];
  const auto mode = std::max_element(paths.begin(), paths.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<Item> same;
  for (Item& it : items)
    if (it.path == mode->first) same.push_back(std::move(it));
  if (same.size() < 3) return c;
  std::vector<size_t> lens;
  for (const Item& it : same) lens.push_back(it.title.size());
  std::nth_element(lens.begin(), lens.begin() + static_cast<long>(lens.size() / 2), lens.end());
  const double median = static_cast<double>(lens[lens.size() / 2]);
  size_t first = 0, last = same.size();
  while (first < last && static_cast<double>(same[first].title.size()) < 0.4 * median) ++first;
  while (last > first && static_cast<double>(same[last - 1].title.size()) < 0.4 * median) --last;
  c.items.assign(std::make_move_iterator(same.begin() + static_cast<long>(first)),
                 std::make_move_iterator(same.begin() + static_cast<long>(last)));
  if (c.items.size() < 3) return c;
  double titleSum = 0, extraSum = 0;
  for (const Item& it : c.items) {
    titleSum += std::min<double>(static_cast<double>(it.title.size()), 40);
    extraSum += std::min(it.extra, 80);
  }
  const double n = static_cast<double>(c.items.size());
  const double meanTitle = titleSum / n, meanExtra = extraSum / n;
  if (meanTitle < 5) return c;
  c.score = n * std::pow(meanTitle, 1.5) * (1 + meanExtra / 80);
  c.score *= weight;
  return c;
}

const GumboNode* SiblingElement(const GumboNode* node, int step) {
  const GumboNode* parent = node->parent;
  if (!parent || parent->type != GUMBO_NODE_ELEMENT) return nullptr;
  const GumboVector& kids = parent->v.element.children;
  for (long i = static_cast<long>(node->index_within_parent) + step; i >= 0 && i < static_cast<long>(kids.length); i += step) {
    const auto* k = static_cast<const GumboNode*>(kids.data[i]);
    if (k->type == GUMBO_NODE_ELEMENT) return k;
  }
  return nullptr;
}

// A list in a side box: a heading just before it (or before the box it
// sits in) says ranking, popular, recommended or related.
bool UnderSideHeading(const GumboNode* node) {
  for (int up = 0; up < 3 && node && node->type == GUMBO_NODE_ELEMENT; ++up, node = node->parent) {
    const GumboNode* prev = SiblingElement(node, -1);
    for (int back = 0; prev && back < 2; ++back, prev = SiblingElement(prev, -1)) {
      if (!IsHeadingLike(prev, false)) continue;
      if (HasAny(ShortText(prev, 16), {"排行", "排名", "热门", "热点", "热读", "热文", "推荐", "相关", "猜你喜欢",
                                       "精彩", "点击", "友情链接", "popular", "most read", "trending", "related",
                                       "recommended", "you may also like"}))
        return true;
    }
  }
  return false;
}

// A pager right after the list (or after its box): the page's own list.
bool PagerAfter(const GumboNode* node) {
  for (int up = 0; up < 2 && node && node->type == GUMBO_NODE_ELEMENT; ++up, node = node->parent) {
    const GumboNode* next = SiblingElement(node, 1);
    for (int ahead = 0; next && ahead < 2; ++ahead, next = SiblingElement(next, 1)) {
      for (const std::string& t : NameTokens(next))
        if (t == "page" || t == "pages" || t == "pager" || t == "pagination" || t == "paging" || t == "fenye") return true;
      if (HasAny(ShortText(next, 120), {"下一页", "下页", "尾页", "末页", "next"})) return true;
    }
  }
  return false;
}

// How much a run inside this element counts: less in side and link boxes,
// more above a pager.
double ListWeight(const Elem& e) {
  double w = e.inNoise ? 0.3 : 1;
  // Focus boxes and slide shows: a few picked stories with long titles.
  const GumboNode* n = e.node;
  for (int up = 0; up < 3 && n && n->type == GUMBO_NODE_ELEMENT && w == 1; ++up, n = n->parent)
    for (const std::string& t : NameTokens(n))
      if (t == "focus" || t == "slide" || t == "slider" || t == "slides" || t == "swiper" || t == "carousel" ||
          t == "lunbo" || t == "jdt" || t == "marquee" || t == "flash")
        w = 0.3;
  if (UnderSideHeading(e.node)) w *= 0.3;
  if (PagerAfter(e.node)) w *= 1.5;
  return w;
}

std::vector<const GumboNode*> ElementChildren(const GumboNode* node) {
  std::vector<const GumboNode*> out;
  const GumboVector& kids = node->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    const auto* k = static_cast<const GumboNode*>(kids.data[i]);
    if (k->type == GUMBO_NODE_ELEMENT) out.push_back(k);
  }
  return out;
}

// The children grouped by tag, in page order within each group.
std::vector<std::vector<const GumboNode*>> TagGroups(const std::vector<const GumboNode*>& kids) {
  std::map<std::string_view, std::vector<const GumboNode*>> groups;
  for (const GumboNode* k : kids) groups[extract::TagName(k)].push_back(k);
  std::vector<std::vector<const GumboNode*>> out;
  for (auto& [tag, group] : groups) out.push_back(std::move(group));
  return out;
}

// The children of the most frequent tag.
std::vector<const GumboNode*> MainGroup(const std::vector<const GumboNode*>& kids) {
  std::vector<const GumboNode*> best;
  for (auto& g : TagGroups(kids))
    if (g.size() > best.size()) best = std::move(g);
  return best;
}

// Tag and first class: what boxes of one kind share.
std::string KindOf(const GumboNode* node) {
  std::string_view cls = extract::Attribute(node, "class");
  cls = cls.substr(0, std::min(cls.find(' '), cls.size()));
  return std::string(extract::TagName(node)) + "." + std::string(cls);
}

// A list in several groups (by date, by column): beside the chosen list's
// box, or the box up to two levels above it, boxes of the same kind holding
// the same list with items of the same shape. Named boxes only: two bare
// lists of one shape are two lists.
void AddParallelGroups(PageModel& model, Candidate& best) {
  const GumboNode* list = best.items.front().node->parent;
  if (!list || list->type != GUMBO_NODE_ELEMENT) return;
  const std::string itemTag(extract::TagName(best.items.front().node));
  const std::string path = best.items.front().path;
  std::vector<const GumboNode*> have;
  for (const Item& it : best.items) have.push_back(it.node);
  std::vector<const GumboNode*> chain{list};  // the box at each level, the list first
  for (int d = 0; d <= 2; ++d) {
    const GumboNode* box = chain.back();
    const GumboNode* parent = box->parent;
    if (!parent || parent->type != GUMBO_NODE_ELEMENT) return;
    const std::string kind = KindOf(box);
    const bool named = !extract::Attribute(box, "class").empty() || !extract::Attribute(list, "class").empty();
    std::vector<std::pair<const GumboNode*, Candidate>> groups;
    for (const GumboNode* sib : ElementChildren(parent)) {
      if (sib == box || KindOf(sib) != kind || !named) continue;
      // The same way down to the list.
      const GumboNode* at = sib;
      for (size_t j = chain.size() - 1; at && j-- > 0;) {
        const GumboNode* found = nullptr;
        for (const GumboNode* k : ElementChildren(at))
          if (KindOf(k) == KindOf(chain[j])) {
            found = k;
            break;
          }
        at = found;
      }
      const int idx = at ? model.IndexOf(at) : -1;
      if (idx < 0 || model.elems()[idx].inNoise || UnderSideHeading(at)) continue;
      std::vector<const GumboNode*> nodes;
      for (const GumboNode* k : ElementChildren(at))
        if (extract::TagName(k) == itemTag && std::find(have.begin(), have.end(), k) == have.end()) nodes.push_back(k);
      Candidate c = Evaluate(model, nodes, 1);
      if (c.items.empty() || c.score <= 0 || c.items.front().path != path) continue;
      groups.emplace_back(sib, std::move(c));
    }
    if (!groups.empty()) {
      std::vector<Item> merged;
      for (const GumboNode* sib : ElementChildren(parent)) {
        if (sib == box) {
          for (Item& it : best.items) merged.push_back(std::move(it));
          continue;
        }
        for (auto& [node, c] : groups)
          if (node == sib)
            for (Item& it : c.items) merged.push_back(std::move(it));
      }
      best.items = std::move(merged);
      return;
    }
    chain.push_back(parent);
  }
}

// Pinned items (a forum's rules, notices) in a box of their own right
// before the list's: the same tag, items of the same shape, nothing else.
void AddPinnedItems(PageModel& model, Candidate& best) {
  const GumboNode* list = best.items.front().node->parent;
  if (!list || list->type != GUMBO_NODE_ELEMENT) return;
  const GumboNode* box = SiblingElement(list, -1);
  // Rows sit in a table's row group; the tables are the boxes.
  if (!box && extract::TagName(list) == "tbody" && list->parent && list->parent->type == GUMBO_NODE_ELEMENT) {
    list = list->parent;
    box = SiblingElement(list, -1);
    if (box && extract::TagName(box) == "table") {
      const std::vector<const GumboNode*> kids = ElementChildren(box);
      box = kids.size() == 1 && extract::TagName(kids.front()) == "tbody" ? kids.front() : nullptr;
      list = best.items.front().node->parent;
    }
  }
  if (!box || extract::TagName(box) != extract::TagName(list)) return;
  const std::string_view itemTag = extract::TagName(best.items.front().node);
  std::vector<size_t> lens;
  for (const Item& it : best.items) lens.push_back(it.title.size());
  std::nth_element(lens.begin(), lens.begin() + static_cast<long>(lens.size() / 2), lens.end());
  const double median = static_cast<double>(lens[lens.size() / 2]);
  std::vector<Item> pinned;
  for (const GumboNode* k : ElementChildren(box)) {
    Item it;
    if (extract::TagName(k) != itemTag || !MainAnchor(model, k, it) || it.path != best.items.front().path ||
        static_cast<double>(it.title.size()) < 0.4 * median)
      return;
    pinned.push_back(std::move(it));
  }
  if (pinned.empty() || pinned.size() > 5) return;
  // Marked as pinned, by name or by word: a box of picked headlines above a
  // list is not part of it.
  bool marked = false;
  for (const std::string& t : NameTokens(box))
    marked = marked || t == "top" || t == "stick" || t == "sticky" || t == "pin" || t == "pinned" || t == "ding" ||
             t == "zhiding";
  for (const Item& it : pinned) {
    std::vector<const GumboNode*> images;
    FindAll(it.node, GUMBO_TAG_IMG, images);
    for (const GumboNode* img : images) marked = marked || extract::Attribute(img, "alt").find("置顶") != std::string_view::npos;
    marked = marked || ShortText(it.node, 200).find("置顶") != std::string::npos;
  }
  if (!marked) return;
  for (Item& it : best.items) pinned.push_back(std::move(it));
  best.items = std::move(pinned);
}

}  // namespace

std::optional<ListResult> DetectList(std::string_view pageGbk, std::string_view pageUrl) {
  ParsedPage page(pageGbk);
  PageModel model(page);
  Candidate best;
  for (const Elem& e : model.elems()) {
    if (e.anchors < 3 || e.tag == "a") continue;
    double weight = -1;  // ListWeight(e), once needed
    for (const std::vector<const GumboNode*>& group : TagGroups(ElementChildren(e.node))) {
      if (group.size() >= 3) {
        if (weight < 0) weight = ListWeight(e);
        Candidate c = Evaluate(model, group, weight);
        if (c.score > best.score) best = std::move(c);
      }
      // Items split over several lists of one kind (five per <ul> and so on).
      if (group.size() < 2) continue;
      const std::string_view cls = extract::Attribute(group.front(), "class");
      bool sameKind = true;
      std::vector<const GumboNode*> flat;
      for (const GumboNode* g : group) {
        const std::vector<const GumboNode*> sub = MainGroup(ElementChildren(g));
        // The parts of an item (its title's box, its byline's) are of
        // different kinds; the items of a list of one.
        auto firstClass = [](const GumboNode* n) {
          const std::string_view c = extract::Attribute(n, "class");
          return c.substr(0, std::min(c.find(' '), c.size()));
        };
        if (extract::Attribute(g, "class") != cls || sub.size() < 2 ||
            std::any_of(sub.begin(), sub.end(), [&](const GumboNode* k) { return firstClass(k) != firstClass(sub.front()); })) {
          sameKind = false;
          break;
        }
        flat.insert(flat.end(), sub.begin(), sub.end());
      }
      if (sameKind) {
        if (weight < 0) weight = ListWeight(e);
        Candidate c = Evaluate(model, flat, weight);
        // Boxes each linking one article twice (headline and summary) are
        // items, not lists.
        for (size_t k = 1; k < c.items.size(); ++k)
          if (extract::RawAttribute(c.items[k].anchor, "href") == extract::RawAttribute(c.items[k - 1].anchor, "href")) {
            c.score = 0;
            break;
          }
        if (c.score > best.score) best = std::move(c);
      }
    }
  }
  if (best.items.empty() || best.score <= 0) return std::nullopt;
  AddParallelGroups(model, best);
  AddPinnedItems(model, best);
  ListResult r;
  // Links are relative to <base href> where the page has one.
  std::vector<const GumboNode*> bases;
  FindAll(page.root(), GUMBO_TAG_BASE, bases);
  std::string base;
  for (const GumboNode* b : bases)
    if (base.empty()) base = Utf8ToGbk(extract::Attribute(b, "href"));
  if (!base.empty() && !pageUrl.empty()) base = ResolveLink(pageUrl, base);
  const bool baseUsable = base.find("://") != std::string::npos;
  for (const Item& it : best.items) {
    std::string href = Utf8ToGbk(extract::RawAttribute(it.anchor, "href"));
    if (baseUsable) href = ResolveLink(base, href);
    r.items.push_back({Gbk(it.title), std::move(href)});
  }
  r.blockBegin = page.GbkOffset(page.Outer(best.items.front().node).begin);
  r.blockEnd = page.GbkOffset(page.Outer(best.items.back().node).end);
  // Markers a person writes: the list's own tag and the tags that close it,
  // when the list holds the items and no other link.
  const GumboNode* box = best.items.front().node->parent;
  const int boxIdx = box ? model.IndexOf(box) : -1;
  int itemAnchors = 0;
  bool oneBox = boxIdx >= 0;
  for (const Item& it : best.items) {
    const int k = model.IndexOf(it.node);
    oneBox = oneBox && it.node->parent == box && k >= 0;
    if (k >= 0) itemAnchors += model.elems()[k].anchors;
  }
  // A run cut by markers takes every link in the region: markers only where
  // the items' titles are the only links (no author or comment links, no
  // "more" links between groups).
  if (itemAnchors != static_cast<int>(best.items.size())) return r;
  const int firstIdx = model.IndexOf(best.items.front().node), lastIdx = model.IndexOf(best.items.back().node);
  if (firstIdx < 0 || lastIdx < 0) return r;
  int regionAnchors = 0;
  for (int k = firstIdx; k < model.elems()[lastIdx].end; ++k)
    regionAnchors += model.elems()[k].tag == "a" && model.elems()[k].anchors > 0;
  if (regionAnchors != itemAnchors) return r;
  if (oneBox && model.elems()[boxIdx].anchors == itemAnchors) {
    const size_t tagBegin = page.GbkOffset(page.Outer(box).begin);
    const size_t innerBegin = page.GbkOffset(page.Inner(box).begin);
    const size_t innerEnd = page.GbkOffset(page.Inner(box).end);
    const MarkerPair m = ProposeListTagMarkers(pageGbk, tagBegin, innerBegin, innerEnd);
    if (!m.start.empty()) {
      r.proposedStart = m.start;
      r.proposedEnd = m.end;
      r.blockBegin = static_cast<size_t>(pageGbk.find(m.start));
      r.blockEnd = innerEnd;
      return r;
    }
  }
  // Else the first item's tag, with the tags before it, and the tags after
  // the last item.
  const GumboNode* firstNode = best.items.front().node;
  MarkerPair m = ProposeListTagMarkers(pageGbk, r.blockBegin, page.GbkOffset(page.Inner(firstNode).begin), r.blockEnd);
  if (!m.start.empty()) {
    r.proposedStart = m.start;
    r.proposedEnd = m.end;
    r.blockBegin = static_cast<size_t>(pageGbk.find(m.start));
    return r;
  }
  m = ProposeListMarkers(pageGbk, r.blockBegin, r.blockEnd);
  r.proposedStart = m.start;
  r.proposedEnd = m.end;
  return r;
}

KeepAllCharacters::KeepAllCharacters() : before_(keepAll) { keepAll = true; }
KeepAllCharacters::~KeepAllCharacters() { keepAll = before_; }

}  // namespace moling
