#pragma once
// Word lists as users share them: the file's encoding and line shape are
// detected, then the lines are read into word-table rows. Pure functions of
// the file's bytes (no file, no database), so they can be fuzzed.
#include <string>
#include <string_view>
#include <vector>

#include "database/WordTableEditor.h"

namespace moling {

enum class WordListEncoding { Utf8, Gbk };

// What stands between the words of a line.
enum class WordListSeparator {
  Tab,     // word<TAB>partner
  Comma,   // word,partner (',' or the full-width '，')
  Equals,  // word=partner
  Arrow,   // word→partner
  Blank,   // word partner (any run of blanks, also the full-width blank)
};

struct WordListFormat {
  WordListEncoding encoding = WordListEncoding::Utf8;
  WordListSeparator separator = WordListSeparator::Tab;
  bool bom = false;            // a UTF-8 byte-order mark opens the file
  bool looksGrouped = false;   // some line holds more than two words
};

// Guesses the encoding (a BOM or valid UTF-8, else the one of UTF-8 and GBK
// with fewer bad lines, so the parse names the bad line) and the separator:
// the first of Tab, Equals, Arrow, Comma, Blank that splits every sampled
// line, else the one splitting most of them.
WordListFormat DetectWordListFormat(std::string_view bytes);

struct WordListOptions {
  WordListFormat format;
  bool bothWays = false;  // "双向": every pair also partner -> word
  bool groups = false;    // "同组互换": a line of n words gives every pair both ways
  long maxLines = -1;     // stop after this many non-blank lines (preview); -1: all
  // Lines that are no word pair (the wrong number of words, an empty word,
  // text not in the encoding...) are passed over and counted instead of
  // stopping the parse. A file that is no text (a zero byte, a line over
  // kMaxWordListLine) still stops it.
  bool skipBadLines = false;
  // Fill WordListParse::lines; an import that names no row's line leaves it
  // empty and saves its memory.
  bool lineNumbers = true;
  // Fill WordListParse::packed instead of rows (a big import's memory).
  bool packed = false;
};

struct WordListParse {
  std::vector<WordRow> rows;  // UTF-8, in the file's order
  PackedWordRows packed;      // the same when WordListOptions::packed
  std::vector<long> lines;    // the file line of each row (when lineNumbers)
  bool ok = true;
  WordListError error;        // when !ok: the first bad line (0 for the whole file)
  long skippedBad = 0;        // with skipBadLines: the lines passed over
  WordListError firstSkipped;  // the first of them
};

// Lines longer than this are refused (a binary or a mangled file).
inline constexpr size_t kMaxWordListLine = 64 * 1024;

// Reads the rows of a word list. Blank lines are skipped; CR LF or LF. A bad
// line stops the parse with its line number and no rows (unless
// skipBadLines): a zero byte (not a text file), a line over
// kMaxWordListLine, text not in the encoding or with a character GBK lacks,
// the wrong number of words, an empty word, a blank or control character
// inside a word that is looked up. A file without any pair is an error too.
WordListParse ParseWordListText(std::string_view bytes, const WordListOptions& options);

// Spinning looks a word up at a double-byte character, four GBK bytes at a
// time: a row whose word is not two such characters is never used (it can
// match only at the very end of a text).
bool SpinUsesWord(std::string_view utf8Word);
// Removes those rows (and their line numbers), in rows or packed; returns
// how many went.
long DropWordsSpinSkips(WordListParse& parse);

// Display names, for messages and the window.
const char* SeparatorName(WordListSeparator s);   // "TAB", ",", "=", "→", "blank"
const char* EncodingName(WordListEncoding e);     // "UTF-8", "GBK"

}  // namespace moling
