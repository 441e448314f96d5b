#include "extract/PageText.h"

#include "extract/Extract.h"
#include "extract/ParsedPage.h"
#include "text/Gbk.h"

namespace moling {
namespace extract {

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
void CollapseText(const GumboNode* node, std::u32string& out, bool& space, int depth) {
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

void FindAll(const GumboNode* node, GumboTag tag, std::vector<const GumboNode*>& out, int depth) {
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

namespace {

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

thread_local bool keepAll = false;

}  // namespace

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

std::string Gbk(std::u32string_view text) {
  return keepAll ? ToGbkKeepingAll(QString::fromStdString(ToUtf8(text))) : Utf8ToGbk(ToUtf8(text));
}

}  // namespace extract

using extract::ParsedPage;

std::string DetectTitle(std::string_view pageGbk) {
  ParsedPage page(pageGbk);
  return extract::Gbk(extract::TitleOf(page.root()));
}

KeepAllCharacters::KeepAllCharacters() : before_(extract::keepAll) { extract::keepAll = true; }
KeepAllCharacters::~KeepAllCharacters() { extract::keepAll = before_; }

}  // namespace moling
