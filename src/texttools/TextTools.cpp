#include "texttools/TextTools.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "io/ReplaceFile.h"
#include "text/TextPrims.h"

namespace moling {

namespace {

// Calls fn(line) for every line: LF separates lines, a final LF starts no
// further line, an empty text has none. Returns whether the text ends in LF.
template <class Fn>
bool ForEachLine(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      fn(text.substr(start));
      return false;
    }
    fn(text.substr(start, lf - start));
    start = lf + 1;
  }
  return !text.empty();
}

// Largest character boundary at or before pos, scanning from the start of
// piece (which is itself a boundary). A lead byte at the very end of the
// piece counts as a character of its own.
size_t BoundaryAtOrBefore(std::string_view piece, size_t pos) {
  size_t i = 0;
  while (i < pos) {
    const size_t width = IsLeadByte(static_cast<unsigned char>(piece[i])) && i + 1 < piece.size() ? 2 : 1;
    if (i + width > pos) break;
    i += width;
  }
  return i;
}

size_t FirstCharWidth(std::string_view piece) {
  return IsLeadByte(static_cast<unsigned char>(piece[0])) && piece.size() > 1 ? 2 : 1;
}

}  // namespace

// Calls at(offset) for every place, as a byte offset into text, where "执行"
// inserts its text, in increasing order.
template <class Fn>
void ForEachInsertion(std::string_view text, size_t at, bool newline, Fn&& fn) {
  ForEachLine(text, [&](std::string_view line) {
    const size_t lineStart = static_cast<size_t>(line.data() - text.data());
    if (!newline) {
      if (line.size() > at) fn(lineStart + BoundaryAtOrBefore(line, at));
      return;
    }
    // With the line break the line is cut into pieces; each piece keeps at
    // least one whole character, so the cutting always ends.
    size_t done = 0;
    while (line.size() - done > at) {
      const std::string_view rest = line.substr(done);
      size_t p = BoundaryAtOrBefore(rest, at);
      if (p == 0) p = FirstCharWidth(rest);
      if (p >= rest.size()) break;
      done += p;
      fn(lineStart + done);
    }
  });
}

std::string InsertAtLineLength(std::string_view text, long n, std::string_view insert, bool newline) {
  if (n < 1) return std::string(text);
  const size_t at = static_cast<size_t>(n - 1);  // in front of the N-th byte
  // Count first and allocate once: with a small N the result can be many
  // times the text.
  size_t count = 0;
  ForEachInsertion(text, at, newline, [&](size_t) { ++count; });
  std::string out;
  out.reserve(text.size() + count * (insert.size() + (newline ? 1 : 0)));
  size_t copied = 0;
  ForEachInsertion(text, at, newline, [&](size_t pos) {
    out.append(text.substr(copied, pos - copied));
    out.append(insert);
    if (newline) out += '\n';
    copied = pos;
  });
  out.append(text.substr(copied));
  return out;
}

std::string AppendBrTags(std::string_view text) {
  // One pass: room for a line of 16 bytes on average; shorter lines make the
  // string grow, which is still linear.
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 8);
  bool first = true;
  const bool endsInLf = ForEachLine(text, [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out.append(line);
    out.append("<br>");
  });
  if (endsInLf) out += '\n';
  return out;
}

std::optional<long> ParseLineLength(std::string_view typed) {
  const std::string s = Trim(typed);
  size_t i = 0;
  if (i < s.size() && s[i] == '+') ++i;
  if (i == s.size()) return std::nullopt;
  long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int digit = s[i] - '0';
    // No line is that long: a huge number leaves every line as it is.
    if (value > (LONG_MAX - digit) / 10) value = LONG_MAX;
    else value = value * 10 + digit;
  }
  if (value < 1) return std::nullopt;
  return value;
}

bool SaveTextFile(const std::string& path, std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      bytes += "\r\n";
    } else if (c == '\r') {
      bytes += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      bytes += c;
    }
  }

  // By hand the user may save over a writable file in a folder that takes no
  // new file; a failure then can cost the old content, as with any editor.
  return ReplaceFile(path, bytes, WhenFolderLocked::WriteInPlace);
}

std::optional<std::string> LoadTextFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  // The size first and one read: a big text is not grown piece by piece.
  std::string text;
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  f.seekg(0);
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    f.read(text.data(), size);
    text.resize(static_cast<size_t>(f.gcount()));
  }
  if (f.bad()) return std::nullopt;
  // A file that is still growing (or has no size, like a pipe) is read on.
  char buf[1 << 16];
  f.clear();
  while (f.read(buf, sizeof buf) || f.gcount() > 0) text.append(buf, static_cast<size_t>(f.gcount()));
  if (f.bad()) return std::nullopt;
  LfLineBreaksInPlace(text);
  return text;
}

std::string LfLineBreaks(std::string_view raw) {
  std::string text(raw);
  LfLineBreaksInPlace(text);
  return text;
}

void LfLineBreaksInPlace(std::string& text) {
  char* const begin = text.data();
  const size_t n = text.size();
  const void* cr = std::memchr(begin, '\r', n);
  if (!cr) return;
  // Everything before the first CR stays where it is; from there on the
  // text moves left by one byte for every CR LF.
  size_t in = static_cast<size_t>(static_cast<const char*>(cr) - begin), out = in;
  while (in < n) {
    // text[in] is a CR.
    begin[out++] = '\n';
    ++in;
    if (in < n && begin[in] == '\n') ++in;
    const void* next = std::memchr(begin + in, '\r', n - in);
    const size_t end = next ? static_cast<size_t>(static_cast<const char*>(next) - begin) : n;
    if (out != in) std::memmove(begin + out, begin + in, end - in);
    out += end - in;
    in = end;
  }
  text.resize(out);
}

std::string CaptionFromFileName(std::string_view gbkFileName) {
  // "/" never occurs inside a GBK character, so a folder part can be cut off
  // byte-wise; a backslash can, so it is left alone.
  const size_t slash = gbkFileName.rfind('/');
  if (slash != std::string_view::npos) gbkFileName.remove_prefix(slash + 1);
  if (gbkFileName.size() <= 4) return {};
  return std::string(gbkFileName.substr(0, gbkFileName.size() - 4));
}

}  // namespace moling
