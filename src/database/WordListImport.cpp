/*
 * Turns the bytes of a word-list file into word pairs for the word table. DetectWordListFormat
 * guesses the options: the encoding from whichever encoding has fewer bad lines, and the separator
 * from a sample of up to 200 lines. ParseWordListText then uses the chosen options to split, check
 * and emit each line as rows or packed pairs, with optional line numbers. Encoding checks run over
 * the whole file at once when possible, and line by line otherwise, so that a message can name the
 * bad line. DropWordsSpinSkips later removes pairs by the GBK form of their word and keeps the
 * line numbers aligned with what remains.
 */
#include "database/WordListImport.h"

#include <array>
#include <cstring>

#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

namespace {

// Only the start of the bytes is compared with kBom. Detection strips it always, while parsing
// strips it only for UTF-8, so a GBK parse keeps these bytes.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kFullComma = "\xEF\xBC\x8C";  // ，
constexpr std::string_view kArrow = "\xE2\x86\x92";      // →
constexpr std::string_view kIdeoSpace = "\xE3\x80\x80";  // the full-width blank
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Seq(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  if (i + n > s.size()) return 0;
  // The code point is rebuilt to catch overlong forms. For E4 B8 AD, n is 3 and cp starts at 0xE4
  // & 0x0F = 0x04, then becomes 0x138 and then 0x4E2D; that is at least 0x800, so 3 is returned.
  // E0 80 80 decodes to 0, which is below 0x800, so 0 is returned.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (t & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// An empty string passes. The walk stops at the first byte that starts no valid sequence.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8Seq(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

// Byte structure of GBK: ASCII, or a lead 0x81-0xFE with a trail 0x40-0xFE
// other than 0x7F.
bool ValidGbkBytes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) continue;
    // A lead of 0x80 or 0xFF fails, and so does a lead that is the last byte, which has no trail.
    if (c == 0x80 || c == 0xFF || i + 1 >= s.size()) return false;
    const auto t = static_cast<unsigned char>(s[++i]);
    if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
  }
  return true;
}

// A line of blanks only: ASCII blanks and the full-width blank, as UTF-8 or,
// in a GBK file, as its two GBK bytes (read in pairs from the line's start,
// so they cannot be the halves of two other characters).
bool IsBlankLine(std::string_view l, bool gbk = false) {
  size_t i = 0;
  while (i < l.size()) {
    // Counting '\r' as blank lets a CRLF line of blanks count as blank too. An empty line is
    // blank.
    if (l[i] == ' ' || l[i] == '\t' || l[i] == '\f' || l[i] == '\v' || l[i] == '\r') {
      ++i;
    } else if (gbk ? l.substr(i, 2) == "\xA1\xA1" : l.substr(i, 3) == kIdeoSpace) {
      i += gbk ? 2 : 3;
    } else {
      return false;
    }
  }
  return true;
}

// Only spaces, tabs and the full-width blank are trimmed. A field of blanks only becomes empty,
// and the parse later reports it as an empty word or partner.
std::string_view TrimBlanks(std::string_view f) {
  for (;;) {
    if (!f.empty() && (f.front() == ' ' || f.front() == '\t')) f.remove_prefix(1);
    else if (f.substr(0, 3) == kIdeoSpace) f.remove_prefix(3);
    else break;
  }
  for (;;) {
    if (!f.empty() && (f.back() == ' ' || f.back() == '\t')) f.remove_suffix(1);
    else if (f.size() >= 3 && f.substr(f.size() - 3) == kIdeoSpace) f.remove_suffix(3);
    else break;
  }
  return f;
}

