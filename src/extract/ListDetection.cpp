// The article links of a list page: siblings of one tag whose main anchors
// sit at the same place in each item; long anchor texts and text beside them
// (dates, summaries) make a run of articles, short ones a menu or a pager.
#include <algorithm>
#include <cmath>
#include <map>

#include "extract/Extract.h"
#include "extract/PageModel.h"
#include "extract/PageText.h"
#include "net/LinkResolution.h"
#include "text/Gbk.h"

namespace moling {

using namespace extract;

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

}  // namespace moling
