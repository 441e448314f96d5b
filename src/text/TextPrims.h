#pragma once
// GBK byte-string primitives. Positions are 1-based byte positions; a byte of
// 0x80 or more starts a double-byte character.
#include <string>
#include <string_view>

namespace moling {

// Position of the first occurrence of part in text (1-based); 0 when absent
// or when part is empty. Byte for byte, case-sensitive.
long TextPos(std::string_view text, std::string_view part);

// Up to count bytes of text from start on. Empty when count < 1 or start lies
// beyond the end; a start below 1 counts as 1 (count unchanged).
std::string TextCopy(std::string_view text, long start, long count);

// Removes bytes below 0x21 from both ends.
std::string Trim(std::string_view text);
// The same without a copy.
std::string_view TrimView(std::string_view text);

inline bool IsLeadByte(unsigned char c) { return c >= 0x80; }

// Calls line(number, text) for every line of text, counted from 1, with the
// CR of a CR LF removed; stops early when line returns false.
template <class F>
void ForEachNumberedLine(std::string_view text, F&& line) {
  long no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++no;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!line(no, l)) return;
  }
}

// The same where a lone CR also ends a line (files of old Mac editors).
template <class F>
void ForEachNumberedLineAnyBreak(std::string_view text, F&& line) {
  long no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view l = text.substr(pos, end - pos);
    pos = end + 1;
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++pos;
    ++no;
    if (!line(no, l)) return;
  }
}

}  // namespace moling