// Splits a UTF-8 line into its fields. Tab fields are taken as they are (a
// partner may hold blanks); the others are trimmed of blanks. Blank-separated
// lines never yield empty fields.
std::vector<std::string_view> Split(std::string_view l, WordListSeparator sep) {
  std::vector<std::string_view> out;
  if (sep == WordListSeparator::Blank) {
    // Runs of blanks act as one separator and edge blanks are dropped, so " a  b " gives "a" and
    // "b".
    size_t i = 0, start = std::string_view::npos;
    auto flush = [&](size_t end) {
      if (start != std::string_view::npos) out.push_back(l.substr(start, end - start));
      start = std::string_view::npos;
    };
    while (i < l.size()) {
      size_t blank = 0;
      if (l[i] == ' ' || l[i] == '\t') blank = 1;
      else if (l.substr(i, 3) == kIdeoSpace) blank = 3;
      if (blank) {
        flush(i);
        i += blank;
      } else {
        if (start == std::string_view::npos) start = i;
        ++i;
      }
    }
    flush(l.size());
    return out;
  }
  // With the other separators every separator ends a field, so "a,,b" gives "a", "" and "b", and a
  // trailing separator leaves an empty last field for the parse to reject.
  size_t start = 0;
  for (size_t i = 0; i < l.size();) {
    size_t len = 0;
    switch (sep) {
      case WordListSeparator::Tab: len = l[i] == '\t' ? 1 : 0; break;
      case WordListSeparator::Equals: len = l[i] == '=' ? 1 : 0; break;
      case WordListSeparator::Comma: len = l[i] == ',' ? 1 : (l.substr(i, 3) == kFullComma ? 3 : 0); break;
      case WordListSeparator::Arrow: len = l.substr(i, 3) == kArrow ? 3 : 0; break;
      case WordListSeparator::Blank: break;
    }
    if (len) {
      out.push_back(l.substr(start, i - start));
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  // The last field is always pushed, so a line without the separator yields one field.
  out.push_back(l.substr(start));
  if (sep != WordListSeparator::Tab)
    for (auto& f : out) f = TrimBlanks(f);
  return out;
}

// The same in the window's words.
const char* SeparatorWordZh(WordListSeparator s) {
  switch (s) {
    case WordListSeparator::Tab: return "TAB";
    case WordListSeparator::Comma: return "逗号";
    case WordListSeparator::Equals: return "'='";
    case WordListSeparator::Arrow: return "'\xE2\x86\x92'";
    case WordListSeparator::Blank: return "空格";
  }
  return "";
}

// The words a separator names in messages.
const char* SeparatorWord(WordListSeparator s) {
  switch (s) {
    case WordListSeparator::Tab: return "tab";
    case WordListSeparator::Comma: return "comma";
    case WordListSeparator::Equals: return "'='";
    case WordListSeparator::Arrow: return "'\xE2\x86\x92'";
    case WordListSeparator::Blank: return "blank";
  }
  return "";
}

// Equals gives "word=partner" and Tab gives "word<TAB>partner".
std::string PairPattern(WordListSeparator s) {
  return std::string("word") + (s == WordListSeparator::Tab ? "<TAB>" : s == WordListSeparator::Blank ? " " : SeparatorName(s)) +
         "partner";
}

std::string PairPatternZh(WordListSeparator s) {
  return std::string("词") + (s == WordListSeparator::Tab ? "<TAB>" : s == WordListSeparator::Blank ? " " : SeparatorName(s)) +
         "替换词";
}

// The first character of a UTF-8 field that GBK lacks, or empty.
std::string FirstNonGbk(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = Utf8Seq(utf8, i);
    // Only multibyte characters are tried, each by a round trip through GBK. ASCII is passed over,
    // and a byte that starts no sequence is stepped over singly.
    const std::string_view ch = utf8.substr(i, n ? n : 1);
    if (n > 1 && GbkToUtf8(Utf8ToGbk(ch)) != ch) return std::string(ch);
    i += n ? n : 1;
  }
  return {};
}

// Every character of valid UTF-8 text has a GBK form. Slices that end at a
// line break, so that the conversions' copies stay small for a big file.
bool RoundTripsThroughGbk(std::string_view utf8) {
  constexpr size_t kSlice = 1 << 20;
  while (!utf8.empty()) {
    // A 3 MiB text is cut at the first '\n' at or after 1 MiB, keeping the newline, and so on. A
    // rest of at most 1 MiB, or a rest with no further newline, is taken whole.
    const size_t lf = utf8.size() <= kSlice ? std::string_view::npos : utf8.find('\n', kSlice);
    const size_t end = lf == std::string_view::npos ? utf8.size() : lf + 1;
    const std::string_view slice = utf8.substr(0, end);
    if (GbkToUtf8(Utf8ToGbk(slice)) != slice) return false;
    utf8.remove_prefix(end);
  }
  return true;
}

// Bytes below 0x21 are the space and control characters. Bytes inside multibyte UTF-8 are all 0x80
// or above, so they never match.
bool HasLowByte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x21) return true;
  return false;
}

}  // namespace

