// The body of an article page: the element whose good mass is large and
// dense at once, score = good * (good / (good + bad))^3, climbed to the box
// that holds the rest of the text; an article above its comments, a thread's
// first post; then its text without the boxes and lines that are not the
// text's own.
#include <algorithm>
#include <map>
#include <memory>

#include "extract/Extract.h"
#include "extract/PageModel.h"
#include "extract/PageText.h"

namespace moling {

using namespace extract;

namespace {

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
      U"相关报道", U"相关新闻", U"相关阅读", U"相关文章", U"相关链接", U"延伸阅读", U"推荐阅读", U"我要纠错", U"纠错",
      U"字号", U"字体", U"默认", U"大", U"中", U"小", U"复制链接", U"微信", U"微博", U"QQ空间", U"举报"};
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

}  // namespace moling
