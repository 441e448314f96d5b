#include "extract/PageModel.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "extract/PageText.h"

namespace moling::extract {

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

namespace {

bool IsNoiseTag(std::string_view tag) {
  return tag == "nav" || tag == "aside" || tag == "footer" || tag == "header";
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

bool IsItemTag(std::string_view tag) {
  static constexpr std::string_view kTags[] = {"div", "li", "article", "section", "dl", "dd", "tr",
                                               "table", "ul", "ol", "tbody", "blockquote", "aside"};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

bool IsHeading(std::string_view tag) {
  return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

}  // namespace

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

namespace {

// A short heading that opens reader comments ("网友评论", "3 Comments"):
// its text, and the whole test.
bool IsCommentHeadingText(const GumboNode* node) {
  return HasAny(ShortText(node, 24), {"评论", "留言", "跟帖", "回复", "热议", "都在说", "网友说", "个回答", "全部回答", "最佳答案", "comment", "leave a reply", "responses",
                                      "join the discussion", "reader reactions"});
}

bool IsCommentHeading(const GumboNode* node) { return IsHeadingLike(node, false) && IsCommentHeadingText(node); }

}  // namespace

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

// The label of a link that shows the rest of a collapsed text.
bool IsExpandLabel(std::string_view lowerUtf8) {
  return HasAny(lowerUtf8, {"展开全文", "展开阅读全文", "阅读全文", "查看全文", "展开剩余", "点击展开", "继续阅读"});
}

namespace {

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

}  // namespace

PageModel::PageModel(const ParsedPage& page, bool commentsOut)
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

// The element's index, -1 for other nodes and for elements left out.
int PageModel::Visit(const GumboNode* node, int parent, bool inLink, bool afterCommentHead, int depth) {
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

void PageModel::BuildIndex() {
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
void PageModel::MarkItems() {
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
void PageModel::MarkSubheads() {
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

void PageModel::MarkRun(const int* group, size_t size) {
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

void PageModel::Flush() {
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

}  // namespace moling::extract