const char* SeparatorName(WordListSeparator s) {
  switch (s) {
    case WordListSeparator::Tab: return "TAB";
    case WordListSeparator::Comma: return ",";
    case WordListSeparator::Equals: return "=";
    case WordListSeparator::Arrow: return "\xE2\x86\x92";
    case WordListSeparator::Blank: return "blank";
  }
  return "";
}

const char* EncodingName(WordListEncoding e) { return e == WordListEncoding::Gbk ? "GBK" : "UTF-8"; }

WordListFormat DetectWordListFormat(std::string_view bytes) {
  WordListFormat f;
  // A file starting with kBom skips the encoding vote and keeps the default encoding.
  if (bytes.substr(0, 3) == kBom) {
    f.bom = true;
    bytes.remove_prefix(3);
  } else if (!ValidUtf8(bytes)) {
    // The encoding with fewer bad lines, so that one stray line in a GBK file
    // is reported as such rather than the whole file as bad UTF-8.
    long badUtf8 = 0, badGbk = 0;
    ForEachNumberedLine(bytes, [&](long, std::string_view l) {
      badUtf8 += !ValidUtf8(l);
      badGbk += !ValidGbkBytes(l);
      return true;
    });
    // On a tie the default encoding stays.
    if (badGbk < badUtf8) f.encoding = WordListEncoding::Gbk;
  }

  constexpr std::array kOrder = {WordListSeparator::Tab, WordListSeparator::Equals, WordListSeparator::Arrow,
                                 WordListSeparator::Comma, WordListSeparator::Blank};
  std::array<long, kOrder.size()> fits{};
  long sampled = 0;
  std::vector<std::string> sample;
  ForEachNumberedLine(bytes, [&](long, std::string_view l) {
    // Overlong and blank lines are not sampled. Returning false after the 200th sampled line ends
    // the walk.
    if (l.size() > kMaxWordListLine || IsBlankLine(l, f.encoding == WordListEncoding::Gbk)) return true;
    sample.push_back(f.encoding == WordListEncoding::Gbk ? GbkToUtf8(l) : std::string(l));
    return ++sampled < 200;
  });
  for (const std::string& l : sample)
    for (size_t k = 0; k < kOrder.size(); ++k) {
      const auto fields = Split(l, kOrder[k]);
      // A separator fits a line when it yields at least two fields and the first two are nonempty.
      if (fields.size() >= 2 && !fields[0].empty() && !fields[1].empty()) ++fits[k];
    }
  size_t best = 0;
  for (size_t k = 0; k < kOrder.size(); ++k) {
    // The first separator in kOrder that fits every sampled line wins at once; otherwise the one
    // with most fits wins, and ties go to the earlier one. With 100 lines where Comma fits 97 and
    // Blank fits 100, Blank is chosen. With no sample, Tab is kept.
    if (sampled && fits[k] == sampled) {
      best = k;
      break;
    }
    if (fits[k] > fits[best]) best = k;
  }
  f.separator = kOrder[best];
  // One sampled line with more than two fields is enough to set looksGrouped.
  for (const std::string& l : sample)
    if (Split(l, f.separator).size() > 2) f.looksGrouped = true;
  return f;
}

