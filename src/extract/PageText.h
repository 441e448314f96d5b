#pragma once
// Text as detection reads it: characters counted without blanks, clause
// marks, the text of a subtree with its blanks collapsed, short texts of
// labels and headings, the page's title. The small helpers are inline: the
// element model calls them for every character and every name.
#include <gumbo.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace moling::extract {

inline bool IsSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0xA0 ||
         c == 0x3000 || c == 0x200B || c == 0xFEFF;
}

// Marks that end or split clauses; colons and full stops in dates and
// labels ("来源：", "2024.05.01") say little, so they are left out. A Latin
// full stop counts after a letter (see PageModel::Visit).
inline bool IsSentencePunct(char32_t c) {
  switch (c) {
    case U'，': case U'。': case U'！': case U'？': case U'；': case U'、': case U'…':
    case ',': case '!': case '?': case ';':
      return true;
    default:
      return false;
  }
}

inline bool HasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline bool EqualsIgnoringCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != lower[i]) return false;
  return true;
}

// Appends text with each run of blanks made one space, none leading; `space`
// carries a pending blank from one piece of text to the next.
void AppendCollapsed(std::string_view utf8, std::u32string& out, bool& space);
std::u32string Collapse(std::string_view utf8);
// The text of a subtree (no scripts, styles), blanks collapsed, with the
// blank state carried from one text node to the next.
void CollapseText(const GumboNode* node, std::u32string& out, bool& space, int depth = 0);
std::u32string TextOf(const GumboNode* node);
// Every element of the tag in the subtree, in page order.
void FindAll(const GumboNode* node, GumboTag tag, std::vector<const GumboNode*>& out, int depth = 0);
// The text of a subtree when it has 1..maxChars characters (blanks left
// out), lower case; empty when longer or empty.
std::string ShortText(const GumboNode* node, int maxChars);
// The page's title (see DetectTitle).
std::u32string TitleOf(const GumboNode* root);
// GBK of a detected text; a character GBK lacks as '?', or as "&#N;" while a
// KeepAllCharacters lives on this thread.
std::string Gbk(std::u32string_view text);

}  // namespace moling::extract