WordListParse ParseWordListText(std::string_view bytes, const WordListOptions& options) {
  WordListParse out;
  const WordListSeparator sep = options.format.separator;
  const bool gbk = options.format.encoding == WordListEncoding::Gbk;
  // Clearing every output means a failed parse returns no partial pairs. Returning false ends the
  // line walk.
  auto fail = [&](long line, std::string message, std::string messageZh) {
    out.ok = false;
    out.error = WordListError{line, std::move(message), std::move(messageZh)};
    out.rows.clear();
    out.packed.clear();
    out.lines.clear();
    return false;
  };
  // A line that is no word pair: the end of the parse, or passed over.
  auto bad = [&](long line, std::string message, std::string messageZh) {
    // Without skipBadLines, a bad line fails the parse and is marked skippable. With it, the line
    // is counted and only the first one is kept, in firstSkipped.
    if (!options.skipBadLines) {
      fail(line, std::move(message), std::move(messageZh));
      out.error.skippable = true;
      return false;
    }
    if (out.skippedBad++ == 0) out.firstSkipped = WordListError{line, std::move(message), std::move(messageZh)};
    return true;
  };
  if (const void* zero = std::memchr(bytes.data(), 0, bytes.size())) {
    const auto at = static_cast<size_t>(static_cast<const char*>(zero) - bytes.data());
    long line = 1;
    for (size_t i = 0; i < at; ++i) line += bytes[i] == '\n';
    fail(line, "not a text file (a zero byte)", "不是文本文件 (含零字节)");
    return out;
  }
  if (!gbk && bytes.substr(0, 3) == kBom) bytes.remove_prefix(3);

  // One conversion of the whole file answers the encoding checks of every
  // line at once (converting per word costs several times the parse); only
  // a file that fails it is checked line by line to name the bad line.
  std::string whole;
  bool clean = false;
  // The whole-file check runs only without a line limit, because a limited read looks at few
  // lines.
  if (options.maxLines < 0) {
    if (gbk) {
      if (ValidGbkBytes(bytes)) {
        whole = GbkToUtf8(bytes);
        clean = whole.find(kReplacement) == std::string::npos;
        // From here bytes views whole, which must outlive the walk. Lines are already UTF-8, which
        // is why the blank test reads GBK pairs only when gbk && !clean.
        if (clean) bytes = whole;
      }
    } else {
      // Clean UTF-8 is valid, and each of its characters has a GBK form, which lets the per-field
      // GBK check be skipped.
      clean = ValidUtf8(bytes) && RoundTripsThroughGbk(bytes);
    }
  }

  auto add = [&](std::string_view a, std::string_view b, long no) {
    if (options.packed) out.packed.push_back(a, b);
    else out.rows.push_back({std::string(a), std::string(b)});
    // One number is added per row, so a group line of three words adds its number six times.
    if (options.lineNumbers) out.lines.push_back(no);
  };
  // The shape a line must have, as the messages name it.
  const std::string pattern = PairPattern(sep), patternZh = PairPatternZh(sep);
  long taken = 0;
  std::string decoded;
  ForEachNumberedLine(bytes, [&](long no, std::string_view raw) {
    // An overlong line fails the whole parse even when skipBadLines is set.
    if (raw.size() > kMaxWordListLine)
      return fail(no,
                  "line too long (" + std::to_string(raw.size()) + " bytes; at most " +
                      std::to_string(kMaxWordListLine) + ")",
                  "这一行太长 (" + std::to_string(raw.size()) + " 字节; 最多 " + std::to_string(kMaxWordListLine) +
                      ")");
    if (IsBlankLine(raw, gbk && !clean)) return true;
    // maxLines counts nonblank lines only, and the walk ends once that many were taken.
    if (options.maxLines >= 0 && taken >= options.maxLines) return false;
    ++taken;
    std::string_view l = raw;
    if (clean) {
    } else if (gbk) {
      if (!ValidGbkBytes(raw)) return bad(no, "not GBK text", "不是 GBK 文本");
      // decoded is reused across lines, and l views it until the next line.
      decoded = GbkToUtf8(raw);
      if (decoded.find(kReplacement) != std::string::npos) return bad(no, "not GBK text", "不是 GBK 文本");
      l = decoded;
    } else if (!ValidUtf8(raw)) {
      return bad(no, "not UTF-8 text", "不是 UTF-8 文本");
    }

    const auto fields = Split(l, sep);
    if (fields.size() < 2)
      return bad(no, "expected " + pattern + ", found no " + SeparatorWord(sep),
                 "应为 " + patternZh + ", 没有" + SeparatorWordZh(sep));
    if (fields.size() > 2 && !options.groups)
      return bad(no,
                 "expected " + pattern + ", found more than one " + SeparatorWord(sep) +
                     " (a group of words needs \xE5\x90\x8C\xE7\xBB\x84\xE4\xBA\x92\xE6\x8D\xA2)",
                 "应为 " + patternZh + ", 却有不止一个" + SeparatorWordZh(sep) + " (一行多个词请勾选 同组互换)");
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].empty())
        return options.groups || i == 0 ? bad(no, "empty word", "词为空") : bad(no, "empty partner", "替换词为空");
      // The first field is checked for blanks and control characters, and so is every field in
      // groups; the partner is checked only when bothWays adds it as the first of a pair too.
      const bool isKey = i == 0 || options.groups || options.bothWays;
      if (isKey && HasLowByte(fields[i]))
        return i == 0 ? bad(no, "the word holds a blank or control character", "词里有空白或控制字符")
                      : bad(no, "both ways: the partner holds a blank or control character",
                            "双向: 替换词里有空白或控制字符");
      // A GBK line decoded without kReplacement, or a clean file, needs no per-field check.
      if (!gbk && !clean) {
        const std::string lacking = FirstNonGbk(fields[i]);
        if (!lacking.empty())
          return bad(no, "a character GBK lacks: '" + lacking + "'", "GBK 里没有的字符: '" + lacking + "'");
      }
    }
    if (options.groups) {
      // Groups add every ordered pair, so "a b c" gives six rows.
      for (size_t i = 0; i < fields.size(); ++i)
        for (size_t j = 0; j < fields.size(); ++j)
          if (i != j) add(fields[i], fields[j], no);
    } else {
      add(fields[0], fields[1], no);
      if (options.bothWays) add(fields[1], fields[0], no);
    }
    return true;
  });
  out.packed.Trim();
  if (out.ok && out.rows.empty() && out.packed.empty() && options.maxLines != 0) fail(0, "the file holds no word pairs", "文件里没有词对");
  return out;
}

}  // namespace moling

namespace moling {

bool SpinUsesWord(std::string_view utf8Word) {
  const std::string gbk = Utf8ToGbk(utf8Word);
  // Four GBK bytes with a high first byte pass, as a two-character word encoded in two double-byte
  // characters does. An ASCII "ab" has two bytes and is dropped.
  return gbk.size() == 4 && static_cast<unsigned char>(gbk[0]) >= 0x80;
}

long DropWordsSpinSkips(WordListParse& parse) {
  if (!parse.packed.empty()) {
    // The line numbers are filtered by packed.a(i) before KeepIf, while index i still matches the
    // pairs.
    if (!parse.lines.empty()) {
      size_t kept = 0;
      for (size_t i = 0; i < parse.lines.size(); ++i)
        if (SpinUsesWord(parse.packed.a(i))) parse.lines[kept++] = parse.lines[i];
      parse.lines.resize(kept);
    }
    return static_cast<long>(parse.packed.KeepIf(SpinUsesWord));
  }
  size_t kept = 0;
  // Kept rows are compacted forward in order, and their line numbers move with them, so the two
  // stay parallel.
  for (size_t i = 0; i < parse.rows.size(); ++i) {
    if (!SpinUsesWord(parse.rows[i].a)) continue;
    if (kept != i) {
      parse.rows[kept] = std::move(parse.rows[i]);
      if (!parse.lines.empty()) parse.lines[kept] = parse.lines[i];
    }
    ++kept;
  }
  // The count is taken before resize, as rows still holding the dropped entries minus those kept.
  const long dropped = static_cast<long>(parse.rows.size() - kept);
  parse.rows.resize(kept);
  if (!parse.lines.empty()) parse.lines.resize(kept);
  return dropped;
}

}  // namespace moling
